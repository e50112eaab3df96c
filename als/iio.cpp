// The IIO light-sensor driver: finds the board's IIO device by name at each enable,
// reads lux by polling its attribute or from its buffer node, filters the readings and
// reports them.
//
// Locks: `mutex` guards the operations' wish (want_on) and nothing else; the operations
// run on the sensor core's callers, often under core_mutex, and only record the wish and
// schedule work, so they never wait for the device, however slow its first read (a HID
// sensor powers up for about 220 ms). `reader_lock` guards what the reader thread waits
// on; it is taken by the queue thread and the reader, never with `mutex` held, and
// never across a system call on the device.
//
// Threads: every device access, the filter and the subscribers' callbacks run on the
// queue named after the sensor, one at a time, so the device state needs no lock. The
// reader thread, iio_als_reader, only waits on the buffer node and a wake pipe: when
// the node is readable it hands the read to the queue (sample_work) and waits on the
// pipe alone until the queue has read it, so a readable node never makes it spin.
#include "als/iio.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <new>
#include <thread>

#include "als/reader_pipe.h"
#include "lumen/light_sensor.h"
#include "platform/clock.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/sys.h"

namespace {

using lumen::als::iio::FilterKind;
using lumen::als::iio::kMaxScanElements;
using lumen::als::iio::ScanElement;

constexpr uint32_t kDefaultPeriodMs = 200;
constexpr char kIioRoot[] = "/sys/bus/iio/devices";
constexpr char kPrefix[] = "iio:device";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
// Devices looked at per search; a board has a handful.
constexpr int kMaxDevices = 64;
// The channel's attribute names, in the order they are tried.
constexpr const char *kInputs[] = {"in_illuminance_input", "in_illuminance0_input"};
constexpr const char *kChannels[] = {"in_illuminance", "in_illuminance0"};

#ifdef LUMEN_TEST_HOOKS
std::atomic<uint32_t> g_samples_read{0};
std::atomic<int32_t> g_watched{0};
#define IIO_COUNT(n) g_samples_read.fetch_add(n, std::memory_order_release)
#define IIO_WATCHED(n) g_watched.fetch_add(n, std::memory_order_release)
#else
#define IIO_COUNT(n) ((void)(n))
#define IIO_WATCHED(n) ((void)(n))
#endif

iio_light_sensor *iio_of(light_sensor *sensor) {
    return reinterpret_cast<iio_light_sensor *>(sensor);
}

void copy_text(char *to, size_t size, const char *from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) {
        memcpy(to, from, n);
    }
    to[n] = '\0';
}

// `dir` + "/" + `name` into `buf`; false when it does not fit.
bool join(char *buf, size_t size, const char *dir, const char *name) {
    size_t a = strlen(dir), b = strlen(name);
    if (a + 1 + b + 1 > size) {
        buf[0] = '\0';
        return false;
    }
    memcpy(buf, dir, a);
    buf[a] = '/';
    memcpy(buf + a + 1, name, b + 1);
    return true;
}

// Reads a small attribute whole: its length with the text terminated and a trailing
// line feed dropped, or -1 with errno.
ssize_t read_text(const char *path, char *buf, size_t size) {
    int fd = lumen::sys::open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    ssize_t n = lumen::sys::read(fd, buf, size - 1);
    int err = errno;
    lumen::sys::close(fd);
    if (n < 0) {
        buf[0] = '\0';
        errno = err;
        return -1;
    }
    if (n > 0 && buf[n - 1] == '\n') {
        --n;
    }
    buf[n] = '\0';
    return n;
}

