/*
 * Ambient light sensors: the sensor core that fans readings out to subscribers, and
 * the two drivers (NOA3402 polled through sysfs, TSL2772 through an input device).
 *
 * Conventions of this header:
 *  - A driver's record begins with a light_sensor, so the address returned by
 *    add_*_als() is both. The driver allocates the record and frees it in its remove
 *    function; the sensor core allocates nothing and owns no thread.
 *  - Subscribers hold an als_client (see lumen/leds.h) in a record of their own, prepare
 *    it once with als_client_init() and subscribe it to one sensor at a time, at most
 *    once. The sensor core does not check these rules.
 *  - The first subscriber switches the driver's measurement on (`enable`), further ones
 *    ask for a fresh report (`refresh`), the last one leaving switches it off
 *    (`disable`); a suspended sensor gets `refresh` for every subscribe and nothing for
 *    unsubscribes. Absent operations are skipped without a message.
 *  - Readings reach each subscriber's callback through the client's work on the
 *    sensor's queue (`wq`, the driver's own queue): callbacks run on that queue's
 *    thread, never inside light_sensor_report(), and always see the latest value.
 *  - Locks: `lock` guards the subscriber list, client_count, suspended and the
 *    subscribers' `value`. It nests inside the caller's locks (the LED core subscribes
 *    with core_mutex held) and is never held while a driver operation or a subscriber
 *    callback runs, so neither has an order against it. `ops_lock` keeps the driver's
 *    operations in the order of the decisions that asked for them: subscribe,
 *    unsubscribe, suspend and re-enable take it before `lock` and hold it through the
 *    operation they chose, so the driver ends measuring exactly when the sensor has
 *    subscribers and is not suspended, however the calls race. It nests inside the
 *    caller's locks and outside `lock` and the driver's own locks; reports never take
 *    it. Each driver has a lock of its own that is never held across a report (the
 *    NOA3402's is taken by enable and disable, so it nests inside core_mutex and
 *    `ops_lock`; the TSL2772's only by its own threads).
 *  - The sensor core's operations return nothing. Pointer arguments must not be null.
 *  - Messages: the sensor core logs only debug messages, at priority 5 (W) with the tag
 *    "lights-als_core" while debug_level() is above 0 ("%s: '%s' has %d clients" with
 *    the operation's name, the sensor's name and the new count), reports only above 1.
 *    The NOA3402 driver logs with "lights-noa_als", the TSL2772 driver with
 *    "lights-tsl2772-als", both at priority 6 (E) unless stated.
 */
#ifndef LUMEN_LIGHT_SENSOR_H
#define LUMEN_LIGHT_SENSOR_H

#include <pthread.h>
#include <stdint.h>

#include "lumen/leds.h"
#include "lumen/work_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Head of a subscriber list: laid out like the first two members of als_client. */
typedef struct als_client_list {
    als_client *next;
    als_client *prev;
} als_client_list;

struct light_sensor;
/* Driver operations; each may be null. The sensor core calls them on the thread of the
 * subscribe, unsubscribe, suspend or re-enable call, after releasing `lock` and with
 * `ops_lock` held, possibly with core_mutex held too: they must not wait for the
 * sensor's queue (whose subscriber callbacks take core_mutex and may subscribe), must
 * not call back into the LED core and must not subscribe, unsubscribe, suspend or
 * re-enable (a report is fine). */
typedef void (*light_sensor_op)(struct light_sensor *sensor);

typedef struct light_sensor {
    char name[32];           /* at most 31 characters, copied by light_sensor_init() */
    pthread_mutex_t lock;    /* guards clients, client_count, suspended, clients' value */
    als_client_list clients; /* newest subscriber first */
    int32_t client_count;
    uint8_t suspended;       /* 1 after light_sensor_force_suspend() */
    light_sensor_op enable;  /* start measuring; first subscriber, or re-enable */
    light_sensor_op disable; /* stop measuring; last subscriber gone, or suspend */
    light_sensor_op refresh; /* report the current value soon */
    work_queue *wq;          /* subscribers' callbacks run here */
    /* Held from a subscription change's decision through the driver operation it calls
     * for, so operations run in the order of the decisions; taken before `lock`. */
    pthread_mutex_t ops_lock;
} light_sensor;

