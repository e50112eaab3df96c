// Looks at this process's open descriptors through /proc/self/fd.
#pragma once

#include <string>
#include <vector>

namespace lumen::test {

// Targets of every open descriptor (the probe's own directory descriptor excluded).
std::vector<std::string> open_files();
int open_count();
// Whether some descriptor refers to `host_path`.
bool is_open(const std::string &host_path);

}  // namespace lumen::test
