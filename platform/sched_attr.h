// A thread's scheduling attributes as the kernel keeps them (sched_getattr and
// sched_setattr, with the record in its first size: glibc before 2.41 has no wrapper).
// The work queue asks its threads' slice through it; its test and the perf probe read
// the slice back. Stateless, any thread.
#pragma once

#include <stdint.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace lumen::sched {

struct Attr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;  // the slice, in ns, for SCHED_OTHER
    uint64_t sched_deadline;
    uint64_t sched_period;
};

// The attributes of thread `tid` (0: the calling thread); false, with `*out` zeroed,
// when the kernel does not give them.
inline bool get(pid_t tid, Attr *out) {
    *out = Attr{};
    if (syscall(SYS_sched_getattr, tid, out, static_cast<unsigned>(sizeof *out), 0u) != 0) {
        *out = Attr{};
        return false;
    }
    return true;
}

// Gives thread `tid` (0: the calling thread) these attributes; false when refused.
inline bool set(pid_t tid, const Attr &attr) {
    Attr a = attr;
    a.size = sizeof a;
    return syscall(SYS_sched_setattr, tid, &a, 0u) == 0;
}

}  // namespace lumen::sched
