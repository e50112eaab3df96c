// Write trace. The file is opened once, at the first line, in append mode, so several
// writers and a reader following it see whole lines. detail::fd is written under g_mutex
// and read atomically on the hot path, which costs one load when tracing is off.
#include "platform/trace.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "platform/hot.h"
#include "platform/sys.h"

namespace lumen::trace {

std::atomic<int> detail::fd{-2};

namespace {
std::mutex g_mutex;

int open_trace(const char *path) {
    if (!path || !*path) {
        return -1;
    }
    int fd = sys::open_host(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    return fd < 0 ? -1 : fd;
}

int trace_fd() {
    int fd = detail::fd.load(std::memory_order_acquire);
    if (fd != -2) {
        return fd;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    fd = detail::fd.load(std::memory_order_relaxed);
    if (fd == -2) {
        fd = open_trace(getenv("LUMEN_TRACE"));
        detail::fd.store(fd, std::memory_order_release);
    }
    return fd;
}
}  // namespace

bool enabled() {
    return trace_fd() >= 0;
}

void detail::write_line(const char *path, const char *value, int result) {
    int fd = trace_fd();
    if (fd < 0) {
        return;
    }
    char buf[512];
    int n =
        snprintf(buf, sizeof buf, "%" PRIu64 " %s %s %d\n", clock::now_us(), path, value, result);
    if (n <= 0) {
        return;
    }
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    buf[len - 1] = '\n';
    ssize_t w = sys::write(fd, buf, len);
    (void)w;
}

void set_file(const char *host_path) {
    std::lock_guard<std::mutex> guard(g_mutex);
    int old = detail::fd.load(std::memory_order_relaxed);
    detail::fd.store(open_trace(host_path), std::memory_order_release);
    if (old >= 0) {
        sys::close(old);
    }
}

}  // namespace lumen::trace
