// The TSL2772 driver: a reader thread waits on the sensor's input event device and on a
// control pipe; each new lux value starts a single-precision low-pass filter that runs
// every 200 ms on the driver's own queue until it comes close to the lux value.
//
// Lock: the record's `mutex` guards raw, filtered, scheduled and the scheduling and
// cancelling of filter_work. The reader holds it for each whole command (the 50 ms
// settle of an enable included) and for each event read; the filter work holds it for
// its step but not for the report, so the sensor's lock is never taken under it.
//
// Threads: the sensor's operations run on the sensor core's callers and only write a
// code into the pipe, never waiting for the reader. The reader, tsl_thread, alone owns
// event_fd and carries the codes out in the order they were written. The filter work
// and the subscribers' callbacks run on the queue named after the sensor.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "als/als.h"
#include "lumen/light_sensor.h"
#include "lumen/sysfs.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/sys.h"

namespace {

constexpr uint32_t kFilterMs = 200;
constexpr long kSettleNs = 50L * 1000 * 1000;  // the device's first reading after opening
constexpr size_t kEventSize = 16;              // struct input_event of a 32-bit system
constexpr uint16_t kEvAbs = 3;
constexpr uint16_t kAbsMisc = 40;

std::atomic<uint32_t> g_commands_done{0};
std::atomic<uint32_t> g_records_read{0};

tsl2772_sensor *tsl_of(light_sensor *sensor) {
    return reinterpret_cast<tsl2772_sensor *>(sensor);
}

void send_code(light_sensor *sensor, int32_t code) {
    ssize_t n = lumen::sys::write(tsl_of(sensor)->pipe_wr, &code, sizeof code);
    (void)n;  // four bytes into a pipe go whole or not at all; nobody could act on it
}

void tsl_enable(light_sensor *sensor) {
    send_code(sensor, lumen::als::kTslEnable);
}
void tsl_disable(light_sensor *sensor) {
    send_code(sensor, lumen::als::kTslDisable);
}
void tsl_refresh(light_sensor *sensor) {
    send_code(sensor, lumen::als::kTslRefresh);
}

void close_event_device(tsl2772_sensor *tsl) {
    if (tsl->event_fd >= 0) {
        lumen::sys::close(tsl->event_fd);
        tsl->event_fd = -1;
    }
}

// Runs with mutex held.
void get_initial_als_value(tsl2772_sensor *tsl) {
    int fd = lumen::sys::open(tsl->lux_path, O_RDONLY);
    if (fd < 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s unable to open '%s'",
                            "get_initial_als_value", tsl->lux_path);
        return;
    }
    char text[17];
    ssize_t n = lumen::sys::read(fd, text, 16);
    lumen::sys::close(fd);
    if (n < 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s unable to read '%s'",
                            "get_initial_als_value", tsl->lux_path);
        return;
    }
    text[n > 15 ? 15 : n] = '\0';
    // What atoi() would give, without its undefined behaviour on an out-of-range text.
    tsl->raw = static_cast<int32_t>(strtol(text, nullptr, 10));
}

// Runs with mutex held.
void open_light_sensor(tsl2772_sensor *tsl) {
    // An enable while the device is open replaces the descriptor; the old one would
    // otherwise leak with every restart.
    close_event_device(tsl);
    tsl->event_fd = lumen::sys::open(tsl->event_path, O_RDONLY);
    if (tsl->event_fd < 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: failed to open '%s'\n",
                            "open_light_sensor", tsl->event_path);
        tsl->event_fd = -1;
        return;
    }
    timespec settle = {0, kSettleNs};
    while (nanosleep(&settle, &settle) != 0 && errno == EINTR) {
    }
    get_initial_als_value(tsl);
    tsl->filtered = 0.0f;
    if (!tsl->scheduled) {
        tsl->scheduled = 1;
        schedule_delayed_work(&tsl->queue, &tsl->filter_work, kFilterMs);
    }
}

// Runs with mutex held.
void run_command(tsl2772_sensor *tsl, int32_t code) {
    switch (code) {
        case lumen::als::kTslEnable:
            open_light_sensor(tsl);
            break;
        case lumen::als::kTslDisable:
            close_event_device(tsl);
            if (tsl->scheduled) {
                tsl->scheduled = 0;
                cancel_work(&tsl->queue, &tsl->filter_work);
            }
            break;
        case lumen::als::kTslRefresh:
            schedule_work(&tsl->queue, &tsl->filter_work);
            break;
        default:
            __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unknown reason", "tsl_thread");
            break;
    }
}

