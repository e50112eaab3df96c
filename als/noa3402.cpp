// The NOA3402 driver: polls the sensor's sysfs value file every 200 ms while enabled,
// smooths the readings with an integer low-pass filter and reports each change.
//
// Lock: the record's `mutex` guards enabled, fd, filtered, last_reported, reported,
// epoch, reading, drop_fd, open_failing and the scheduling of filter_work. Enable and
// disable take it under core_mutex (they come from the sensor core on the LED core's
// threads). The filter work holds it only to take the descriptor and to fold a reading
// in: no system call on the value file and no report runs under it, so neither a slow
// bus nor the sensor's lock ever reaches core_mutex through it.
//
// Threads: add and remove on the board's or a user's thread (an add whose queue cannot
// start its thread hands out no sensor); enable and disable on the sensor core's
// callers; als_filter_work and the subscribers' callbacks on "noa_work_queue".
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "als/als.h"
#include "als/filters.h"
#include "lumen/light_sensor.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/sys.h"

namespace {

constexpr uint32_t kPollMs = 200;

noa3402_sensor *noa_of(light_sensor *sensor) {
    return reinterpret_cast<noa3402_sensor *>(sensor);
}

// Under `mutex`. The result is a descriptor that the caller closes once it has let go
// of the mutex, or -1.
int noa_enable_locked(noa3402_sensor *noa, bool on) {
    LUMEN_ASSERT_HELD(noa->mutex, NOA_TAG, "noa->mutex");
    noa->reported = 0;
    noa->open_failing = 0;
    ++noa->epoch;
    int stale = -1;
    if (on) {
        noa->filtered = 0;
        noa->enabled = 1;
        schedule_delayed_work(&noa->queue, &noa->filter_work, kPollMs);
    } else {
        noa->enabled = 0;
        if (noa->reading) {
            noa->drop_fd = 1;  // the poll holds it; it closes it when its read is done
        } else if (noa->fd >= 0) {
            stale = noa->fd;
            noa->fd = -1;
        }
        // Must not wait: the caller may hold core_mutex, which the subscribers'
        // callbacks on this same queue take.
        cancel_work(&noa->queue, &noa->filter_work);
    }
    return stale;
}

void noa_set_enabled(light_sensor *sensor, bool on) {
    noa3402_sensor *noa = noa_of(sensor);
    int stale;
    {
        lumen::MutexGuard guard(noa->mutex);
        stale = noa_enable_locked(noa, on);
    }
    if (stale >= 0) {
        lumen::sys::close(stale);
    }
}

void noa_enable(light_sensor *sensor) {
    noa_set_enabled(sensor, true);
}
void noa_disable(light_sensor *sensor) {
    noa_set_enabled(sensor, false);
}

// The mutex is held only to take the descriptor and to fold the reading in. The open,
// read, rewind and close run without it, so that an enable or disable (under
// core_mutex, on a client's thread) never waits for the sensor's bus. A reading is
// folded in and scheduling goes on only if no enable or disable came while it was
// taken; a removal waits for this run in work_queue_kill.
void als_filter_work(work *w) {
    noa3402_sensor *noa = LUMEN_CONTAINER_OF(w, noa3402_sensor, filter_work);
    int fd;
    uint32_t epoch;
    {
        lumen::MutexGuard guard(noa->mutex);
        if (!noa->enabled) {
            return;
        }
        fd = noa->fd;
        noa->fd = -1;
        noa->reading = 1;
        epoch = noa->epoch;
    }

    if (fd < 0) {
        fd = lumen::sys::open(noa->path, O_RDONLY | O_NONBLOCK);
    }
    const bool opened = fd >= 0;
    bool log_open_failure = false;
    char text[5];
    ssize_t n = -1;
    int err = 0;
    if (opened) {
        errno = 0;
        n = lumen::sys::read(fd, text, 4);
        err = errno;
        if (n == 4) {
            // Read afresh through the same descriptor next time.
            lumen::sys::lseek(fd, 0, SEEK_SET);
        }
    }

    bool report = false;
    uint32_t value = 0;
    int to_close = -1;
    {
        lumen::MutexGuard guard(noa->mutex);
        noa->reading = 0;
        const bool current = noa->enabled && noa->epoch == epoch;
        if (opened) {
            // A failed read closes the file: a driver that was unbound and bound again
            // answers the old descriptor with ENODEV for ever, and a short read would
            // leave the position past the value. The next run opens it afresh.
            if (n != 4 || noa->drop_fd || !noa->enabled) {
                to_close = fd;
            } else {
                noa->fd = fd;
            }
        }
        noa->drop_fd = 0;
        if (current && !opened) {
            log_open_failure = !noa->open_failing;
            noa->open_failing = 1;
        }
        if (current && opened) {
            noa->open_failing = 0;
            if (n == 4) {
                text[4] = '\0';
                errno = 0;
                long raw = strtol(text, nullptr, 16);
                if (errno == 0) {
                    // In 32 bits on purpose: garbage wraps instead of overflowing.
                    uint32_t next =
                        lumen::als::noa_step<uint32_t>(noa->filtered, static_cast<uint32_t>(raw));
                    noa->filtered = next;
                    if (!noa->reported || next != noa->last_reported) {
                        noa->last_reported = next;
                        noa->reported = 1;
                        report = true;
                        value = next;
                    }
                }
            }
        }
        if (current) {
            schedule_delayed_work(&noa->queue, &noa->filter_work, kPollMs);
        }
    }
    if (to_close >= 0) {
        lumen::sys::close(to_close);
    }
    if (!opened) {
        // The next poll tries again: the open may have failed for want of a descriptor
        // (EMFILE) or while the driver was being bound again. Logged once until an open
        // succeeds, or an unplugged sensor would log every 200 ms.
        if (log_open_failure) {
            __android_log_print(LOG_PRIO_ERROR, NOA_TAG, "%s: Failed to open %s\n",
                                "als_filter_work", noa->path);
        }
        return;
    }
    if (n != 4) {
        __android_log_print(LOG_PRIO_ERROR, NOA_TAG, "%s: Failed to read %s (%d)\n",
                            "als_filter_work", noa->path, -err);
    }
    if (report) {
        light_sensor_report(&noa->base, value);
    }
}

}  // namespace

