// The three views of a run: a text timeline, Chrome trace event JSON (Perfetto UI,
// chrome://tracing) and an SVG plot. Pure functions of a Recording or its Model.
#pragma once

#include <string>

#include "trace_model.h"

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

// {"traceEvents": [...]}: a counter track per output, slices for hardware blink
// patterns, hardware ALS and display modes, instant events for illumination messages,
// display-mode changes and lumenctl's commands.
std::string render_chrome_trace(const Model &model);

// One lane per output with its brightness over time (blink patterns drawn as the chip
// runs them), then the illumination messages, the display modes and the ambient light
// fed in, over an axis in milliseconds.
std::string render_svg(const Model &model);

// One plot per part of the run (Recording::parts), one above the other: each part's
// lines, ambient light and markers from its own time 0, every output starting where it
// stood when the part began.
std::string render_svg_parts(const Recording &rec);

// Milliseconds with one decimal, "1234.5".
std::string format_ms(uint64_t us);

}  // namespace lumenctl