// Reads at most two records; whatever else is pending waits for the next pass, so a
// flood of events cannot keep the reader from its pipe.
void read_events(tsl2772_sensor *tsl) {
    lumen::MutexGuard guard(tsl->mutex);
    unsigned char buf[2 * kEventSize];
    ssize_t n = lumen::sys::read(tsl->event_fd, buf, sizeof buf);
    uint32_t records = 0;
    for (ssize_t at = 0; n > 0 && at + static_cast<ssize_t>(kEventSize) <= n; at += kEventSize) {
        uint16_t type;
        uint16_t code;
        int32_t value;
        memcpy(&type, buf + at + 8, sizeof type);
        memcpy(&code, buf + at + 10, sizeof code);
        memcpy(&value, buf + at + 12, sizeof value);
        ++records;
        if (type != kEvAbs || code != kAbsMisc) {
            continue;
        }
        tsl->raw = value;
        if (!tsl->scheduled) {
            tsl->scheduled = 1;
            schedule_work(&tsl->queue, &tsl->filter_work);
        }
    }
    g_records_read.fetch_add(records, std::memory_order_release);
}

void *tsl_thread(tsl2772_sensor *tsl) {
    tsl->event_fd = -1;
    for (;;) {
        int watched = tsl->event_fd;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(tsl->pipe_rd, &ready);
        int top = tsl->pipe_rd;
        if (watched >= 0) {
            FD_SET(watched, &ready);
            top = watched > top ? watched : top;
        }
        int ret = ::select(top + 1, &ready, nullptr, nullptr, nullptr);
        if (ret < 0) {
            __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: select failed!\n", "tsl_thread");
            continue;
        }
        if (ret == 0) {
            __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: ret = 0, this shouldn't happen!\n",
                                "tsl_thread");
            continue;
        }
        // Set when a command closed or reopened the device: `watched` and its readiness
        // then belong to a descriptor that is gone, even if the new one has its number.
        bool device_changed = false;
        if (FD_ISSET(tsl->pipe_rd, &ready)) {
            int32_t code;
            ssize_t n = lumen::sys::read(tsl->pipe_rd, &code, sizeof code);
            // The writers always write whole codes; a short read carries no command.
            if (n == static_cast<ssize_t>(sizeof code)) {
                if (code == lumen::als::kTslQuit) {
                    close_event_device(tsl);
                    return nullptr;
                }
                {
                    lumen::MutexGuard guard(tsl->mutex);
                    run_command(tsl, code);
                    device_changed =
                        code == lumen::als::kTslEnable || code == lumen::als::kTslDisable;
                }
                g_commands_done.fetch_add(1, std::memory_order_release);
            }
        }
        if (watched >= 0 && !device_changed && FD_ISSET(watched, &ready)) {
            read_events(tsl);
        }
    }
}

// Rounded to single precision after each operation: the build contracts nothing, and
// the named float temporaries keep every step in float.
void tsl_filter_work(work *w) {
    tsl2772_sensor *tsl = reinterpret_cast<tsl2772_sensor *>(reinterpret_cast<char *>(w) -
                                                             offsetof(tsl2772_sensor, filter_work));
    uint32_t value;
    {
        lumen::MutexGuard guard(tsl->mutex);
        int32_t raw = tsl->raw;
        // 32-bit product that wraps, rather than overflowing, on absurd lux values.
        int32_t raw10 = static_cast<int32_t>(static_cast<uint32_t>(raw) * 10u);
        float part_raw = static_cast<float>(raw10);
        float part_old = tsl->filtered * 90.0f;
        float sum = part_raw + part_old;
        float next = sum / 100.0f;
        tsl->filtered = next;

        // |next| stays below 2^31: |raw10| <= 2^31 and the filter only averages.
        int64_t whole = static_cast<int64_t>(next);
        int64_t d = whole - raw;
        if (d < 0) {
            d = -d;
        }
        int32_t t = raw / 20;
        if (t == 0) {
            t = 1;
        }
        if (d <= t) {
            tsl->scheduled = 0;
        }
        if (tsl->scheduled) {
            schedule_delayed_work(&tsl->queue, &tsl->filter_work, kFilterMs);
        }
        value = next > 0.0f ? static_cast<uint32_t>(next) : 0u;
    }
    light_sensor_report(&tsl->base, value);
}

