// The options given anywhere on lumenctl's command line, and the session they ask for.
#pragma once

#include <string>
#include <vector>

#include "inputs/tune.h"
#include "run/session.h"
#include "sim/device_tree.h"

namespace lumenctl {

struct GlobalOptions {
    std::string root;  // --root, else $LUMEN_ROOT
    bool sensor_given = false;
    lumen::sim::Sensor sensor = lumen::sim::Sensor::kNoa3402;
    int clock = -1;          // --clock: -1 by the root, 0 manual, 1 real
    std::string trace_json;  // --trace
    std::string plot_svg;    // --plot
    bool quiet = false;
    bool log = false;
    std::vector<Tune> tunes;  // --tune, set before the library starts
};

// Takes the global options out of `args`, wherever they are; `*help` for -h or --help.
// False with `*error` for an option without its value or with a bad one.
bool take_globals(std::vector<std::string> *args, GlobalOptions *g, bool *help, std::string *error);

// Session options from the command line.
SessionOptions session_options(const GlobalOptions &g);

}  // namespace lumenctl
