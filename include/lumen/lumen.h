/*
 * liblumen: every public header, usable from C11 and C++17.
 *
 * Loading the library runs its constructors (the core mutex and the shared work queue,
 * the descriptor cache, the board's software LEDs); a client then calls
 * leds_core_init() once, from one thread, before setting lights from others, and sets
 * lights with set_led(). Each header states its conventions at its top: results are 0
 * or a negative errno, records belong to the caller, and each function says which
 * thread may call it, which lock it takes and what it logs. docs/api.md is the guide.
 *
 *   lumen/leds.h          light states, LED and output records, set_led and the core
 *   lumen/board_descriptor.h  the board as plain data, for tools and simulation
 *   lumen/board_tune.h    the board's tunables
 *   lumen/inspect.h       a snapshot of outputs, lights, sensors and display mode
 *   lumen/light_sensor.h  ambient light: sensor core, NOA3402 and TSL2772 drivers
 *   lumen/illumination.h  illumination service client and scenario player
 *   lumen/sysfs.h         attribute writer and device helpers
 *   lumen/lm3533.h        LM3533 driver; lumen/qm47.h keypad LED driver
 *   lumen/curve.h, lumen/color_map.h, lumen/notifier.h   helpers for users
 *   lumen/work_queue.h    the work queue records and common_wq
 *
 * A board's own calls, where it has any, are in its own header, installed with a
 * build for that board only and not included here (corva's: lumen/board_corva.h).
 */
#ifndef LUMEN_LUMEN_H
#define LUMEN_LUMEN_H

#include "lumen/board_descriptor.h"
#include "lumen/board_tune.h"
#include "lumen/color_map.h"
#include "lumen/curve.h"
#include "lumen/illumination.h"
#include "lumen/inspect.h"
#include "lumen/ledclass.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen/lm3533.h"
#include "lumen/notifier.h"
#include "lumen/qm47.h"
#include "lumen/sysfs.h"
#include "lumen/work_queue.h"

#endif
