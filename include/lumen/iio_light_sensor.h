/*
 * An ambient light sensor that the kernel offers as an IIO device
 * (/sys/bus/iio/devices/iio:deviceN): any light-sensor driver of a current kernel.
 * A light_sensor (lumen/light_sensor.h) like the NOA3402 and TSL2772 drivers, with the
 * same conventions: the record begins with its light_sensor, the driver owns a work
 * queue named after the sensor on which its reads, its filter and its subscribers'
 * callbacks run.
 *
 * What the board chooses (iio_light_sensor_config):
 *  - the device, by its IIO "name" and, when more than one device has that name, by the
 *    name of its parent device (the directory above iio:deviceN in /sys/devices:
 *    "HID-SENSOR-200041.1.auto", "0-0039"); no name: the first device, by N, that has
 *    an illuminance channel;
 *  - polled or buffered reading, the period, the filter, and a scaling to the board's
 *    scale: a lux value L becomes max(0, scale_mul * L - scale_offset) / scale_div.
 *
 * Behaviour:
 *  - The device is looked up at each enable (N changes when a device comes again), on
 *    the sensor's queue, never on the caller's thread: the enable, disable and refresh
 *    operations only record what they want and schedule work, and never wait. The
 *    found directory's "name" is read again once its files are open, and the buffer
 *    node's device number must be the one in the directory's "dev" (a FIFO standing in
 *    for it on a host is taken as it is).
 *  - Lux is "in_illuminance_input" or "in_illuminance0_input" where the driver has it,
 *    else (raw + offset) x scale from "in_illuminance[0]_raw", "_offset" (0 when
 *    absent) and "_scale" (1 when absent). Scale and offset are read once per enable.
 *    All are decimal text, parsed without the C library's locale-dependent number
 *    parsing; digits past the ninth after the point are dropped. Below 0 counts as 0;
 *    above LIGHT_SENSOR_MAX_VALUE (after the board's scaling) is clamped, with one log
 *    line per enable.
 *  - Polled: one read every period while the sensor has subscribers, the first at the
 *    enable; nothing at all while it has none.
 *  - Buffered (where the device has a buffer, "buffer/enable" and
 *    "scan_elements/in_illuminance[0]_en"): the enable writes 0 to "buffer/enable", 1
 *    to the illuminance and "in_timestamp_en" elements, opens "/dev/iio:deviceN",
 *    reads the value once from its attribute and writes 1 to "buffer/enable". The
 *    sample layout is computed from every enabled element's "_index" and "_type"
 *    ("le:s32/32>>0"), as the kernel lays out a scan. A reader thread of the driver's
 *    own waits on the node and hands each batch of samples to the queue; it wakes for
 *    nothing else. The disable writes 0 to "buffer/enable" and closes the node.
 *    IIO_LIGHT_SENSOR_AUTO takes the buffer when the device has one and falls back to
 *    polling (one log line) when enabling it fails.
 *  - Filters, all started from 0 at each enable, fed the latest reading:
 *    NONE reports each reading that differs from the last report (the first after an
 *    enable always); NOA3402 is that sensor's integer low-pass (90 % old, 10 % new,
 *    each changed value reported); TSL2772 is that sensor's single-precision low-pass,
 *    reporting every step until it is within reading/20 (at least 1) of the reading.
 *    In buffered mode the filter steps every period after a sample until it rests.
 *  - Failures each give one log line per streak and no report: a read that fails, a
 *    value that is not a number, a device without an illuminance value. A device that
 *    is gone (ENOENT, ENODEV), or a buffer node that ends or fails, stops the reading
 *    until the next enable, which finds the device again; nothing spins. A buffer node
 *    whose device went away gives no sign (it never becomes readable again): that is
 *    said, "%s: '%s' is gone" ("iio_als_disable", the directory), at the disable or the
 *    next enable.
 *  - Messages: tag "lights-iio-als", priority 6 (E), or 4 (I) where stated.
 */
#ifndef LUMEN_IIO_LIGHT_SENSOR_H
#define LUMEN_IIO_LIGHT_SENSOR_H

#include <stdint.h>

#include "lumen/light_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The sensor core's range: readings reach subscribers as 0 .. 2^31 - 1, so that a
 * level function or filter may hold them in a signed 32-bit number. */
#define LIGHT_SENSOR_MAX_VALUE 2147483647u

typedef enum iio_light_sensor_mode {
    IIO_LIGHT_SENSOR_AUTO = 0,     /* buffered where the device has a buffer, else polled */
    IIO_LIGHT_SENSOR_POLLED = 1,   /* read the attribute every period */
    IIO_LIGHT_SENSOR_BUFFERED = 2, /* samples from the buffer; no buffer: nothing read */
} iio_light_sensor_mode;

typedef enum iio_light_sensor_filter {
    IIO_LIGHT_SENSOR_FILTER_NONE = 0,
    IIO_LIGHT_SENSOR_FILTER_NOA3402 = 1,
    IIO_LIGHT_SENSOR_FILTER_TSL2772 = 2,
} iio_light_sensor_filter;

typedef struct iio_light_sensor_config {
    const char *device_name; /* the IIO "name"; null or "": any device with illuminance */
    const char *parent_name; /* null or "": any parent */
    iio_light_sensor_mode mode;
    iio_light_sensor_filter filter;
    uint32_t period_ms;    /* poll and filter period; 0: 200 */
    uint32_t scale_mul;    /* 0: 1 */
    uint32_t scale_div;    /* 0: 1 */
    uint32_t scale_offset; /* subtracted after the multiplication */
} iio_light_sensor_config;

/* Creates an IIO light sensor named `name` (at most 31 characters) with a copy of
 * `config` (its strings are copied too, at most 63 characters each). It starts its
 * queue and, unless the mode is POLLED, its reader thread ("iio_als_reader"), and
 * starts disabled; the device need not exist yet. Any thread; takes no lock.
 * Result: the sensor, or null, logged as "%s: unable to allocate memory", "%s: unable
 * to create thread (%d)" or "%s: pipe failed: %s" (all "add_iio_light_sensor"); nothing
 * is then left allocated or running. On success it logs at priority 4 "%s: '%s' for
 * IIO device '%s'" ("add_iio_light_sensor", name, device name or "any"). */
light_sensor *add_iio_light_sensor(const char *name, const iio_light_sensor_config *config);
/* 1 when an IIO device of `config`'s name and parent with an illuminance channel is
 * there now, else 0; for a board choosing between sensors at start. Any thread; takes
 * no lock; logs nothing. */
int32_t iio_light_sensor_present(const iio_light_sensor_config *config);
/* Stops the reading (the buffer off, the node closed), ends the reader and the queue
 * (dropping queued callbacks) and frees the sensor. The rules of remove_noa3402_als().
 * Logs nothing. */
void remove_iio_light_sensor(light_sensor *sensor);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
