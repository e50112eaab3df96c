// The text timeline of a run: one line per event the device saw, lumenctl's commands
// among them. Pure functions of a Recording.
#pragma once

#include <stdint.h>

#include <string>

#include "model/trace_model.h"

namespace lumenctl {

struct TimelineOptions {
    // Joins the LEDs of one output written alike at one instant, and the steps of a
    // fade or of an ambient-light ramp, into one line each.
    bool compact = true;
    // Lines from this time on only (earlier markers and lines are left out).
    uint64_t from_us = 0;
    // The number of lines of the run before the Recording's first line (for a part of
    // a run), which Marker::line_index counts in.
    uint64_t line_base = 0;
};

// One line per event: "<ms> <output> <what>", markers as their own lines.
std::string render_timeline(const Recording &rec, const TimelineOptions &options);

// Milliseconds with one decimal, "1234.5".
std::string format_ms(uint64_t us);

}  // namespace lumenctl
