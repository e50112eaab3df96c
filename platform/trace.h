// The write trace: with $LUMEN_TRACE naming a file, one line per attribute store,
// display-mode write and illumination message, "<us> <device path> <value> <result>".
#pragma once

namespace lumen::trace {

bool enabled();
// Appends one line, written whole with one write().
void line(const char *path, const char *value, int result);
// Replaces the trace file (null stops tracing); for tools that choose it at run time.
void set_file(const char *host_path);

}  // namespace lumen::trace
