// Work queues.
//
// Owns: every queue's pending list and thread. One facility-wide mutex, g.lock, guards
// all pending lists, every work's queue links, each queue's `current` and `stopping`,
// the queue registry and the manual time of the work-queue clock (platform/clock.cpp,
// which runs the queues through platform/work_queue_internal.h). It is never held
// while a handler runs, so handlers may schedule and cancel freely; it nests inside
// every other lock of the library (callers schedule with the core mutex held).
//
// Threads: one per queue runs its handlers; callers' threads schedule and cancel; the
// thread that drives the manual clock waits in advance_us() for the queues to go idle.
// Each queue thread asks the scheduler for a short slice as it starts (kQueueSliceNs).
//
// A queue whose thread cannot start is left without `impl`, so that every schedule on
// it is refused and its callers can see it; the failure is logged once, here.
//
// The one deadlock rule: a queue thread never waits for itself. cancel_work_sync() from
// a work's own handler only drops the pending run, and work_queue_kill() refuses to run
// on the queue's own thread.
#include "lumen/work_queue.h"

#include <errno.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>

#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sched_attr.h"
#include "platform/startup.h"
#include "platform/sync.h"
#include "platform/sys.h"
#include "platform/work_queue_internal.h"

struct wq_impl {
    work_queue *owner = nullptr;
    work *first = nullptr;  // pending list, sorted by (due_us, seq)
    work *last = nullptr;
    const work *current = nullptr;  // running work; compared, never dereferenced
    bool stopping = false;
    lumen::CondVar wake;  // new head, clock change, stop
    lumen::CondVar done;  // a handler returned
    std::thread thread;
    pthread_t tid{};
    wq_impl *reg_next = nullptr;  // registry of live queues, for the manual clock
    wq_impl *reg_prev = nullptr;
};

