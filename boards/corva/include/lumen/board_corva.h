/*
 * The corva board's own interface: its software LEDs (registered at load) and its
 * link table. Installed and included only in a build for this board (boards/corva/);
 * lumen/lumen.h does not include it.
 *
 * Software LEDs, registered in this order by the four load-time constructors below
 * (dim times up/down in ms; ambient-light mode):
 *
 *   android_leds_init     "notifications" 0/0 always, "battery" 0/0 always,
 *                         "attention" 0/0 always, "buttons" 500/1000 always,
 *                         "bluetooth" 500/500 client, "wifi" 500/500 client
 *   def_backlight_init    "backlight" 300/100 client
 *   kova_leds_init        "camera" 500/1000 client, "button_2", "pattern_1",
 *                         "startup", "button_rgb" 500/1000 never, "pattern_2" 800/1300
 *                         never, "pattern_3" 1500/3000 never
 *   dark_button_led_init  "button_dark" 500/500 always
 *
 * Outputs and link rows (priority 0 is the highest):
 *
 *   "lm3533_red", "lm3533_green", "lm3533_blue" (LED class devices "red", "green",
 *   "blue"; caps CAP_HW_ALS | CAP_HW_BLINK | CAP_HW_BLINK_RAMP): "attention" 0,
 *   "notifications" 1, "battery" 2, each through its channel of the same colour
 *   "lm3533_lcd_bl" ("lcd-backlight", no caps): "backlight" 0, white channel
 *   "qm47_keypad" ("qm47-led0" to "qm47-led2", no caps): "button_2" 0, "buttons" 1,
 *   "button_dark" 2, white channel
 *
 * "bluetooth", "wifi", "camera", "pattern_1" to "pattern_3", "startup" and "button_rgb"
 * are registered but drive no output of this board.
 *
 * Ambient light: "backlight", "buttons" and "button_dark" follow the board's sensor.
 * "buttons" shows a grey of 95 in the dark rising to 255 at a reading of 200, 255 up to
 * 599 and goes out from 600; "button_dark" is lit (95 to 102) only at readings up to 9;
 * the backlight follows the panel's curves for a requested colour of 128 or more and a
 * dimmer one below, and chooses the display mode (1 ordinary, 3 dimmed, 4 bright
 * surroundings, above 12000). Readings are on the TSL2772 scale; NOA3402 readings are
 * converted first. These are the board's defaults; lumen/board_tune.h moves them and
 * adds return bands. The keypad output gets 123/256 of the brightness it is given.
 *
 * The backlight's hook sends "button_dark" to the illumination service (colour
 * 0x00FFFFFF when the backlight goes on, 0 when it goes off); under manual brightness
 * it maps the level onto the panel's curve and chooses mode 1 or, from 184 on, 4. A
 * changed, non-zero display mode is written as "%x" to the panel's mode file; a failure
 * to open it logs "%s: unable to open '%s'" ("set_tamaris", path) at priority 6. The
 * hooks and level functions run inside the LED core with core_mutex held.
 *
 * Messages of this header's functions go to the log with the tag "leds-corva" at
 * priority 4 (I), registration failures with "lights-core".
 */
#ifndef LUMEN_BOARD_CORVA_H
#define LUMEN_BOARD_CORVA_H

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The board's load-time constructors; the loader runs them in this order, after
 * lights_core_init and utils_init, on its own thread. Each registers its lights with
 * add_sw_led() in the order above, going on after a failed registration, and returns
 * the result of its last one (0). Called again, every registration fails: -22, with
 * "%s '%s' already exists" ("add_led_common_locked", name; tag "lights-core") for each
 * light. Each takes core_mutex per registration. */
int android_leds_init(void);
int def_backlight_init(void);
int kova_leds_init(void);
int dark_button_led_init(void);
/* Brings up the board and hands back its link table: called once by leds_core_init(),
 * not by users (every call would bring up and bind a sensor again). It installs the
 * keypad and backlight hooks, picks the display-mode file (the first writable of
 * "/sys/devices/mcde_display_panel.0/mode" and ".1/mode"), brings up the NOA3402 as
 * "noa_als" (value file "/sys/devices/platform/nmk-i2c.2/i2c-2/2-0037/als") or, failing
 * that, the TSL2772 as "tsl_als", and binds "backlight", "buttons" and "button_dark" to
 * that sensor with their level functions (also to none when there is no sensor: they
 * then show what clients ask for).
 * table: may be null; receives the address of the board's static table of 13 rows.
 * Result: 13, whatever the sensors.
 * Runs on the thread of leds_core_init(); takes no lock of its own. Logs "%s"
 * ("corva_lights_init"), "%s: tamaris dev path '%s'" (the path or "not found") and
 * "%s: noa3402 lightsensor found" or "%s: tsl2772 lightsensor found"; the drivers and
 * assign_sw_als() log their own. */
int get_link_table(const link_entry **table);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