/* ---- Sensor core (als/) ---- */

/* For a driver's add function: makes `sensor` an empty, not suspended sensor whose
 * subscribers' callbacks run on `wq` (kept by pointer), with no driver operations (the
 * driver sets its own right after), and copies at most 31 characters of `name` (null
 * counts as ""). Initialises `lock` and `ops_lock`: never call it on a sensor in use.
 * Takes no lock.
 * Logs "%s: '%s'" ("light_sensor_init", name) at debug level above 0. */
void light_sensor_init(light_sensor *sensor, work_queue *wq, const char *name);
/* Adds `client` (prepared by als_client_init(), subscribed nowhere) at the front of the
 * subscribers, then calls `enable` when it is the first and the sensor is not
 * suspended, else `refresh`. From then on each report calls the client's callback on
 * the sensor's queue. Any thread; takes `ops_lock` and `lock`, then calls the operation
 * with `ops_lock` alone. */
void light_sensor_subscribe(light_sensor *sensor, als_client *client);
/* Unlinks `client` (its links then point at itself) and lowers the count when above 0;
 * calls `disable` when the last subscriber left a sensor that is not suspended. A
 * callback already queued by an earlier report is not cancelled and may still run once:
 * the subscriber must cope with it and keep its record valid. Any thread; takes
 * `ops_lock` and `lock`, then calls the operation with `ops_lock` alone. */
void light_sensor_unsubscribe(light_sensor *sensor, als_client *client);
/* For the driver, with each new value: stores `value` in every subscriber and schedules
 * each one's work on the sensor's queue, newest subscriber first; the callbacks run
 * later on that queue's thread. A subscriber whose work is still pending gets only the
 * latest value. Any thread; takes `lock`; allocates nothing. Logs "%s: '%s' reports %u"
 * ("light_sensor_report", sensor name, value) at debug level above 1. */
void light_sensor_report(light_sensor *sensor, uint32_t value);
/* Sets `suspended` and calls `disable` when the sensor has subscribers (again on every
 * call: the previous flag is not looked at). Subscribers stay subscribed. For the
 * library's users; any thread; takes `ops_lock` and `lock`, then calls the operation
 * with `ops_lock` alone. */
void light_sensor_force_suspend(light_sensor *sensor);
/* Clears `suspended`; with subscribers, calls `enable` and then `refresh` (also on a
 * sensor that was never suspended, which the drivers take as a restart of their
 * measurement). For the library's users; any thread; takes `ops_lock` and `lock`, then
 * calls the operations with `ops_lock` alone. */
void light_sensor_reenable(light_sensor *sensor);
/* Prepares a subscriber record once: stores `callback`, self-links the client and binds
 * its work ("als_client_work"). `callback` is called with the client itself (find the
 * owner by the member's offset) and the latest value, on the sensor's queue thread,
 * with no sensor lock held. Not on a subscribed client. Takes no lock. */
void als_client_init(als_client *client, void (*callback)(als_client *client, uint32_t value));

/* ---- NOA3402 (als/noa3402) ---- */
/* Creates an NOA3402 sensor that polls the value file `path` (kept by pointer: it must
 * outlive the sensor) and starts its own work queue thread, "noa_work_queue", on which
 * its polling and its subscribers' callbacks run. The sensor starts disabled. Once
 * enabled it reads 4 hexadecimal characters every 200 ms (the first read 200 ms after
 * the enable), smooths them with an integer low-pass filter starting from 0 and reports
 * each changed value (the first one after each enable always). It has no
 * `refresh`. Any thread; takes no lock; the caller owns the sensor until
 * remove_noa3402_als().
 * Result: the sensor, or null when `path` is not readable ("%s: Device '%s' not
 * found.", "add_noa3402_als", path), no memory is left ("%s: unable to allocate
 * memory") or the queue's thread cannot start ("%s: unable to create thread (%d)" with
 * the error number; nothing is left allocated or running). While polling it logs
 * "%s: Failed to open %s\n" ("als_filter_work", path; polling then stops until the next
 * enable) and "%s: Failed to read %s (%d)\n" (minus errno; every 200 ms while the file
 * holds fewer than 4 characters). */
