// The corva board in one table: its outputs as the descriptor has them, its lights in
// registration order, the link rows that feed the outputs from the lights, the sensors
// it looks for and its display-mode files. outputs.cpp and led_sets.cpp make the records
// from it, descriptor.cpp the descriptor, tunables.cpp the NOA3402 scale's defaults; the
// checks in descriptor.cpp hold it together at compile time. Constant data only.
#pragma once

#include <iterator>

#include "boards/records.h"
#include "lumen/board_descriptor.h"
#include "lumen/leds.h"

namespace corva_table {

using lumen::board_records::light_fact;
using lumen::board_records::link_fact;

constexpr uint32_t kRgbCaps = CAP_HW_ALS | CAP_HW_BLINK | CAP_HW_BLINK_RAMP;
constexpr uint32_t kLm3533Attrs = LUMEN_BOARD_ATTR_PATTERN | LUMEN_BOARD_ATTR_ALS_ENABLE;

// ---- Outputs, in the order of their first link row: four LM3533 banks and the QM47
// keypad's three LEDs.
enum Output : int { kRed, kGreen, kBlue, kLcdBl, kKeypad, kOutputCount };
constexpr lumen_board_output kOutputs[kOutputCount] = {
    {"lm3533_red", "notification LED, red", "#e53935", kRgbCaps, kLm3533Attrs, 1, {"red"}},
    {"lm3533_green", "notification LED, green", "#43a047", kRgbCaps, kLm3533Attrs, 1, {"green"}},
    {"lm3533_blue", "notification LED, blue", "#1e88e5", kRgbCaps, kLm3533Attrs, 1, {"blue"}},
    {"lm3533_lcd_bl", "display backlight", "#f9a825", 0, kLm3533Attrs, 1, {"lcd-backlight"}},
    {"qm47_keypad", "key backlight", "#00838f", 0, 0, 3, {"qm47-led0", "qm47-led1", "qm47-led2"}},
};

// ---- Lights, in registration order; the load-time constructors of led_sets.cpp
// register them in four runs, which begin at kNotifications, kBacklight, kCamera and
// kButtonDark.
enum Light : int {
    kNotifications,
    kBattery,
    kAttention,
    kButtons,
    kBluetooth,
    kWifi,
    kBacklight,
    kCamera,
    kButton2,
    kPattern1,
    kPattern2,
    kPattern3,
    kStartup,
    kButtonRgb,
    kButtonDark,
    kLightCount
};
constexpr light_fact kLights[kLightCount] = {
    // The lights of the Android lights interface.
    {"notifications", 0, 0, ALS_MODE_ALWAYS},
    {"battery", 0, 0, ALS_MODE_ALWAYS},
    {"attention", 0, 0, ALS_MODE_ALWAYS},
    {"buttons", 500, 1000, ALS_MODE_ALWAYS},
    {"bluetooth", 500, 500, ALS_MODE_CLIENT},
    {"wifi", 500, 500, ALS_MODE_CLIENT},
    // The display backlight falls faster than it rises, so switching off feels immediate.
    {"backlight", 300, 100, ALS_MODE_CLIENT},
    // The device's further lights: camera, light patterns, start-up and extra keys.
    {"camera", 500, 1000, ALS_MODE_CLIENT},
    {"button_2", 500, 1000, ALS_MODE_NEVER},
    {"pattern_1", 500, 1000, ALS_MODE_NEVER},
    {"pattern_2", 800, 1300, ALS_MODE_NEVER},
    {"pattern_3", 1500, 3000, ALS_MODE_NEVER},
    {"startup", 500, 1000, ALS_MODE_NEVER},
    {"button_rgb", 500, 1000, ALS_MODE_NEVER},
    // The dark-key light, lit only in near darkness.
    {"button_dark", 500, 500, ALS_MODE_ALWAYS},
};

// ---- Link rows: the notification LED serves "attention" over "notifications" over
// "battery"; the key backlight serves "button_2" over "buttons" over "button_dark".
constexpr link_fact kLinks[] = {
    {kRed, "attention", "red", 0},         {kGreen, "attention", "green", 0},
    {kBlue, "attention", "blue", 0},       {kRed, "notifications", "red", 1},
    {kGreen, "notifications", "green", 1}, {kBlue, "notifications", "blue", 1},
    {kRed, "battery", "red", 2},           {kGreen, "battery", "green", 2},
    {kBlue, "battery", "blue", 2},         {kLcdBl, "backlight", "white", 0},
    {kKeypad, "button_2", "white", 0},     {kKeypad, "buttons", "white", 1},
    {kKeypad, "button_dark", "white", 2},
};

// ---- Sensors, in the order the bring-up tries them. The NOA3402's readings reach the
// level functions as (4r - 208) / 3, 0 up to 52: the scale's defaults, which the
// tunables may change.
enum Sensor : int { kNoa, kTsl, kSensorCount };
constexpr lumen_board_sensor kSensors[kSensorCount] = {
    {LUMEN_SENSOR_NOA3402, "noa_als", "/sys/devices/platform/nmk-i2c.2/i2c-2/2-0037/als", nullptr,
     0xFFFFu, 4, 3, 208},
    {LUMEN_SENSOR_TSL2772, "tsl_als", nullptr, "tsl2772_als", 0x7FFFFFFFu, 1, 1, 0},
};

// ---- Display-mode files: the first writable one is used.
constexpr const char *kModePaths[] = {
    "/sys/devices/mcde_display_panel.0/mode",
    "/sys/devices/mcde_display_panel.1/mode",
};

}  // namespace corva_table
