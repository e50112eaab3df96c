// The TSL2772 driver: a reader thread waits on the sensor's input event device and on a
// control pipe; each new lux value starts a single-precision low-pass filter that runs
// every 200 ms on the driver's own queue until it comes close to the lux value.
//
// Locks: the record's `mutex` guards raw, filtered, scheduled and the scheduling and
// cancelling of filter_work. The reader holds it to restart or cancel the filter and
// for each event read, never while it opens the device or sleeps its 50 ms settle; the
// filter work holds it for its step but not for the report, so the sensor's lock is
// never taken under it. `control`, innermost, guards the operations' wishes.
//
// Threads: the sensor's operations run on the sensor core's callers (often with
// core_mutex held): they record what they want under `control` and wake the reader with
// a non-blocking pipe write, dropped when a wake is already pending, so they never wait,
// whatever the rate. The reader, tsl_thread, alone owns event_fd; on each wake it drains
// the pipe and acts on the latest wishes, so a burst costs at most one settle and one
// filter start, and its end state is the one its last operation asks for. It also owns
// the device's paths once the sensor is added, and finds the event node again at each
// enable (the input device may have been created again, under other numbers), checking
// the opened node's name. The filter work and the subscribers' callbacks run on the
// queue named after the sensor.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>
#include <thread>

#include "als/als.h"
#include "als/filters.h"
#include "als/reader_pipe.h"
#include "lumen/light_sensor.h"
#include "lumen/sysfs.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/sys.h"

namespace {

constexpr uint32_t kFilterMs = 200;
constexpr long kSettleNs = 50L * 1000 * 1000;    // the device's first reading after opening
constexpr long kBackOffNs = 100L * 1000 * 1000;  // between failing waits or pipe reads
// The build's own record: 16 bytes on 32-bit targets, 24 on 64-bit ones.
constexpr size_t kEventSize = sizeof(struct input_event);
constexpr uint16_t kEvAbs = 3;
constexpr uint16_t kAbsMisc = 40;
// The input device's name, in its sysfs "name" attribute and its EVIOCGNAME answer.
constexpr char kDeviceName[] = "tsl2772_als";
constexpr char kInputRoot[] = "/sys/devices/virtual/input";
constexpr int kPathSize = sizeof(tsl2772_sensor::input_dir);

// The reader's progress counters are for tests and tools only: the library proper
// neither keeps nor exports them.
#ifdef LUMEN_TEST_HOOKS
std::atomic<uint32_t> g_commands_done{0};
std::atomic<uint32_t> g_records_read{0};
std::atomic<uint32_t> g_opens{0};
std::atomic<uint32_t> g_settles{0};
std::atomic<uint32_t> g_filter_starts{0};
#define TSL_COUNT(counter, n, order) counter.fetch_add(n, std::memory_order_##order)
#else
#define TSL_COUNT(counter, n, order) ((void)(n))
#endif

tsl2772_sensor *tsl_of(light_sensor *sensor) {
    return reinterpret_cast<tsl2772_sensor *>(sensor);
}

// Runs with `control` held. The code only wakes the reader; the wish is in the record.
void wake_reader(tsl2772_sensor *tsl, int32_t code) {
    if (tsl->wake_pending) {
        return;  // the reader has not taken the wishes yet and will see this one too
    }
    ssize_t n = lumen::sys::write(tsl->pipe_wr, &code, sizeof code);
    if (n == static_cast<ssize_t>(sizeof code) || (n < 0 && errno == EAGAIN)) {
        // A full pipe holds wakes the reader has still to drain.
        tsl->wake_pending = 1;
        tsl->wake_failed = 0;
        return;
    }
    // Left for the next operation to try again; the wish itself is kept.
    if (!tsl->wake_failed) {
        tsl->wake_failed = 1;
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to wake the reader: %s",
                            "tsl_wake", n < 0 ? strerror(errno) : "short write");
    }
}

void want_switch(light_sensor *sensor, bool on) {
    tsl2772_sensor *tsl = tsl_of(sensor);
    lumen::MutexGuard guard(tsl->control);
    tsl->want_on = on ? 1 : 0;
    tsl->want_switch = 1;
    tsl->want_off_seen |= on ? 0 : 1;
    tsl->want_refresh = 0;  // the switch restarts or stops the filter anyway
    ++tsl->requests;
    wake_reader(tsl, on ? lumen::als::kTslEnable : lumen::als::kTslDisable);
}

