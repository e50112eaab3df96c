// Board tunables as the command line gives them (NAME=VALUE), checked against the
// board's table of tunables; reads only its constant data. Pure functions; any thread.
#include "inputs/tune.h"

#include "inputs/numbers.h"
#include "lumen/board_tune.h"

namespace lumenctl {

// Checks the form and the name first, then the value, and writes *out only after all have passed,
// so a failed call leaves it as it was.
bool parse_tune(const std::string &text, Tune *out, std::string *error) {
    size_t eq = text.find('=');
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    const lumen_board_tunable *found = nullptr;
    // With no '=' in the text, eq is npos and name becomes the whole text.
    std::string name = text.substr(0, eq);
    for (int32_t i = 0; i < n; ++i) {
        if (name == t[i].name) {
            found = &t[i];
        }
    }
    // This must return before text.substr(eq + 1) below: with eq at npos, eq + 1 wraps to 0 and
    // the whole text would be taken as the value.
    if (eq == std::string::npos || !found) {
        std::string names;
        for (int32_t i = 0; i < n; ++i) {
            names += (i ? ", " : "") + std::string(t[i].name);
        }
        *error = eq == std::string::npos
                     ? "expected NAME=VALUE, got '" + text + "'"
                     : "unknown tunable '" + name + "' (tunables: " + names + ")";
        return false;
    }
    int v = 0;
    // v is compared only once parse_int has succeeded; both min and max are allowed values.
    if (!parse_int(text.substr(eq + 1), &v) || v < found->min || v > found->max) {
        *error = name + " takes a whole number from " + std::to_string(found->min) + " to " +
                 std::to_string(found->max) + ", not '" + text.substr(eq + 1) + "'";
        return false;
    }
    out->name = name;
    out->value = v;
    return true;
}

std::string tunes_text(const std::vector<Tune> &tunes) {
    std::string s;
    for (const Tune &t : tunes) {
        s += (s.empty() ? "" : " ") + t.name + "=" + std::to_string(t.value);
    }
    return s.empty() ? "the board's defaults" : s;
}

}  // namespace lumenctl
