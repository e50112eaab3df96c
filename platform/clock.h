// The work-queue clock: microseconds since the library was loaded, on the monotonic
// clock, or on a manual clock that the project's tests and tools drive.
//
// With the manual clock, time stands still until advance() moves it: advance() steps
// to each due time in order, lets every queue run what is due and go idle, and only
// then moves on, like a virtual-time task environment. Due times are absolute on this
// clock (schedule_work_at() takes one), so a work due in the past runs at once on either
// clock. What stays on real time: waits
// that are not work-queue delays (the sensor readers' poll(), socket calls, the 50 ms
// settle of a sensor enable). Defined in platform/clock.cpp.
#pragma once

#include <stdint.h>
#include <time.h>

namespace lumen::clock {

// CLOCK_MONOTONIC in nanoseconds: the real time under the work-queue clock, and the time
// of the library's own deadlines. Inline: the lock's sleepers read it.
inline uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t now_us();

// Switches every queue to the manual clock, frozen at `start_us`.
void use_manual(uint64_t start_us = 0);
// Moves the manual clock forward, running all work due up to the new time in due order
// before it returns. Must not be called from a queue thread or with a lock held that a
// handler takes.
void advance_us(uint64_t delta_us);
inline void advance_ms(uint64_t delta_ms) {
    advance_us(delta_ms * 1000u);
}
// Moves the manual clock forward in one step, as a machine that stalled sees it: work
// that fell due on the way is not run at its due time but late, at the new time, in due
// order; returns when every queue is idle. For tests of late handlers.
void jump_us(uint64_t delta_us);
// Runs what is due now and waits until every queue is idle.
void settle();

}  // namespace lumen::clock
