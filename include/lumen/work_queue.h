/*
 * Work queues: deferred and delayed work, each queue served by one thread of its own.
 *
 * On the device these calls come from the platform's work queue library; on a Linux
 * host the library carries its own implementation with the same behaviour. They are
 * not exported from liblumen.so (only the object common_wq is); the records are public
 * because they are held by value inside the LED, output and sensor records.
 *
 * Conventions:
 *  - Every call returns an int; 0 means done, a negative errno a refusal. The library's
 *    own callers never test the result.
 *  - A `work` is bound to one handler by work_init() and may then be scheduled on any
 *    queue. It is pending on at most one queue at a time and is never queued twice:
 *    scheduling a work that is already pending keeps one entry, due at the EARLIER of
 *    its current due time and the new one (so schedule_work() always means "as soon as
 *    possible", also for a work that was waiting with a delay). Equal due times run in
 *    the order in which they were scheduled.
 *  - A handler never runs inside the call that schedules it, and one work never runs on
 *    two threads at once.
 *  - A handler may schedule its own work again, free the record that holds its work, or
 *    call cancel_work_sync() on its own work (which then does not wait). The queue does
 *    not touch a work after its handler has returned.
 *  - Scheduling allocates nothing: the pending-list links live in the work itself.
 *  - Delays run on the monotonic clock. The library's own tests and tools can replace it
 *    with a manual clock (platform/clock.h), which every queue then follows.
 */
#ifndef LUMEN_WORK_QUEUE_H
#define LUMEN_WORK_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct work;
typedef void (*work_fn)(struct work *work);

/* A work item. Fields are the queue's own; owners only pass the record around. */
typedef struct work {
    work_fn handler;
    const char *name;
    struct work_queue *queue; /* queue it is pending on, or null */
    struct work *next;        /* pending list, sorted by (due_us, seq) */
    struct work *prev;
    uint64_t due_us;
    uint64_t seq;
    uint32_t cancelling; /* cancel_work_sync() in progress: new schedules are dropped */
} work;

/* A queue and its thread. `impl` is allocated by work_queue_init() and freed by
 * work_queue_kill(). */
typedef struct work_queue {
    const char *name;
    struct wq_impl *impl;
} work_queue;

/* Starts the queue's thread. `flags` is 1 for every queue of this library.
 * Result 0, -EINVAL for a null queue, -ENOMEM or -EAGAIN when no thread could start. */
int work_queue_init(work_queue *queue, const char *name, int flags);

/* Binds `w` to `handler`; the work is then idle. Must not be called on a pending work. */
int work_init(work *w, const char *name, work_fn handler);

/* Makes `w` due now on `queue`. -ESHUTDOWN when the queue has been killed. */
int schedule_work(work_queue *queue, work *w);

/* Makes `w` due `delay_ms` milliseconds from now (clamped, never overflowing). */
int schedule_delayed_work(work_queue *queue, work *w, uint32_t delay_ms);

/* Drops a pending run; does not wait for a run in progress. 1 if a run was dropped,
 * else 0. */
int cancel_work(work_queue *queue, work *w);

/* On return `w` is neither pending nor running (unless called from its own handler,
 * where it only drops the pending run), so its record may be freed. 1 if a pending run
 * was dropped, else 0. */
int cancel_work_sync(work_queue *queue, work *w);

/* Drops every pending work, ends the queue's thread and waits for it; afterwards
 * scheduling on the queue is refused and the record may be freed. Must not be called
 * from the queue's own thread (-EDEADLK). */
int work_queue_kill(work_queue *queue, int flags);

/* The library's one shared queue, "shared_lights_wq": software fades and blinks,
 * ambient-light freeze and thaw, scenario steps. Set up at load. */
extern __attribute__((visibility("default"))) work_queue common_wq;

#ifdef __cplusplus
}
#endif

#endif