ssize_t read_attr(const char *dir, const char *name, char *buf, size_t size) {
    char path[128];
    if (!join(path, sizeof path, dir, name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return read_text(path, buf, size);
}

bool attr_exists(const char *dir, const char *name) {
    char path[128];
    return join(path, sizeof path, dir, name) && lumen::sys::access(path, F_OK) == 0;
}

// 0, or the errno of the failed open or write.
int write_attr(const char *dir, const char *name, const char *text) {
    char path[128];
    if (!join(path, sizeof path, dir, name)) {
        return ENAMETOOLONG;
    }
    int fd = lumen::sys::open(path, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        return errno;
    }
    size_t n = strlen(text);
    ssize_t w = lumen::sys::write(fd, text, n);
    int err = w == static_cast<ssize_t>(n) ? 0 : (w < 0 ? errno : EIO);
    lumen::sys::close(fd);
    return err;
}

bool is_gone(int err) {
    return err == ENOENT || err == ENODEV || err == ENXIO;
}

// ---- Finding the device ----

// N of an "iio:deviceN" entry, or -1.
int device_number(const char *entry) {
    if (strncmp(entry, kPrefix, kPrefixLen) != 0 || entry[kPrefixLen] == '\0') {
        return -1;
    }
    int n = 0;
    for (const char *p = entry + kPrefixLen; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000) {
            return -1;
        }
        n = n * 10 + (*p - '0');
    }
    return n;
}

bool has_illuminance(const char *dir) {
    for (const char *input : kInputs) {
        if (attr_exists(dir, input)) {
            return true;
        }
    }
    char raw[48];
    for (const char *channel : kChannels) {
        snprintf(raw, sizeof raw, "%s_raw", channel);
        if (attr_exists(dir, raw)) {
            return true;
        }
    }
    return false;
}

// The parent device's name: the path component above the device's own in the link
// target of /sys/bus/iio/devices/iio:deviceN.
bool parent_matches(const char *dir, const char *parent) {
    char target[256];
    if (lumen::sys::readlink(dir, target, sizeof target) < 0) {
        return false;
    }
    char *last = strrchr(target, '/');
    if (!last) {
        return false;
    }
    *last = '\0';
    char *above = strrchr(target, '/');
    return strcmp(above ? above + 1 : target, parent) == 0;
}

// `name` and `parent` "" match any.
bool device_matches(const char *name, const char *parent, const char *dir) {
    if (name[0] != '\0') {
        char got[64];
        if (read_attr(dir, "name", got, sizeof got) < 0 || strcmp(got, name) != 0) {
            return false;
        }
    }
    if (parent[0] != '\0' && !parent_matches(dir, parent)) {
        return false;
    }
    return has_illuminance(dir);
}

// The matching device with the lowest N: its directory and node.
bool find_device(const char *name, const char *parent, char (&dir_out)[64], char (&node_out)[48]) {
    DIR *d = lumen::sys::opendir(kIioRoot);
    if (!d) {
        return false;
    }
    int numbers[kMaxDevices];
    int count = 0;
    while (struct dirent *e = lumen::sys::readdir(d)) {
        int n = device_number(e->d_name);
        if (n >= 0 && count < kMaxDevices) {
            numbers[count++] = n;
        }
    }
    lumen::sys::closedir(d);
    for (int i = 1; i < count; ++i) {
        int v = numbers[i];
        int j = i;
        while (j > 0 && numbers[j - 1] > v) {
            numbers[j] = numbers[j - 1];
            --j;
        }
        numbers[j] = v;
    }
    for (int i = 0; i < count; ++i) {
        char dir[sizeof dir_out];
        snprintf(dir, sizeof dir, "%s/%s%d", kIioRoot, kPrefix, numbers[i]);
        if (device_matches(name, parent, dir)) {
            memcpy(dir_out, dir, sizeof dir);
            snprintf(node_out, sizeof node_out, "/dev/%s%d", kPrefix, numbers[i]);
            return true;
        }
    }
    return false;
}

const char *wanted_name(const iio_light_sensor *s) {
    return s->device_name[0] ? s->device_name : "any";
}

// ---- The reader thread's orders ----

void wake_reader_locked(iio_light_sensor *s) {
    LUMEN_ASSERT_HELD(s->reader_lock, IIO_ALS_TAG, "reader_lock");
    char byte = 1;
    // A full pipe already holds a wake: the reader will see the change.
    (void)lumen::sys::write(s->pipe_wr, &byte, 1);
}

// Gives the reader `fd` to wait on (-1: nothing) and waits until it has let go of the
// descriptor it had, which the caller may then close. Queue thread or remover.
void reader_watch(iio_light_sensor *s, int fd) {
    if (!s->has_reader) {
        return;
    }
    lumen::MutexGuard guard(s->reader_lock);
    IIO_WATCHED((fd >= 0 ? 1 : 0) - (s->watch_fd >= 0 ? 1 : 0));
    s->watch_fd = fd;
    s->armed = fd >= 0;
    ++s->seq;
    wake_reader_locked(s);
    while (s->seen != s->seq && !s->quit) {
        s->reader_cond.wait(s->reader_lock);
    }
}

// The queue has read what was pending: the reader may wait on the node again.
void reader_rearm(iio_light_sensor *s) {
    lumen::MutexGuard guard(s->reader_lock);
    s->armed = true;
    ++s->seq;
    wake_reader_locked(s);
}

void drain(int fd) {
    char bytes[64];
    while (lumen::sys::read(fd, bytes, sizeof bytes) > 0) {
    }
}

void reader_thread(iio_light_sensor *s) {
    s->reader_lock.lock();
    for (;;) {
        if (s->quit) {
            break;
        }
        int fd = s->armed ? s->watch_fd : -1;
        uint32_t seq = s->seq;
        s->seen = seq;
        s->reader_cond.broadcast();
        s->reader_lock.unlock();

        struct pollfd fds[2] = {{s->pipe_rd, POLLIN, 0}, {fd, POLLIN, 0}};
        int ret = lumen::sys::poll(fds, fd >= 0 ? 2 : 1, -1);
        if (ret < 0 && errno != EINTR) {
            // Nothing the reader can mend; the next order wakes it.
            struct timespec pause = {0, 100 * 1000 * 1000};
            lumen::sys::nanosleep(&pause, nullptr);
        }
        if (ret > 0 && fds[0].revents != 0) {
            drain(s->pipe_rd);
        }
        s->reader_lock.lock();
        if (ret > 0 && fd >= 0 && fds[1].revents != 0 && s->seq == seq && s->armed) {
            s->armed = false;
            schedule_work(&s->queue, &s->sample_work);
        }
    }
    s->seen = s->seq;
    s->reader_cond.broadcast();
    s->reader_lock.unlock();
}

// ---- Reading ----

void report(iio_light_sensor *s, uint32_t value) {
    light_sensor_report(&s->base, value);
}

// A lux value on the board's scale, clamped to the sensor core's range.
uint32_t reading_of(iio_light_sensor *s, uint64_t lux) {
    uint64_t v = lumen::als::iio::board_scale(lux, s->scale_mul, s->scale_div, s->scale_offset);
    if (v > LIGHT_SENSOR_MAX_VALUE) {
        if (!s->said_clamp) {
            s->said_clamp = true;
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG,
                                "%s: '%s': %llu is beyond the sensor range, taken as %u",
                                "iio_als_read", s->base.name, static_cast<unsigned long long>(v),
                                LIGHT_SENSOR_MAX_VALUE);
        }
        v = LIGHT_SENSOR_MAX_VALUE;
    }
    return static_cast<uint32_t>(v);
}

