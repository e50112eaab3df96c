// The mini board in one table: its outputs as the descriptor has them, its lights in
// registration order and the link rows that feed the outputs from the lights. board.cpp
// makes the records from it and descriptor.cpp the descriptor; the checks there hold it
// together at compile time. Constant data only.
#pragma once

#include "boards/records.h"
#include "lumen/board_descriptor.h"
#include "lumen/leds.h"

namespace mini_table {

using lumen::board_records::light_fact;
using lumen::board_records::link_fact;

// Every output is an LM3533 bank.
constexpr uint32_t kBankAttrs = LUMEN_BOARD_ATTR_PATTERN | LUMEN_BOARD_ATTR_ALS_ENABLE;
constexpr uint32_t kRgbCaps = CAP_HW_BLINK | CAP_HW_BLINK_RAMP;

// ---- outputs, in the order of their first link row
enum Output : int { kRgbRed, kRgbGreen, kRgbBlue, kLcdBl, kOutputCount };
constexpr lumen_board_output kOutputs[kOutputCount] = {
    {"rgb_red", "notification LED, red", "#e53935", kRgbCaps, kBankAttrs, 1, {"red"}},
    {"rgb_green", "notification LED, green", "#43a047", kRgbCaps, kBankAttrs, 1, {"green"}},
    {"rgb_blue", "notification LED, blue", "#1e88e5", kRgbCaps, kBankAttrs, 1, {"blue"}},
    {"lcd_bl", "display backlight", "#f9a825", 0, kBankAttrs, 1, {"lcd-backlight"}},
};

// ---- lights, in registration order (no sensor: none takes ambient light)
constexpr light_fact kLights[] = {
    {"attention", 0, 0},
    {"notifications", 0, 0},
    // The display backlight falls faster than it rises, so switching off feels immediate.
    {"backlight", 300, 100},
};

// ---- link rows: the RGB LED serves "attention" over "notifications"
constexpr link_fact kLinks[] = {
    {kRgbRed, "attention", "red", 0},         {kRgbGreen, "attention", "green", 0},
    {kRgbBlue, "attention", "blue", 0},       {kRgbRed, "notifications", "red", 1},
    {kRgbGreen, "notifications", "green", 1}, {kRgbBlue, "notifications", "blue", 1},
    {kLcdBl, "backlight", "white", 0},
};
// ---- end

}  // namespace mini_table
