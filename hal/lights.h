// The lights HAL's logic: Android's ILights interface (android.hardware.light) on top of
// liblumen, in plain C++ with no binder types, so that it builds and is tested on a
// host. The binder glue (hal/aidl/) converts the AIDL records to these one field at a
// time and the Status to the binder exception; everything it answers is decided here.
//
// Conventions:
//  - The records mirror the AIDL parcelables field for field, with the same numbers for
//    the enumerations, so the glue's conversion is a cast per field.
//  - Which lights are listed: every light of the board's descriptor whose name is one
//    of the framework's types ("backlight", "keyboard", "buttons", "battery",
//    "notifications", "attention", "bluetooth", "wifi", "microphone", "camera"), that
//    the library has registered and that the board's link table gives at least one
//    output. A light that reaches no hardware is one the device lacks, and a board's
//    own lights ("button_dark", "pattern_1") are not the framework's to set.
//  - Ids: type * 256 + ordinal, where the ordinal counts the listed lights of that type
//    in the descriptor's order. They follow from the board's data alone, so they are the
//    same from one start of the service to the next, and on every device of a board.
//  - Threads: a Lights is made once, after leds_core_init(), before the binder thread
//    pool starts; from then on it is read only, and every member may be called from
//    any number of threads at once.
#pragma once

#include <stdint.h>

#include <vector>

#include "lumen/board_descriptor.h"

namespace lumen::hal {

enum class LightType : int32_t {
    kBacklight = 0,
    kKeyboard = 1,
    kButtons = 2,
    kBattery = 3,
    kNotifications = 4,
    kAttention = 5,
    kBluetooth = 6,
    kWifi = 7,
    kMicrophone = 8,
    kCamera = 9,  // in the interface's second version
};
constexpr int32_t kLightTypeCount = 10;

enum class FlashMode : int32_t { kNone = 0, kTimed = 1, kHardware = 2 };
enum class BrightnessMode : int32_t { kUser = 0, kSensor = 1, kLowPersistence = 2 };

struct HwLight {
    int32_t id;
    int32_t ordinal;  // counts the lights of one type, from 0
    LightType type;
};

struct HwLightState {
    int32_t color;  // 0xAARRGGBB, as the framework packs it into an int
    FlashMode flashMode;
    int32_t flashOnMs;
    int32_t flashOffMs;
    BrightnessMode brightnessMode;
};

// What the binder call returns: ok, EX_UNSUPPORTED_OPERATION, EX_ILLEGAL_ARGUMENT.
enum class Status { kOk, kUnsupported, kIllegalArgument };

// The framework's name of a type ("backlight"), or null for a number that names none.
const char *type_name(LightType type);
// The type a light of this name is, or false when the name is none of the framework's.
bool type_of_name(const char *name, LightType *type);
// A light's id from its type and ordinal.
constexpr int32_t light_id(LightType type, int32_t ordinal) {
    return static_cast<int32_t>(type) * 256 + ordinal;
}

class Lights {
  public:
    // The lights of `board` (by default the descriptor of the board the library is built
    // for). Call it after leds_core_init(), from one thread: it asks the library's
    // registry (lookup(), which takes no lock) which of the descriptor's lights exist.
    Lights();
    explicit Lights(const lumen_board_descriptor &board);

    // getLights: the listed lights, in the descriptor's order. The same on every call.
    // Any thread; no lock, no allocation.
    const std::vector<HwLight> &lights() const { return listed_; }

    // setLightState: the state translated for set_led() on the light `id`:
    //  - colour as given;
    //  - TIMED as a blink, which the library runs in hardware where every output of the
    //    light can blink by itself and in software otherwise;
    //  - HARDWARE as the library's hardware blink where every output of the light can
    //    blink by itself, else as TIMED;
    //  - SENSOR as the light's ambient-light mode (brightnessMode 1), which the light
    //    follows where the board binds it to a sensor or its outputs have their own;
    //  - LOW_PERSISTENCE as USER: no output of the library has a low-persistence mode.
    // kUnsupported for an id that lights() does not list; kIllegalArgument for a negative
    // flash time, or a flash or brightness mode that is not one of the interface's; the
    // light is left as it was in both cases.
    // Any thread, several at once: set_led() takes core_mutex, and the request runs to
    // the sysfs write on the calling thread. No allocation. Not from inside the core
    // (a handler, hook, driver operation or level function).
    Status set_light_state(int32_t id, const HwLightState &state) const;

    // The library's name of a listed light ("notifications"), or null for an id that is
    // not listed. Any thread.
    const char *name_of(int32_t id) const;

  private:
    struct Entry {
        HwLight light;
        const char *name;
        bool hw_blink;  // every output of the light blinks by itself
    };
    const Entry *find(int32_t id) const;

    std::vector<Entry> entries_;
    std::vector<HwLight> listed_;
};

}  // namespace lumen::hal