namespace {

// The precondition of the functions named `_locked` here: g.lock held.
#define WQ_ASSERT_HELD() LUMEN_ASSERT_HELD(g.lock, LIGHTS_UTILS_TAG, "work-queue lock")

struct Facility {
    lumen::Mutex lock;
    wq_impl *queues = nullptr;
    uint64_t seq = 0;
    lumen::CondVar *idle = nullptr;  // a queue went idle; created with the first queue
};

Facility g;

// The slice each queue thread asks for. Its handlers run for microseconds at a time but
// are due on a grid (fade steps every 20 ms, blink phases of some tens of ms). With every
// core busy, a woken queue thread with the default slice (2.8 ms for a 15-core machine on
// a 6.18 kernel) waits for a running task's slice to end, which made the loaded lateness's
// tail up to 7 ms. On an EEVDF kernel (6.12 on) a waking thread whose slice
// is shorter than the running task's preempts it at once; the slice does not change the
// thread's share of the processor, only how soon it gets it. 100 us is the shortest the
// kernel accepts; with it the loaded 99th percentile stayed below 0.15 ms in eight runs,
// where 1 ms and the default slice reached 1.5 to 1.9 ms in some.
constexpr uint64_t kQueueSliceNs = 100000;

// Asks for kQueueSliceNs for the calling thread, keeping its policy and nice value. A
// thread that is not SCHED_OTHER (its process chose otherwise) is left alone, and a
// kernel that does not know slices, or refuses, changes nothing: the queue works as
// before, only later under load, so nothing is logged.
void ask_for_short_slice() {
    lumen::sched::Attr attr;
    if (!lumen::sched::get(0, &attr) || attr.sched_policy != SCHED_OTHER) {
        return;
    }
    attr.sched_flags &= SCHED_FLAG_RESET_ON_FORK;
    attr.sched_runtime = kQueueSliceNs;
    (void)lumen::sched::set(0, attr);
}

uint64_t now_locked() {
    return lumen::clock::detail::now_locked();
}

lumen::CondVar &idle_cv() {
    if (!g.idle) {
        g.idle = new lumen::CondVar();  // lives for the process, like the queues it serves
    }
    return *g.idle;
}

void unlink_locked(work *w) {
    WQ_ASSERT_HELD();
    wq_impl *q = w->queue->impl;
    if (w->prev) {
        w->prev->next = w->next;
    } else {
        q->first = w->next;
    }
    if (w->next) {
        w->next->prev = w->prev;
    } else {
        q->last = w->prev;
    }
    w->next = w->prev = nullptr;
    w->queue = nullptr;
}

// Inserts after every work due no later, so equal due times keep scheduling order.
void insert_locked(wq_impl *q, work *w) {
    WQ_ASSERT_HELD();
    work *p = q->last;
    while (p && p->due_us > w->due_us) {
        p = p->prev;
    }
    w->prev = p;
    w->next = p ? p->next : q->first;
    if (w->next) {
        w->next->prev = w;
    } else {
        q->last = w;
    }
    if (p) {
        p->next = w;
    } else {
        q->first = w;
    }
    w->queue = q->owner;
}

bool idle_locked(const wq_impl *q, uint64_t now) {
    WQ_ASSERT_HELD();
    return q->current == nullptr && (q->first == nullptr || q->first->due_us > now);
}

void run_queue(wq_impl *q) {
    lumen::MutexGuard guard(g.lock);
    q->tid = pthread_self();
    while (!q->stopping) {
        uint64_t now = now_locked();
        work *w = q->first;
        if (w && w->due_us <= now) {
            unlink_locked(w);
            q->current = w;
            work_fn fn = w->handler;
            g.lock.unlock();
            fn(w);  // may free the record holding w: w is not touched again
            g.lock.lock();
            q->current = nullptr;
            q->done.broadcast();
            continue;
        }
        idle_cv().broadcast();
        if (w && !lumen::clock::detail::manual_locked()) {
            q->wake.wait_until_ns(g.lock, lumen::clock::detail::origin_ns() + w->due_us * 1000u);
        } else {
            q->wake.wait(g.lock);
        }
    }
    idle_cv().broadcast();
}

void unregister_locked(wq_impl *q) {
    WQ_ASSERT_HELD();
    if (q->reg_prev) {
        q->reg_prev->reg_next = q->reg_next;
    } else {
        g.queues = q->reg_next;
    }
    if (q->reg_next) {
        q->reg_next->reg_prev = q->reg_prev;
    }
}

void wake_all_locked() {
    WQ_ASSERT_HELD();
    for (wq_impl *q = g.queues; q; q = q->reg_next) {
        q->wake.signal();
    }
}

void wait_all_idle_locked() {
    WQ_ASSERT_HELD();
    for (;;) {
        bool idle = true;
        uint64_t now = now_locked();
        for (wq_impl *q = g.queues; q; q = q->reg_next) {
            if (!q->stopping && !idle_locked(q, now)) {
                idle = false;
                q->wake.signal();
                break;
            }
        }
        if (idle) {
            return;
        }
        idle_cv().wait(g.lock);
    }
}

int schedule_at_locked(work_queue *queue, work *w, uint64_t due) {
    WQ_ASSERT_HELD();
    if (!queue || !w || !queue->impl || queue->impl->stopping) {
        return -ESHUTDOWN;
    }
    if (w->cancelling) {
        return 0;  // a cancel_work_sync() in progress wins over a handler re-arming itself
    }
    wq_impl *q = queue->impl;
    if (w->queue) {
        if (w->queue == queue && w->due_us <= due) {
            return 0;  // already pending, and due no later
        }
        unlink_locked(w);
    }
    w->due_us = due;
    w->seq = ++g.seq;
    insert_locked(q, w);
    if (q->first == w) {
        q->wake.signal();
    }
    return 0;
}

int schedule_locked(work_queue *queue, work *w, uint64_t delay_us) {
    WQ_ASSERT_HELD();
    uint64_t now = now_locked();
    return schedule_at_locked(queue, w, delay_us > UINT64_MAX - now ? UINT64_MAX : now + delay_us);
}

// The queue's name as the thread gets it, for the message.
const char *shown_name(const char *name) {
    return name ? name : "(unnamed)";
}

}  // namespace

