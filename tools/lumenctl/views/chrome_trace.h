// A run as Chrome trace event JSON, for the Perfetto UI and chrome://tracing. Pure
// function of its Model.
#pragma once

#include <string>

#include "model/trace_model.h"

namespace lumenctl {

// {"traceEvents": [...]}: a counter track per output, slices for hardware blink
// patterns, hardware ALS and display modes, instant events for illumination messages,
// display-mode changes and lumenctl's commands.
std::string render_chrome_trace(const Model &model);

}  // namespace lumenctl
