// The mark of an output whose store failed (hw_api::not_shown), set and cleared by the
// drivers through mark_shown(), and the count of marked outputs, which lets a software
// LED's no-change path ask one number before it looks at its outputs.
//
// Guarded by core_mutex: the drivers' `set` operations run under it (the core pushes
// them). Defined in core/arbitration.cpp.
#pragma once

#include <stdint.h>

#include "lumen/leds.h"

namespace lumen::core {

// Outputs marked not shown now.
extern int32_t outputs_not_shown;

// Marks `api` as not showing its state (`failed`) or as showing it.
inline void mark_shown(hw_api *api, bool failed) {
    const uint8_t mark = failed ? 1 : 0;
    if (api->not_shown != mark) {
        api->not_shown = mark;
        outputs_not_shown += failed ? 1 : -1;
    }
}

}  // namespace lumen::core
