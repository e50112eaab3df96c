// The write trace: with $LUMEN_TRACE naming a file, one line per attribute store,
// display-mode write and illumination message, "<us> <device path> <value> <result>".
#pragma once

#include <atomic>

namespace lumen::trace {

namespace detail {
// The trace file's descriptor: -2 until $LUMEN_TRACE has been looked at, -1 when off.
extern std::atomic<int> fd;
void write_line(const char *path, const char *value, int result);
}  // namespace detail

bool enabled();
// Appends one line, written whole with one write(). Inline: every store of a light
// request asks, and with tracing off the answer is one load.
inline void line(const char *path, const char *value, int result) {
    if (detail::fd.load(std::memory_order_acquire) != -1) {
        detail::write_line(path, value, result);
    }
}
// Replaces the trace file (null stops tracing); for tools that choose it at run time.
void set_file(const char *host_path);

}  // namespace lumen::trace
