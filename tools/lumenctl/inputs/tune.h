// Board tunables as the command line gives them: NAME=VALUE (lumen/board_tune.h). Pure;
// the board's table of tunables is constant data.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace lumenctl {

// One board tunable given on the line.
struct Tune {
    std::string name;
    int32_t value = 0;
};

// Parses NAME=VALUE against the board's tunables (name known, value in its range);
// false with `*error`.
bool parse_tune(const std::string &text, Tune *out, std::string *error);
// "keys_on_below=540 display_normal_below=10000", or "the board's defaults".
std::string tunes_text(const std::vector<Tune> &tunes);

}  // namespace lumenctl
