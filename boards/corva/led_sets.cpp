// The board's fifteen software LEDs, made from the board's table (board_table.h), and
// the four load-time constructors that register them, in table order, with the LED core.
//
// The constructors run on the loader's thread, after the core's own constructor has
// set up core_mutex (which add_sw_led takes). The records then belong to the core for
// the life of the process; core_mutex guards them.
#include <array>

#include "boards/corva/board_table.h"
#include "boards/records.h"
#include "lumen/board_corva.h"
#include "platform/startup.h"

// The board's constructors run after the core's (add_sw_led takes core_mutex) and the
// utilities', in the order of the board's lights.
#define CORVA_CTOR_ANDROID_LEDS (LUMEN_CTOR_UTILS + 10)
#define CORVA_CTOR_DEF_BACKLIGHT (LUMEN_CTOR_UTILS + 11)
#define CORVA_CTOR_KOVA_LEDS (LUMEN_CTOR_UTILS + 12)
#define CORVA_CTOR_DARK_BUTTON (LUMEN_CTOR_UTILS + 13)

namespace {

using namespace corva_table;

// Every light of the board's table, in its order.
std::array<sw_led, kLightCount> leds = lumen::board_records::lights(kLights);

// Registers the lights from `first` up to `end` in order; a failed registration (a
// taken name) does not stop the rest. The result is that of the last registration.
int register_run(int first, int end) {
    int result = 0;
    for (int i = first; i < end; ++i) {
        result = add_sw_led(&leds[i]);
    }
    return result;
}

}  // namespace

extern "C" int android_leds_init(void) {
    lumen::startup::mark("android_leds_init");
    return register_run(kNotifications, kBacklight);
}

extern "C" int def_backlight_init(void) {
    lumen::startup::mark("def_backlight_init");
    return register_run(kBacklight, kCamera);
}

extern "C" int kova_leds_init(void) {
    lumen::startup::mark("kova_leds_init");
    return register_run(kCamera, kButtonDark);
}

extern "C" int dark_button_led_init(void) {
    lumen::startup::mark("dark_button_led_init");
    return register_run(kButtonDark, kLightCount);
}

LUMEN_RUN_AT_LOAD(CORVA_CTOR_ANDROID_LEDS, android_leds_init)
LUMEN_RUN_AT_LOAD(CORVA_CTOR_DEF_BACKLIGHT, def_backlight_init)
LUMEN_RUN_AT_LOAD(CORVA_CTOR_KOVA_LEDS, kova_leds_init)
LUMEN_RUN_AT_LOAD(CORVA_CTOR_DARK_BUTTON, dark_button_led_init)
