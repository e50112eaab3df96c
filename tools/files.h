// The text files lumenctl reads besides scripts: scenarios and recorded ambient light
// (lux) traces, and the figures computed over a replay. Pure parsing and arithmetic;
// no library calls.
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

// ---- Replay figures ----

// How an output answered one step of the ambient light.
struct SettleFigure {
    uint64_t step_us = 0;  // when the step was fed in
    uint32_t from_lux = 0;
    uint32_t to_lux = 0;
    bool changed = false;    // the output moved at all before the next step
    bool settled = false;    // and came to rest before it
    uint64_t settle_us = 0;  // from the step to the last change before the next step
    int level = 0;           // where it stood at the next step (or the end)
};

struct OutputFigures {
    std::string name;
    std::string label;
    int level_steps = 0;  // writes that changed the level
    int changes = 0;      // moves one way: level steps no further apart than a fade's or a
                          // sensor report's period, joined
    double level_steps_per_minute = 0;
    double changes_per_minute = 0;
    int reversals = 0;  // direction flips between successive steps
    double reversals_per_minute = 0;
    uint64_t dark_us = 0;  // time at level 0
    int largest_step = 0;
    uint64_t largest_step_us = 0;
    int first = 0;
    int last = 0;
    int min = 0;
    int max = 0;
    std::vector<SettleFigure> steps;
};

// The figures of one output's levels over [start_us, end_us], against the lux steps
// fed in (absolute times). `start_level` is the level before the track's first write
// (its writes before start_us move it on). An output
// counts as come to rest when it made no change for `rest_us` before the next step.
OutputFigures replay_figures(const OutputTrack &track, int start_level,
                             const std::vector<LuxSample> &steps, uint64_t start_us,
                             uint64_t end_us, uint64_t rest_us);

}  // namespace lumenctl
