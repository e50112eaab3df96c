// A run as an SVG plot. Pure functions of its Model, or of a Recording of several parts.
#pragma once

#include <string>

#include "model/trace_model.h"

namespace lumenctl {

// One lane per output with its brightness over time (blink patterns drawn as the chip
// runs them), then the illumination messages, the display modes and the ambient light
// fed in, over an axis in milliseconds.
std::string render_svg(const Model &model);

// One plot per part of the run (Recording::parts), one above the other: each part's
// lines, ambient light and markers from its own time 0, every output starting where it
// stood when the part began.
std::string render_svg_parts(const Recording &rec);

}  // namespace lumenctl