// Feeds a reading and, when the filter has a step, takes it and reports.
void take_reading(iio_light_sensor *s, uint32_t reading) {
    lumen::als::iio::filter_feed(&s->filter, reading);
    uint32_t value;
    if (s->filter.active && lumen::als::iio::filter_step(&s->filter, &value)) {
        report(s, value);
    }
}

void close_fd(int32_t *fd) {
    if (*fd >= 0) {
        lumen::sys::close(*fd);
        *fd = -1;
    }
}

// `quiet`: the loss has been said already.
void stop_reading(iio_light_sensor *s, bool quiet = false) {
    if (s->buffer_on) {
        // A buffer node gives no sign when its device goes away (it only never becomes
        // readable again): that shows here, at the disable or the next enable.
        int err = write_attr(s->dir, "buffer/enable", "0");
        if (is_gone(err) && !quiet) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' is gone", "iio_als_disable",
                                s->dir);
        }
        s->buffer_on = false;
    }
    if (s->node_fd >= 0) {
        reader_watch(s, -1);
        close_fd(&s->node_fd);
    }
    close_fd(&s->value_fd);
    cancel_work(&s->queue, &s->poll_work);
    cancel_work(&s->queue, &s->filter_work);
    cancel_work(&s->queue, &s->sample_work);
    s->filter_scheduled = false;
    s->pending_len = 0;
    s->on = false;
}

// Stops the reading after a loss: one line, no retry until the next enable.
void lose(iio_light_sensor *s, const char *path, int err) {
    if (err == 0) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG,
                            "%s: '%s' ended, closed until the next enable", "iio_als_read", path);
    } else {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG,
                            "%s: '%s' read failed: %s, closed until the next enable",
                            "iio_als_read", path, strerror(err));
    }
    stop_reading(s, true);
}

enum class Got { kValue, kFailed, kNotNumber, kGone };

