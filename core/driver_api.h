// What the LED core offers its output drivers, and all a driver of drivers/ sees of it.
//
// The not-shown mark (hw_api::not_shown): a driver that keeps it sets it when a store of
// an output's push fails, so that what the device shows is unknown, and clears it once a
// push's stores all land; it writes the whole state of a marked output. Such a driver
// says so on the output (hw_api::keeps_mark) before it first pushes a lit state, and the
// core then also marks the output when a store finds a device gone, just before it gives
// the output its state again. The count of marked outputs lets a software LED's
// no-change path ask one number before it looks at its outputs.
//
// Guarded by core_mutex: the drivers' `set` operations run under it (the core pushes
// them). The count is defined in core/arbitration.cpp.
#pragma once

#include <stdint.h>

#include "lumen/leds.h"

namespace lumen::core {

// Outputs marked not shown now.
extern int32_t outputs_not_shown;

// Says that the driver of `api` keeps its not-shown mark.
inline void keep_not_shown_mark(hw_api *api) {
    api->keeps_mark = 1;
}

// Marks `api` as not showing its state (`not_shown`) or as showing it.
inline void set_not_shown(hw_api *api, bool not_shown) {
    const uint8_t mark = not_shown ? 1 : 0;
    if (api->not_shown != mark) {
        api->not_shown = mark;
        outputs_not_shown += not_shown ? 1 : -1;
    }
}

}  // namespace lumen::core
