// The mainline board in one table: its outputs as the descriptor has them, its lights in
// registration order, the link rows that feed the outputs from the lights when every
// device is found, and its light sensor. board.cpp makes the records and the link rows
// from it, descriptor.cpp the descriptor, sensor.cpp names its sensor by it; the checks
// in descriptor.cpp hold it together at compile time. The devices are found at start
// (board.cpp), so the outputs' device names are those of the simulated tree, which names
// each device as a kernel does. Constant data only.
#pragma once

#include "boards/records.h"
#include "lumen/board_descriptor.h"
#include "lumen/leds.h"

namespace mainline_table {

using lumen::board_records::light_fact;
using lumen::board_records::link_fact;

// Every output is an LED class device. The caps are those its bring-up leaves on the
// simulated tree: its files have the timer trigger but not the pattern trigger (plain
// files do not ramp), so the keys and the display fade in software there, and by the
// kernel on a device whose LEDs have it.
constexpr uint32_t kAttrs = LUMEN_BOARD_ATTR_LED_CLASS;

// ---- Outputs, in the order of their first link row: a red/green/blue trio of one
// device, a white "charging" LED, the keys' "kbd_backlight" and an LED-class
// "lcd-backlight".
enum Output : int {
    kNotifyRed,
    kNotifyGreen,
    kNotifyBlue,
    kBatteryLed,
    kKeypad,
    kDisplay,
    kOutputCount
};
constexpr lumen_board_output kOutputs[kOutputCount] = {
    {"notify_red",
     "notification LED, red",
     "#e53935",
     CAP_HW_BLINK,
     kAttrs,
     1,
     {"notify:red:indicator"}},
    {"notify_green",
     "notification LED, green",
     "#43a047",
     CAP_HW_BLINK,
     kAttrs,
     1,
     {"notify:green:indicator"}},
    {"notify_blue",
     "notification LED, blue",
     "#1e88e5",
     CAP_HW_BLINK,
     kAttrs,
     1,
     {"notify:blue:indicator"}},
    {"battery_led", "battery LED", "#8e24aa", CAP_HW_BLINK, kAttrs, 1, {"charger:white:charging"}},
    {"keys", "key backlight", "#00897b", 0, kAttrs, 1, {"keypad::kbd_backlight"}},
    {"backlight", "display backlight", "#f9a825", 0, kAttrs, 1, {"lcd-backlight"}},
};

// The outputs whose fades are handed to the kernel's pattern trigger where the device
// has it: the keys and the display.
constexpr bool kKernelFade[kOutputCount] = {false, false, false, false, true, true};

// ---- Lights, in registration order. The display follows the light sensor when its
// client asks (sensor.cpp), the keys always; the rest never.
constexpr light_fact kLights[] = {
    {"attention", 0, 0},
    {"notifications", 0, 0},
    {"battery", 0, 0},
    {"buttons", 200, 200, ALS_MODE_ALWAYS},
    // The display falls faster than it rises, so switching off feels immediate.
    {"backlight", 300, 100, ALS_MODE_CLIENT},
};

// ---- Link rows with every device found: the notification LED serves "attention" over
// "notifications". Without a battery LED the bring-up gives the battery light the
// notification LED's channels instead of its row, at kBatteryFallbackPrio, below the
// other two.
constexpr link_fact kLinks[] = {
    {kNotifyRed, "attention", "red", 0},         {kNotifyGreen, "attention", "green", 0},
    {kNotifyBlue, "attention", "blue", 0},       {kNotifyRed, "notifications", "red", 1},
    {kNotifyGreen, "notifications", "green", 1}, {kNotifyBlue, "notifications", "blue", 1},
    {kBatteryLed, "battery", "white", 0},        {kKeypad, "buttons", "white", 0},
    {kDisplay, "backlight", "white", 0},
};
constexpr uint32_t kBatteryFallbackPrio = 2;

// ---- The light sensor its tree carries: an IIO device named "als" with
// hid-sensor-als's files and buffer (sim::IioAls). On a device the bring-up takes
// names.h's sensor, or the first IIO device with an illuminance channel; readings are
// lux, on the board's scale as they are.
enum Sensor : int { kAls, kSensorCount };
constexpr lumen_board_sensor kSensors[kSensorCount] = {
    {LUMEN_SENSOR_IIO, "iio_als", nullptr, "als", 65535, 1, 1, 0},
};

// ---- Helpers for the records

// The channel name of an output's first link row.
constexpr const char *channel_name_of(int output) {
    for (const link_fact &link : kLinks) {
        if (link.output == output) {
            return link.channel;
        }
    }
    return "white";
}

// The LED channel of an output: that of its first link row.
constexpr int32_t channel_of(int output) {
    using lumen::board_records::same;
    const char *name = channel_name_of(output);
    return same(name, "red")     ? LED_CHANNEL_RED
           : same(name, "green") ? LED_CHANNEL_GREEN
           : same(name, "blue")  ? LED_CHANNEL_BLUE
                                 : LED_CHANNEL_WHITE;
}

}  // namespace mainline_table
