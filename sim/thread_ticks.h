// CPU time of one of this process's own threads, for the tests and benchmarks that show
// a thread sleeps rather than spins by counting the ticks it spends.
#pragma once

namespace lumen::sim {

// utime + stime, in clock ticks, of the process's thread named `name` (the first one,
// if several share it); -1 if there is none.
long thread_ticks(const char *name);
// Times the process's thread named `name` has been switched to after sleeping or being
// preempted (voluntary plus involuntary context switches): its wake-ups. -1 if none.
long thread_wakeups(const char *name);

}  // namespace lumen::sim
