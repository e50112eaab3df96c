// Recorded ambient light (lux traces), which `replay` feeds to the sensor. Pure
// parsing; no library calls.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace lumenctl {

//   # comment
//   MS  LUX        (blank or comma between; MS from the start, never decreasing)
struct LuxPoint {
    uint64_t ms = 0;
    uint32_t lux = 0;
    int line = 0;
};

// False with `*error` naming the file, line and what was wrong.
bool load_lux_trace(const std::string &path, std::vector<LuxPoint> *out, std::string *error);

}  // namespace lumenctl