// One read of the value attribute through the open descriptor.
Got read_value(iio_light_sensor *s, uint64_t *lux, int *err) {
    char text[48];
    ssize_t n = -1;
    *err = 0;
    if (lumen::sys::lseek(s->value_fd, 0, SEEK_SET) == 0) {
        n = lumen::sys::read(s->value_fd, text, sizeof text - 1);
    }
    if (n < 0) {
        *err = errno;
        return is_gone(*err) ? Got::kGone : Got::kFailed;
    }
    int64_t nano;
    if (!lumen::als::iio::parse_decimal(text, static_cast<size_t>(n), &nano)) {
        return Got::kNotNumber;
    }
    *lux = s->value_is_input ? lumen::als::iio::lux_of_input(nano)
                             : lumen::als::iio::lux_of_raw(nano, s->offset_nano, s->scale_nano);
    return Got::kValue;
}

// Reads the attribute once and takes the reading; false when the reading was lost.
bool read_once(iio_light_sensor *s) {
    uint64_t lux = 0;
    int err;
    switch (read_value(s, &lux, &err)) {
        case Got::kValue:
            s->said_read_failed = false;
            s->said_not_number = false;
            take_reading(s, reading_of(s, lux));
            return true;
        case Got::kGone:
            lose(s, s->value_path, err);
            return false;
        case Got::kFailed:
            if (!s->said_read_failed) {
                s->said_read_failed = true;
                __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' read failed: %s",
                                    "iio_als_read", s->value_path, strerror(err));
            }
            return true;
        case Got::kNotNumber:
            if (!s->said_not_number) {
                s->said_not_number = true;
                __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' holds no number",
                                    "iio_als_read", s->value_path);
            }
            return true;
    }
    return true;
}

void poll_work(work *w) {
    iio_light_sensor *s = LUMEN_CONTAINER_OF(w, iio_light_sensor, poll_work);
    if (!s->on || s->buffered) {
        return;
    }
    if (!read_once(s)) {
        return;
    }
    // On a grid from the enable: a late run does not shift the ones after it.
    s->due_us += uint64_t{s->period_ms} * 1000u;
    schedule_work_at(&s->queue, &s->poll_work, s->due_us);
}

void filter_work(work *w) {
    iio_light_sensor *s = LUMEN_CONTAINER_OF(w, iio_light_sensor, filter_work);
    s->filter_scheduled = false;
    if (!s->on || !s->filter.active) {
        return;
    }
    uint32_t value;
    if (lumen::als::iio::filter_step(&s->filter, &value)) {
        report(s, value);
    }
    if (s->filter.active) {
        s->filter_scheduled = true;
        schedule_delayed_work(&s->queue, &s->filter_work, s->period_ms);
    }
}

// A sample from the buffer: the filter takes it now, and steps on every period after.
void take_sample(iio_light_sensor *s, const uint8_t *sample) {
    int64_t v = lumen::als::iio::sample_value(sample, s->layout);
    int64_t nano;
    if (__builtin_mul_overflow(v, lumen::als::iio::kNano, &nano)) {
        nano = v < 0 ? INT64_MIN : INT64_MAX;
    }
    uint64_t lux = lumen::als::iio::lux_of_raw(nano, s->offset_nano, s->scale_nano);
    lumen::als::iio::filter_feed(&s->filter, reading_of(s, lux));
    if (s->filter.active && !s->filter_scheduled) {
        s->filter_scheduled = true;
        schedule_work(&s->queue, &s->filter_work);
    }
}

bool open_node(iio_light_sensor *s);

