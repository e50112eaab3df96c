// The core lock as the core's files and the board see it: core_mutex, the scope that
// holds it, and the check of the functions that need it. The board takes it only for
// settings its level functions read (its tunables); everything else it reaches through
// the core's calls, which take it themselves.
#pragma once

#include <atomic>

#include "platform/sync.h"

// An ordinary, non-recursive mutex, free from load time on. Not a pthread mutex: every
// light request takes it, and the inline lock's fast path is a fraction of the calls'.
extern lumen::Lock core_mutex;

namespace lumen::core {

// The thread inside a CoreLock, by its thread pointer (one register read, unique among
// live threads); null when none. Written only by that thread while it holds the mutex,
// so the holder always reads its own back; atomic because a thread that calls a checked
// function without the lock reads it while the holder writes it. A debugger finds the
// holder of a stuck core here.
extern std::atomic<const void *> core_owner;

// Holds core_mutex for a scope, and records the holding thread while it does, so that
// functions that need the lock can check it cheaply in every build.
class CoreLock {
  public:
    CoreLock() {
        core_mutex.lock();
        core_owner.store(__builtin_thread_pointer(), std::memory_order_relaxed);
    }
    ~CoreLock() {
        core_owner.store(nullptr, std::memory_order_relaxed);
        core_mutex.unlock();
    }
    CoreLock(const CoreLock &) = delete;
    CoreLock &operator=(const CoreLock &) = delete;
};

// True when the calling thread holds core_mutex through a CoreLock.
inline bool core_held_by_me() {
    return core_owner.load(std::memory_order_relaxed) == __builtin_thread_pointer();
}

// Reports a function entered without core_mutex. The library's own report logs an error
// (tag "lights-core") and carries on, since a system service must not abort on it; a
// test build links a definition of its own that fails the test.
void core_lock_missing(const char *function);

// The precondition of the functions marked "core_mutex held". Always compiled in: it
// costs one thread-id comparison.
#define CORE_ASSERT_HELD()                                          \
    do {                                                            \
        if (__builtin_expect(!lumen::core::core_held_by_me(), 0)) { \
            lumen::core::core_lock_missing(__func__);               \
        }                                                           \
    } while (0)

}  // namespace lumen::core
