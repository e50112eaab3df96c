// Colour map: a brightness through a caller's table of (gate, value) pairs ordered by
// falling gate, with linear interpolation between neighbouring gates.
//
// No state and no lock: it runs on the caller's thread, and the caller keeps the table
// unchanged meanwhile. The arithmetic is unsigned 32-bit on purpose: a table whose
// values do not fall with its gates gives meaningless results, but never undefined ones.
#include <stdint.h>

#include "lumen/color_map.h"
#include "lumen/leds.h"
#include "platform/log.h"

#define COLOR_MAP_TAG "color-map"

// Debug lines are looked at only when the library-wide level asks for them.
#define MAP_DEBUG(fmt, ...)                                                           \
    do {                                                                              \
        if (debug_level() > 0) {                                                      \
            __android_log_print(LOG_PRIO_DEBUG, COLOR_MAP_TAG, fmt, "map_brightness", \
                                ##__VA_ARGS__);                                       \
        }                                                                             \
    } while (0)

extern "C" uint32_t map_brightness(const color_map *map, uint32_t input) {
    MAP_DEBUG("%s: val %u", input);
    uint32_t result = input;
    if (map->entries && map->entry_count > 0) {
        const color_map_entry *e = map->entries;
        uint32_t lo = 0;
        uint32_t hi = map->entry_count - 1;
        for (;;) {
            MAP_DEBUG("%s: gate %u[%u]:%u[%u], val %u", e[hi].gate, hi, e[lo].gate, lo, input);
            if (e[lo].gate == e[hi].gate) {
                result = e[lo].value;
                break;
            }
            if (input <= e[hi].gate) {
                result = e[hi].value;
                break;
            }
            if (input >= e[lo].gate) {
                result = e[lo].value;
                break;
            }
            if (hi - lo == 1) {
                // gate[hi] < input < gate[lo] here, so the divisor is never zero.
                result = e[hi].value + (e[lo].value - e[hi].value) * (input - e[hi].gate) /
                                           (e[lo].gate - e[hi].gate);
                MAP_DEBUG("%s: found here!");
                break;
            }
            uint32_t mid = lo + (hi - lo) / 2;
            if (input < e[mid].gate) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
    }
    MAP_DEBUG("%s: %u -> %u", input, result);
    return result;
}
