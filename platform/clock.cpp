// The work-queue clock (platform/clock.h): microseconds since the library was loaded on
// the monotonic clock, or the manual time that tests and tools move.
//
// Owns the clock's origin, taken by a load-time constructor, and the manual time. The
// work queues' facility lock guards the manual time (platform/work_queue_internal.h):
// the queues read the time under it, and moving the manual clock runs them, each due
// time in turn, under it. Any thread; advance_us, jump_us and settle wait on their
// caller's thread until the queues are idle.
#include <stdint.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/startup.h"
#include "platform/sync.h"
#include "platform/work_queue_internal.h"

namespace lumen::clock {
namespace {

uint64_t g_origin_ns;
bool g_manual = false;     // facility lock
uint64_t g_manual_us = 0;  // facility lock

LUMEN_CONSTRUCTOR(LUMEN_CTOR_CLOCK) void clock_origin_init() {
    g_origin_ns = monotonic_ns();
}

uint64_t plus(uint64_t t, uint64_t delta) {
    return delta > UINT64_MAX - t ? UINT64_MAX : t + delta;
}

#define CLOCK_ASSERT_HELD() \
    LUMEN_ASSERT_HELD(lumen::wq::facility_lock(), LIGHTS_UTILS_TAG, "work-queue lock")

}  // namespace

namespace detail {

uint64_t now_locked() {
    CLOCK_ASSERT_HELD();
    if (g_manual) {
        return g_manual_us;
    }
    return (monotonic_ns() - g_origin_ns) / 1000u;
}

bool manual_locked() {
    CLOCK_ASSERT_HELD();
    return g_manual;
}

uint64_t origin_ns() {
    return g_origin_ns;
}

}  // namespace detail

uint64_t now_us() {
    MutexGuard guard(wq::facility_lock());
    return detail::now_locked();
}

void use_manual(uint64_t start_us) {
    MutexGuard guard(wq::facility_lock());
    g_manual = true;
    g_manual_us = start_us;
    wq::wake_all_locked();
}

void advance_us(uint64_t delta_us) {
    MutexGuard guard(wq::facility_lock());
    if (!g_manual) {
        return;
    }
    const uint64_t target = plus(g_manual_us, delta_us);
    for (;;) {
        wq::wait_all_idle_locked();
        const uint64_t next = wq::earliest_due_locked();
        if (next > target) {
            break;
        }
        g_manual_us = next;
        wq::wake_all_locked();
    }
    g_manual_us = target;
    wq::wake_all_locked();
    wq::wait_all_idle_locked();
}

void jump_us(uint64_t delta_us) {
    MutexGuard guard(wq::facility_lock());
    if (!g_manual) {
        return;
    }
    wq::wait_all_idle_locked();
    g_manual_us = plus(g_manual_us, delta_us);
    wq::wake_all_locked();
    wq::wait_all_idle_locked();
}

void settle() {
    MutexGuard guard(wq::facility_lock());
    wq::wait_all_idle_locked();
}

}  // namespace lumen::clock
