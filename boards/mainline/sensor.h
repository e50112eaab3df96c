// The mainline board's light sensor bring-up and level functions (sensor.cpp).
#pragma once

#include <stdint.h>

namespace mainline_sensor {

// Brings up the board's IIO light sensor, when the kernel has one, and binds the display
// and the keys to it. Once, from the board's bring-up, before the core links the lights.
void init();

// Lux to the display's level (0xffRRGGBB grey): nothing while the client asks for it
// off, else the board's curve, from 16 in the dark to 255 in daylight.
uint32_t backlight_level(uint32_t lux, uint32_t color);
// Lux to the keys' level: full up to 599 lux, dark from 600 on.
uint32_t buttons_level(uint32_t lux, uint32_t color);

}  // namespace mainline_sensor
