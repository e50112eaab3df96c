// Descriptor probe over /proc/self/fd; no state, any thread.
#include "fd_probe.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace lumen::test {

// Each call lists /proc/self/fd afresh, and the count and the path check both work on that list,
// so a file open twice counts twice.
std::vector<std::string> open_files() {
    std::vector<std::string> out;
    DIR *d = opendir("/proc/self/fd");
    if (!d) {
        return out;
    }
    int own = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own) {
            continue;
        }
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminator, so n gives the length; a link that cannot be read still
        // adds an empty string and is counted.
        out.emplace_back(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    closedir(d);
    return out;
}

int open_count() {
    return static_cast<int>(open_files().size());
}

bool is_open(const std::string &host_path) {
    char real[PATH_MAX];
    // The links name resolved paths, so symbolic links are resolved first; a path that does not
    // resolve is compared as given.
    std::string want = realpath(host_path.c_str(), real) ? std::string(real) : host_path;
    std::vector<std::string> files = open_files();
    return std::find(files.begin(), files.end(), want) != files.end();
}

}  // namespace lumen::test
