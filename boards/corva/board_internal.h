// Internal interface of the board: its outputs, link table and sensor, the level
// functions that turn a light reading into a brightness, the two output hooks and the
// display mode. Nothing here is exported from liblumen.so; the board's exported entry
// points are in include/lumen/board_corva.h of this folder.
//
// Every function and static below runs or is touched with core_mutex held: the core
// calls level functions and hooks from its locked pipeline, and the board's
// initialisation runs from leds_core_init before clients set lights. The statics
// therefore take no lock of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <iterator>

#include "boards/corva/board_table.h"

#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen/lm3533.h"
#include "lumen/qm47.h"

#define BOARD_TAG "leds-corva"

namespace lumen::board {

// ---- Outputs, link table and sensor (outputs.cpp) ----

constexpr size_t kLinkRows = std::size(corva_table::kLinks);

extern lm3533_led lm3533_red;
extern lm3533_led lm3533_green;
extern lm3533_led lm3533_blue;
extern lm3533_led lm3533_lcd_bl;
extern qm47_keypad keypad;
extern const std::array<link_entry, kLinkRows> board_link_table;
// The sensor brought up at start, or null.
extern light_sensor *board_sensor;

// Device paths the board looks for (board_table.h).
extern const char *const kPanel0ModePath;
extern const char *const kPanel1ModePath;
extern const char *const kNoaValuePath;

// ---- Tunables (tunables.cpp, lumen/board_tune.h) ----

// Indexes of `tuned`, in the order of lumen_board_tunables().
enum Tunable : int {
    kKeysDarkAt,
    kKeysOnBelow,
    kButtonDarkBelow,
    kDisplayBrightAt,
    kDisplayNormalBelow,
    kNoaScaleMul,
    kNoaScaleDiv,
    kNoaScaleOffset,
    kTunableCount
};
// The values in use, readings on the TSL2772 scale; the board's own at load.
extern uint32_t tuned[kTunableCount];
// The bands' state: the keys went dark and have not come back below keys_on_below; the
// display took its bright mode and has not gone back below display_normal_below. With
// no band (the defaults) they only repeat what the reading says.
extern bool keys_dark;
extern bool display_bright;

// ---- Level functions and hooks (levels.cpp) ----

// The display panel's mode file, or null when none was found.
extern const char *tamaris_path;
// The mode the panel was last given: written to the mode file (a failed write leaves it
// as it was), or remembered alone: 0 (dark), or any mode while there is no mode file.
extern int32_t tamaris_mode;
// The backlight brightness seen by the previous backlight_pre_set.
extern uint32_t prev_backlight;
// What was last sent for "button_dark"; only its colour is ever set.
extern light_state_t button_dark_state;

// A NOA3402 reading on the TSL2772 scale.
uint32_t noa_scale(uint32_t x);

// Level functions (led_level_fn): a reading on the TSL2772 scale and the requested
// colour in, the grey to show out.
uint32_t buttons_level(uint32_t als, uint32_t color);
uint32_t button_dark_level(uint32_t als, uint32_t color);
// Also chooses the display mode (set_tamaris).
uint32_t backlight_level(uint32_t als, uint32_t color);
// The same for a NOA3402 reading.
uint32_t noa_buttons_level(uint32_t als, uint32_t color);
uint32_t noa_button_dark_level(uint32_t als, uint32_t color);
uint32_t noa_backlight_level(uint32_t als, uint32_t color);

// pre_set hooks (hw_pre_set_fn); both always return 1.
int32_t keypad_pre_set(hw_api *api, hw_state *state);
// Sends "button_dark" when the backlight goes on or off, maps a manual brightness onto
// the panel's curve and chooses the display mode. May block briefly on the
// illumination socket.
int32_t backlight_pre_set(hw_api *api, hw_state *state);

// Writes the display mode when it changed (0 only remembered).
void set_tamaris(int32_t mode);

}  // namespace lumen::board
