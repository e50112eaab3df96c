// `lumenctl demo`: the board's tour on a fresh simulated board.
#pragma once

#include <string>
#include <vector>

#include "commands/options.h"

namespace lumenctl {

// The command table's `main` of demo: `args` from the command's name on.
int cmd_demo(const std::vector<std::string> &args, const GlobalOptions &g);

}  // namespace lumenctl