void sample_work(work *w) {
    iio_light_sensor *s = LUMEN_CONTAINER_OF(w, iio_light_sensor, sample_work);
    if (!s->on || !s->buffered || s->node_fd < 0) {
        return;
    }
    uint8_t buf[4096];
    const size_t size = s->layout.size;
    uint32_t samples = 0;
    for (int pass = 0; pass < 16; ++pass) {
        ssize_t n = lumen::sys::read(s->node_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        if (n == 0 && s->node_is_fifo) {
            // A host's stand-in for the node: its writer has finished. A fresh open
            // waits for the next writer without seeing this one's end.
            reader_watch(s, -1);
            close_fd(&s->node_fd);
            if (!open_node(s)) {
                lose(s, s->node_path, errno);
                return;
            }
            break;
        }
        if (n <= 0) {
            lose(s, s->node_path, n == 0 ? 0 : errno);
            return;
        }
        size_t at = 0;
        if (s->pending_len > 0) {
            size_t need = size - s->pending_len;
            size_t take = static_cast<size_t>(n) < need ? static_cast<size_t>(n) : need;
            memcpy(s->pending + s->pending_len, buf, take);
            s->pending_len += static_cast<uint32_t>(take);
            at = take;
            if (s->pending_len == size) {
                take_sample(s, s->pending);
                ++samples;
                s->pending_len = 0;
            }
        }
        for (; at + size <= static_cast<size_t>(n); at += size) {
            take_sample(s, buf + at);
            ++samples;
        }
        if (at < static_cast<size_t>(n)) {
            s->pending_len = static_cast<uint32_t>(static_cast<size_t>(n) - at);
            memcpy(s->pending, buf + at, s->pending_len);
        }
    }
    IIO_COUNT(samples);
    if (s->node_fd >= 0) {
        if (s->node_fd == s->watch_fd) {
            reader_rearm(s);
        } else {
            reader_watch(s, s->node_fd);
        }
    }
}

void refresh_work(work *w) {
    iio_light_sensor *s = LUMEN_CONTAINER_OF(w, iio_light_sensor, refresh_work);
    if (s->on && s->filter.reported) {
        report(s, s->filter.last);
    }
}

// ---- Enabling ----

// Scale and offset of a raw channel, once per enable. False (logged) when either is
// there but unreadable or not a number.
bool read_scaling(iio_light_sensor *s, const char *channel) {
    s->scale_nano = lumen::als::iio::kNano;
    s->offset_nano = 0;
    struct {
        const char *suffix;
        int64_t *into;
    } parts[] = {{"scale", &s->scale_nano}, {"offset", &s->offset_nano}};
    for (auto &part : parts) {
        char name[48];
        snprintf(name, sizeof name, "%s_%s", channel, part.suffix);
        if (!attr_exists(s->dir, name)) {
            // An indexed channel may share the type's attribute.
            snprintf(name, sizeof name, "in_illuminance_%s", part.suffix);
            if (!attr_exists(s->dir, name)) {
                continue;
            }
        }
        char text[48];
        ssize_t n = read_attr(s->dir, name, text, sizeof text);
        if (n < 0) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s/%s' read failed: %s",
                                "iio_als_enable", s->dir, name, strerror(errno));
            return false;
        }
        if (!lumen::als::iio::parse_decimal(text, static_cast<size_t>(n), part.into)) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s/%s' holds no number: '%s'",
                                "iio_als_enable", s->dir, name, text);
            return false;
        }
    }
    return true;
}

// The value attribute: "_input" when the driver has it, else "_raw" with its scaling.
// `channel` gets the channel's prefix. False (logged) when there is neither.
bool choose_value(iio_light_sensor *s, const char **channel) {
    for (size_t i = 0; i < 2; ++i) {
        if (attr_exists(s->dir, kInputs[i])) {
            join(s->value_path, sizeof s->value_path, s->dir, kInputs[i]);
            s->value_is_input = true;
            *channel = kChannels[i];
            return true;
        }
    }
    for (const char *c : kChannels) {
        char raw[48];
        snprintf(raw, sizeof raw, "%s_raw", c);
        if (attr_exists(s->dir, raw)) {
            join(s->value_path, sizeof s->value_path, s->dir, raw);
            s->value_is_input = false;
            *channel = c;
            return true;
        }
    }
    __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' has no illuminance value",
                        "iio_als_enable", s->dir);
    return false;
}

// The buffer's scan element of the channel ("scan_elements/in_illuminance_en"), or null.
const char *scan_channel(const iio_light_sensor *s) {
    for (const char *c : kChannels) {
        char en[64];
        snprintf(en, sizeof en, "scan_elements/%s_en", c);
        if (attr_exists(s->dir, en)) {
            return c;
        }
    }
    return nullptr;
}

bool can_buffer(const iio_light_sensor *s) {
    return scan_channel(s) && attr_exists(s->dir, "buffer/enable");
}

