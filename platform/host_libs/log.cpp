// Host implementation of the Android log: one whole line per message on standard error.
//
// Lines are formatted on the caller's stack and written with a single write(), so
// messages of different threads never interleave within a line. The sink pointer is
// read atomically; tests install it before the code under test runs.
#include "platform/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace lumen::log {
namespace {
std::atomic<Sink> g_sink{nullptr};
std::atomic<void *> g_user{nullptr};
std::atomic<bool> g_stderr{true};

char prio_letter(int prio) {
    static const char letters[] = "??VDIWEF";
    return (prio >= 2 && prio <= 7) ? letters[prio] : '?';
}
}  // namespace

void set_sink(Sink sink, void *user, bool to_stderr) {
    g_user.store(user);
    g_sink.store(sink);
    g_stderr.store(to_stderr);
}

}  // namespace lumen::log

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    using namespace lumen::log;
    char line[1024];
    int head = snprintf(line, sizeof line, "%c/%s: ", prio_letter(prio), tag ? tag : "");
    if (head < 0) {
        return -1;
    }
    size_t used =
        static_cast<size_t>(head) < sizeof line ? static_cast<size_t>(head) : sizeof line - 1;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line + used, sizeof line - used, fmt, ap);
    va_end(ap);
    size_t len = used + (n < 0 ? 0 : static_cast<size_t>(n));
    if (len > sizeof line - 2) {
        len = sizeof line - 2;  // keep room for the line feed
    }
    while (len > used && line[len - 1] == '\n') {
        --len;
    }
    line[len] = '\0';
    Sink sink = g_sink.load();
    if (sink) {
        sink(line, prio, tag ? tag : "", line + used, g_user.load());
    }
    if (g_stderr.load()) {
        line[len] = '\n';
        ssize_t w = write(STDERR_FILENO, line, len + 1);
        (void)w;
    }
    return static_cast<int>(len);
}