light_sensor *add_noa3402_als(const char *name, const char *path);
/* Disables the sensor, kills its queue (waiting for a poll in progress, dropping queued
 * callbacks) and frees it; `path` stays the caller's. Only on a sensor without
 * subscribers that no other thread is calling, never from one of its own callbacks,
 * and never on the board's sensor (its lights stay bound to it). Takes the driver's
 * mutex. Logs nothing. */
void remove_noa3402_als(light_sensor *sensor);

/* ---- TSL2772 (als/tsl2772) ---- */
/* Creates a TSL2772 sensor: finds the first input device under
 * "/sys/devices/virtual/input" whose "name" begins with "tsl2772_als", takes its
 * "als_lux" attribute for the initial value and, for lux events, "/dev/input/event<K>"
 * with K from the "event<K>" entry of its directory (the input number of its
 * "input<N>" directory when there is none), and starts a reader thread ("tsl_thread")
 * and a work queue named after the sensor, on which the filter and the subscribers'
 * callbacks run. Its enable, disable and refresh only record what they want and wake
 * the reader through a non-blocking pipe; they never wait, whatever the rate, and the
 * reader acts on the latest wishes, so a burst of them costs it at most one settle and
 * ends in the state its last operation asks for. An enable opens the event device,
 * waits 50 ms, reads "als_lux" and starts a single-precision low-pass filter from 0
 * after 200 ms; each lux event (EV_ABS, ABS_MISC, read as the build's struct
 * input_event) restarts a filter at rest. The filter runs every 200 ms, reporting every
 * step, until it is within raw/20 (at least 1) of the lux value. An event stream that
 * ends or fails for good (the device removed or unbound) is closed until the next
 * enable. Any thread; takes no lock; the caller owns the sensor until
 * remove_tsl2772_als().
 * Result: the sensor, or null, logged as "%s: unable to allocate memory", "%s: device
 * not found", "%s: unable to get input event number", "%s: unable to create thread
 * (%d)" (the reader's or the queue's; all "add_tsl2772_als") or "%s: pipe failed: %s"
 * ("open_pipe"); the device search logs its own failures ("lights-utils"). On success
 * it logs at priority 4 (I) "%s: device '%s', input event '%s', ALS value '%s' ok".
 * The reader logs "%s: failed to open '%s'\n" ("open_light_sensor", event path; no
 * filter then), "%s unable to open '%s'" and "%s unable to read '%s'"
 * ("get_initial_als_value", lux path; the filter still starts), "%s: '%s' ended, closed
 * until the next enable" and "%s: '%s' read failed: %s, closed until the next enable"
 * (event path, once per loss), "%s: select failed!\n" and "%s: control pipe read
 * failed: %s" (once per streak of failures, retried after 100 ms; a signal is not a
 * failure), "%s: ret = 0, this shouldn't happen!\n" and "%s: unknown reason" (all
 * "tsl_thread"). An operation whose wake cannot be written logs "%s: unable to wake the
 * reader: %s" ("tsl_wake", once per streak; the next operation wakes it). */
light_sensor *add_tsl2772_als(const char *name);
/* Cancels the filter (waiting for a run in progress), kills the sensor's queue, ends the
 * reader (which closes the event device) and waits for it, closes the pipe and frees the
 * sensor. The same rules as remove_noa3402_als(). Logs nothing. */
void remove_tsl2772_als(light_sensor *sensor);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