// The layout of a sample from every enabled element. False (logged) when it cannot be
// made out.
bool read_layout(iio_light_sensor *s, const char *value_channel) {
    char scan_dir[96];
    join(scan_dir, sizeof scan_dir, s->dir, "scan_elements");
    DIR *d = lumen::sys::opendir(scan_dir);
    if (!d) {
        return false;
    }
    ScanElement elements[kMaxScanElements];
    size_t count = 0;
    bool ok = true;
    while (struct dirent *e = lumen::sys::readdir(d)) {
        size_t len = strlen(e->d_name);
        if (len < 4 || strcmp(e->d_name + len - 3, "_en") != 0 || len > 60) {
            continue;
        }
        char base[64];
        memcpy(base, e->d_name, len - 3);
        base[len - 3] = '\0';
        char text[48];
        char name[80];
        snprintf(name, sizeof name, "%s_en", base);
        if (read_attr(scan_dir, name, text, sizeof text) < 0 || strcmp(text, "1") != 0) {
            continue;
        }
        if (count == kMaxScanElements) {
            ok = false;
            break;
        }
        ScanElement &el = elements[count];
        int64_t index;
        snprintf(name, sizeof name, "%s_index", base);
        ssize_t n = read_attr(scan_dir, name, text, sizeof text);
        if (n < 0 || !lumen::als::iio::parse_decimal(text, static_cast<size_t>(n), &index) ||
            index < 0 || index % lumen::als::iio::kNano != 0) {
            ok = false;
            break;
        }
        el.index = static_cast<uint32_t>(index / lumen::als::iio::kNano);
        snprintf(name, sizeof name, "%s_type", base);
        n = read_attr(scan_dir, name, text, sizeof text);
        if (n < 0 || !lumen::als::iio::parse_scan_type(text, static_cast<size_t>(n), &el.type)) {
            ok = false;
            break;
        }
        el.is_value = strcmp(base, value_channel) == 0;
        ++count;
    }
    lumen::sys::closedir(d);
    if (ok) {
        ok = lumen::als::iio::compute_layout(elements, count, &s->layout);
    }
    if (!ok) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s': no usable sample layout",
                            "iio_als_enable", scan_dir);
    }
    return ok;
}

// Opens the buffer node and checks it is the found device's. False, with errno, when
// it cannot be opened or is another device's (logged).
bool open_node(iio_light_sensor *s) {
    int fd = lumen::sys::open(s->node_path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ours = false;
    if (lumen::sys::fstat(fd, &st) == 0) {
        if (S_ISFIFO(st.st_mode)) {
            ours = true;  // a host's stand-in: it has no device number to check
            s->node_is_fifo = true;
        } else if (S_ISCHR(st.st_mode)) {
            char dev[32];
            char want[32];
            snprintf(want, sizeof want, "%u:%u", major(st.st_rdev), minor(st.st_rdev));
            ours = read_attr(s->dir, "dev", dev, sizeof dev) > 0 && strcmp(dev, want) == 0;
            s->node_is_fifo = false;
        }
    }
    if (!ours) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' is not the node of '%s'",
                            "iio_als_enable", s->node_path, s->dir);
        lumen::sys::close(fd);
        errno = ENODEV;
        return false;
    }
    s->node_fd = fd;
    return true;
}

// Buffer on; false (logged, everything undone) when the device refuses.
bool start_buffer(iio_light_sensor *s, const char *value_channel) {
    int err = write_attr(s->dir, "buffer/enable", "0");
    char en[64];
    snprintf(en, sizeof en, "scan_elements/%s_en", value_channel);
    if (err == 0) {
        err = write_attr(s->dir, en, "1");
    }
    if (err == 0 && attr_exists(s->dir, "scan_elements/in_timestamp_en")) {
        err = write_attr(s->dir, "scan_elements/in_timestamp_en", "1");
    }
    if (err != 0) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s': buffer set-up failed: %s",
                            "iio_als_enable", s->dir, strerror(err));
        return false;
    }
    if (!read_layout(s, value_channel)) {
        return false;
    }
    if (!open_node(s)) {
        if (errno != ENODEV) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' cannot be opened: %s",
                                "iio_als_enable", s->node_path, strerror(errno));
        }
        return false;
    }
    return true;
}

// Polling from now on, the first read at once.
void start_polling(iio_light_sensor *s) {
    s->buffered = false;
    s->due_us = lumen::clock::now_us();
    schedule_work_at(&s->queue, &s->poll_work, s->due_us);
}

