// The library's locks: its own small mutex for the locks of the light request path
// (Lock), a pthread mutex that records its holder for the other locks of its own
// (Mutex), the bare pthread mutexes that live inside public C records (light_sensor.lock
// and ops_lock, set up with default attributes), and a condition variable on
// CLOCK_MONOTONIC, so that timed waits follow the work-queue clock.
//
// Guards: LockGuard holds a Lock; MutexGuard a Mutex or a bare pthread_mutex_t.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define LUMEN_TSAN_LOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMEN_TSAN_LOCK 1
#endif
#endif
#ifdef LUMEN_TSAN_LOCK
#include <sanitizer/tsan_interface.h>
#endif

namespace lumen {

// A mutex for the library's own locks on the light request path (core_mutex, the LM3533
// driver's, the descriptor cache's): one atomic compare-exchange to take it and one to
// release it, both inline, sleeping on a futex only when it is contended. A request
// takes the core's once and the other two per store; as pthread calls they were a sixth
// of its instructions. Not recursive; constant-initialised free, so usable from
// load-time constructors in any order. Locks inside public records (a sensor's) stay
// pthread mutexes.
//
// Fair to sleepers. A contended taker spins briefly (a holder usually lets go within a
// request) and then sleeps. A release frees the lock and wakes a sleeper, and threads
// that come meanwhile may take it first, which keeps a lock that several threads take
// briefly from turning into a convoy of wake-ups. But a sleeper that has waited 100 us
// asks for the lock, and the next release hands it over instead of freeing it: a thread
// that lets go and takes it again at once cannot win it over and over from one that
// sleeps. Without that, one client calling back to back kept another waiting for tens
// of milliseconds. Only a thread that slept before such a release may take what it
// hands over, and sleepers wake in the futex's order.
//
// The lock records its holder's thread pointer (relaxed: only the holder writes it while
// it holds the lock, so it always reads its own back), so that functions that need it
// held check it in every build for one comparison (LUMEN_ASSERT_HELD). A debugger finds
// the holder of a stuck lock there too.
//
// TSan is told that this is a mutex, so its reports name it and its lock-order checks
// cover it.
class Lock {
  public:
    constexpr Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock() {
        tsan_pre_lock(0);
        uint64_t free = kFree;
        if (!state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            lock_contended();
        }
        owner_.store(__builtin_thread_pointer(), std::memory_order_relaxed);
        tsan_post_lock(0);
    }
    bool try_lock() {
        tsan_pre_lock(kTsanTry);
        uint64_t free = kFree;
        bool taken = state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire,
                                                    std::memory_order_relaxed);
        if (taken) {
            owner_.store(__builtin_thread_pointer(), std::memory_order_relaxed);
        }
        tsan_post_lock(taken ? kTsanTry : kTsanTry | kTsanTryFailed);
        return taken;
    }
    void unlock() {
        tsan_pre_unlock();
        owner_.store(nullptr, std::memory_order_relaxed);
        uint64_t held = kLocked;
        if (!state_.compare_exchange_strong(held, kFree, std::memory_order_release,
                                            std::memory_order_relaxed)) {
            unlock_contended();
        }
        tsan_post_unlock();
    }

    // True when the calling thread holds the lock.
    bool held_by_me() const {
        return owner_.load(std::memory_order_relaxed) == __builtin_thread_pointer();
    }
    // Whether some thread sleeps on the lock now (for tests that need a sleeper).
    bool has_sleepers() const { return sleepers() != 0; }
    // How many threads sleep on the lock now, or are on their way to (for tests).
    uint32_t sleepers() const {
        return static_cast<uint32_t>(state_.load(std::memory_order_relaxed) >> kSleeperShift);
    }

  private:
    // The word, 64 bits. Its low half is the futex word: bit 0 held; bit 1 handed to a
    // sleeper that has not taken it yet (the lock stays held meanwhile); bit 2 a sleeper
    // asks for the next release to hand it over; from bit 3 up a generation that every
    // hand-off bumps (in the low half, wrapping there). The high half counts the
    // sleepers. A lock without sleepers has neither the request nor a generation, so the
    // inline paths see only 0 and 1.
    //
    // The count has a half of its own because no number of threads a process can have
    // may wrap it (the kernel gives out fewer thread ids than kMaxThreads): a count that
    // wraps makes the lock look free of sleepers, and they sleep for ever. Inside the
    // 32-bit futex word it would share the bits with the generation, which needs its
    // own. A sleeper sleeps on the low half alone, so a count that changes meanwhile never
    // sends it back round its loop; every change it must wake for (a release, a
    // hand-off) is in the low half.
    static constexpr uint64_t kFree = 0;
    static constexpr uint64_t kLocked = 1;
    static constexpr uint64_t kHandedOff = 2;
    static constexpr uint64_t kWantsHandOff = 4;
    static constexpr uint32_t kGeneration = 8;
    static constexpr int kSleeperShift = 32;
    static constexpr uint64_t kSleeper = uint64_t{1} << kSleeperShift;
    static constexpr uint64_t kLowHalf = 0xffffffffu;
    // The kernel's PID_MAX_LIMIT: no process has this many threads.
    static constexpr uint64_t kMaxThreads = uint64_t{1} << 22;
    static_assert(kMaxThreads <= (~uint64_t{0} >> kSleeperShift),
                  "the sleeper count holds every thread a process can have");

