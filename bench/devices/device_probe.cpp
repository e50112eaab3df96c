// Device-fault figures of docs/reliability.md, on the simulated board, printed as one
// JSON object on standard output (the library's log is kept off).
//
//   lumen_device_probe stuck-read [--read-ms=1000] [--rounds=5]
//       The NOA3402's value file answers each read after read-ms (a stuck I2C bus).
//       While the poll's read hangs, one thread turns "buttons" off (the sensor's last
//       subscriber: a disable) and another lights "notifications"; the longest of each
//       set_led over the rounds, in microseconds, on CLOCK_MONOTONIC.
//   lumen_device_probe store [--stores=1000]
//       A file that reports the sysfs magic to fstatfs gets `stores` attribute stores;
//       system calls made on its descriptor per store, counted at the system-call door
//       (write, pwrite, ftruncate, lseek; fstat and fstatfs, which come once per
//       descriptor, are counted apart).
//
// Runs on the real clock in a device root of its own under /tmp, removed at the end.
#include <errno.h>
#include <linux/magic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lumen/leds.h"
#include "lumen/sysfs.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace {

constexpr int kMaxFd = 4096;

lumen::sys::Table g_plain;
const char *g_part = "";
std::atomic<bool> g_watched[kMaxFd];
std::atomic<int> g_read_delay_ms{0};
std::atomic<int> g_reading{0};  // reads of the watched file in progress
std::atomic<bool> g_sysfs{false};
std::atomic<long> g_store_calls{0};
std::atomic<long> g_kind_calls{0};

bool watched(int fd) {
    return fd >= 0 && fd < kMaxFd && g_watched[fd].load();
}

int p_open(const char *path, int flags, mode_t mode) {
    int fd = g_plain.open(path, flags, mode);
    if (fd >= 0 && fd < kMaxFd && strstr(path, g_part)) {
        g_watched[fd] = true;
    }
    return fd;
}
int p_close(int fd) {
    if (fd >= 0 && fd < kMaxFd) {
        g_watched[fd] = false;
    }
    return g_plain.close(fd);
}
ssize_t p_read(int fd, void *buf, size_t n) {
    if (watched(fd) && g_read_delay_ms > 0) {
        ++g_reading;
        struct timespec ts = {g_read_delay_ms / 1000, (g_read_delay_ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        ssize_t r = g_plain.read(fd, buf, n);
        --g_reading;
        return r;
    }
    return g_plain.read(fd, buf, n);
}
ssize_t p_write(int fd, const void *buf, size_t n) {
    g_store_calls += watched(fd);
    return g_plain.write(fd, buf, n);
}
ssize_t p_pwrite(int fd, const void *buf, size_t n, off_t off) {
    g_store_calls += watched(fd);
    return g_plain.pwrite(fd, buf, n, off);
}
int p_ftruncate(int fd, off_t len) {
    g_store_calls += watched(fd);
    return g_plain.ftruncate(fd, len);
}
off_t p_lseek(int fd, off_t off, int whence) {
    g_store_calls += watched(fd);
    return g_plain.lseek(fd, off, whence);
}
int p_fstat(int fd, struct stat *st) {
    g_kind_calls += watched(fd);
    return g_plain.fstat(fd, st);
}
int p_fstatfs(int fd, struct statfs *st) {
    int rc = g_plain.fstatfs(fd, st);
    if (watched(fd)) {
        ++g_kind_calls;
        if (rc == 0 && g_sysfs) {
            st->f_type = SYSFS_MAGIC;
        }
    }
    return rc;
}

void install(const char *part) {
    g_part = part;
    lumen::sys::Table &t = lumen::sys::table();
    g_plain = t;
    t.open = p_open;
    t.close = p_close;
    t.read = p_read;
    t.write = p_write;
    t.pwrite = p_pwrite;
    t.ftruncate = p_ftruncate;
    t.lseek = p_lseek;
    t.fstat = p_fstat;
    t.fstatfs = p_fstatfs;
}

long arg(int argc, char **argv, const char *name, long def) {
    std::string want = std::string("--") + name + "=";
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], want.c_str(), want.size()) == 0) {
            return strtol(argv[i] + want.size(), nullptr, 10);
        }
    }
    return def;
}

int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int set(const char *id, uint32_t color) {
    light_state_t s = {};
    s.color = color;
    return set_led(id, &s);
}

struct Root {
    Root() {
        char templ[] = "/tmp/lumen-dev.XXXXXX";
        const char *dir = mkdtemp(templ);
        path = dir ? dir : "/tmp/lumen-dev";
        tree = std::make_unique<lumen::sim::DeviceTree>(path);
        setenv("LUMEN_ROOT", path.c_str(), 1);
        lumen::sys::set_root(path.c_str());
    }
    ~Root() {
        service.reset();
        tree.reset();
        lumen::sim::remove_tree(path);
    }
    std::string path;
    std::unique_ptr<lumen::sim::DeviceTree> tree;
    std::unique_ptr<lumen::sim::IlluminationService> service;
};

int stuck_read(long read_ms, long rounds) {
    Root root;
    root.tree->make_board({lumen::sim::Sensor::kNoa3402});
    root.service = std::make_unique<lumen::sim::IlluminationService>(root.path);
    install("2-0037/als");
    leds_core_init();
    g_read_delay_ms = static_cast<int>(read_ms);

    int64_t off_max = 0;
    int64_t other_max = 0;
    for (long r = 0; r < rounds; ++r) {
        set("buttons", 0xFFFFFFFFu);  // the sensor's enable: its first poll in 200 ms
        while (g_reading.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the read
        int64_t off_us = 0;
        int64_t other_us = 0;
        std::thread off([&] {
            int64_t t0 = now_us();
            set("buttons", 0);
            off_us = now_us() - t0;
        });
        std::thread other([&] {
            int64_t t0 = now_us();
            set("notifications", r % 2 ? 0xFFFF0000u : 0xFF00FF00u);
            other_us = now_us() - t0;
        });
        off.join();
        other.join();
        off_max = std::max(off_max, off_us);
        other_max = std::max(other_max, other_us);
        while (g_reading.load() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    printf(
        "{\"probe\":\"stuck-read\",\"read_ms\":%ld,\"rounds\":%ld,"
        "\"buttons_off_max_us\":%lld,\"notifications_max_us\":%lld}\n",
        read_ms, rounds, static_cast<long long>(off_max), static_cast<long long>(other_max));
    return 0;
}

int store(long stores) {
    Root root;
    root.tree->write("/sys/fake/attr", "");
    install("/sys/fake/attr");
    g_sysfs = true;
    const char *values[] = {"0", "255"};
    int failed = 0;
    for (long i = 0; i < stores; ++i) {
        failed += write_to_path("/sys/fake/attr", values[i % 2]) != 0;
    }
    printf(
        "{\"probe\":\"store\",\"stores\":%ld,\"failed\":%d,\"calls_per_store\":%.2f,"
        "\"kind_calls\":%ld}\n",
        stores, failed, static_cast<double>(g_store_calls.load()) / static_cast<double>(stores),
        g_kind_calls.load());
    return failed != 0;
}

}  // namespace

int main(int argc, char **argv) {
    lumen::log::set_sink(nullptr, nullptr, false);
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "stuck-read") {
        return stuck_read(arg(argc, argv, "read-ms", 1000), arg(argc, argv, "rounds", 5));
    }
    if (what == "store") {
        return store(arg(argc, argv, "stores", 1000));
    }
    fprintf(stderr, "usage: %s stuck-read [--read-ms=N] [--rounds=N] | store [--stores=N]\n",
            argv[0]);
    return 2;
}
