// The mini board: one RGB notification LED on three LM3533 banks and an LM3533 display
// backlight, no light sensor, no display-mode file. Its three lights, their link rows,
// the load-time constructor that registers the lights and the bring-up that the core
// runs once from leds_core_init, handed to the core as the_board (core/board_api.h).
//
// The records belong to the core once registered and linked: core_mutex guards the
// lights and the outputs' common part, the LM3533 driver's lock the outputs' tails.
// mini_leds_init runs on the loader's thread after the core's constructor; the
// bring-up on the thread of leds_core_init, before clients set lights. Neither takes a
// lock of its own.
#include "boards/records.h"
#include "core/board_api.h"
#include "lumen/leds.h"
#include "lumen/lm3533.h"
#include "platform/log.h"
#include "platform/startup.h"

#define MINI_TAG "leds-mini"

// After the core (add_sw_led takes core_mutex) and the utilities.
#define MINI_CTOR_LEDS (LUMEN_CTOR_UTILS + 10)

namespace {

using lumen::board_records::light;
using lumen::board_records::lm3533_output;

// No sensor on this board.
constexpr sw_led make_led(const char *name, uint32_t dim_up_ms, uint32_t dim_down_ms) {
    return light(name, dim_up_ms, dim_down_ms, ALS_MODE_NEVER);
}

sw_led attention_led = make_led("attention", 0, 0);
sw_led notifications_led = make_led("notifications", 0, 0);
// The display backlight falls faster than it rises, so switching off feels immediate.
sw_led backlight_led = make_led("backlight", 300, 100);

constexpr uint32_t kRgbCaps = CAP_HW_BLINK | CAP_HW_BLINK_RAMP;
lm3533_led rgb_red = lm3533_output("rgb_red", kRgbCaps, "red");
lm3533_led rgb_green = lm3533_output("rgb_green", kRgbCaps, "green");
lm3533_led rgb_blue = lm3533_output("rgb_blue", kRgbCaps, "blue");
lm3533_led lcd_bl = lm3533_output("lcd_bl", 0, "lcd-backlight");

// The RGB LED serves "attention" over "notifications".
const link_entry kLinkRows[] = {
    {&rgb_red.api, "attention", "red", 0, 0},
    {&rgb_green.api, "attention", "green", 0, 0},
    {&rgb_blue.api, "attention", "blue", 0, 0},
    {&rgb_red.api, "notifications", "red", 1, 0},
    {&rgb_green.api, "notifications", "green", 1, 0},
    {&rgb_blue.api, "notifications", "blue", 1, 0},
    {&lcd_bl.api, "backlight", "white", 0, 0},
};

// Registers the lights in order; a taken name does not stop the rest. The result is
// that of the last registration.
int mini_leds_init() {
    lumen::startup::mark("mini_leds_init");
    static sw_led *const leds[] = {&attention_led, &notifications_led, &backlight_led};
    int result = 0;
    for (sw_led *led : leds) {
        result = add_sw_led(led);
    }
    return result;
}

// Nothing to bring up but the message: no hooks, no sensor, no display mode.
int mini_lights_init(const link_entry **rows) {
    __android_log_print(LOG_PRIO_INFO, MINI_TAG, "%s", "mini_lights_init");
    *rows = kLinkRows;
    return static_cast<int>(sizeof kLinkRows / sizeof kLinkRows[0]);
}

}  // namespace

LUMEN_RUN_AT_LOAD(MINI_CTOR_LEDS, mini_leds_init)

// No default theme: every theme is the clients' to assign.
const lumen::core::board_api lumen::core::the_board = {nullptr, 0, mini_lights_init};
