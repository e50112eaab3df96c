// Makers of a board's static light and output records, shared by every board. constexpr,
// so that the records are constant-initialised: the boards' load-time constructors and
// the core see them before any dynamic initialisation of the library would run.
#pragma once

#include <stdint.h>

#include "lumen/leds.h"
#include "lumen/lm3533.h"

namespace lumen::board_records {

// A board light sets only its name, channel names, dim times and ambient-light mode.
constexpr sw_led light(const char *name, uint32_t dim_up_ms, uint32_t dim_down_ms,
                       int32_t als_mode) {
    sw_led led{};
    led.common.name = name;
    led.channels[LED_CHANNEL_WHITE].name = "white";
    led.channels[LED_CHANNEL_RED].name = "red";
    led.channels[LED_CHANNEL_GREEN].name = "green";
    led.channels[LED_CHANNEL_BLUE].name = "blue";
    led.dim_up_ms = dim_up_ms;
    led.dim_down_ms = dim_down_ms;
    led.als_mode = als_mode;
    return led;
}

// An LM3533 output: its name, capabilities and LED class device.
constexpr lm3533_led lm3533_output(const char *name, uint32_t caps, const char *sysfs_led) {
    lm3533_led led{};
    led.api.name = name;
    led.api.caps = caps;
    led.api.set = lm3533_set;
    led.sysfs_led = sysfs_led;
    return led;
}

}  // namespace lumen::board_records
