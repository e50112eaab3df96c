// The fault sweep's board part: what a board's tests (boards/NAME/tests/) hand the sweep
// of tests/reliability/fault_sweep.cpp, or the part every board has, made from its
// descriptor (fault_sweep_descriptor.cpp). The sweep fails the Nth matching system call
// of one kind, once or from then on, for N = 1, 2, ... until a run sees no fault fire,
// over each of the part's targets; then a check request must reach the hardware as the
// part says.
//
// Everything here runs in the sweep's child process, on its main thread, on the manual
// clock; the operations call the public interface and take core_mutex through it.
#pragma once

#include "sim/device_tree.h"

namespace lumen::test::sweep {

// One operation to fault.
struct Target {
    const char *name;    // in the test's name, "light_request"
    sim::Sensor sensor;  // the sensor of the simulated board it runs on
    // Null: the fault is armed around leds_core_init. Else the operation, run after a
    // start without faults.
    void (*run)();
};

// An attribute file and what it holds after the check request.
struct Expect {
    const char *path;
    const char *value;
};

struct Board {
    const Target *targets;
    int target_count;
    // Before leds_core_init, after the tree is made; may be null.
    void (*prepare)();
    // The request made with no fault after the faulted operation; it leaves `expects`.
    // With `expects` null, it leaves what it leaves after a run without a fault, in every
    // attribute file of the board's outputs and its display-mode files.
    void (*check_request)();
    const Expect *expects;
    int expect_count;
    // Before the child exits (a sensor with a reader thread is removed); may be null.
    void (*finish)(const Target &target);
};

// The board's part; defined in the board's tests.
const Board &board();

}  // namespace lumen::test::sweep
