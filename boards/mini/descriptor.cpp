// The mini board's descriptor: its outputs and lights as plain constant data, for tools
// and the simulated board. It names the same things as board.cpp and is checked against
// it by the board's tests; it holds no pointer into it. No state, no lock; any thread.
#include "lumen/board_descriptor.h"

#include "lumen/leds.h"

namespace {

constexpr uint32_t kRgbCaps = CAP_HW_BLINK | CAP_HW_BLINK_RAMP;
constexpr uint32_t kBankAttrs = LUMEN_BOARD_ATTR_PATTERN | LUMEN_BOARD_ATTR_ALS_ENABLE;

const lumen_board_output kOutputs[] = {
    {"rgb_red", "notification LED, red", "#e53935", kRgbCaps, kBankAttrs, 1, {"red"}},
    {"rgb_green", "notification LED, green", "#43a047", kRgbCaps, kBankAttrs, 1, {"green"}},
    {"rgb_blue", "notification LED, blue", "#1e88e5", kRgbCaps, kBankAttrs, 1, {"blue"}},
    {"lcd_bl", "display backlight", "#f9a825", 0, kBankAttrs, 1, {"lcd-backlight"}},
};

constexpr uint32_t kRgbLed = 0x07;
constexpr uint32_t kDisplay = 0x08;

const lumen_board_light kLights[] = {
    {"attention", kRgbLed},
    {"notifications", kRgbLed},
    {"backlight", kDisplay},
};

// The board's tour for `lumenctl demo`: its notification LED and its backlight, about
// four and a half seconds of device time (it has no sensor, no keys and no display
// modes).
const char kDemo[] =
    "phase a slow blue blink, run by the chip\n"
    "set notifications 0xff0000ff --flash 500,1000 --hw\n"
    "wait 1500\n"
    "phase attention: red over the blink\n"
    "set attention 0xffff4000\n"
    "wait 500\n"
    "phase the blink comes back\n"
    "set attention 0\n"
    "wait 500\n"
    "phase backlight: software fade up\n"
    "set backlight 0xffc0c0c0\n"
    "wait 800\n"
    "phase dimmer: fade down\n"
    "set backlight 0xff404040\n"
    "wait 800\n"
    "phase screen off\n"
    "set backlight 0\n"
    "set notifications 0\n"
    "wait 400\n";

template <typename T, int N>
constexpr int32_t count(const T (&)[N]) {
    return N;
}

const lumen_board_descriptor kBoard = {
    "mini",   count(kOutputs),
    kOutputs, count(kLights),
    kLights,  0,
    nullptr,  0,
    nullptr,  0,
    nullptr,  {"backlight", nullptr, "notifications", nullptr},
    kDemo,
};

}  // namespace

extern "C" const lumen_board_descriptor *lumen_board_descriptor_get(void) {
    return &kBoard;
}
