// Test fixture implementation. The log sink collects lines under its own mutex; it may
// be called from any library thread.
#include "lumen_test.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"

namespace lumen::test {
namespace {
std::mutex g_log_mutex;
std::vector<LogLine> g_lines;

void sink(const char *line, int priority, const char *tag, const char *msg, void *) {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    g_lines.push_back(LogLine{priority, tag, msg, line});
}
}  // namespace

LogCapture::LogCapture(bool to_stderr) {
    clear();
    log::set_sink(sink, nullptr, to_stderr || getenv("LUMEN_TEST_LOG") != nullptr);
}

LogCapture::~LogCapture() {
    log::set_sink(nullptr, nullptr, true);
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    return g_lines;
}

int LogCapture::count(const std::string &text, const std::string &tag) const {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    int n = 0;
    for (const LogLine &l : g_lines) {
        if (l.message.find(text) != std::string::npos && (tag.empty() || l.tag == tag)) {
            ++n;
        }
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    g_lines.clear();
}

std::string LogCapture::dump() const {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    std::string out;
    for (const LogLine &l : g_lines) {
        out += l.line + "\n";
    }
    return out;
}

LumenTest::LumenTest(bool manual_clock) {
    if (manual_clock) {
        clock::use_manual(0);
    }
    tree_ = std::make_unique<sim::DeviceTree>();
    setenv("LUMEN_ROOT", tree_->root().c_str(), 1);
    sys::set_root(tree_->root().c_str());
    trace_path_ = tree_->root() + "/trace.log";
    setenv("LUMEN_TRACE", trace_path_.c_str(), 1);
    trace::set_file(trace_path_.c_str());
    log_ = std::make_unique<LogCapture>();
}

LumenTest::~LumenTest() {
    log_.reset();
    trace::set_file(nullptr);
}

std::vector<TraceLine> LumenTest::trace() const {
    std::vector<TraceLine> out;
    std::ifstream in(trace_path_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        TraceLine t{};
        ss >> t.us >> t.path;
        // A value may hold blanks (an LED class "pattern" or "multi_intensity"): it is
        // everything between the path and the last field.
        const size_t first = line.find(' ', line.find(' ') + 1);
        const size_t last = line.rfind(' ');
        if (first != std::string::npos && last > first) {
            t.value = line.substr(first + 1, last - first - 1);
            t.result = atoi(line.c_str() + last + 1);
        }
        out.push_back(t);
    }
    return out;
}

std::vector<std::string> LumenTest::trace_values(const std::string &path) const {
    std::vector<std::string> out;
    for (const TraceLine &t : trace()) {
        if (t.path == path) {
            out.push_back(t.value);
        }
    }
    return out;
}

bool LumenTest::wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace lumen::test

// A function entered without the lock it needs fails the test at once, with the names of
// the function and the lock, where the library itself only logs it (this definition
// replaces the library's weak one in every test binary built from the library's objects).
namespace lumen {
void lock_missing(const char *, const char *function, const char *lock_name) {
    fprintf(stderr, "lock check: %s called without %s\n", function, lock_name);
    abort();
}
}  // namespace lumen
