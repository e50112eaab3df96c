// The board's tunables: the ambient-light numbers its level functions read, their
// defaults and limits, and the calls that set them (lumen/board_tune.h).
//
// The values and the bands' state (keys_dark, display_bright) are read and written
// with core_mutex held: the level functions run inside the core's locked pipeline, and
// lumen_board_tune takes the lock itself, on whichever thread a system service calls it
// from. The table of names is constant.
#include <string.h>

#include "boards/corva/board_internal.h"
#include "boards/corva/board_table.h"
#include "core/board_api.h"
#include "lumen/board_tune.h"

namespace lumen::board {

namespace {

constexpr int32_t kMax = 0x7FFFFFFF;

// In the order of enum Tunable; a return point after its threshold, so that setting
// them in this order never meets a half-changed pair.
constexpr const lumen_board_sensor &kNoaSensor = corva_table::kSensors[corva_table::kNoa];
constexpr int32_t kNoaMul = static_cast<int32_t>(kNoaSensor.scale_mul);
constexpr int32_t kNoaDiv = static_cast<int32_t>(kNoaSensor.scale_div);
constexpr int32_t kNoaOffset = static_cast<int32_t>(kNoaSensor.scale_offset);

constexpr lumen_board_tunable kTunables[kTunableCount] = {
    {"keys_dark_at", "the keys go dark from this reading on", 600, 1, kMax, nullptr},
    {"keys_on_below", "dark keys come back below this reading", 600, 1, kMax, "keys_dark_at"},
    // The dark-key light's ramp reaches 255 at a reading of 200.
    {"button_dark_below", "the dark-key light is lit below this reading", 10, 0, 201, nullptr},
    // Above 40000 the panel is in its bright mode whatever the threshold.
    {"display_bright_at", "the display takes its bright mode (4) from here", 12001, 1, 40001,
     nullptr},
    {"display_normal_below", "a bright display leaves mode 4 below this reading", 12001, 1, 40001,
     "display_bright_at"},
    // A 16-bit reading times 1000 still fits the 32-bit arithmetic of the scale.
    {"noa_scale_mul", "a NOA3402 reading r becomes (mul*r - offset)/div", kNoaMul, 1, 1000,
     nullptr},
    {"noa_scale_div", "divisor of the NOA3402 scale", kNoaDiv, 1, 1000, nullptr},
    {"noa_scale_offset", "offset of the NOA3402 scale", kNoaOffset, 0, 65535000, nullptr},
};

// Set by lumen_board_tune; a return point never set follows its threshold.
bool tuned_by_user[kTunableCount];

int find(const char *name) {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < kTunableCount; ++i) {
        if (strcmp(kTunables[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// The return points whose threshold is `threshold`.
template <typename F>
void for_each_follower(int threshold, F f) {
    for (int i = 0; i < kTunableCount; ++i) {
        const char *follows = kTunables[i].follows;
        if (follows != nullptr && strcmp(follows, kTunables[threshold].name) == 0) {
            f(i);
        }
    }
}

}  // namespace

// The defaults of the table above.
uint32_t tuned[kTunableCount] = {
    static_cast<uint32_t>(kTunables[kKeysDarkAt].default_value),
    static_cast<uint32_t>(kTunables[kKeysOnBelow].default_value),
    static_cast<uint32_t>(kTunables[kButtonDarkBelow].default_value),
    static_cast<uint32_t>(kTunables[kDisplayBrightAt].default_value),
    static_cast<uint32_t>(kTunables[kDisplayNormalBelow].default_value),
    static_cast<uint32_t>(kTunables[kNoaScaleMul].default_value),
    static_cast<uint32_t>(kTunables[kNoaScaleDiv].default_value),
    static_cast<uint32_t>(kTunables[kNoaScaleOffset].default_value),
};
bool keys_dark;
bool display_bright;

}  // namespace lumen::board

using lumen::board::kTunableCount;

extern "C" const lumen_board_tunable *lumen_board_tunables(int32_t *count) {
    if (count != nullptr) {
        *count = kTunableCount;
    }
    return lumen::board::kTunables;
}

extern "C" int32_t lumen_board_tune(const char *name, int32_t value) {
    using namespace lumen::board;
    const int i = find(name);
    if (i < 0 || value < kTunables[i].min || value > kTunables[i].max) {
        return -22;
    }
    lumen::core::CoreLock lock;
    if (kTunables[i].follows != nullptr &&
        static_cast<uint32_t>(value) > tuned[find(kTunables[i].follows)]) {
        return -22;  // a return point above its threshold would switch back and forth
    }
    bool refused = false;
    for_each_follower(i, [&](int r) {
        if (tuned_by_user[r] && tuned[r] > static_cast<uint32_t>(value)) {
            refused = true;
        }
    });
    if (refused) {
        return -22;
    }
    tuned[i] = static_cast<uint32_t>(value);
    tuned_by_user[i] = true;
    for_each_follower(i, [&](int r) {
        if (!tuned_by_user[r]) {
            tuned[r] = static_cast<uint32_t>(value);
        }
    });
    // The lights decide afresh on their next reading, as after start-up.
    keys_dark = false;
    display_bright = false;
    return 0;
}

extern "C" int32_t lumen_board_tune_get(const char *name, int32_t *value) {
    using namespace lumen::board;
    const int i = find(name);
    if (i < 0 || value == nullptr) {
        return -22;
    }
    lumen::core::CoreLock lock;
    *value = static_cast<int32_t>(tuned[i]);
    return 0;
}
