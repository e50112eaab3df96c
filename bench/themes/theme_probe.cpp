// Probe for docs/reliability.md: how long set_led on another light waits while themes
// are written, and how many fsyncs each theme update costs.
//
// One thread sets "notifications" in a loop and keeps its longest call; another sets
// themes: a storm of "thermal" updates on the machine's own file system, then "thermal"
// and a persistent theme with each fsync taking 300 ms (the door's fsync entry sleeps
// first), as a busy flash on the phone may. Runs the library's objects on the
// simulated board, in one process, on the real clock.
//
//   lumen_theme_probe [thermal storm updates (default 5000)]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "lumen/leds.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "sim/device_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

lumen::sys::Table g_plain;
std::atomic<int> g_fsyncs{0};
std::atomic<int> g_fsync_ms{0};

int slow_fsync(int fd) {
    ++g_fsyncs;
    int ms = g_fsync_ms.load();
    if (ms > 0) {
        timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, nullptr);
    }
    return g_plain.fsync(fd);
}

void drop_line(const char *, int, const char *, const char *, void *) {}

struct Figures {
    int updates;
    int fsyncs;
    long other_calls;
    long other_over_1ms;
    double longest_other_ms;
    double longest_theme_ms;
};

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// `updates` sets of `theme` (a new colour each) while another thread sets
// "notifications" as fast as it can, from 100 ms before the first update to 100 ms after
// the last.
Figures run(const char *theme, int updates, int fsync_ms) {
    g_fsync_ms = fsync_ms;
    g_fsyncs = 0;
    std::atomic<bool> done{false};
    Figures f = {updates, 0, 0, 0, 0, 0};
    std::thread other([&] {
        uint32_t c = 0;
        while (!done.load()) {
            light_state_t s = {};
            s.color = 0x00FF0000u | (++c & 0xFF);
            auto t0 = Clock::now();
            set_led("notifications", &s);
            double ms = ms_since(t0);
            f.longest_other_ms = std::max(f.longest_other_ms, ms);
            ++f.other_calls;
            f.other_over_1ms += ms > 1.0;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < updates; ++i) {
        light_state_t s = {};
        s.color = 0x00101010u + static_cast<uint32_t>(i);
        auto t0 = Clock::now();
        set_led(theme, &s);
        f.longest_theme_ms = std::max(f.longest_theme_ms, ms_since(t0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    other.join();
    f.fsyncs = g_fsyncs.load();
    return f;
}

void print(const char *what, const Figures &f) {
    printf(
        "%s: %d updates, %d fsyncs (%.2f per update); set_led(notifications): %ld calls, "
        "%ld over 1 ms, longest %.3f ms; longest theme set_led %.3f ms\n",
        what, f.updates, f.fsyncs, f.updates ? static_cast<double>(f.fsyncs) / f.updates : 0.0,
        f.other_calls, f.other_over_1ms, f.longest_other_ms, f.longest_theme_ms);
}

}  // namespace

int main(int argc, char **argv) {
    int storm = argc > 1 ? atoi(argv[1]) : 5000;
    lumen::log::set_sink(drop_line, nullptr, false);
    lumen::sim::DeviceTree tree;  // under $TMPDIR or /tmp: the machine's file system
    tree.make_board(lumen::sim::BoardOptions{});
    setenv("LUMEN_ROOT", tree.root().c_str(), 1);
    lumen::sys::set_root(tree.root().c_str());
    leds_core_init();
    if (assign_theme("tint", "battery", THEME_PERSIST | THEME_SCALE) != 0) {
        fprintf(stderr, "assign_theme failed\n");
        return 1;
    }
    g_plain = lumen::sys::table();
    lumen::sys::table().fsync = slow_fsync;

    print("no theme updates (the floor)", run("thermal", 0, 0));
    print("thermal storm, fsync as the disk does it", run("thermal", storm, 0));
    print("thermal, fsync of 300 ms", run("thermal", 10, 300));
    print("persistent theme, fsync of 300 ms", run("tint", 5, 300));
    lumen::sys::reset_table();
    return 0;
}
