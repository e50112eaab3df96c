// The contended paths of lumen::Lock and the report of a function entered without the
// lock it needs. A taker that finds the lock held spins a little, then counts itself
// among the sleepers and sleeps on the futex. A release that finds sleepers frees the
// lock and wakes one, or, once a sleeper has waited 100 us and asked for it, marks the
// lock handed off (still held) and wakes one; a sleeper that was already asleep when
// the mark was made takes it. Any thread.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sync.h"

namespace lumen {

namespace {

void futex(uint32_t *word, int op, uint32_t value) {
    syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// About a microsecond on the machines we know: long enough for a holder that is inside
// a request, short enough that a taker behind a long hold goes to sleep soon.
constexpr int kSpins = 100;

// How long a sleeper lets threads that come later take the lock before it asks for it
// to be handed over: barging keeps a lock that many threads take briefly from turning
// into a convoy of wake-ups, and this bounds what it costs the one that waits.
constexpr uint64_t kStarvedNs = 100000;

// Whether the hand-off in `s` is for a thread that counted itself a sleeper at `came`:
// one marked after it came. A mark that was already there is for those who slept
// before, or the thread that lets go and comes straight back would take it.
bool handed_to_me(uint64_t s, uint64_t came, uint64_t handed_off, uint32_t generation) {
    if (!(s & handed_off)) {
        return false;
    }
    const uint32_t gen_mask = ~(generation - 1);
    return !(came & handed_off) ||
           (static_cast<uint32_t>(s) & gen_mask) != (static_cast<uint32_t>(came) & gen_mask);
}

// The low half of the word, which the futex compares.
uint32_t low(uint64_t s) {
    return static_cast<uint32_t>(s);
}

}  // namespace

void Lock::lock_contended() {
    // Spin while the lock is held and not handed to a sleeper.
    for (int i = 0; i < kSpins; ++i) {
        uint64_t s = state_.load(std::memory_order_relaxed);
        if (s & kHandedOff) {
            break;
        }
        if (!(s & kLocked) &&
            state_.compare_exchange_weak(s, s | kLocked, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return;
        }
        cpu_relax();
    }
    // Count this thread among the sleepers, unless the lock came free meanwhile.
    uint64_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
        if (!(s & (kLocked | kHandedOff))) {
            if (state_.compare_exchange_weak(s, s | kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        if (state_.compare_exchange_weak(s, s + kSleeper, std::memory_order_relaxed,
                                         std::memory_order_relaxed)) {
            s += kSleeper;
            break;
        }
    }
    const uint64_t came = s;
    const uint64_t since = clock::monotonic_ns();
    // Take the lock when it is free or handed to this thread; else sleep. A sleeper
    // that has waited kStarvedNs and wakes to find the lock taken again asks for it to
    // be handed over. Every hand-off bumps the generation, so a word slept on never
    // comes back to the same value while a hand-off is owed to this thread; the last
    // sleeper's take clears the generation and the request, which keeps an uncontended
    // lock at 0 and 1 for the inline paths. A wake-up that finds the lock handed to an
    // older sleeper is passed on, since the futex may have woken this thread instead.
    for (;;) {
        if (handed_to_me(s, came, kHandedOff, kGeneration)) {
            if (take_as_sleeper(s, (s - kHandedOff - kSleeper) & ~kWantsHandOff)) {
                return;
            }
            continue;
        }
        if (!(s & (kLocked | kHandedOff))) {
            if (take_as_sleeper(s, (s | kLocked) - kSleeper)) {
                return;
            }
            continue;
        }
        futex(futex_word(), FUTEX_WAIT_PRIVATE, low(s));
        s = state_.load(std::memory_order_relaxed);
        if (s & kHandedOff) {
            if (!handed_to_me(s, came, kHandedOff, kGeneration)) {
                futex(futex_word(), FUTEX_WAKE_PRIVATE, 1);
            }
        } else if ((s & kLocked) && !(s & kWantsHandOff) &&
                   clock::monotonic_ns() - since >= kStarvedNs) {
            // Whether or not the mark goes in, the word is read again before sleeping.
            state_.compare_exchange_strong(s, s | kWantsHandOff, std::memory_order_relaxed,
                                           std::memory_order_relaxed);
            s = state_.load(std::memory_order_relaxed);
        }
    }
}

bool Lock::take_as_sleeper(uint64_t &s, uint64_t next) {
    if ((next >> kSleeperShift) == 0) {
        next = kLocked;  // the last sleeper leaves a plain held lock behind
    }
    return state_.compare_exchange_weak(s, next, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

void Lock::unlock_contended() {
    // Held, with sleepers (a lock without them was freed inline). One that has waited
    // too long gets the lock handed over, in a new generation; otherwise the lock is
    // freed for whoever comes first, and a sleeper is woken to try.
    uint64_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
        // The generation wraps within the low half and never reaches the count.
        uint64_t next =
            (s & kWantsHandOff)
                ? (s & ~kLowHalf) | low(((s | kHandedOff) & ~kWantsHandOff) + kGeneration)
                : s & ~kLocked;
        if (state_.compare_exchange_weak(s, next, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            break;
        }
    }
    futex(futex_word(), FUTEX_WAKE_PRIVATE, 1);
}

[[gnu::weak]] void lock_missing(const char *tag, const char *function, const char *lock_name) {
    __android_log_print(LOG_PRIO_ERROR, tag, "%s: called without %s", function, lock_name);
}

}  // namespace lumen
