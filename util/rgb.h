// Channels of a 0x??RRGGBB colour, shared by the LED core and the board's level
// functions. Plain arithmetic: no state, no lock.
#pragma once

#include <stdint.h>

namespace lumen {

constexpr uint32_t red_of(uint32_t c) {
    return (c >> 16) & 0xFFu;
}
constexpr uint32_t green_of(uint32_t c) {
    return (c >> 8) & 0xFFu;
}
constexpr uint32_t blue_of(uint32_t c) {
    return c & 0xFFu;
}

// The brightest of the three channels: the level a single-colour output shows for it.
constexpr uint32_t max_rgb(uint32_t c) {
    uint32_t m = red_of(c) > green_of(c) ? red_of(c) : green_of(c);
    return m > blue_of(c) ? m : blue_of(c);
}

}  // namespace lumen
