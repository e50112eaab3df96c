// The board's fifteen software LEDs and the four load-time constructors that register
// them, in table order, with the LED core.
//
// The constructors run on the loader's thread, after the core's own constructor has
// set up core_mutex (which add_sw_led takes). The records then belong to the core for
// the life of the process; core_mutex guards them.
#include <stddef.h>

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

using lumen::board_records::light;

// The lights of the Android lights interface.
sw_led notifications_led = light("notifications", 0, 0, ALS_MODE_ALWAYS);
sw_led battery_led = light("battery", 0, 0, ALS_MODE_ALWAYS);
sw_led attention_led = light("attention", 0, 0, ALS_MODE_ALWAYS);
sw_led buttons_led = light("buttons", 500, 1000, ALS_MODE_ALWAYS);
sw_led bluetooth_led = light("bluetooth", 500, 500, ALS_MODE_CLIENT);
sw_led wifi_led = light("wifi", 500, 500, ALS_MODE_CLIENT);

// The display backlight falls faster than it rises, so switching off feels immediate.
sw_led backlight_led = light("backlight", 300, 100, ALS_MODE_CLIENT);

// The device's further lights: camera, light patterns, start-up and extra keys.
sw_led camera_led = light("camera", 500, 1000, ALS_MODE_CLIENT);
sw_led button_2_led = light("button_2", 500, 1000, ALS_MODE_NEVER);
sw_led pattern_1_led = light("pattern_1", 500, 1000, ALS_MODE_NEVER);
sw_led pattern_2_led = light("pattern_2", 800, 1300, ALS_MODE_NEVER);
sw_led pattern_3_led = light("pattern_3", 1500, 3000, ALS_MODE_NEVER);
sw_led startup_led = light("startup", 500, 1000, ALS_MODE_NEVER);
sw_led button_rgb_led = light("button_rgb", 500, 1000, ALS_MODE_NEVER);

// The dark-key light, lit only in near darkness.
sw_led button_dark_led = light("button_dark", 500, 500, ALS_MODE_ALWAYS);

// Registers each record in order; a failed registration (a taken name) does not stop
// the rest. The result is that of the last registration.
template <size_t N>
int register_all(sw_led *const (&leds)[N]) {
    int result = 0;
    for (sw_led *led : leds) {
        result = add_sw_led(led);
    }
    return result;
}

}  // namespace

extern "C" int android_leds_init(void) {
    lumen::startup::mark("android_leds_init");
    static sw_led *const leds[] = {&notifications_led, &battery_led,   &attention_led,
                                   &buttons_led,       &bluetooth_led, &wifi_led};
    return register_all(leds);
}

extern "C" int def_backlight_init(void) {
    lumen::startup::mark("def_backlight_init");
    return add_sw_led(&backlight_led);
}

extern "C" int kova_leds_init(void) {
    lumen::startup::mark("kova_leds_init");
    static sw_led *const leds[] = {&camera_led,    &button_2_led, &pattern_1_led, &pattern_2_led,
                                   &pattern_3_led, &startup_led,  &button_rgb_led};
    return register_all(leds);
}

extern "C" int dark_button_led_init(void) {
    lumen::startup::mark("dark_button_led_init");
    return add_sw_led(&button_dark_led);
}

LUMEN_RUN_AT_LOAD(CORVA_CTOR_ANDROID_LEDS, android_leds_init)
LUMEN_RUN_AT_LOAD(CORVA_CTOR_DEF_BACKLIGHT, def_backlight_init)
LUMEN_RUN_AT_LOAD(CORVA_CTOR_KOVA_LEDS, kova_leds_init)
LUMEN_RUN_AT_LOAD(CORVA_CTOR_DARK_BUTTON, dark_button_led_init)
