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

#define ALS_CORE_TAG "lights-als_core"
#define NOA_TAG "lights-noa_als"
#define TSL_TAG "lights-tsl2772-als"

// An NOA3402 polled through its sysfs value file.
//
// `mutex` guards enabled, fd, filtered, last_reported, reported, epoch, reading,
// drop_fd and the scheduling of filter_work. It is taken under core_mutex (enable and
// disable come from the sensor core), is never held across light_sensor_report() and
// never across a system call on the value file: the kernel's read of it is an I2C
// transfer, which a stuck bus can stretch to seconds.
struct noa3402_sensor {
    light_sensor base;
    work_queue queue;  // "noa_work_queue"; base.wq points here
    work filter_work;  // "noa_filter"
    uint8_t enabled;
    int32_t fd;  // open value file; -1 while closed or while a poll holds it (reading)
    pthread_mutex_t mutex;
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
};

// A TSL2772 read through its input event device by a reader thread of its own.
//
// `mutex` guards raw, filtered, scheduled and the scheduling and cancelling of
// filter_work; the reader also holds it while it carries out a command or reads
// events. It is never held across light_sensor_report(). event_fd belongs to the
// reader thread alone.
struct tsl2772_sensor {
    light_sensor base;
    char lux_path[64];
    char event_path[64];
    int32_t event_fd;
    pthread_mutex_t mutex;
    int32_t pipe_rd;
    int32_t pipe_wr;
    std::thread reader;  // tsl_thread
    int32_t raw;
    float filtered;
    uint8_t scheduled;
    work filter_work;  // named after the sensor
    work_queue queue;  // named after the sensor; base.wq points here
};

namespace lumen::als {

// Control codes of the TSL2772 reader's pipe.
enum TslCode : int32_t {
    kTslQuit = 0,
    kTslDisable = 1,
    kTslEnable = 2,
    kTslRefresh = 3,
};

// What every TSL2772 reader of the process has got through so far: the control codes it
// has finished carrying out, and the whole event records it has read (used or skipped).
// The project's tests wait on these before they move the manual clock, since the
// reader runs on real time.
uint32_t tsl_commands_done();
uint32_t tsl_records_read();

}  // namespace lumen::als
