// `lumenctl sim`: a simulated board's device tree made under a directory, for programs
// run with LUMEN_ROOT and for lumenctl --root; with --serve the simulated illumination
// service listening there.
#pragma once

#include <string>
#include <vector>

#include "commands/options.h"

namespace lumenctl {

// The command table's `main` of sim: `args` from the command's name on.
int cmd_sim(const std::vector<std::string> &args, const GlobalOptions &g);

}  // namespace lumenctl
