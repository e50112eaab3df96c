// The view files of a run that --trace and --plot ask for.
#pragma once

#include <stdio.h>

#include <string>

#include "model/trace_model.h"

namespace lumenctl {

// Writes the views that --trace and --plot asked for; false with `*error` when a file
// cannot be written. Says where on `note` (stderr for commands, stdout for the demo).
bool write_views(const Recording &rec, const std::string &json_path, const std::string &svg_path,
                 FILE *note, std::string *error);

}  // namespace lumenctl