void free_record(tsl2772_sensor *tsl) {
    tsl->~tsl2772_sensor();
    lumen::sys::free(tsl);
}

}  // namespace

namespace lumen::als {
uint32_t tsl_commands_done() {
    return g_commands_done.load(std::memory_order_acquire);
}
uint32_t tsl_records_read() {
    return g_records_read.load(std::memory_order_acquire);
}
}  // namespace lumen::als

extern "C" {

light_sensor *add_tsl2772_als(const char *name) {
    void *mem = lumen::sys::malloc(sizeof(tsl2772_sensor));
    if (!mem) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to allocate memory",
                            "add_tsl2772_als");
        return nullptr;
    }
    tsl2772_sensor *tsl = new (mem) tsl2772_sensor();
    tsl->event_fd = -1;
    tsl->pipe_rd = -1;
    tsl->pipe_wr = -1;

    if (dev_phys_path_by_attr("name", "tsl2772_als", "/sys/devices/virtual/input", tsl->lux_path,
                              sizeof tsl->lux_path) != 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: device not found", "add_tsl2772_als");
        free_record(tsl);
        return nullptr;
    }
    unsigned input;
    if (sscanf(tsl->lux_path, "/sys/devices/virtual/input/input%u", &input) != 1) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to get input event number",
                            "add_tsl2772_als");
        free_record(tsl);
        return nullptr;
    }
    size_t used = strlen(tsl->lux_path);
    snprintf(tsl->lux_path + used, sizeof tsl->lux_path - used, "%s", "als_lux");
    snprintf(tsl->event_path, sizeof tsl->event_path, "/dev/input/event%u", input);
    __android_log_print(LOG_PRIO_INFO, TSL_TAG,
                        "%s: device '%s', input event '%s', ALS value '%s' ok", "add_tsl2772_als",
                        "tsl2772_als", tsl->event_path, tsl->lux_path);

    pthread_mutex_init(&tsl->mutex, nullptr);
    // The work and the queue are named by the record's own copy of the name, which
    // light_sensor_init() writes before the queue's thread first looks at it.
    work_init(&tsl->filter_work, tsl->base.name, tsl_filter_work);

    int fds[2];
    if (lumen::sys::pipe(fds) != 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: pipe failed: %s", "open_pipe",
                            strerror(errno));
        tsl->pipe_rd = -1;
        tsl->pipe_wr = -1;
        pthread_mutex_destroy(&tsl->mutex);
        free_record(tsl);
        return nullptr;
    }
    tsl->pipe_rd = fds[0];
    tsl->pipe_wr = fds[1];

    int err = lumen::sys::thread_start("tsl_thread");
    if (err == 0) {
        try {
            tsl->reader = std::thread([tsl] {
                pthread_setname_np(pthread_self(), "tsl_thread");
                tsl_thread(tsl);
            });
        } catch (const std::system_error &e) {
            err = e.code().value();
        } catch (...) {
            err = EAGAIN;
        }
    }
    if (err != 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to create thread (%d)",
                            "add_tsl2772_als", err);
        lumen::sys::close(tsl->pipe_rd);
        lumen::sys::close(tsl->pipe_wr);
        tsl->pipe_rd = -1;
        tsl->pipe_wr = -1;
        pthread_mutex_destroy(&tsl->mutex);
        free_record(tsl);
        return nullptr;
    }

    light_sensor_init(&tsl->base, &tsl->queue, name);
    work_queue_init(&tsl->queue, tsl->base.name, 1);
    tsl->base.enable = tsl_enable;
    tsl->base.disable = tsl_disable;
    tsl->base.refresh = tsl_refresh;
    return &tsl->base;
}

void remove_tsl2772_als(light_sensor *sensor) {
    tsl2772_sensor *tsl = tsl_of(sensor);
    cancel_work_sync(&tsl->queue, &tsl->filter_work);
    // A run the reader hands over from here on is dropped by the killed queue.
    work_queue_kill(&tsl->queue, 1);
    // Not under mutex: the reader may first have to finish a command or an event read.
    send_code(sensor, lumen::als::kTslQuit);
    if (tsl->reader.joinable()) {
        tsl->reader.join();
    }
    lumen::sys::close(tsl->pipe_rd);
    lumen::sys::close(tsl->pipe_wr);
    tsl->pipe_rd = -1;
    tsl->pipe_wr = -1;
    pthread_mutex_destroy(&tsl->mutex);
    pthread_mutex_destroy(&tsl->base.lock);
    free_record(tsl);
}

}  // extern "C"
