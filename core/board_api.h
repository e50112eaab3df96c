// What the LED core asks of the board it is built with, and all it knows of one. The
// board (boards/NAME/) defines `the_board`; a test program without a board links the stand-in
// of tests/common. The board reaches back into the core only through the public start-up
// calls (add_sw_led from its constructors, assign_sw_als and assign_theme from bring_up)
// and, for inspection, set_display_mode_reader; settings its level functions read (its
// tunables) it changes under CoreLock (core/core_lock.h).
//
// leds_core_init reads the record once, on its caller's thread, before clients set
// lights; the record is constant and needs no lock.
#pragma once

#include <stdint.h>

#include "core/core_lock.h"
#include "core/inspect_hook.h"
#include "lumen/leds.h"

namespace lumen::core {

// A theme the board gives one of its lights (assign_theme).
struct board_theme {
    const char *theme;
    const char *light;
    uint32_t flags;
};

struct board_api {
    // Given in order at the start of leds_core_init, before bring_up.
    const board_theme *themes;
    int theme_count;
    // Brings up the board (hooks, sensors and their lights) and hands back its link rows
    // (may leave them null); the result is how many. Called once, from leds_core_init.
    // Null: a board without link rows.
    int (*bring_up)(const link_entry **rows);
};

extern const board_api the_board;

}  // namespace lumen::core