void start_reading(iio_light_sensor *s) {
    s->said_clamp = false;
    s->said_read_failed = false;
    s->said_not_number = false;
    if (!find_device(s->device_name, s->parent_name, s->dir, s->node_path)) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s': no IIO device '%s'",
                            "iio_als_enable", s->base.name, wanted_name(s));
        return;
    }
    const char *channel;
    if (!choose_value(s, &channel)) {
        return;
    }
    const char *scan = nullptr;
    if (s->mode != IIO_LIGHT_SENSOR_POLLED && s->has_reader && can_buffer(s)) {
        scan = scan_channel(s);
    } else if (s->mode == IIO_LIGHT_SENSOR_BUFFERED) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' has no buffer", "iio_als_enable",
                            s->dir);
        return;
    }
    // Samples are counts of the scan element's channel, like a raw attribute.
    if ((!s->value_is_input || scan) && !read_scaling(s, s->value_is_input ? scan : channel)) {
        return;
    }
    s->value_fd = lumen::sys::open(s->value_path, O_RDONLY);
    if (s->value_fd < 0) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' cannot be opened: %s",
                            "iio_als_enable", s->value_path, strerror(errno));
        return;
    }
    // The device found may have been replaced since: its name must still be there.
    if (s->device_name[0] != '\0') {
        char name[64];
        if (read_attr(s->dir, "name", name, sizeof name) < 0 || strcmp(name, s->device_name) != 0) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s' is no longer '%s'",
                                "iio_als_enable", s->dir, s->device_name);
            close_fd(&s->value_fd);
            return;
        }
    }
    lumen::als::iio::filter_start(&s->filter, s->filter_kind);
    s->on = true;
    s->buffered = false;
    if (!scan) {
        start_polling(s);
        return;
    }
    if (start_buffer(s, scan)) {
        s->buffered = true;
        // The value at the enable, from the attribute, before the buffer holds the
        // device (some drivers refuse direct reads while it runs).
        if (!read_once(s)) {
            return;
        }
        int err = write_attr(s->dir, "buffer/enable", "1");
        if (err == 0) {
            close_fd(&s->value_fd);
            s->buffer_on = true;
            s->pending_len = 0;
            reader_watch(s, s->node_fd);
            if (s->filter.active && !s->filter_scheduled) {
                s->filter_scheduled = true;
                schedule_delayed_work(&s->queue, &s->filter_work, s->period_ms);
            }
            return;
        }
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: '%s': buffer enable failed: %s",
                            "iio_als_enable", s->dir, strerror(err));
        close_fd(&s->node_fd);
        s->buffered = false;
    }
    if (s->mode == IIO_LIGHT_SENSOR_BUFFERED) {
        stop_reading(s);
        return;
    }
    if (s->value_is_input) {
        s->scale_nano = lumen::als::iio::kNano;
        s->offset_nano = 0;
    }
    __android_log_print(LOG_PRIO_INFO, IIO_ALS_TAG, "%s: '%s': polled instead", "iio_als_enable",
                        s->dir);
    start_polling(s);
}

void control_work(work *w) {
    iio_light_sensor *s = LUMEN_CONTAINER_OF(w, iio_light_sensor, control_work);
    bool on;
    {
        lumen::MutexGuard guard(s->mutex);
        on = s->want_on != 0;
    }
    // An enable while reading restarts: the device may have come again under another N.
    stop_reading(s);
    if (on) {
        start_reading(s);
    }
}

void want(light_sensor *sensor, bool on) {
    iio_light_sensor *s = iio_of(sensor);
    {
        lumen::MutexGuard guard(s->mutex);
        s->want_on = on ? 1 : 0;
    }
    schedule_work(&s->queue, &s->control_work);
}

void iio_enable(light_sensor *sensor) {
    want(sensor, true);
}
void iio_disable(light_sensor *sensor) {
    want(sensor, false);
}
void iio_refresh(light_sensor *sensor) {
    iio_light_sensor *s = iio_of(sensor);
    schedule_work(&s->queue, &s->refresh_work);
}

void stop_reader(iio_light_sensor *s) {
    if (!s->has_reader) {
        return;
    }
    {
        lumen::MutexGuard guard(s->reader_lock);
        s->quit = true;
        wake_reader_locked(s);
    }
    s->reader.join();
    s->has_reader = false;
}

void free_record(iio_light_sensor *s) {
    lumen::als::close_wake_pipe(&s->pipe_rd, &s->pipe_wr);
    pthread_mutex_destroy(&s->mutex);
    s->~iio_light_sensor();
    lumen::sys::free(s);
}

}  // namespace

#ifdef LUMEN_TEST_HOOKS
namespace lumen::als {
uint32_t iio_samples_read() {
    return g_samples_read.load(std::memory_order_acquire);
}
uint32_t iio_nodes_watched() {
    return static_cast<uint32_t>(g_watched.load(std::memory_order_acquire));
}
}  // namespace lumen::als
#endif