    void lock_contended();
    void unlock_contended();
    // Takes the lock for a sleeper that leaves the count, from `s` to `next` (`s` is
    // reloaded when the word has changed).
    bool take_as_sleeper(uint64_t &s, uint64_t next);
    // The futex word: the low half of state_, wherever the byte order puts it.
    uint32_t *futex_word() {
        return reinterpret_cast<uint32_t *>(&state_) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    }

#ifdef LUMEN_TSAN_LOCK
    static constexpr unsigned kTsanTry = __tsan_mutex_try_lock;
    static constexpr unsigned kTsanTryFailed = __tsan_mutex_try_lock_failed;
    void tsan_pre_lock(unsigned flags) {
        __tsan_mutex_pre_lock(this, flags);
    }
    void tsan_post_lock(unsigned flags) {
        __tsan_mutex_post_lock(this, flags, 0);
    }
    void tsan_pre_unlock() {
        __tsan_mutex_pre_unlock(this, 0);
    }
    void tsan_post_unlock() {
        __tsan_mutex_post_unlock(this, 0);
    }
#else
    static constexpr unsigned kTsanTry = 0;
    static constexpr unsigned kTsanTryFailed = 0;
    void tsan_pre_lock(unsigned) {}
    void tsan_post_lock(unsigned) {}
    void tsan_pre_unlock() {}
    void tsan_post_unlock() {}
#endif

    std::atomic<uint64_t> state_{kFree};
    std::atomic<const void *> owner_{nullptr};
    // The futex word is one half of the atomic's own storage, and the inline paths stay
    // one instruction sequence on every target (LDREXD/STREXD on 32-bit ARM).
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) &&
                      std::atomic<uint64_t>::is_always_lock_free,
                  "a futex needs a plain word inside a lock-free atomic");
};

// Reports a function that needs `lock_name` held, entered without it. The library's own
// report logs an error ("<function>: called without <lock_name>", with `tag`) and
// carries on, since a system service must not abort on it; a test build links a
// definition of its own that fails the test.
void lock_missing(const char *tag, const char *function, const char *lock_name);

// The precondition of a function that needs `lock` (a Lock or a Mutex) held: one comparison
// of the recorded holder with the caller's thread pointer, in every build.
#define LUMEN_ASSERT_HELD(lock, tag, lock_name)                \
    do {                                                       \
        if (__builtin_expect(!(lock).held_by_me(), 0)) {       \
            lumen::lock_missing((tag), __func__, (lock_name)); \
        }                                                      \
    } while (0)

// Lock has lock(), unlock() and try_lock(), so the standard guards serve it.
using LockGuard = std::lock_guard<Lock>;

// A pthread mutex that records its holder as Lock does, for the library's own locks off
// the light request path (the work queues', the notifier's, the sensor drivers', the
// theme file's, the device root's), so that the functions that need one held check it
// the same way (LUMEN_ASSERT_HELD). Constant-initialised, so usable from load-time
// constructors in any order, and never destroyed: a static one may still be taken by a
// queue thread while the process exits. Not recursive. CondVar waits on it and keeps the
// record true across the wait.
class Mutex {
  public:
    constexpr Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() {
        pthread_mutex_lock(&m_);
        owner_.store(__builtin_thread_pointer(), std::memory_order_relaxed);
    }
    void unlock() {
        owner_.store(nullptr, std::memory_order_relaxed);
        pthread_mutex_unlock(&m_);
    }
    // True when the calling thread holds the mutex.
    bool held_by_me() const {
        return owner_.load(std::memory_order_relaxed) == __builtin_thread_pointer();
    }

  private:
    friend class CondVar;
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<const void *> owner_{nullptr};
};

// Holds a Mutex, or a bare pthread mutex (one inside a public C record, or a driver's
// that records no holder), for a scope.
template <class M>
class MutexGuard {
  public:
    explicit MutexGuard(M &m) : m_(m) { m_.lock(); }
    ~MutexGuard() { m_.unlock(); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

  private:
    M &m_;
};

template <>
class MutexGuard<pthread_mutex_t> {
  public:
    explicit MutexGuard(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~MutexGuard() { pthread_mutex_unlock(&m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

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

    // `m` held; it is let go for the wait and held again after it.
    void wait(Mutex &m) {
        m.owner_.store(nullptr, std::memory_order_relaxed);
        pthread_cond_wait(&cv_, &m.m_);
        m.owner_.store(__builtin_thread_pointer(), std::memory_order_relaxed);
    }
    // Waits until the absolute CLOCK_MONOTONIC time `deadline_ns` at the latest.
    void wait_until_ns(Mutex &m, uint64_t deadline_ns) {
        timespec ts;
        ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
        ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
        m.owner_.store(nullptr, std::memory_order_relaxed);
        pthread_cond_timedwait(&cv_, &m.m_, &ts);
        m.owner_.store(__builtin_thread_pointer(), std::memory_order_relaxed);
    }
    void signal() { pthread_cond_signal(&cv_); }
    void broadcast() { pthread_cond_broadcast(&cv_); }

  private:
    pthread_cond_t cv_;
};

}  // namespace lumen
