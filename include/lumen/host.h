/*
 * Host facilities for tools and test programs that link the static library
 * (liblumen.a) on a Linux host: the work queues' manual clock, a sink for the log
 * lines, the write trace file, the device root, a way to wait for the TSL2772
 * reader thread, and a stand-in answer to EVIOCGNAME for simulated input devices. None of these is
 * exported from liblumen.so: a device component has no use for them, and they change the library's
 * behaviour for the whole process.
 *
 * Conventions: call them from the program's main thread; the clock calls must not be
 * made from a work queue's thread or with a lock held that a work handler takes.
 */
#ifndef LUMEN_HOST_H
#define LUMEN_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The work queues' clock ---- */

/* Microseconds since the library was loaded, on the clock in use. */
uint64_t lumen_host_now_us(void);
/* Switches every work queue to a manual clock frozen at `start_us`: delayed work then
 * runs only when lumen_host_advance_us() moves time past it. Before the library's first
 * delayed work is best. */
void lumen_host_use_manual_clock(uint64_t start_us);
/* Moves the manual clock on by `delta_us`, running every work item due on the way in
 * due order, and returns when all queues are idle at the new time. */
void lumen_host_advance_us(uint64_t delta_us);
/* Runs what is due now and returns when every queue is idle. */
void lumen_host_settle(void);

/* ---- Log, trace, device root ---- */

/* Receives each finished log line ("<letter>/<tag>: <message>", no line feed) on the
 * logging thread, with none of the log's locks held. */
typedef void (*lumen_host_log_sink)(const char *line, int priority, const char *tag,
                                    const char *message, void *user);
/* Installs a sink (null removes it); `to_stderr` 0 keeps the lines off standard error. */
void lumen_host_set_log_sink(lumen_host_log_sink sink, void *user, int to_stderr);
/* Makes the write trace go to `host_path` (null stops it), as $LUMEN_TRACE does. */
void lumen_host_set_trace_file(const char *host_path);
/* Takes device paths under `root` ("" for "/") from now on, as $LUMEN_ROOT does. */
void lumen_host_set_root(const char *root);

/* ---- The TSL2772 reader ---- */

/* The reader runs on real time and takes its orders (enable, disable, refresh) through
 * a pipe. After this call the orders that the library gives the bound sensor named
 * `sensor_name` are counted on their way in. 0, or -19 when no light is bound to a
 * sensor of that name. Once, after leds_core_init() and before lights are set. */
int32_t lumen_host_count_sensor_orders(const char *sensor_name);
/* Waits until the reader has carried out every order counted so far and has read
 * `records` more whole event records than before the counting began, or until
 * `timeout_ms` has passed. 0, or -110 (ETIMEDOUT). Real time; takes no library lock. */
int32_t lumen_host_wait_sensor_reader(uint32_t records, uint32_t timeout_ms);
/* Whole event records the reader has read since the counting began. */
uint32_t lumen_host_sensor_records_read(void);
/* 1 while the counted sensor's last order was an enable: its reader has the event
 * device open or is opening it. */
int32_t lumen_host_sensor_reader_open(void);

/* ---- The IIO light sensors' readers ---- */

/* Whole samples that the IIO sensors' readers have taken from their buffer nodes so
 * far, and how many of those readers wait on a node now. Real time: a tool that writes a
 * sample waits for the first to move. Take no lock. */
uint32_t lumen_host_iio_samples_read(void);
uint32_t lumen_host_iio_nodes_watched(void);

/* ---- Input device names ---- */

/* An answer to EVIOCGNAME for descriptor `fd`: the name with its terminator, cut to
 * `size` bytes, into `buf`, and its length; or -1 to leave the question to the system. */
typedef int (*lumen_host_input_name_fn)(int fd, char *buf, size_t size);
/* Puts `answer` (null: none) in front of the library's EVIOCGNAME on input event
 * devices, for the simulated tree, whose nodes are FIFOs without a name of their own.
 * Runs on the thread that asks (the TSL2772 reader). Arming and disarming injected
 * faults keep it; a test that resets the system-call table itself drops it. Defined
 * beside the fault injection, in every binary that links it. */
void lumen_host_set_input_name_answer(lumen_host_input_name_fn answer);

#ifdef __cplusplus
}
#endif

#endif
