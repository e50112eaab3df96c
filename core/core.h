// Internal interface of the LED core, shared by its source files.
//
// core_mutex guards the LED list, every LED record, every hw_api, the theme table and
// the link table. It is a plain, non-recursive mutex and the outermost lock of the
// library: a sensor's lock, the drivers' locks and the work-queue lock nest inside it.
// Functions below marked "core_mutex held" expect it held; they run handlers, hooks and
// driver `set` operations that must not call back into the core.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "core/core_lock.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "platform/intrusive.h"

#define CORE_TAG "lights-core"

// A debug message of the core. `on` is the caller's reading of the debug level, taken
// once per call so that a function with many messages reads it once; the arguments are
// evaluated only when it is set.
#define CORE_DEBUG(on, ...)                                             \
    do {                                                                \
        if (__builtin_expect(!!(on), 0)) {                              \
            __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, __VA_ARGS__); \
        }                                                               \
    } while (0)

namespace lumen::core {

// ---- Records ----

inline led_common *led_of_node(led_node *node) {
    return LUMEN_CONTAINER_OF(node, led_common, node);
}

// Only type 0 records are sw_leds.
inline sw_led *as_sw_led(led_common *led) {
    return LUMEN_CONTAINER_OF(led, sw_led, common);
}

inline bool lit(uint32_t color) {
    return (color & 0x00FFFFFFu) != 0;
}

// Ids reach the core from clients; a comparison never looks past this many bytes of
// either string, which is the longest id set_led accepts plus its terminator.
constexpr size_t kIdBound = LIGHT_ID_MAX + 1;
bool id_equal(const char *a, const char *b);

// ---- Registry (registry.cpp) ----

extern led_node led_list;
extern theme_slot themes[2];

// Registers `led` (name set): 0, after it is made ready (led_common_init) and appended
// at the tail of the list; -EINVAL, logged, when the name is taken, leaving the record
// as it was. core_mutex held.
int32_t add_led_common_locked(led_common *led);
// The `flags` of the themes entry named `name`, 0 if none. core_mutex held.
uint32_t theme_flags(const char *name);
// set_led. A theme set writes the theme file only when it changes a persistent record,
// when it sets a persistent theme while the file does not hold the table (its last write
// failed or is still going on), or whatever it changes with `rewrite_themes` (the
// restore at start-up, which puts the file in the table's own form). Takes core_mutex,
// and then, not under it, the theme file's own lock for the write.
int32_t set_led_as(const char *id, light_state_t *state, bool rewrite_themes);
// Tells the writer what the file in place holds: one colour per `themes` slot, 0 where
// it has no record. Called by the restore once it has read the file; takes the theme
// file's lock, so core_mutex must not be held.
void note_themes_on_file(const uint32_t colors[]);

// ---- Arbitration (arbitration.cpp), all with core_mutex held ----

extern const hw_state off_state;

// Hands `state` to every output of the channel at the binding's priority. 0, or -EINVAL
// when a binding's priority is above 10 (later bindings are then not served).
int32_t set_hw_state(led_channel *channel, const hw_state *state);
// set_hw_state for the LED's red, green and blue channels in turn, each at its byte of
// `color` (written into `state`'s brightness before its push); stops at the first
// channel that fails. One call for all of an RGB LED's channels, so that no frame of the
// caller's stays live across the stores in between.
int32_t set_rgb_levels(sw_led *led, uint32_t color, hw_state *state);
// Stores the state in its slot, re-arbitrates the output and pushes the winner, leaves
// it to the hardware, or sets up a software fade. 1 when the fade's first step must be
// scheduled. A null state (with PRIO_NONE) re-arbitrates after a fade.
int32_t hwled_updated(hw_api *api, const hw_state *state, uint32_t prio);
// Copies `state` (when given) into `current` and hands `current` to the board hook and
// the driver.
void push_hw_state(hw_api *api, const hw_state *state);
// Handler of an output's fade_work, on common_wq; takes core_mutex.
void sw_fade_work(work *w);

// ---- Software LED pipeline (sw_led.cpp) ----

// The set_state and set_theme handlers of a sw_led; core_mutex held.
int32_t handle_sw_als(led_common *led, light_state_t *state);
int32_t sw_theme_update(led_common *led, uint32_t rgb, uint32_t flags);
// Stages of the pipeline; core_mutex held.
int32_t update_sw_state(sw_led *led, light_state_t *state);
int32_t apply_sw_state(sw_led *led, const light_state_t *state);
void build_hw_state(const sw_led *led, const light_state_t *state, hw_state *out);
void scale_color(uint32_t theme_color, light_state_t *state);
// Work handlers on common_wq and the sensor callback; each takes core_mutex.
void sw_blink_work(work *w);
void sw_led_als_cb(als_client *client, uint32_t value);
void als_freeze_work(work *w);
void als_thaw_work(work *w);

// ---- Start-up (startup.cpp); start-up runs before clients set lights ----

extern const link_entry *link_table;
extern int link_count;
// Set by leds_core_init once every LED is linked to its outputs; until then set_led
// refuses every request. core_mutex.
extern bool core_started;

void link_sw_led(led_common *led);
// The two halves of linking one table row; false on failure (logged).
bool add_hw_api(led_channel *channel, const link_entry *row);
bool add_back_link(sw_led *led, const link_entry *row);
void load_themes();

}  // namespace lumen::core
