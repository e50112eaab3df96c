/* The board: its software LEDs (registered at load) and its link table. */
#ifndef LUMEN_BOARD_H
#define LUMEN_BOARD_H

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

int android_leds_init(void);
int def_backlight_init(void);
int kova_leds_init(void);
int dark_button_led_init(void);
/* Brings up the board (hooks, display-mode file, sensor) and hands back its table. */
int get_link_table(const link_entry **table);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
