// The mini board's descriptor: its outputs and lights as plain constant data, for tools
// and the simulated board, made from the board's table (board_table.h) as board.cpp's
// records are; it holds no pointer into them. No state, no lock; any thread.
#include "lumen/board_descriptor.h"

#include <array>
#include <iterator>

#include "boards/mini/board_table.h"
#include "boards/records.h"

namespace {

using namespace mini_table;
namespace records = lumen::board_records;

constexpr lumen_board_roles kRoles = {"backlight", nullptr, "notifications", nullptr};

static_assert(records::outputs_fit(kOutputs), "an output's devices or the mask's width");
static_assert(records::outputs_in_link_order(kLinks, kOutputCount),
              "outputs must be listed in the order of their first link row, each linked");
static_assert(records::lights_named(kLights), "a light without a name, or a name twice");
static_assert(records::links_name_lights(kLights, kLinks), "a link row names no light");
static_assert(records::roles_name_lights(kLights, kRoles), "a role names no light");

constexpr std::array<lumen_board_light, std::size(kLights)> kLightRecords =
    records::descriptor_lights(kLights, kLinks);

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

const lumen_board_descriptor kBoard = {
    "mini",
    records::count(kOutputs),
    kOutputs,
    static_cast<int32_t>(kLightRecords.size()),
    kLightRecords.data(),
    0,
    nullptr,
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
