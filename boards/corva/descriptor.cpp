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

template <typename T, int N>
constexpr int32_t count(const T (&)[N]) {
    return N;
}

const lumen_board_descriptor kBoard = {
    "corva",         count(kOutputs), kOutputs,          count(kLights), kLights,
    count(kSensors), kSensors,        count(kModePaths), kModePaths,
};

}  // namespace

extern "C" const lumen_board_descriptor *lumen_board_descriptor_get(void) {
    return &kBoard;
}
