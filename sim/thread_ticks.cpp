// Reads a thread's CPU ticks from /proc/self/task. Plain function; no state, any thread.
#include "sim/thread_ticks.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace lumen::sim {

long thread_ticks(const char *name) {
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return -1;
    }
    long ticks = -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string got;
        std::getline(comm, got);
        if (got != name) {
            continue;
        }
        std::ifstream stat(dir + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos) {
            break;
        }
        // After the name: state (field 3) ... utime (14), stime (15).
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) {
            f.push_back(w);
        }
        if (f.size() > 12) {
            ticks = std::stol(f[11]) + std::stol(f[12]);
        }
        break;
    }
    closedir(d);
    return ticks;
}

long thread_wakeups(const char *name) {
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return -1;
    }
    long wakeups = -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string got;
        std::getline(comm, got);
        if (got != name) {
            continue;
        }
        std::ifstream status(dir + "/status");
        wakeups = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                wakeups += std::stol(line.substr(line.find(':') + 1));
            }
        }
        break;
    }
    closedir(d);
    return wakeups;
}

}  // namespace lumen::sim
