// The board descriptor: this board's outputs, lights, sensors and display-mode files as
// plain constant data, for tools and the simulated board. It names the same things as
// the board's records (outputs.cpp, led_sets.cpp) and is checked against them by the
// board tests; it holds no pointer into them, so a simulated board can be built from it
// without the board's code. No state, no lock; any thread.
#include "lumen/board_descriptor.h"

#include "lumen/leds.h"

namespace {

constexpr uint32_t kRgbCaps = CAP_HW_ALS | CAP_HW_BLINK | CAP_HW_BLINK_RAMP;
constexpr uint32_t kLm3533Attrs = LUMEN_BOARD_ATTR_PATTERN | LUMEN_BOARD_ATTR_ALS_ENABLE;

const lumen_board_output kOutputs[] = {
    {"lm3533_red", "notification LED, red", "#e53935", kRgbCaps, kLm3533Attrs, 1, {"red"}},
    {"lm3533_green", "notification LED, green", "#43a047", kRgbCaps, kLm3533Attrs, 1, {"green"}},
    {"lm3533_blue", "notification LED, blue", "#1e88e5", kRgbCaps, kLm3533Attrs, 1, {"blue"}},
    {"lm3533_lcd_bl", "display backlight", "#f9a825", 0, kLm3533Attrs, 1, {"lcd-backlight"}},
    {"qm47_keypad", "key backlight", "#00838f", 0, 0, 3, {"qm47-led0", "qm47-led1", "qm47-led2"}},
};

constexpr uint32_t kRgbLed = 0x07;  // the three colour outputs
constexpr uint32_t kDisplay = 0x08;
constexpr uint32_t kKeys = 0x10;

const lumen_board_light kLights[] = {
    {"notifications", kRgbLed},
    {"battery", kRgbLed},
    {"attention", kRgbLed},
    {"buttons", kKeys},
    {"bluetooth", 0},
    {"wifi", 0},
    {"backlight", kDisplay},
    {"camera", 0},
    {"button_2", kKeys},
    {"pattern_1", 0},
    {"pattern_2", 0},
    {"pattern_3", 0},
    {"startup", 0},
    {"button_rgb", 0},
    {"button_dark", kKeys},
};

// The NOA3402's readings reach the level functions as (4r - 208) / 3, 0 up to 52.
const lumen_board_sensor kSensors[] = {
    {LUMEN_SENSOR_NOA3402, "noa_als", "/sys/devices/platform/nmk-i2c.2/i2c-2/2-0037/als", nullptr,
     0xFFFFu, 4, 3, 208},
    {LUMEN_SENSOR_TSL2772, "tsl_als", nullptr, "tsl2772_als", 0x7FFFFFFFu, 1, 1, 0},
};

const char *const kModePaths[] = {
    "/sys/devices/mcde_display_panel.0/mode",
    "/sys/devices/mcde_display_panel.1/mode",
};

// The modes of the panel, as levels.cpp writes them; 0 is remembered, never written.
const lumen_board_display_mode kModes[] = {
    {0, "dark", "#eeeeee"},
    {1, "ordinary", "#bbdefb"},
    {3, "dim, ambient light", "#c8e6c9"},
    {4, "bright", "#ffe0b2"},
};

// About seven seconds of device time. Phases overlap where they use different outputs;
// each phase's last line lets time pass. The light sensor's filter settles over a
// couple of seconds, which is why the ambient-light phases are the longest.
const char kDemo[] =
    "phase keys on at 40 lux\n"
    "lux 40\n"
    "set buttons 0xffffffff\n"
    "phase notification: hardware blink\n"
    "set notifications 0xff00ff00 --flash 250,250 --hw\n"
    "wait 600\n"
    "phase attention takes the LED\n"
    "set attention 0xffff0000\n"
    "wait 400\n"
    "phase attention hands it back\n"
    "set attention 0\n"
    "wait 200\n"
    "phase backlight: software fade, manual curve\n"
    "set backlight 0xff606060\n"
    "wait 500\n"
    "phase brighter: display mode 4\n"
    "set backlight 0xffffffff\n"
    "wait 500\n"
    "phase backlight on ambient light (dim request)\n"
    "set backlight 0xff7f7f7f --als\n"
    "wait 300\n"
    "phase 3000 lux: keys go dark\n"
    "lux 3000\n"
    "wait 1000\n"
    "phase dusk: keys come back\n"
    "lux 0\n"
    "wait 2400\n"
    "phase thermal theme clamps the backlight\n"
    "theme thermal 0x181818\n"
    "wait 500\n"
    "phase screen off\n"
    "set backlight 0\n"
    "set buttons 0\n"
    "set notifications 0\n"
    "wait 400\n";

template <typename T, int N>
constexpr int32_t count(const T (&)[N]) {
    return N;
}

const lumen_board_descriptor kBoard = {
    "corva",    count(kOutputs), kOutputs, count(kLights),
    kLights,    count(kSensors), kSensors, count(kModePaths),
    kModePaths, count(kModes),   kModes,   {"backlight", "buttons", "notifications", "button_dark"},
    kDemo,
};

}  // namespace

extern "C" const lumen_board_descriptor *lumen_board_descriptor_get(void) {
    return &kBoard;
}
