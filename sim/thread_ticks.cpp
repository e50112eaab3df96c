// Reads a thread's CPU ticks and wake-ups from /proc/self/task. Plain functions; no
// state, any thread.
#include "sim/thread_ticks.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace lumen::sim {

namespace {

// The /proc/self/task directory of the first thread called `name`, or "" when none is.
std::string task_dir(const char *name) {
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return "";
    }
    std::string found;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string got;
        std::getline(comm, got);
        if (got == name) {
            found = dir;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

long thread_ticks(const char *name) {
    std::string dir = task_dir(name);
    if (dir.empty()) {
        return -1;
    }
    std::ifstream stat(dir + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) {
        f.push_back(w);
    }
    return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
}

long thread_wakeups(const char *name) {
    std::string dir = task_dir(name);
    if (dir.empty()) {
        return -1;
    }
    std::ifstream status(dir + "/status");
    long wakeups = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            wakeups += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return wakeups;
}

}  // namespace lumen::sim
