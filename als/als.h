// Internal interface of the ambient light subsystem: log tags and the two drivers'
// records. Each record begins with its light_sensor, so the address that add_*_als()
// hands out is both the sensor and the record.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <thread>

#include "lumen/light_sensor.h"
#include "lumen/work_queue.h"
#include "platform/sync.h"

#define ALS_CORE_TAG "lights-als_core"
#define NOA_TAG "lights-noa_als"
#define TSL_TAG "lights-tsl2772-als"

// An NOA3402 polled through its sysfs value file.
//
// `mutex` guards enabled, fd, filtered, last_reported, reported, epoch, reading,
// drop_fd, open_failing and the scheduling of filter_work. It is taken under core_mutex
// (enable and disable come from the sensor core), is never held across
// light_sensor_report() and never across a system call on the value file: the kernel's
// read of it is an I2C transfer, which a stuck bus can stretch to seconds.
struct noa3402_sensor {
    light_sensor base;
    work_queue queue;  // "noa_work_queue"; base.wq points here
    work filter_work;  // "noa_filter"
    uint8_t enabled;
    int32_t fd;  // open value file; -1 while closed or while a poll holds it (reading)
    lumen::Mutex mutex;
    uint32_t filtered;
    uint32_t last_reported;
    int32_t reported;  // a value went out since the last enable or disable
    const char *path;  // the caller's string, kept for the sensor's life
    // Bumped by every enable and disable: a poll that read without the mutex keeps its
    // reading only if no enable or disable came in the meantime.
    uint32_t epoch;
    // A poll is opening or reading the value file without the mutex. While it is, the
    // descriptor is the poll's: a disable sets drop_fd instead of closing it, and the
    // poll closes it when it is done.
    uint8_t reading;
    uint8_t drop_fd;
    // The last poll since the enable could not open the value file (logged once).
    uint8_t open_failing;
};

// A TSL2772 read through its input event device by a reader thread of its own.
//
// `mutex` guards raw, filtered, scheduled and the scheduling and cancelling of
// filter_work; the reader holds it to restart the filter or cancel it and for each
// event read, never across opening the device or its settle. It is never held across
// light_sensor_report(). event_fd, event_path, lux_path, input_dir and input belong to
// the reader thread alone once the sensor is added.
//
// `control` guards the wishes that the sensor's operations record for the reader
// (want_* and wake_pending, requests, wake_failed). It is innermost and held only to
// record or take a wish and for the non-blocking wake write, so the operations never
// wait for the reader, whatever it is doing.
struct tsl2772_sensor {
    light_sensor base;
    char lux_path[64];
    char event_path[64];
    int32_t event_fd;
    pthread_mutex_t mutex;
    int32_t pipe_rd;     // both ends non-blocking: the reader drains it, the operations
    int32_t pipe_wr;     // never wait on a full pipe
    std::thread reader;  // tsl_thread
    int32_t raw;
    float filtered;
    uint8_t scheduled;
    uint8_t lux_unopened;  // the last enable could not open "als_lux" (logged once)
    work filter_work;      // named after the sensor
    work_queue queue;      // named after the sensor; base.wq points here

    pthread_mutex_t control;
    uint8_t want_on;          // what the last enable or disable asked for
    uint8_t want_switch;      // an enable or a disable since the reader last looked
    uint8_t want_off_seen;    // a disable among them: the device is closed first
    uint8_t want_refresh;     // a refresh since then, after the last enable or disable
    uint8_t want_quit;        // remove_tsl2772_als() is waiting for the reader to end
    uint8_t wake_pending;     // a wake is in the pipe that the reader has not taken yet
    uint8_t wake_failed;      // the last wake write failed (logged once per streak)
    uint32_t requests;        // operations recorded so far
    uint32_t requests_taken;  // of them, taken by the reader; the reader's own

    // The input device's sysfs directory (ending with a slash) and number. They, lux_path
    // and event_path are found again at each enable, by the reader thread, which owns
    // them once add_tsl2772_als() has returned: the device may have been created again
    // since, under another number.
    char input_dir[64];
    unsigned input;
};

namespace lumen::als {

// Codes in the TSL2772 reader's pipe. The operations record their wish in the record
// and write their code only to wake the reader (at most one wake is pending); the reader
// acts on the latest wishes, so a burst of operations costs it one pass. A code outside
// these is logged and ignored.
enum TslCode : int32_t {
    kTslQuit = 0,
    kTslDisable = 1,
    kTslEnable = 2,
    kTslRefresh = 3,
};

// What every TSL2772 reader of the process has got through so far: the operations it has
// carried out (each enable, disable and refresh, also when several were taken in one
// pass, and each unknown code), and the whole event records it has read (used or
// skipped). The project's tests wait on these before they move the manual clock, since
// the reader runs on real time. Defined only in the test build's objects
// (LUMEN_TEST_HOOKS): the library proper neither keeps nor calls them.
uint32_t tsl_commands_done();
uint32_t tsl_records_read();
// The work behind the commands: event device opens tried, 50 ms settles begun, and
// filter starts (initial value read after the settle, filter restarted from 0).
uint32_t tsl_opens();
uint32_t tsl_settles();
uint32_t tsl_filter_starts();

}  // namespace lumen::als