extern "C" {

int work_queue_init(work_queue *queue, const char *name, int flags) {
    (void)flags;
    if (!queue) {
        return -EINVAL;
    }
    queue->name = name;
    queue->impl = nullptr;
    int err = lumen::sys::thread_start(name);
    if (err) {
        __android_log_print(LOG_PRIO_ERROR, LIGHTS_UTILS_TAG,
                            "%s: queue '%s': thread not started (%d)", "work_queue_init",
                            shown_name(name), -err);
        return -err;
    }
    wq_impl *q = new (std::nothrow) wq_impl();
    if (!q) {
        __android_log_print(LOG_PRIO_ERROR, LIGHTS_UTILS_TAG,
                            "%s: queue '%s': thread not started (%d)", "work_queue_init",
                            shown_name(name), -ENOMEM);
        return -ENOMEM;
    }
    q->owner = queue;
    {
        lumen::MutexGuard guard(g.lock);
        idle_cv();
        q->reg_next = g.queues;
        if (g.queues) {
            g.queues->reg_prev = q;
        }
        g.queues = q;
        queue->impl = q;
    }
    try {
        q->thread = std::thread([q, name] {
            if (name) {
                char short_name[16];
                strncpy(short_name, name, sizeof short_name - 1);
                short_name[sizeof short_name - 1] = '\0';
                pthread_setname_np(pthread_self(), short_name);
            }
            ask_for_short_slice();
            run_queue(q);
        });
    } catch (...) {
        {
            lumen::MutexGuard guard(g.lock);
            unregister_locked(q);
            queue->impl = nullptr;
        }
        delete q;
        __android_log_print(LOG_PRIO_ERROR, LIGHTS_UTILS_TAG,
                            "%s: queue '%s': thread not started (%d)", "work_queue_init",
                            shown_name(name), -EAGAIN);
        return -EAGAIN;
    }
    return 0;
}

int work_init(work *w, const char *name, work_fn handler) {
    if (!w) {
        return -EINVAL;
    }
    w->handler = handler;
    w->name = name;
    w->queue = nullptr;
    w->next = w->prev = nullptr;
    w->due_us = 0;
    w->seq = 0;
    w->cancelling = 0;
    return 0;
}

int schedule_work(work_queue *queue, work *w) {
    lumen::MutexGuard guard(g.lock);
    return schedule_locked(queue, w, 0);
}

int schedule_delayed_work(work_queue *queue, work *w, uint32_t delay_ms) {
    lumen::MutexGuard guard(g.lock);
    return schedule_locked(queue, w, static_cast<uint64_t>(delay_ms) * 1000u);
}

int schedule_work_at(work_queue *queue, work *w, uint64_t due_us) {
    lumen::MutexGuard guard(g.lock);
    return schedule_at_locked(queue, w, due_us);
}

int cancel_work(work_queue *queue, work *w) {
    (void)queue;
    if (!w) {
        return 0;
    }
    lumen::MutexGuard guard(g.lock);
    if (!w->queue) {
        return 0;
    }
    unlink_locked(w);
    return 1;
}

int cancel_work_sync(work_queue *queue, work *w) {
    if (!w) {
        return 0;
    }
    lumen::MutexGuard guard(g.lock);
    int dropped = 0;
    if (w->queue) {
        unlink_locked(w);
        dropped = 1;
    }
    wq_impl *q = queue ? queue->impl : nullptr;
    if (q && q->current == w && !pthread_equal(q->tid, pthread_self())) {
        ++w->cancelling;
        while (q->current == w) {
            q->done.wait(g.lock);
        }
        --w->cancelling;
        if (w->queue) {  // re-armed before the handler saw the cancel
            unlink_locked(w);
        }
    }
    return dropped;
}

int work_queue_kill(work_queue *queue, int flags) {
    (void)flags;
    if (!queue) {
        return -EINVAL;
    }
    wq_impl *q;
    {
        lumen::MutexGuard guard(g.lock);
        q = queue->impl;
        if (!q) {
            return 0;
        }
        if (pthread_equal(q->tid, pthread_self())) {
            return -EDEADLK;
        }
        q->stopping = true;
        while (q->first) {
            unlink_locked(q->first);
        }
        q->wake.signal();
    }
    q->thread.join();
    {
        lumen::MutexGuard guard(g.lock);
        unregister_locked(q);
        queue->impl = nullptr;
        idle_cv().broadcast();
    }
    delete q;
    return 0;
}

}  // extern "C"

namespace lumen::wq {

Mutex &facility_lock() {
    return g.lock;
}

void wake_all_locked() {
    ::wake_all_locked();
}

void wait_all_idle_locked() {
    ::wait_all_idle_locked();
}

uint64_t earliest_due_locked() {
    WQ_ASSERT_HELD();
    uint64_t next = UINT64_MAX;
    for (wq_impl *q = g.queues; q; q = q->reg_next) {
        if (!q->stopping && q->first && q->first->due_us < next) {
            next = q->first->due_us;
        }
    }
    return next;
}

}  // namespace lumen::wq