void tsl_enable(light_sensor *sensor) {
    want_switch(sensor, true);
}
void tsl_disable(light_sensor *sensor) {
    want_switch(sensor, false);
}
void tsl_refresh(light_sensor *sensor) {
    tsl2772_sensor *tsl = tsl_of(sensor);
    lumen::MutexGuard guard(tsl->control);
    tsl->want_refresh = 1;
    ++tsl->requests;
    wake_reader(tsl, lumen::als::kTslRefresh);
}

// What the reader takes from the record in one go.
struct Wishes {
    bool on;
    bool do_switch;
    bool off_seen;
    bool refresh;
    bool quit;
    uint32_t requests;  // operations behind these wishes
};

Wishes take_wishes(tsl2772_sensor *tsl) {
    lumen::MutexGuard guard(tsl->control);
    Wishes w;
    w.on = tsl->want_on != 0;
    w.do_switch = tsl->want_switch != 0;
    w.off_seen = tsl->want_off_seen != 0;
    w.refresh = tsl->want_refresh != 0;
    w.quit = tsl->want_quit != 0;
    w.requests = tsl->requests - tsl->requests_taken;
    tsl->requests_taken = tsl->requests;
    tsl->want_switch = 0;
    tsl->want_off_seen = 0;
    tsl->want_refresh = 0;
    // Taken after the pipe was drained: a wish recorded from here on writes a new wake.
    tsl->wake_pending = 0;
    return w;
}

void sleep_ns(long ns) {
    timespec left = {0, ns};
    while (lumen::sys::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void close_event_device(tsl2772_sensor *tsl) {
    if (tsl->event_fd >= 0) {
        lumen::sys::close(tsl->event_fd);
        tsl->event_fd = -1;
    }
}

// Runs with mutex held. A device whose driver has no "als_lux" (a plain input-event
// sensor) would log the same line at every enable: it is logged once, and again only
// after the file has opened in between.
void get_initial_als_value(tsl2772_sensor *tsl) {
    int fd = lumen::sys::open(tsl->lux_path, O_RDONLY);
    if (fd < 0) {
        if (!tsl->lux_unopened) {
            __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s unable to open '%s'",
                                "get_initial_als_value", tsl->lux_path);
        }
        tsl->lux_unopened = 1;
        return;
    }
    tsl->lux_unopened = 0;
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

// The event device's number from the input device's "event<K>" entry; the kernel does
// not keep it equal to the input number, which is what is taken when there is none.
// `dir` is the input device's directory, ending with a slash. False when the directory
// cannot be opened: the input device is gone.
bool event_number(const char *dir, unsigned input, unsigned *event) {
    DIR *d = lumen::sys::opendir(dir);
    if (!d) {
        return false;
    }
    *event = input;
    while (struct dirent *e = lumen::sys::readdir(d)) {
        unsigned k;
        int used = 0;
        if (sscanf(e->d_name, "event%u%n", &k, &used) == 1 && e->d_name[used] == '\0' &&
            e->d_name[5] >= '0' && e->d_name[5] <= '9') {
            *event = k;
            break;
        }
    }
    lumen::sys::closedir(d);
    return true;
}

enum class Find { kFound, kNotFound, kNoNumber };

// Looks the input device up by its name: its directory (ending with a slash) into `dir`
// (kPathSize bytes) and its input number.
Find find_input_dir(char *dir, unsigned *input) {
    if (dev_phys_path_by_attr("name", kDeviceName, kInputRoot, dir, kPathSize) != 0) {
        return Find::kNotFound;
    }
    return sscanf(dir, "/sys/devices/virtual/input/input%u", input) == 1 ? Find::kFound
                                                                         : Find::kNoNumber;
}

// Takes `dir` and `input` as the sensor's device: its "als_lux" attribute and event node.
void take_device(tsl2772_sensor *tsl, const char *dir, unsigned input, unsigned event) {
    snprintf(tsl->input_dir, sizeof tsl->input_dir, "%s", dir);
    tsl->input = input;
    // Cut, like the directory, to what the record holds.
    snprintf(tsl->lux_path, sizeof tsl->lux_path, "%s", dir);
    size_t used = strlen(tsl->lux_path);
    snprintf(tsl->lux_path + used, sizeof tsl->lux_path - used, "%s", "als_lux");
    snprintf(tsl->event_path, sizeof tsl->event_path, "/dev/input/event%u", event);
}

// Finds the event node again before an enable opens it: from the input device's
// "event<K>" entry, or, when its directory is gone (the device was created again, under
// a new input number), from the directory that the device's name leads to now. When the
// device is nowhere, the last node is kept, and its name check tells whose it is.
void find_event_node(tsl2772_sensor *tsl) {
    unsigned event;
    if (event_number(tsl->input_dir, tsl->input, &event)) {
        snprintf(tsl->event_path, sizeof tsl->event_path, "/dev/input/event%u", event);
        return;
    }
    char dir[kPathSize];
    unsigned input;
    if (find_input_dir(dir, &input) == Find::kFound && event_number(dir, input, &event)) {
        take_device(tsl, dir, input, event);
    }
}

// Whether the open event device is some other input device's: event numbers are handed
// out again, to whichever device comes first. A device that cannot say its name (a FIFO
// standing in for it on a host, or a device going away, which the next read finds out)
// is not taken for another one.
bool belongs_to_another(const tsl2772_sensor *tsl, char *name, size_t size) {
    return lumen::sys::input_device_name(tsl->event_fd, name, size) == 0 &&
           strncmp(name, kDeviceName, strlen(kDeviceName)) != 0;
}

void open_light_sensor(tsl2772_sensor *tsl) {
    // An enable while the device is open replaces the descriptor; the old one would
    // otherwise leak with every restart. Neither the open (a FIFO's waits for a writer)
    // nor the settle holds `mutex`: the filter work would wait behind them.
    close_event_device(tsl);
    find_event_node(tsl);
    TSL_COUNT(g_opens, 1, relaxed);
    tsl->event_fd = lumen::sys::open(tsl->event_path, O_RDONLY);
    if (tsl->event_fd < 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: failed to open '%s'\n",
                            "open_light_sensor", tsl->event_path);
        tsl->event_fd = -1;
        return;
    }
    char name[64];
    if (belongs_to_another(tsl, name, sizeof name)) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG,
                            "%s: '%s' is '%s', closed until the next enable", "open_light_sensor",
                            tsl->event_path, name);
        close_event_device(tsl);
        return;
    }
    TSL_COUNT(g_settles, 1, relaxed);
    sleep_ns(kSettleNs);
    lumen::MutexGuard guard(tsl->mutex);
    get_initial_als_value(tsl);
    tsl->filtered = 0.0f;
    if (!tsl->scheduled) {
        tsl->scheduled = 1;
        schedule_delayed_work(&tsl->queue, &tsl->filter_work, kFilterMs);
    }
    TSL_COUNT(g_filter_starts, 1, relaxed);
}

