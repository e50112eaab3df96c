/*
 * The board's tunables: the ambient-light numbers of its level functions that a device
 * engineer adjusts (where the keys go dark and come back, where the dark-key light
 * comes on, where the display switches to its bright mode and back, the NOA3402's
 * scale). Every tunable starts at the board's own value, so a library nobody tunes
 * behaves as the board was built; a system service may set them once at start-up.
 *
 * Readings are on the board's scale (the one its level functions take, the TSL2772's;
 * lumen/board_descriptor.h). A threshold and its return point form a band: a light
 * that crossed the threshold comes back only below the return point, so light
 * hovering at the threshold does not switch it on and off. A return point equal to its
 * threshold is no band at all (the board's default).
 *
 * Conventions: results are 0 or -22. The calls take the core's lock, so they may be
 * made from any thread while the library runs, but never from inside the core (a
 * handler, hook, driver `set` or level function). No allocation, no message.
 */
#ifndef LUMEN_BOARD_TUNE_H
#define LUMEN_BOARD_TUNE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct lumen_board_tunable {
    const char *name;      /* "keys_on_below" */
    const char *meaning;   /* one line, for people */
    int32_t default_value; /* the board's value */
    int32_t min;           /* the smallest value accepted */
    int32_t max;           /* the largest value accepted */
    /* Null, or the name of the threshold this return point belongs to: it must not
     * exceed that threshold's value, and until it is set it follows it. */
    const char *follows;
} lumen_board_tunable;

/* The board's tunables, in the order to set them (a threshold before its return
 * point); `*count` (if not null) receives their number. Never null; constant data. */
const lumen_board_tunable *lumen_board_tunables(int32_t *count);

/* Sets a tunable. -22 when `name` is null or unknown, when `value` is outside
 * [min, max], when a return point would lie above its threshold, or when a threshold
 * would fall below a return point set before it (set the threshold first). Setting a
 * value starts the bands afresh: the lights decide again from the next reading. */
int32_t lumen_board_tune(const char *name, int32_t value);

/* The value in use now; -22 (and `*value` untouched) when `name` is unknown or `value`
 * is null. */
int32_t lumen_board_tune_get(const char *name, int32_t *value);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
