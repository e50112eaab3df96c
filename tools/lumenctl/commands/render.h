// `lumenctl render`: a write trace that another run recorded, as the timeline and the
// views.
#pragma once

#include <string>
#include <vector>

#include "commands/options.h"

namespace lumenctl {

// The command table's `main` of render: `args` from the command's name on.
int cmd_render(const std::vector<std::string> &args, const GlobalOptions &g);

}  // namespace lumenctl
