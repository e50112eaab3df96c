// The library's locks: its own small mutex for the locks of the light request path, and
// RAII wrappers over pthread mutexes and condition variables for the rest.
//
// Most locks are plain pthread mutexes because several live inside public C records
// (light_sensor.lock) and must be set up with default attributes. Condition variables
// run on CLOCK_MONOTONIC so that timed waits follow the work-queue clock.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace lumen {

// A mutex for the library's own locks on the light request path (core_mutex, the LM3533
// driver's, the descriptor cache's): one atomic compare-exchange to take it and one
// exchange to release it, both inline, sleeping on a futex only when it is contended.
// A request takes the core's once and the other two per store; as pthread calls they
// were a sixth of its instructions. Not recursive; constant-initialised free, so usable
// from load-time constructors in any order. Locks inside public records (a sensor's)
// stay pthread mutexes.
class Lock {
  public:
    constexpr Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock() {
        uint32_t free = kFree;
        if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            lock_contended();
        }
    }
    bool try_lock() {
        uint32_t free = kFree;
        return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kWaited) {
            wake_one();
        }
    }

  private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kWaited = 2;  // held, and a thread may be asleep on it

    void lock_contended();
    void wake_one();

    std::atomic<uint32_t> state_{kFree};
    // The futex word is the atomic's own storage.
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                      std::atomic<uint32_t>::is_always_lock_free,
                  "a futex needs a plain 32-bit word");
};

// Lock has lock(), unlock() and try_lock(), so the standard guards serve it.
using LockGuard = std::lock_guard<Lock>;

class MutexGuard {
  public:
    explicit MutexGuard(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~MutexGuard() { pthread_mutex_unlock(&m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    pthread_mutex_t &mutex() { return m_; }

  private:
    pthread_mutex_t &m_;
};

class CondVar {
  public:
    CondVar() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cv_, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~CondVar() { pthread_cond_destroy(&cv_); }
    CondVar(const CondVar &) = delete;
    CondVar &operator=(const CondVar &) = delete;

    void wait(pthread_mutex_t &m) { pthread_cond_wait(&cv_, &m); }
    // Waits until the absolute CLOCK_MONOTONIC time `deadline_ns` at the latest.
    void wait_until_ns(pthread_mutex_t &m, uint64_t deadline_ns) {
        timespec ts;
        ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
        ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
        pthread_cond_timedwait(&cv_, &m, &ts);
    }
    void signal() { pthread_cond_signal(&cv_); }
    void broadcast() { pthread_cond_broadcast(&cv_); }

  private:
    pthread_cond_t cv_;
};

}  // namespace lumen
