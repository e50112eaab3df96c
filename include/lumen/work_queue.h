/*
 * Work queues: deferred and delayed work, each queue served by one thread of its own.
 *
 * On the device these calls come from the platform's work queue library; on a Linux
 * host the library carries its own implementation with the same behaviour. They are
 * not exported from liblumen.so (only the object common_wq is): an outside program
 * cannot call them, and sees these records only because they are held by value inside
 * the LED, output and sensor records. The library's own code and tests use them.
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
 *  - A handler is called with the address of its `work` and nothing else; it finds the
 *    record that holds the work by subtracting the member's offset.
 *  - A handler never runs inside the call that schedules it, and one work never runs on
 *    two threads at once.
 *  - A handler may schedule its own work again, free the record that holds its work, or
 *    call cancel_work_sync() on its own work (which then does not wait). The queue does
 *    not touch a work after its handler has returned.
 *  - Scheduling allocates nothing: the pending-list links live in the work itself.
 *  - Threads and locks: every call may be made from any thread, also from a handler and
 *    with any of the library's locks held. One facility-wide lock guards every pending
 *    list; it is the innermost lock of all, held only for list updates and never while
 *    a handler runs. Only cancel_work_sync() and work_queue_kill() wait, so neither may
 *    be called while holding a lock that a handler of that queue takes.
 *  - Names passed to work_queue_init() and work_init() are kept by pointer, not copied.
 *  - Nothing here logs, except work_queue_init() when a queue's thread cannot start.
 *  - Delays and due times run on the monotonic clock. The library's own tests and tools can replace
 * it with a manual clock (platform/clock.h), which every queue then follows.
 */
#ifndef LUMEN_WORK_QUEUE_H
#define LUMEN_WORK_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct work;
typedef void (*work_fn)(struct work *work);

/* A work item. Fields are the queue's own; owners only pass the record around. A zeroed
 * record is idle but has no handler: call work_init() before the first schedule. */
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
 * work_queue_kill(); null before the one and after the other. */
typedef struct work_queue {
    const char *name;
    struct wq_impl *impl;
} work_queue;

/* Starts the queue's thread, named after the first 15 characters of `name` (kept by
 * pointer). `flags` is 1 for every queue of this library and is not looked at.
 * Result 0; -EINVAL (-22) for a null queue; -ENOMEM (-12), -EAGAIN (-11) or the error
 * the system gave when no thread could start: that is logged (6, "lights-utils",
 * "%s: queue '%s': thread not started (%d)" with "work_queue_init", the name and the
 * result), and the queue then refuses every schedule. Call it once per
 * record; a second call on a live queue would start a second thread. */
int work_queue_init(work_queue *queue, const char *name, int flags);

/* Binds `w` to `handler` under `name` (kept by pointer); the work is then idle.
 * 0, or -EINVAL for a null work. Must not be called on a pending or running work. */
int work_init(work *w, const char *name, work_fn handler);

/* Makes `w` due now on `queue` (see the rule for a pending work above). 0; also 0, with
 * nothing scheduled, while a cancel_work_sync() of `w` is waiting for its handler.
 * -ESHUTDOWN (-108) for a null queue or work, or a queue that is not (or no longer)
 * running. */
int schedule_work(work_queue *queue, work *w);

/* Makes `w` due `delay_ms` milliseconds from now (clamped, never overflowing); a work
 * already pending with an earlier due time keeps it. Results as schedule_work(). */
int schedule_delayed_work(work_queue *queue, work *w, uint32_t delay_ms);

/* Makes `w` due at `due_us` microseconds of the work-queue clock (counted from the
 * library's load; lumen::clock::now_us() inside the library reads it, and the manual
 * clock of the library's tests replaces it). A due time that has passed runs at once,
 * behind what is already due no later. Periodic work that schedules each run at the
 * previous run's due time plus its period keeps to that grid however late each handler
 * runs. A work already pending with an earlier due time keeps it. Results as
 * schedule_work(). */
int schedule_work_at(work_queue *queue, work *w, uint64_t due_us);

/* Drops a pending run, on whichever queue it is pending (`queue` is not looked at);
 * does not wait for a run in progress, so it may be called with a lock held that the
 * handler takes. 1 if a run was dropped, else 0 (also for a null work). */
int cancel_work(work_queue *queue, work *w);

/* On return `w` is neither pending nor running (unless called from its own handler,
 * where it only drops the pending run), so its record may be freed. Waits for a run in
 * progress on `queue`'s thread: the caller must not hold a lock that the handler takes.
 * A handler that re-schedules its work while being waited for is not re-armed. 1 if a
 * pending run was dropped, else 0 (also for a null work). */
int cancel_work_sync(work_queue *queue, work *w);

/* Drops every pending work, lets a running handler finish, ends the queue's thread and
 * waits for it; afterwards scheduling on the queue is refused and the record may be
 * freed. `flags` is 1 for every queue of this library and is not looked at. 0, also for
 * a queue already killed; -EINVAL for a null queue; -EDEADLK (-35) from the queue's own
 * thread, where nothing is done. */
int work_queue_kill(work_queue *queue, int flags);

/* The library's one shared queue, "shared_lights_wq": software fades and blinks,
 * ambient-light freeze and thaw, scenario steps. Set up at load by lights_core_init(),
 * whose thread runs from then on; never killed. Exported so that the records' handlers
 * and the library's users name the same queue; outside programs have no call to use it
 * with. Its handlers share one thread: a handler that blocks delays every fade, blink
 * and scenario step behind it. */
extern __attribute__((visibility("default"))) work_queue common_wq;

#ifdef __cplusplus
}
#endif

#endif