extern "C" {

light_sensor *add_noa3402_als(const char *name, const char *path) {
    if (lumen::sys::access(path, R_OK) != 0) {
        __android_log_print(LOG_PRIO_ERROR, NOA_TAG, "%s: Device '%s' not found.",
                            "add_noa3402_als", path);
        return nullptr;
    }
    void *mem = lumen::sys::malloc(sizeof(noa3402_sensor));
    if (!mem) {
        __android_log_print(LOG_PRIO_ERROR, NOA_TAG, "%s: unable to allocate memory",
                            "add_noa3402_als");
        return nullptr;
    }
    noa3402_sensor *noa = new (mem) noa3402_sensor();  // all zero, the mutex free
    noa->fd = -1;
    noa->enabled = 0;
    noa->reported = 0;
    work_init(&noa->filter_work, "noa_filter", als_filter_work);
    int err = work_queue_init(&noa->queue, "noa_work_queue", 1);
    if (err != 0) {
        // A queue without its thread refuses every poll: the lights bound to such a
        // sensor would never get a reading, and the board would not try its other one.
        __android_log_print(LOG_PRIO_ERROR, NOA_TAG, "%s: unable to create thread (%d)",
                            "add_noa3402_als", -err);
        lumen::sys::free(noa);
        return nullptr;
    }
    light_sensor_init(&noa->base, &noa->queue, name);
    noa->path = path;
    noa->base.enable = noa_enable;
    noa->base.disable = noa_disable;
    return &noa->base;
}

void remove_noa3402_als(light_sensor *sensor) {
    noa3402_sensor *noa = noa_of(sensor);
    noa_set_enabled(sensor, false);
    work_queue_kill(&noa->queue, 1);
    pthread_mutex_destroy(&noa->base.lock);
    pthread_mutex_destroy(&noa->base.ops_lock);
    lumen::sys::free(noa);
}

}  // extern "C"
