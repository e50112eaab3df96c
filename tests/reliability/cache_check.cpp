// Consistency of the descriptor cache, from a snapshot taken under its lock and the
// process's own descriptor table (/proc/self/fd). Runs on the test's thread.
#include "cache_check.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/sys.h"
#include "platform/sysfs_internal.h"

namespace lumen::test {

// Takes one copy of the cache, derives the live slots from its two indices, then checks the slots
// in index order and stops at the first broken rule. `why` is written only on failure. Descriptors
// are looked up in the process after the copy is taken, so the answer holds only while no other
// thread opens or closes them.
bool cache_consistent(std::string *why) {
    sysfs::CacheSnapshot c;
    sysfs::snapshot_cache(&c);
    if (c.oldest >= sysfs::kCacheSlots || c.newest >= sysfs::kCacheSlots) {
        *why = "cache bounds out of range";
        return false;
    }
    bool live[sysfs::kCacheSlots] = {};
    // Walks back from newest and stops before oldest, so equal indices mean an empty cache. With 4
    // slots, newest 1 and oldest 3, it marks 1 and 0; adding the slot count keeps 0 - 1 from going
    // negative.
    for (int s = c.newest; s != c.oldest; s = (s + sysfs::kCacheSlots - 1) % sysfs::kCacheSlots) {
        live[s] = true;
    }
    for (int s = 0; s < sysfs::kCacheSlots; ++s) {
        int fd = c.descriptors[s];
        if (!live[s]) {
            if (fd != -1) {
                *why = "slot " + std::to_string(s) + " is not live but holds descriptor " +
                       std::to_string(fd);
                return false;
            }
            continue;
        }
        if (!c.has_path[s] || fd < 0) {
            *why = "live slot " + std::to_string(s) + " without path or descriptor";
            return false;
        }
        // Looking only at lower slots compares each pair once.
        for (int t = 0; t < s; ++t) {
            if (live[t] && c.descriptors[t] == fd) {
                *why = "descriptor " + std::to_string(fd) + " in two slots";
                return false;
            }
        }
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || (fl & O_ACCMODE) != O_WRONLY) {
            *why = "slot " + std::to_string(s) + ": descriptor " + std::to_string(fd) +
                   " is not open write-only";
            return false;
        }
        char link[PATH_MAX];
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // readlink adds no terminator; the spare byte takes it below.
        ssize_t n = readlink(proc, link, sizeof link - 1);
        char host[PATH_MAX];
        if (n < 0 || !sys::resolve(c.paths[s], host, sizeof host)) {
            *why = "slot " + std::to_string(s) + ": cannot resolve its descriptor or path";
            return false;
        }
        link[n] = '\0';
        // The drivers' paths begin with a doubled slash, which the kernel folds.
        std::string want = host;
        // Searching again after each erased slash also folds longer runs: "///" becomes "//", then
        // "/".
        for (size_t p; (p = want.find("//")) != std::string::npos;) {
            want.erase(p, 1);
        }
        // The kernel reports the resolved path, with " (deleted)" appended once the file is
        // unlinked, so a removed file fails here too.
        if (want != link) {
            *why = "slot " + std::to_string(s) + " holds '" + c.paths[s] +
                   "' but its descriptor is '" + link + "'";
            return false;
        }
    }
    return true;
}

}  // namespace lumen::test
