// The work queues and the work-queue clock as each sees the other: the queues wait for
// the clock's due times, and the manual clock runs the queues until they are idle. One
// lock guards both, the queues' facility lock, so that a queue reads the time and its
// pending list at one moment (platform/work_queue.cpp owns the lock and the queues,
// platform/clock.cpp the clock).
#pragma once

#include <stdint.h>

#include "platform/sync.h"

namespace lumen::wq {

// The facility lock: every queue's pending list, the queue registry and the manual time.
Mutex &facility_lock();
// Wakes every queue to look at its head and the time again. Facility lock held.
void wake_all_locked();
// Returns when no live queue runs a work or has one due now. Facility lock held.
void wait_all_idle_locked();
// The earliest due time of any live queue's pending work; UINT64_MAX: none. Facility
// lock held.
uint64_t earliest_due_locked();

}  // namespace lumen::wq

namespace lumen::clock::detail {

// The time on the work-queue clock. Facility lock held.
uint64_t now_locked();
// Whether the manual clock is in use: a queue then sleeps until it is woken, not until
// its head is due. Facility lock held.
bool manual_locked();
// CLOCK_MONOTONIC, in ns, when the library was loaded: the work-queue clock's zero on
// real time.
uint64_t origin_ns();

}  // namespace lumen::clock::detail
