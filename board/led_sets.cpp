// The board's software LEDs, registered at load by four constructors.
#include "lumen/board.h"
#include "platform/startup.h"

// Each constructor passes its own name to startup::mark and returns a constant 0, so the result
// carries no failure. C linkage keeps the symbol names unmangled.
extern "C" int android_leds_init(void) {
    lumen::startup::mark("android_leds_init");
    return 0;
}

extern "C" int def_backlight_init(void) {
    lumen::startup::mark("def_backlight_init");
    return 0;
}

extern "C" int kova_leds_init(void) {
    lumen::startup::mark("kova_leds_init");
    return 0;
}

extern "C" int dark_button_led_init(void) {
    lumen::startup::mark("dark_button_led_init");
    return 0;
}
// Each constructor is paired with its own LUMEN_CTOR_ constant, which sets its place at load.
LUMEN_RUN_AT_LOAD(LUMEN_CTOR_ANDROID_LEDS, android_leds_init)
LUMEN_RUN_AT_LOAD(LUMEN_CTOR_DEF_BACKLIGHT, def_backlight_init)
LUMEN_RUN_AT_LOAD(LUMEN_CTOR_KOVA_LEDS, kova_leds_init)
LUMEN_RUN_AT_LOAD(LUMEN_CTOR_DARK_BUTTON, dark_button_led_init)
