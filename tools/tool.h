// What lumenctl's entry points share: the options given anywhere on the command line,
// the commands that run on their own, running light commands and writing the trace
// views.
#pragma once

#include <string>

#include "cli.h"
#include "session.h"
#include "trace_model.h"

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

// Session options from the command line.
SessionOptions session_options(const GlobalOptions &g);

// Writes the views that --trace and --plot asked for; false with `*error` when a file
// cannot be written. Says where on `note` (stderr for commands, stdout for the demo).
bool write_views(const Recording &rec, const std::string &json_path, const std::string &svg_path,
                 FILE *note, std::string *error);

// The commands that run only on their own (the command table's `main`): `args` is the
// command line after the options, the command's name first; the result the exit code.
int cmd_run(const std::vector<std::string> &args, const GlobalOptions &g);
int cmd_sim(const std::vector<std::string> &args, const GlobalOptions &g);
int cmd_demo(const std::vector<std::string> &args, const GlobalOptions &g);
int cmd_render(const std::vector<std::string> &args, const GlobalOptions &g);

// Runs parsed light commands on a session opened from `g`: checked first, then carried
// out; `title` names the run in the trace views, `echo` puts them in the timeline.
int run_commands(const std::vector<Command> &cmds, const GlobalOptions &g, const std::string &title,
                 bool echo);

}  // namespace lumenctl
