// The mini board: one RGB notification LED on three LM3533 banks and an LM3533 display
// backlight, no light sensor, no display-mode file. Its three lights, their link rows,
// the load-time constructor that registers the lights and the bring-up that the core
// runs once from leds_core_init, handed to the core as the_board (core/board_api.h).
//
// The records belong to the core once registered and linked: core_mutex guards the
// lights and the outputs' common part, the LM3533 driver's lock the outputs' tails.
// mini_leds_init runs on the loader's thread after the core's constructor; the
// bring-up on the thread of leds_core_init, before clients set lights. Neither takes a
// lock of its own.
#include <array>
#include <iterator>

#include "boards/mini/board_table.h"
#include "boards/records.h"
#include "core/board_api.h"
#include "lumen/leds.h"
#include "lumen/lm3533.h"
#include "platform/log.h"
#include "platform/startup.h"

#define MINI_TAG "leds-mini"

// After the core (add_sw_led takes core_mutex) and the utilities.
#define MINI_CTOR_LEDS (LUMEN_CTOR_UTILS + 10)

namespace {

using namespace mini_table;

// Every output is an LM3533 bank, every light one record, both from the board's table.
std::array<lm3533_led, kOutputCount> banks = lumen::board_records::lm3533_outputs(kOutputs);
std::array<sw_led, std::size(kLights)> leds = lumen::board_records::lights(kLights);

constexpr std::array<link_entry, std::size(kLinks)> kLinkRows =
    lumen::board_records::link_rows(kLinks, lumen::board_records::apis_of(banks));

// Registers the lights in order; a taken name does not stop the rest. The result is
// that of the last registration.
int mini_leds_init() {
    lumen::startup::mark("mini_leds_init");
    int result = 0;
    for (sw_led &led : leds) {
        result = add_sw_led(&led);
    }
    return result;
}

// Nothing to bring up but the message: no hooks, no sensor, no display mode.
int mini_lights_init(const link_entry **rows) {
    __android_log_print(LOG_PRIO_INFO, MINI_TAG, "%s", "mini_lights_init");
    *rows = kLinkRows.data();
    return static_cast<int>(kLinkRows.size());
}

}  // namespace

LUMEN_RUN_AT_LOAD(MINI_CTOR_LEDS, mini_leds_init)

// No default theme: every theme is the clients' to assign.
const lumen::core::board_api lumen::core::the_board = {nullptr, 0, mini_lights_init};
