// Colours and numbers as lumenctl's commands and files write them. Pure parsing; no
// library calls.
#pragma once

#include <stdint.h>

#include <string>

namespace lumenctl {

// 0xAARRGGBB (one to eight hex digits, taken as they stand), #RRGGBB (alpha 0xFF), or
// 0 / off.
bool parse_color(const std::string &text, uint32_t *out);
bool parse_uint(const std::string &text, uint32_t *out);
// A signed decimal that fits 32 bits.
bool parse_int(const std::string &text, int *out);
// "ON,OFF" in milliseconds.
bool parse_on_off(const std::string &text, uint32_t *on, uint32_t *off);

}  // namespace lumenctl