void close_light_sensor(tsl2772_sensor *tsl) {
    close_event_device(tsl);
    lumen::MutexGuard guard(tsl->mutex);
    if (tsl->scheduled) {
        tsl->scheduled = 0;
        cancel_work(&tsl->queue, &tsl->filter_work);
    }
}

// Carries out the latest wishes: what the last of the operations behind them asks for.
void act_on(tsl2772_sensor *tsl, const Wishes &w) {
    if (w.do_switch) {
        if (w.off_seen || !w.on) {
            close_light_sensor(tsl);
        }
        if (w.on) {
            open_light_sensor(tsl);
        }
    }
    if (w.refresh) {
        lumen::MutexGuard guard(tsl->mutex);
        schedule_work(&tsl->queue, &tsl->filter_work);
    }
}

enum class Drain { kDrained, kFailed };

// Empties the pipe; the codes in it only woke the reader, but a code that no operation
// writes is logged. Returns the unknown codes seen through `unknown`.
Drain drain_pipe(tsl2772_sensor *tsl, uint32_t *unknown) {
    // Bounded, so that a writer outside the library cannot hold the reader here.
    for (int pass = 0; pass < 64; ++pass) {
        int32_t codes[16];
        ssize_t n = lumen::sys::read(tsl->pipe_rd, codes, sizeof codes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return Drain::kDrained;
        }
        if (n <= 0) {
            return Drain::kFailed;  // an error, or no writer left
        }
        // The writers always write whole codes; a short piece carries no command.
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof codes[0]; ++i) {
            if (codes[i] < lumen::als::kTslQuit || codes[i] > lumen::als::kTslRefresh) {
                __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unknown reason", "tsl_thread");
                ++*unknown;
            }
        }
    }
    return Drain::kDrained;
}

