// Running light commands: `lumenctl run SCRIPT|-`, and a light command given on the
// line.
#pragma once

#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/options.h"

namespace lumenctl {

// The command table's `main` of run: `args` from the command's name on.
int cmd_run(const std::vector<std::string> &args, const GlobalOptions &g);

// Runs parsed light commands on a session opened from `g`: checked first, then carried
// out; `title` names the run in the trace views, `echo` puts them in the timeline.
int run_commands(const std::vector<Command> &cmds, const GlobalOptions &g, const std::string &title,
                 bool echo);

}  // namespace lumenctl
