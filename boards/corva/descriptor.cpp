// The board descriptor: this board's outputs, lights, sensors and display-mode files as
// plain constant data, for tools and the simulated board, made from the board's table
// (board_table.h) as the records of outputs.cpp and led_sets.cpp are. It holds no
// pointer into the records, so a simulated board can be built from it without the
// board's code. No state, no lock; any thread.
#include "lumen/board_descriptor.h"

#include <array>

#include "boards/corva/board_table.h"
#include "boards/records.h"

namespace {

using namespace corva_table;
namespace records = lumen::board_records;

constexpr lumen_board_roles kRoles = {"backlight", "buttons", "notifications", "button_dark"};

static_assert(records::outputs_fit(kOutputs), "an output's devices or the mask's width");
static_assert(records::outputs_in_link_order(kLinks, kOutputCount),
              "outputs must be listed in the order of their first link row, each linked");
static_assert(records::lights_named(kLights), "a light without a name, or a name twice");
static_assert(records::links_name_lights(kLights, kLinks), "a link row names no light");
static_assert(records::roles_name_lights(kLights, kRoles), "a role names no light");

constexpr std::array<lumen_board_light, kLightCount> kLightRecords =
    records::descriptor_lights(kLights, kLinks);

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

const lumen_board_descriptor kBoard = {
    "corva",
    records::count(kOutputs),
    kOutputs,
    static_cast<int32_t>(kLightRecords.size()),
    kLightRecords.data(),
    records::count(kSensors),
    kSensors,
    records::count(kModePaths),
    kModePaths,
    records::count(kModes),
    kModes,
    kRoles,
    kDemo,
};

}  // namespace

extern "C" const lumen_board_descriptor *lumen_board_descriptor_get(void) {
    return &kBoard;
}
