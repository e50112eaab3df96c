// The few calls the LED class driver makes beside the sysfs writer: the core's
// not-shown mark of an output and the writer's count of devices found gone. Kept in one
// place so that the driver names nothing else of the layers below and above it.
//
// Guarded as their owners say: the mark by core_mutex (the driver's `set` runs under
// it), the count is atomic.
#pragma once

#include <stdint.h>

#include "core/not_shown.h"
#include "lumen/leds.h"
#include "platform/sysfs_internal.h"

namespace lumen::ledclass {

// The output's device may show anything (`not_shown`), or shows its state.
inline void set_not_shown(hw_api *api, bool not_shown) {
    lumen::core::mark_shown(api, not_shown);
}

// Says that the driver keeps the output's not-shown mark.
inline void keep_mark(hw_api *) {}

inline uint32_t devices_gone() {
    return lumen::sysfs::devices_gone();
}

}  // namespace lumen::ledclass
