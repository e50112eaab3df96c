// The contended paths of lumen::Lock: a thread that finds the lock held marks it
// waited-for and sleeps on its futex; the holder's release wakes one sleeper. Any thread.
#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumen {

namespace {

void futex(std::atomic<uint32_t> *word, int op, uint32_t value) {
    // The futex word is the atomic's own storage, as for every lock built this way.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void Lock::lock_contended() {
    // From here on the lock is marked waited-for whenever this thread takes it, so its
    // release also wakes the next sleeper: a spurious wake-up now and then, never a lost
    // one.
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) {
        futex(&state_, FUTEX_WAIT_PRIVATE, kWaited);
    }
}

void Lock::wake_one() {
    futex(&state_, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace lumen
