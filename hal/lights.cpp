// The lights HAL's logic: the list of the board's framework lights, built once from the
// board's descriptor and the library's registry, and the translation of the framework's
// light states into set_led(). Holds no lock of its own: the list is read only after
// construction, and each request takes core_mutex inside set_led() on the binder
// thread that makes it.
#include "lights.h"

#include <string.h>

#include "lumen/leds.h"

namespace lumen::hal {

namespace {

constexpr const char *kTypeNames[kLightTypeCount] = {
    "backlight", "keyboard",  "buttons", "battery",    "notifications",
    "attention", "bluetooth", "wifi",    "microphone", "camera",
};

// The AND of the capabilities of the outputs in `mask`; 0 for none.
uint32_t caps_of(const lumen_board_descriptor &board, uint32_t mask) {
    uint32_t caps = ~0u;
    bool any = false;
    for (int32_t i = 0; i < board.output_count && i < 32; ++i) {
        if (mask & (1u << i)) {
            caps &= board.outputs[i].caps;
            any = true;
        }
    }
    return any ? caps : 0;
}

bool valid_flash(FlashMode m) {
    return m == FlashMode::kNone || m == FlashMode::kTimed || m == FlashMode::kHardware;
}

bool valid_brightness(BrightnessMode m) {
    return m == BrightnessMode::kUser || m == BrightnessMode::kSensor ||
           m == BrightnessMode::kLowPersistence;
}

}  // namespace

const char *type_name(LightType type) {
    int32_t i = static_cast<int32_t>(type);
    return i >= 0 && i < kLightTypeCount ? kTypeNames[i] : nullptr;
}

bool type_of_name(const char *name, LightType *type) {
    if (!name) {
        return false;
    }
    for (int32_t i = 0; i < kLightTypeCount; ++i) {
        if (strcmp(name, kTypeNames[i]) == 0) {
            *type = static_cast<LightType>(i);
            return true;
        }
    }
    return false;
}

Lights::Lights() : Lights(*lumen_board_descriptor_get()) {}

Lights::Lights(const lumen_board_descriptor &board) {
    int32_t per_type[kLightTypeCount] = {};
    for (int32_t i = 0; i < board.light_count; ++i) {
        const lumen_board_light &l = board.lights[i];
        LightType type;
        if (!type_of_name(l.name, &type) || l.output_mask == 0 || !lookup(l.name)) {
            continue;
        }
        int32_t &ordinal = per_type[static_cast<int32_t>(type)];
        Entry e;
        e.light = HwLight{light_id(type, ordinal), ordinal, type};
        e.name = l.name;
        e.hw_blink = (caps_of(board, l.output_mask) & CAP_HW_BLINK) != 0;
        ++ordinal;
        entries_.push_back(e);
        listed_.push_back(e.light);
    }
}

const Lights::Entry *Lights::find(int32_t id) const {
    for (const Entry &e : entries_) {
        if (e.light.id == id) {
            return &e;
        }
    }
    return nullptr;
}

const char *Lights::name_of(int32_t id) const {
    const Entry *e = find(id);
    return e ? e->name : nullptr;
}

Status Lights::set_light_state(int32_t id, const HwLightState &state) const {
    const Entry *e = find(id);
    if (!e) {
        return Status::kUnsupported;
    }
    if (state.flashOnMs < 0 || state.flashOffMs < 0 || !valid_flash(state.flashMode) ||
        !valid_brightness(state.brightnessMode)) {
        return Status::kIllegalArgument;
    }
    light_state_t s;
    s.color = static_cast<uint32_t>(state.color);
    s.flashMode = 0;
    if (state.flashMode == FlashMode::kTimed) {
        s.flashMode = 1;
    } else if (state.flashMode == FlashMode::kHardware) {
        s.flashMode = e->hw_blink ? 2 : 1;
    }
    // A steady light has no blink times: the framework's leftovers would make an
    // otherwise equal state look new to the library.
    s.flashOnMS = s.flashMode ? static_cast<uint32_t>(state.flashOnMs) : 0;
    s.flashOffMS = s.flashMode ? static_cast<uint32_t>(state.flashOffMs) : 0;
    s.brightnessMode = state.brightnessMode == BrightnessMode::kSensor ? 1 : 0;
    // A listed name is a registered light of 1 to 31 characters: set_led() takes it.
    set_led(e->name, &s);
    return Status::kOk;
}

}  // namespace lumen::hal
