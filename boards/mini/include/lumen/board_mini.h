/*
 * The mini board's own interface: none. Its lights, outputs and link rows are reached
 * through the shared headers (lumen/leds.h, lumen/board_descriptor.h, lumen/board_tune.h);
 * it registers "attention", "notifications" and "backlight" at load and exports no call
 * of its own. The header is here because every board has an include/ folder for its own
 * calls, installed with a build for that board and exported by Android.bp.
 */
#ifndef LUMEN_BOARD_MINI_H
#define LUMEN_BOARD_MINI_H

#include "lumen/board_descriptor.h"

#endif
