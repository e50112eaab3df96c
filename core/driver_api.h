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
// A store that the attribute refuses for good (platform/store_failure.h) does not mark
// the output: writing it again would fail the same way, so the driver takes the value
// as written and keeps the refusal on the output (hw_api::refused_attrs, store_refused)
// for inspection, until a store of that attribute lands. note_store() tells the driver
// which of the three a store's result is.
//
// Guarded by core_mutex: the drivers' `set` operations run under it (the core pushes
// them). The count is defined in core/arbitration.cpp.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "lumen/leds.h"
#include "platform/store_failure.h"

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

// What became of one store of an output's push.
enum class Stored : uint8_t {
    kLanded,
    kRefused,  // for good: take the value as written, do not mark the output
    kFailed,   // for now: mark the output, so that its next push writes it whole
};

// Classifies the writer's `result` for the store of the driver's attribute `attr` (0 to
// 7) of `api`, called at once after the store (a failure's reason is in errno), and
// keeps a refusal on the output or clears one that is over.
inline Stored note_store(hw_api *api, unsigned attr, int result) {
    const uint8_t bit = static_cast<uint8_t>(1u << attr);
    if (result == 0) {
        if (__builtin_expect(api->refused_attrs & bit, 0)) {
            api->refused_attrs = static_cast<uint8_t>(api->refused_attrs & ~bit);
            if (api->refused_attrs == 0) {
                api->store_refused = 0;
            }
        }
        return Stored::kLanded;
    }
    const int err = errno;
    if (!lumen::platform::failure_lasts(err)) {
        return Stored::kFailed;
    }
    api->refused_attrs = static_cast<uint8_t>(api->refused_attrs | bit);
    api->store_refused = static_cast<uint8_t>(err);
    return Stored::kRefused;
}

static_assert(offsetof(hw_api, refused_attrs) == offsetof(hw_api, keeps_mark) + 1 &&
                  offsetof(hw_api, store_refused) == offsetof(hw_api, keeps_mark) + 2 &&
                  offsetof(hw_api, fade_work) > offsetof(hw_api, store_refused),
              "hw_api: the refusals lie in the padding after keeps_mark");

}  // namespace lumen::core
