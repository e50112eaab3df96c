/* Colour map: a brightness through a table of (gate, value) pairs. No state, no lock. */
#ifndef LUMEN_COLOR_MAP_H
#define LUMEN_COLOR_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct color_map_entry {
    uint32_t gate;
    uint32_t value;
} color_map_entry;

typedef struct color_map {
    const color_map_entry *entries; /* falling gates */
    uint32_t entry_count;
} color_map;

uint32_t map_brightness(const color_map *map, uint32_t input);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
