// The descriptor record behind fault plans and devices that go away. g_mutex guards the
// record (path and device generation per descriptor), the watched part, the generation,
// the tear-down flag and the open count; the entries run on whichever thread of the
// library calls through the door, and take g_mutex only around the record, never across
// a system call. Test-only: the record allocates.
#include "host/fault/descriptors.h"

#include <errno.h>
#include <sys/un.h>

#include <map>
#include <mutex>

#include "platform/sys.h"

namespace lumen::fault {
namespace {

struct Descriptor {
    std::string path;
    int generation;  // of the device when the descriptor was opened
};

std::mutex g_mutex;
std::map<int, Descriptor> g_descriptors;
std::string g_part;
bool g_watching = false;
int g_generation = 1;
bool g_tearing_down = false;
int g_opens = 0;

sys::Table g_below_record;  // the entries the record's stand before
sys::Table g_below_device;  // the entries the device's stand before

void remember(int fd, const std::string &path) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_descriptors[fd] = {path, g_generation};
    if (g_watching && path.find(g_part) != std::string::npos) {
        ++g_opens;
    }
}

// The record of `fd` when it is open on the device, else null. Under g_mutex.
const Descriptor *on_device(int fd) {
    auto it = g_descriptors.find(fd);
    if (it == g_descriptors.end() || !g_watching ||
        it->second.path.find(g_part) == std::string::npos) {
        return nullptr;
    }
    return &it->second;
}

// True, with errno ENODEV, when `fd` is a descriptor of the device that no longer
// answers: of an older generation, or being torn down for a store.
bool gone(int fd, bool store) {
    std::lock_guard<std::mutex> guard(g_mutex);
    const Descriptor *d = on_device(fd);
    if (d && (d->generation != g_generation || (store && g_tearing_down))) {
        errno = ENODEV;
        return true;
    }
    return false;
}

int r_open(const char *path, int flags, mode_t mode) {
    int fd = g_below_record.open(path, flags, mode);
    if (fd >= 0) {
        remember(fd, path);
    }
    return fd;
}

int r_connect(int fd, const struct sockaddr *addr, socklen_t len) {
    std::string path;
    if (addr && addr->sa_family == AF_UNIX) {
        path = reinterpret_cast<const sockaddr_un *>(addr)->sun_path;
    }
    int rc = g_below_record.connect(fd, addr, len);
    if (rc == 0) {
        remember(fd, path);
    }
    return rc;
}

int r_close(int fd) {
    {
        // Forgotten first: once closed, the number may be another thread's at once.
        std::lock_guard<std::mutex> guard(g_mutex);
        g_descriptors.erase(fd);
    }
    return g_below_record.close(fd);
}

ssize_t d_read(int fd, void *buf, size_t n) {
    return gone(fd, false) ? -1 : g_below_device.read(fd, buf, n);
}
ssize_t d_write(int fd, const void *buf, size_t n) {
    return gone(fd, true) ? -1 : g_below_device.write(fd, buf, n);
}
ssize_t d_pwrite(int fd, const void *buf, size_t n, off_t off) {
    return gone(fd, true) ? -1 : g_below_device.pwrite(fd, buf, n, off);
}

}  // namespace

void track_descriptors() {
    sys::Table &t = sys::table();
    if (t.open == r_open) {
        return;
    }
    g_below_record = t;
    t.open = r_open;
    t.connect = r_connect;
    t.close = r_close;
}

std::string descriptor_path(int fd) {
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_descriptors.find(fd);
    return it == g_descriptors.end() ? std::string() : it->second.path;
}

void watch_device(const char *part) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_part = part;
        g_watching = true;
        g_opens = 0;
    }
    track_descriptors();
    sys::Table &t = sys::table();
    if (t.read == d_read) {
        return;
    }
    g_below_device = t;
    t.read = d_read;
    t.write = d_write;
    t.pwrite = d_pwrite;
}

void remove_device() {
    std::lock_guard<std::mutex> guard(g_mutex);
    ++g_generation;
}

void tear_down_device(bool on) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_tearing_down = on;
}

bool device_descriptor(int fd) {
    std::lock_guard<std::mutex> guard(g_mutex);
    return on_device(fd) != nullptr;
}

int device_opens() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_opens;
}

}  // namespace lumen::fault
