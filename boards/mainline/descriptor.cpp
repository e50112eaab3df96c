// The mainline board's descriptor: the board as its simulated tree has it, as plain
// constant data for tools and the simulated board, made from the board's table
// (board_table.h) as board.cpp's records and link rows are. On a device the bring-up finds
// the devices by the kernel's LED names (include/lumen/board_mainline.h); the tree made
// from this descriptor carries one device of each kind it looks for, named as a kernel
// names them, so that it finds all of them. It holds no pointer into board.cpp, and the
// board's tests check it against what the core linked. No state, no lock; any thread.
#include "lumen/board_descriptor.h"

#include <array>
#include <iterator>

#include "boards/mainline/board_table.h"
#include "boards/records.h"

namespace {

using namespace mainline_table;
namespace records = lumen::board_records;

constexpr lumen_board_roles kRoles = {"backlight", "buttons", "notifications", nullptr};

static_assert(records::outputs_fit(kOutputs), "an output's devices or the mask's width");
static_assert(records::outputs_in_link_order(kLinks, kOutputCount),
              "outputs must be listed in the order of their first link row, each linked");
static_assert(records::lights_named(kLights), "a light without a name, or a name twice");
static_assert(records::links_name_lights(kLights, kLinks), "a link row names no light");
static_assert(records::roles_name_lights(kLights, kRoles), "a role names no light");

// What the bring-up may change of the table's rows: the battery light's one row, to the
// notification LED's channels below its other lights.
constexpr bool battery_fallback_fits() {
    int battery_rows = 0;
    for (const link_fact &link : kLinks) {
        if (link.output == kBatteryLed) {
            battery_rows += records::same(link.light, "battery") ? 1 : 2;
        }
        if (link.output <= kNotifyBlue && link.prio >= kBatteryFallbackPrio) {
            return false;
        }
    }
    return battery_rows == 1;
}
static_assert(battery_fallback_fits(),
              "the battery LED feeds the battery light alone, and its fallback lies below "
              "every row of the notification LED");
static_assert(channel_of(kNotifyRed) == LED_CHANNEL_RED &&
                  channel_of(kNotifyGreen) == LED_CHANNEL_GREEN &&
                  channel_of(kNotifyBlue) == LED_CHANNEL_BLUE,
              "the notification trio's outputs are its red, green and blue, in that order");
static_assert(!kKernelFade[kNotifyRed] && !kKernelFade[kNotifyGreen] && !kKernelFade[kNotifyBlue],
              "a kernel fade is for a one-colour device only");

constexpr std::array<lumen_board_light, std::size(kLights)> kLightRecords =
    records::descriptor_lights(kLights, kLinks);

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

const lumen_board_descriptor kBoard = {
    "mainline",
    records::count(kOutputs),
    kOutputs,
    static_cast<int32_t>(kLightRecords.size()),
    kLightRecords.data(),
    records::count(kSensors),
    kSensors,
    0,
    nullptr,
    0,
    nullptr,
    kRoles,
    kDemo,
};

}  // namespace

extern "C" const lumen_board_descriptor *lumen_board_descriptor_get(void) {
    return &kBoard;
}
