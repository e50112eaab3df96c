/*
 * Colour map: a brightness through a table of (gate, value) pairs, for the library's
 * users.
 *
 * The table is the caller's and is only read; keep it unchanged while it is in use.
 * No state and no lock: any thread. Messages are debug messages only, at priority 5 (W)
 * with the tag "color-map", while debug_level() is above 0.
 */
#ifndef LUMEN_COLOR_MAP_H
#define LUMEN_COLOR_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* One pair: inputs at `gate` map to `value`. */
typedef struct color_map_entry {
    uint32_t gate;
    uint32_t value;
} color_map_entry;

/* The entries are ordered by falling gate (entry 0 the highest), and the values fall
 * with them; (value difference) * (input - lower gate) of neighbouring entries must fit
 * in 32 bits. Other tables give meaningless, but never undefined, results. */
typedef struct color_map {
    const color_map_entry *entries; /* falling gates; null: no table */
    uint32_t entry_count;           /* 0: no table */
} color_map;

/* Maps `input` through the table: an input at or above the highest gate takes the first
 * value, one at or below the lowest gate the last value, one equal to a gate that entry's
 * value, and one between two neighbouring gates the linear interpolation
 * value[hi] + (value[lo] - value[hi]) * (input - gate[hi]) / (gate[lo] - gate[hi]),
 * rounded down (lo being the entry with the higher gate). A binary search: about
 * log2(entry_count) steps, nothing allocated. A map without a table returns the input.
 * `map` must not be null. Logs (debug) "%s: val %u", one "%s: gate %u[%u]:%u[%u], val
 * %u" per search step, "%s: found here!" for an interpolation and "%s: %u -> %u", each
 * with "map_brightness". */
uint32_t map_brightness(const color_map *map, uint32_t input);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
