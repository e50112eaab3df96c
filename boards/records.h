// Makers of a board's static light and output records, and of its descriptor, from one
// table per board: the outputs (as the descriptor has them), the lights in registration
// order and the link rows, each fact stated once. constexpr, so that the records are
// constant-initialised: the boards' load-time constructors and the core see them before
// any dynamic initialisation of the library would run. The checks at the end hold a
// board's table to what the core makes of it, at compile time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "lumen/board_descriptor.h"
#include "lumen/leds.h"
#include "lumen/lm3533.h"

namespace lumen::board_records {

// A light of a board's table: its name, dim times and ambient-light mode.
struct light_fact {
    const char *name;
    uint32_t dim_up_ms;
    uint32_t dim_down_ms;
    int32_t als_mode = ALS_MODE_NEVER;
};

// A link row of a board's table: the output by its index in the board's outputs.
struct link_fact {
    int output;
    const char *light;
    const char *channel;
    uint32_t prio;
};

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

constexpr sw_led light(const light_fact &fact) {
    return light(fact.name, fact.dim_up_ms, fact.dim_down_ms, fact.als_mode);
}

// The light records of a table's lights, in its order.
template <size_t N>
constexpr std::array<sw_led, N> lights(const light_fact (&facts)[N]) {
    std::array<sw_led, N> leds{};
    for (size_t i = 0; i < N; ++i) {
        leds[i] = light(facts[i]);
    }
    return leds;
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

// The LM3533 output that a descriptor's output describes (one device, the bank's).
constexpr lm3533_led lm3533_output(const lumen_board_output &out) {
    return lm3533_output(out.name, out.caps, out.devices[0]);
}

// The LM3533 outputs of a table whose every output is a bank.
template <size_t N>
constexpr std::array<lm3533_led, N> lm3533_outputs(const lumen_board_output (&outputs)[N]) {
    std::array<lm3533_led, N> leds{};
    for (size_t i = 0; i < N; ++i) {
        leds[i] = lm3533_output(outputs[i]);
    }
    return leds;
}

// The api of each record, for link_rows.
template <typename Record, size_t N>
constexpr std::array<hw_api *, N> apis_of(std::array<Record, N> &records) {
    std::array<hw_api *, N> apis{};
    for (size_t i = 0; i < N; ++i) {
        apis[i] = &records[i].api;
    }
    return apis;
}

// The link rows of a table, each output given by its record's api.
template <size_t N, size_t K>
constexpr std::array<link_entry, K> link_rows(const link_fact (&links)[K],
                                              const std::array<hw_api *, N> &apis) {
    std::array<link_entry, K> rows{};
    for (size_t i = 0; i < K; ++i) {
        rows[i] = {apis[links[i].output], links[i].light, links[i].channel, links[i].prio, 0};
    }
    return rows;
}

constexpr bool same(const char *a, const char *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The descriptor's lights: each light of the table with the outputs its link rows feed.
template <size_t L, size_t K>
constexpr std::array<lumen_board_light, L> descriptor_lights(const light_fact (&lights)[L],
                                                             const link_fact (&links)[K]) {
    std::array<lumen_board_light, L> out{};
    for (size_t i = 0; i < L; ++i) {
        out[i] = {lights[i].name, 0};
        for (const link_fact &link : links) {
            if (same(link.light, lights[i].name)) {
                out[i].output_mask |= 1u << link.output;
            }
        }
    }
    return out;
}

// ---- Compile-time checks of a board's table

// The core lists outputs in the order of their first link row, and the descriptor is
// read in the same order: output i first appears after outputs 0..i-1, and every one of
// the `count` outputs appears.
template <size_t K>
constexpr bool outputs_in_link_order(const link_fact (&links)[K], int count) {
    int next = 0;
    for (const link_fact &link : links) {
        if (link.output < 0 || link.output >= count || link.output > next) {
            return false;
        }
        next += link.output == next;
    }
    return next == count;
}

// Every link row names a light of the table (the core would find no light to link).
template <size_t L, size_t K>
constexpr bool links_name_lights(const light_fact (&lights)[L], const link_fact (&links)[K]) {
    for (const link_fact &link : links) {
        bool found = false;
        for (const light_fact &l : lights) {
            found = found || same(l.name, link.light);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Every light of the table has a name (a table longer than its list would not), and no
// name is taken twice (the core would refuse the second).
template <size_t L>
constexpr bool lights_named(const light_fact (&lights)[L]) {
    for (size_t i = 0; i < L; ++i) {
        if (lights[i].name == nullptr) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (same(lights[i].name, lights[j].name)) {
                return false;
            }
        }
    }
    return true;
}

// A role names a light of the table, or none.
template <size_t L>
constexpr bool names_light(const light_fact (&lights)[L], const char *role) {
    bool found = role == nullptr;
    for (const light_fact &l : lights) {
        found = found || same(l.name, role);
    }
    return found;
}

// Every role of the descriptor names a light of the table, or none.
template <size_t L>
constexpr bool roles_name_lights(const light_fact (&lights)[L], const lumen_board_roles &roles) {
    return names_light(lights, roles.backlight) && names_light(lights, roles.keys) &&
           names_light(lights, roles.notification) && names_light(lights, roles.dark_keys);
}

// A descriptor output masks its bit in a 32-bit word, and names its devices.
template <size_t N>
constexpr bool outputs_fit(const lumen_board_output (&outputs)[N]) {
    for (const lumen_board_output &out : outputs) {
        if (out.device_count < 1 || out.device_count > LUMEN_BOARD_MAX_DEVICES) {
            return false;
        }
    }
    return N <= 32;
}

// A table's length, as the descriptor's 32-bit counts take it.
template <typename T, size_t N>
constexpr int32_t count(const T (&)[N]) {
    return static_cast<int32_t>(N);
}

}  // namespace lumen::board_records