enum class Read { kOk, kLost };

// Reads at most two records; whatever else is pending waits for the next pass, so a
// flood of events cannot keep the reader from its pipe. kLost when the stream has
// ended or fails for good (device removed, driver unbound).
Read read_events(tsl2772_sensor *tsl) {
    unsigned char buf[2 * kEventSize];
    ssize_t n;
    uint32_t records = 0;
    {
        lumen::MutexGuard guard(tsl->mutex);
        n = lumen::sys::read(tsl->event_fd, buf, sizeof buf);
        for (ssize_t at = 0; n > 0 && at + static_cast<ssize_t>(kEventSize) <= n;
             at += kEventSize) {
            struct input_event ev;
            memcpy(&ev, buf + at, sizeof ev);
            ++records;
            if (ev.type != kEvAbs || ev.code != kAbsMisc) {
                continue;
            }
            tsl->raw = ev.value;
            if (!tsl->scheduled) {
                tsl->scheduled = 1;
                schedule_work(&tsl->queue, &tsl->filter_work);
            }
        }
    }
    TSL_COUNT(g_records_read, records, release);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) {
        return Read::kOk;
    }
    if (n == 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: '%s' ended, closed until the next enable",
                            "tsl_thread", tsl->event_path);
    } else {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG,
                            "%s: '%s' read failed: %s, closed until the next enable", "tsl_thread",
                            tsl->event_path, strerror(errno));
    }
    return Read::kLost;
}

void *tsl_thread(tsl2772_sensor *tsl) {
    tsl->event_fd = -1;
    bool wait_failing = false;
    bool pipe_failing = false;
    for (;;) {
        int watched = tsl->event_fd;
        struct pollfd fds[2] = {{tsl->pipe_rd, POLLIN, 0}, {watched, POLLIN, 0}};
        int ret = lumen::sys::poll(fds, watched >= 0 ? 2 : 1, -1);
        bool take = false;
        if (ret < 0) {
            if (errno == EINTR) {
                continue;  // a signal for the process, not a failure
            }
            if (!wait_failing) {
                wait_failing = true;
                __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: select failed!\n", "tsl_thread");
            }
            sleep_ns(kBackOffNs);
            take = true;  // a wake may have come unseen
        } else if (ret == 0) {
            wait_failing = false;
            __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: ret = 0, this shouldn't happen!\n",
                                "tsl_thread");
            continue;
        } else {
            wait_failing = false;
        }

        // Set when a command closed or reopened the device: `watched` and its readiness
        // then belong to a descriptor that is gone, even if the new one has its number.
        bool device_changed = false;
        uint32_t unknown = 0;
        if (ret > 0 && fds[0].revents != 0) {
            if (drain_pipe(tsl, &unknown) == Drain::kFailed) {
                // The wishes are still taken on each pass, so a remove still ends the
                // reader; only the wake is lost, and the wait must not spin on it.
                if (!pipe_failing) {
                    pipe_failing = true;
                    __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: control pipe read failed: %s",
                                        "tsl_thread", strerror(errno));
                }
                sleep_ns(kBackOffNs);
            } else {
                pipe_failing = false;
            }
            take = true;
        }
        if (take) {
            Wishes w = take_wishes(tsl);
            if (w.quit) {
                close_event_device(tsl);
                return nullptr;
            }
            act_on(tsl, w);
            device_changed = w.do_switch;
            TSL_COUNT(g_commands_done, w.requests + unknown, release);
        }
        if (ret > 0 && watched >= 0 && !device_changed && fds[1].revents != 0) {
            if (read_events(tsl) == Read::kLost) {
                close_event_device(tsl);
            }
        }
    }
}

void tsl_filter_work(work *w) {
    tsl2772_sensor *tsl = LUMEN_CONTAINER_OF(w, tsl2772_sensor, filter_work);
    uint32_t value;
    {
        lumen::MutexGuard guard(tsl->mutex);
        // No light is below darkness: a negative lux value is taken as 0, or the filter
        // would head below zero and report 0 all the way there. The step's product in
        // 64 bits keeps the largest values the device can send from wrapping into
        // others (in 32 bits, 214748365 x 10 came out negative and was reported as
        // darkness).
        lumen::als::TslStep step = lumen::als::tsl_step(tsl->filtered, tsl->raw < 0 ? 0 : tsl->raw);
        tsl->filtered = step.filtered;
        if (step.at_rest) {
            tsl->scheduled = 0;
        }
        if (tsl->scheduled) {
            schedule_delayed_work(&tsl->queue, &tsl->filter_work, kFilterMs);
        }
        value = step.value;
    }
    light_sensor_report(&tsl->base, value);
}