extern "C" {

light_sensor *add_iio_light_sensor(const char *name, const iio_light_sensor_config *config) {
    void *mem = lumen::sys::malloc(sizeof(iio_light_sensor));
    if (!mem) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: unable to allocate memory",
                            "add_iio_light_sensor");
        return nullptr;
    }
    iio_light_sensor *s = new (mem) iio_light_sensor();
    copy_text(s->device_name, sizeof s->device_name, config->device_name);
    copy_text(s->parent_name, sizeof s->parent_name, config->parent_name);
    s->mode = config->mode;
    switch (config->filter) {
        case IIO_LIGHT_SENSOR_FILTER_NOA3402:
            s->filter_kind = FilterKind::kNoa3402;
            break;
        case IIO_LIGHT_SENSOR_FILTER_TSL2772:
            s->filter_kind = FilterKind::kTsl2772;
            break;
        default:
            s->filter_kind = FilterKind::kNone;
            break;
    }
    s->period_ms = config->period_ms ? config->period_ms : kDefaultPeriodMs;
    s->scale_mul = config->scale_mul ? config->scale_mul : 1u;
    s->scale_div = config->scale_div ? config->scale_div : 1u;
    s->scale_offset = config->scale_offset;
    s->value_fd = -1;
    s->node_fd = -1;
    s->watch_fd = -1;
    s->pipe_rd = -1;
    s->pipe_wr = -1;
    pthread_mutex_init(&s->mutex, nullptr);

    light_sensor_init(&s->base, &s->queue, name);
    work_init(&s->control_work, "iio_als_control", control_work);
    work_init(&s->poll_work, "iio_als_poll", poll_work);
    work_init(&s->sample_work, "iio_als_samples", sample_work);
    work_init(&s->filter_work, "iio_als_filter", filter_work);
    work_init(&s->refresh_work, "iio_als_refresh", refresh_work);

    if (s->mode != IIO_LIGHT_SENSOR_POLLED) {
        if (lumen::als::open_wake_pipe(&s->pipe_rd, &s->pipe_wr) != 0) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: pipe failed: %s",
                                "add_iio_light_sensor", strerror(errno));
            pthread_mutex_destroy(&s->base.lock);
            pthread_mutex_destroy(&s->base.ops_lock);
            free_record(s);
            return nullptr;
        }
        int err = lumen::als::start_reader(&s->reader, "iio_als_reader", [s] { reader_thread(s); });
        s->has_reader = err == 0;
        if (err != 0) {
            __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: unable to create thread (%d)",
                                "add_iio_light_sensor", err);
            pthread_mutex_destroy(&s->base.lock);
            pthread_mutex_destroy(&s->base.ops_lock);
            free_record(s);
            return nullptr;
        }
    }
    int err = work_queue_init(&s->queue, s->base.name, 1);
    if (err != 0) {
        __android_log_print(LOG_PRIO_ERROR, IIO_ALS_TAG, "%s: unable to create thread (%d)",
                            "add_iio_light_sensor", -err);
        stop_reader(s);
        work_queue_kill(&s->queue, 1);
        pthread_mutex_destroy(&s->base.lock);
        pthread_mutex_destroy(&s->base.ops_lock);
        free_record(s);
        return nullptr;
    }
    s->base.enable = iio_enable;
    s->base.disable = iio_disable;
    s->base.refresh = iio_refresh;
    __android_log_print(LOG_PRIO_INFO, IIO_ALS_TAG, "%s: '%s' for IIO device '%s'",
                        "add_iio_light_sensor", s->base.name, wanted_name(s));
    return &s->base;
}

int32_t iio_light_sensor_present(const iio_light_sensor_config *config) {
    char name[64], parent[64], dir[64], node[48];
    copy_text(name, sizeof name, config->device_name);
    copy_text(parent, sizeof parent, config->parent_name);
    return find_device(name, parent, dir, node) ? 1 : 0;
}

void remove_iio_light_sensor(light_sensor *sensor) {
    iio_light_sensor *s = iio_of(sensor);
    // From here the device state is the remover's: no handler runs any more.
    work_queue_kill(&s->queue, 1);
    stop_reading(s);
    stop_reader(s);
    pthread_mutex_destroy(&s->base.lock);
    pthread_mutex_destroy(&s->base.ops_lock);
    free_record(s);
}

}  // extern "C"
