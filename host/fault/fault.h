// Fault injection through the system-call door, for the project's reliability tests.
//
// arm() makes the Nth matching call of one kind fail (once, or from then on), where a
// call matches when its path contains `path_part` (descriptor calls match by the path
// the descriptor was opened with). Built only into tests (host/fault/, an area that
// only lumen_add_test links), never into liblumen.so or lumenctl.
#pragma once

namespace lumen::fault {

enum class Op { kOpen, kWrite, kRead, kOpendir, kPipe, kThread, kConnect, kAlloc };

struct Plan {
    Op op;
    const char *path_part;  // null or "": every call of that kind
    int nth;                // 1: the first matching call fails
    bool persistent;        // fail every matching call from the Nth on
    int err;                // errno to report; 0 picks a natural one for the kind
};

// Installs the plan (replacing any other) and starts counting from zero. While armed,
// arming again changes only the plan and leaves the system-call table as it is.
void arm(const Plan &plan);
// Restores the plain system calls.
void disarm();
// Matching calls seen and faults fired since arm().
int calls();
int fired();

}  // namespace lumen::fault