void close_pipe(tsl2772_sensor *tsl) {
    lumen::als::close_wake_pipe(&tsl->pipe_rd, &tsl->pipe_wr);
}

void stop_reader(tsl2772_sensor *tsl) {
    {
        lumen::MutexGuard guard(tsl->control);
        tsl->want_quit = 1;
        wake_reader(tsl, lumen::als::kTslQuit);
    }
    if (tsl->reader.joinable()) {
        tsl->reader.join();
    }
}

void destroy_locks(tsl2772_sensor *tsl) {
    pthread_mutex_destroy(&tsl->control);
    pthread_mutex_destroy(&tsl->mutex);
}

void free_record(tsl2772_sensor *tsl) {
    tsl->~tsl2772_sensor();
    lumen::sys::free(tsl);
}

}  // namespace

#ifdef LUMEN_TEST_HOOKS
namespace lumen::als {
uint32_t tsl_commands_done() {
    return g_commands_done.load(std::memory_order_acquire);
}
uint32_t tsl_records_read() {
    return g_records_read.load(std::memory_order_acquire);
}
uint32_t tsl_opens() {
    return g_opens.load(std::memory_order_acquire);
}
uint32_t tsl_settles() {
    return g_settles.load(std::memory_order_acquire);
}
uint32_t tsl_filter_starts() {
    return g_filter_starts.load(std::memory_order_acquire);
}
}  // namespace lumen::als
#endif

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

    char dir[kPathSize];
    unsigned input;
    Find found = find_input_dir(dir, &input);
    if (found == Find::kNotFound) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: device not found", "add_tsl2772_als");
        free_record(tsl);
        return nullptr;
    }
    if (found == Find::kNoNumber) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to get input event number",
                            "add_tsl2772_als");
        free_record(tsl);
        return nullptr;
    }
    unsigned event = input;
    event_number(dir, input, &event);
    take_device(tsl, dir, input, event);
    __android_log_print(LOG_PRIO_INFO, TSL_TAG,
                        "%s: device '%s', input event '%s', ALS value '%s' ok", "add_tsl2772_als",
                        kDeviceName, tsl->event_path, tsl->lux_path);

    pthread_mutex_init(&tsl->mutex, nullptr);
    pthread_mutex_init(&tsl->control, nullptr);
    // The work and the queue are named by the record's own copy of the name, which
    // light_sensor_init() writes before the queue's thread first looks at it.
    work_init(&tsl->filter_work, tsl->base.name, tsl_filter_work);

    if (lumen::als::open_wake_pipe(&tsl->pipe_rd, &tsl->pipe_wr) != 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: pipe failed: %s", "open_pipe",
                            strerror(errno));
        destroy_locks(tsl);
        free_record(tsl);
        return nullptr;
    }

    int err = lumen::als::start_reader(&tsl->reader, "tsl_thread", [tsl] { tsl_thread(tsl); });
    if (err != 0) {
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to create thread (%d)",
                            "add_tsl2772_als", err);
        close_pipe(tsl);
        destroy_locks(tsl);
        free_record(tsl);
        return nullptr;
    }

    light_sensor_init(&tsl->base, &tsl->queue, name);
    err = work_queue_init(&tsl->queue, tsl->base.name, 1);
    if (err != 0) {
        // Without its queue the filter could never run: a sensor that reports nothing.
        __android_log_print(LOG_PRIO_ERROR, TSL_TAG, "%s: unable to create thread (%d)",
                            "add_tsl2772_als", -err);
        stop_reader(tsl);
        close_pipe(tsl);
        pthread_mutex_destroy(&tsl->base.lock);
        pthread_mutex_destroy(&tsl->base.ops_lock);
        destroy_locks(tsl);
        free_record(tsl);
        return nullptr;
    }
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
    stop_reader(tsl);
    close_pipe(tsl);
    pthread_mutex_destroy(&tsl->base.lock);
    pthread_mutex_destroy(&tsl->base.ops_lock);
    destroy_locks(tsl);
    free_record(tsl);
}

}  // extern "C"
