// The text files lumenctl reads besides scripts: scenarios and recorded ambient light
// (lux) traces. Pure parsing; no library calls.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "lumen/leds.h"
#include "trace_model.h"

namespace lumenctl {

// ---- Colours and numbers, shared with the command parser ----

// 0xAARRGGBB (one to eight hex digits, taken as they stand), #RRGGBB (alpha 0xFF), or
// 0 / off.
bool parse_color(const std::string &text, uint32_t *out);
bool parse_uint(const std::string &text, uint32_t *out);
// "ON,OFF" in milliseconds.
bool parse_on_off(const std::string &text, uint32_t *on, uint32_t *off);

// ---- Scenario files ----
//
//   # comment
//   name sunrise
//   LIGHT  COLOUR  DELAY_MS  [flash ON_MS,OFF_MS] [hw] [als]
//
// One step per line; DELAY_MS is the time to the next step (0 ends the run after this
// step, the last step's is not used). "flash" makes the step blink (flashMode 1, or 2
// with "hw"), "als" sets brightnessMode 1.
struct ScenarioStep {
    std::string light_id;
    light_state_t state{};
    int32_t delay_ms = 0;
    int line = 0;
};

struct ScenarioFile {
    std::string name;
    std::vector<ScenarioStep> steps;
};

// False with `*error` naming the file, line and what was wrong.
bool load_scenario(const std::string &path, ScenarioFile *out, std::string *error);

// ---- Lux traces ----
//
//   # comment
//   MS  LUX        (blank or comma between; MS from the start, never decreasing)
struct LuxPoint {
    uint64_t ms = 0;
    uint32_t lux = 0;
    int line = 0;
};

bool load_lux_trace(const std::string &path, std::vector<LuxPoint> *out, std::string *error);

}  // namespace lumenctl
