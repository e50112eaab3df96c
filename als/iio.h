// Internal interface of the IIO light-sensor driver: its record and log tag.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <thread>

#include "als/iio_values.h"
#include "lumen/iio_light_sensor.h"
#include "lumen/light_sensor.h"
#include "lumen/work_queue.h"
#include "platform/sync.h"

#define IIO_ALS_TAG "lights-iio-als"

// An IIO light sensor. Begins with its light_sensor.
//
// `mutex` guards want_on alone: the sensor's operations record their wish under it and
// schedule control_work, so they never wait for the device. Everything from `on` to
// `said_clamp` belongs to the sensor's queue thread (control_work, poll_work,
// sample_work, filter_work, refresh_work), which alone touches the device; after
// work_queue_kill() it belongs to the remover.
//
// `reader_lock` guards watch_fd, armed, quit, seq and seen: what the reader thread is to
// wait on. The queue thread changes them and, when it takes a descriptor away, waits
// (reader_cond) until the reader has seen the change, so that it never closes a
// descriptor the reader is still polling. The reader never waits for the queue.
struct iio_light_sensor {
    light_sensor base;
    work_queue queue;  // named after the sensor; base.wq points here
    work control_work;
    work poll_work;    // polled: one read; buffered: unused
    work sample_work;  // buffered: the node's pending samples
    work filter_work;  // buffered: one filter step
    work refresh_work;

    // The board's choices, copied.
    char device_name[64];
    char parent_name[64];
    iio_light_sensor_mode mode;
    lumen::als::iio::FilterKind filter_kind;
    uint32_t period_ms;
    uint32_t scale_mul;
    uint32_t scale_div;
    uint32_t scale_offset;

    pthread_mutex_t mutex;
    uint8_t want_on;

    // The queue thread's.
    bool on;         // reading: a device was found and is read
    bool buffered;   // through the buffer node (else by polling)
    bool buffer_on;  // "buffer/enable" was set to 1 by us
    bool node_is_fifo;
    char dir[64];         // "/sys/bus/iio/devices/iio:deviceN"
    char value_path[96];  // the "_input" or "_raw" attribute
    char node_path[48];   // "/dev/iio:deviceN"
    bool value_is_input;
    int32_t value_fd;
    int32_t node_fd;
    int64_t scale_nano;
    int64_t offset_nano;
    lumen::als::iio::Layout layout;
    uint8_t pending[lumen::als::iio::kMaxSampleSize];  // a sample's first part
    uint32_t pending_len;
    lumen::als::iio::Filter filter;
    uint64_t due_us;  // the next poll's due time
    bool filter_scheduled;
    bool said_read_failed;
    bool said_not_number;
    bool said_clamp;

    lumen::Mutex reader_lock;
    lumen::CondVar reader_cond;
    int32_t watch_fd;
    bool armed;
    bool quit;
    uint32_t seq;
    uint32_t seen;
    int32_t pipe_rd;
    int32_t pipe_wr;
    bool has_reader;
    std::thread reader;  // iio_als_reader
};

namespace lumen::als {

// Whole samples that every IIO reader of the process has taken from buffer nodes so far.
// Defined only in the test build (LUMEN_TEST_HOOKS).
uint32_t iio_samples_read();
// Readers of the process that wait on a buffer node now.
uint32_t iio_nodes_watched();

}  // namespace lumen::als
