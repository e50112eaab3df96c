// The mainline board's descriptor: the board as its simulated tree has it, as plain
// constant data for tools and the simulated board. On a device the bring-up finds the
// devices by the kernel's LED names (include/lumen/board_mainline.h); the tree made from
// this descriptor carries one device of each kind it looks for, named as a kernel names
// them, so that it finds all of them: a red/green/blue trio of one device, the keys'
// "kbd_backlight", a white "charging" LED and an LED-class "lcd-backlight". The caps are
// those its bring-up leaves on that tree: its files have the timer trigger but not the
// pattern trigger (plain files do not ramp), so the keys and the display fade in
// software there, and by the kernel on a device whose LEDs have it. It holds no pointer into
// board.cpp, and the board's tests check it against what the core linked. No state, no lock; any
// thread.
#include "lumen/board_descriptor.h"

#include "lumen/leds.h"

namespace {

constexpr uint32_t kAttrs = LUMEN_BOARD_ATTR_LED_CLASS;

const lumen_board_output kOutputs[] = {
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

constexpr uint32_t kNotify = 0x07;
constexpr uint32_t kBattery = 0x08;
constexpr uint32_t kKeys = 0x10;
constexpr uint32_t kDisplay = 0x20;

const lumen_board_light kLights[] = {
    {"attention", kNotify}, {"notifications", kNotify}, {"battery", kBattery},
    {"buttons", kKeys},     {"backlight", kDisplay},
};

// The light sensor its tree carries: an IIO device named "als" with hid-sensor-als's
// files and buffer (sim::IioAls). On a device the bring-up takes names.h's sensor, or
// the first IIO device with an illuminance channel; readings are lux, on the board's
// scale as they are.
const lumen_board_sensor kSensors[] = {
    {LUMEN_SENSOR_IIO, "iio_als", nullptr, "als", 65535, 1, 1, 0},
};

// The board's tour for `lumenctl demo`: blinks by the kernel's timer trigger, and the
// display's and keys' fades (in software on the simulated files).
const char kDemo[] =
    "phase notification: blue blink by the kernel's timer\n"
    "set notifications 0xff0000ff --flash 500,500 --hw\n"
    "wait 1500\n"
    "phase attention: red over the blink, steady\n"
    "set attention 0xffff0000\n"
    "wait 500\n"
    "phase the blink comes back\n"
    "set attention 0\n"
    "wait 500\n"
    "phase battery: charging LED blinks\n"
    "set battery 0xffffffff --flash 250,750 --hw\n"
    "wait 1000\n"
    "phase display on: fade up\n"
    "set backlight 0xffc0c0c0\n"
    "wait 800\n"
    "phase keys on at 40 lux\n"
    "lux 40\n"
    "set buttons 0xff808080\n"
    "wait 500\n"
    "phase display on ambient light\n"
    "set backlight 0xffc0c0c0 --als\n"
    "wait 1500\n"
    "phase 3000 lux: the display brightens, the keys go dark\n"
    "lux 3000\n"
    "wait 2000\n"
    "phase dusk: the keys come back\n"
    "lux 0\n"
    "wait 2000\n"
    "phase screen off\n"
    "set buttons 0\n"
    "set backlight 0\n"
    "set battery 0\n"
    "set notifications 0\n"
    "wait 400\n";

template <typename T, int N>
constexpr int32_t count(const T (&)[N]) {
    return N;
}

const lumen_board_descriptor kBoard = {
    "mainline", count(kOutputs),
    kOutputs,   count(kLights),
    kLights,    count(kSensors),
    kSensors,   0,
    nullptr,    0,
    nullptr,    {"backlight", "buttons", "notifications", nullptr},
    kDemo,
};

}  // namespace

extern "C" const lumen_board_descriptor *lumen_board_descriptor_get(void) {
    return &kBoard;
}
