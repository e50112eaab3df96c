// Device faults of the sensor poll, the attribute writer and the display mode, end to
// end on the simulated board: a value file whose read hangs on a stuck bus, drivers
// that are unbound and bound again (old descriptors answer ENODEV), a file on sysfs,
// a panel that refuses its mode while it powers up, and a child that execs.
//
// The faults come from this file's own system-call door entries (DoorTest), installed
// before the library starts and restored when the case ends; each case runs in its
// own process.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "boards/corva/board_internal.h"
#include "boards/corva/tests/board_fixture.h"
#include "host/fault/descriptors.h"
#include "host/fault/fault.h"
#include "lumen/curve.h"
#include "lumen/leds.h"
#include "lumen/sysfs.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"
#include "tests/als/report_capture.h"

namespace lumen::test {
namespace {

const char *const kValuePath = sim::DeviceTree::noa_value_path();
const char *const kPanel0 = "/sys/devices/mcde_display_panel.0/mode";

// ---- The door entries ----
//
// The watched device of host/fault/descriptors.h: descriptors opened on a path that
// contains the watched part are tagged with the driver binding they were opened under.
// rebind() unbinds and binds the device again: from then on every descriptor of an
// older binding answers ENODEV, as the kernel's do. This file's own entries, in front of
// those, count the calls on watched descriptors and can hold their reads on a latch (a
// transfer on a stuck bus).

constexpr int kMaxFd = 4096;

sys::Table g_saved;
std::atomic<int> g_writes{0};
std::atomic<int> g_pwrites{0};
std::atomic<int> g_truncates{0};
std::atomic<int> g_fstats{0};
std::atomic<int> g_fstatfs{0};
std::atomic<bool> g_looks_like_sysfs{false};

std::mutex g_latch_mutex;
std::condition_variable g_latch_cv;
bool g_hold_reads = false;  // under g_latch_mutex
bool g_read_held = false;   // a read is waiting on the latch

bool watched(int fd) {
    return fault::device_descriptor(fd);
}

ssize_t d_read(int fd, void *buf, size_t n) {
    if (watched(fd)) {
        std::unique_lock<std::mutex> lock(g_latch_mutex);
        if (g_hold_reads) {
            g_read_held = true;
            g_latch_cv.notify_all();
            g_latch_cv.wait(lock, [] { return !g_hold_reads; });
            g_read_held = false;
        }
    }
    return g_saved.read(fd, buf, n);
}
ssize_t d_write(int fd, const void *buf, size_t n) {
    if (watched(fd)) {
        ++g_writes;
    }
    return g_saved.write(fd, buf, n);
}
ssize_t d_pwrite(int fd, const void *buf, size_t n, off_t off) {
    if (watched(fd)) {
        ++g_pwrites;
    }
    return g_saved.pwrite(fd, buf, n, off);
}
int d_ftruncate(int fd, off_t len) {
    if (watched(fd)) {
        ++g_truncates;
    }
    return g_saved.ftruncate(fd, len);
}
int d_fstat(int fd, struct stat *st) {
    if (watched(fd)) {
        ++g_fstats;
    }
    return g_saved.fstat(fd, st);
}
int d_fstatfs(int fd, struct statfs *st) {
    int rc = g_saved.fstatfs(fd, st);
    if (watched(fd)) {
        ++g_fstatfs;
        if (rc == 0 && g_looks_like_sysfs) {
            st->f_type = SYSFS_MAGIC;
        }
    }
    return rc;
}

// Holds every read of a watched descriptor until release(); waits for one to arrive.
void hold_reads() {
    std::lock_guard<std::mutex> lock(g_latch_mutex);
    g_hold_reads = true;
}
bool wait_for_held_read() {
    std::unique_lock<std::mutex> lock(g_latch_mutex);
    return g_latch_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_read_held; });
}
void release_reads() {
    std::lock_guard<std::mutex> lock(g_latch_mutex);
    g_hold_reads = false;
    g_latch_cv.notify_all();
}

class DoorTest : public BoardTest {
  protected:
    ~DoorTest() override { sys::reset_table(); }

    // Installs the door entries for paths containing `part`; before boot().
    static void watch(const char *part) {
        fault::watch_device(part);
        sys::Table &t = sys::table();
        g_saved = t;
        t.read = d_read;
        t.write = d_write;
        t.pwrite = d_pwrite;
        t.ftruncate = d_ftruncate;
        t.fstat = d_fstat;
        t.fstatfs = d_fstatfs;
    }
    static void rebind() { fault::remove_device(); }

    int read_failures(int err) {
        return log().count(std::string("als_filter_work: Failed to read ") + kValuePath + " (" +
                               std::to_string(err) + ")",
                           "lights-noa_als");
    }
};

// ---- NOA3402: a read that hangs on the bus ----

TEST_F(DoorTest, LightRequestsGoOnWhileTheSensorReadIsStuck) {
    watch("2-0037/als");
    boot({sim::Sensor::kNoa3402});
    ASSERT_NE(board::board_sensor, nullptr) << log().dump();
    set_debug_level(1);
    ASSERT_EQ(set("buttons", 0xFFFFFFFFu), 0);  // enables the sensor: first poll at 200 ms

    hold_reads();
    std::thread poll([this] { advance_ms(200); });
    ASSERT_TRUE(wait_for_held_read()) << "the poll never read the value file";

    // The last subscriber goes (a disable, under core_mutex), and another light is asked
    // for on another thread, both while the read still hangs.
    std::atomic<bool> dark{false};
    std::atomic<bool> lit{false};
    std::thread off([&] {
        set("buttons", 0);
        dark = true;
    });
    std::thread other([&] {
        set("notifications", 0xFFFF0000u);
        lit = true;
    });
    bool done = wait_for([&] { return dark && lit; }, std::chrono::seconds(5));
    release_reads();
    off.join();
    other.join();
    poll.join();
    EXPECT_TRUE(done) << "set_led waited for the sensor's read (buttons off: " << dark
                      << ", notifications: " << lit << ")";
    EXPECT_EQ(attr("red"), "255");

    // The poll that was reading across the disable neither reports nor polls again, and
    // it closed the value file.
    advance_ms(2000);
    EXPECT_FALSE(log().contains("sw_led_als_cb: 'buttons'")) << log().dump();
    EXPECT_EQ(fault::device_opens(), 1);
    for (int fd = 0; fd < kMaxFd; ++fd) {
        EXPECT_FALSE(watched(fd)) << "value file still open as " << fd;
    }
}

TEST_F(DoorTest, RemovalWhileTheReadHangsWaitsForTheRunAndClosesTheFile) {
    watch("2-0037/als");
    tree().make_board({sim::Sensor::kNoa3402});
    light_sensor *sensor = add_noa3402_als("noa_als", kValuePath);
    ASSERT_NE(sensor, nullptr) << log().dump();
    ReportCapture capture;
    light_sensor_subscribe(sensor, capture.client());

    hold_reads();
    std::thread poll([this] { advance_ms(200); });
    ASSERT_TRUE(wait_for_held_read());
    std::atomic<bool> removed{false};
    std::thread remove([&] {
        light_sensor_unsubscribe(sensor, capture.client());
        remove_noa3402_als(sensor);  // frees the record once the run is over
        removed = true;
    });
    wait_for([&] { return removed.load(); }, std::chrono::milliseconds(200));
    EXPECT_FALSE(removed) << "the record was freed under a run that was still reading";
    release_reads();
    remove.join();
    poll.join();
    EXPECT_EQ(capture.count(), 0u);
    for (int fd = 0; fd < kMaxFd; ++fd) {
        EXPECT_FALSE(watched(fd)) << "value file still open as " << fd;
    }
}

// ---- NOA3402: the sensor's driver bound again ----

TEST_F(DoorTest, ValueFileIsOpenedAgainAfterAFailedRead) {
    watch("2-0037/als");
    boot({sim::Sensor::kNoa3402});
    ASSERT_NE(board::board_sensor, nullptr) << log().dump();
    tree().write(kValuePath, "0200");
    set_debug_level(1);
    ASSERT_EQ(set("buttons", 0xFFFFFFFFu), 0);
    advance_ms(400);
    ASSERT_TRUE(log().contains("sw_led_als_cb: 'buttons' 97")) << log().dump();
    ASSERT_EQ(fault::device_opens(), 1);

    rebind();
    advance_ms(200);
    EXPECT_EQ(read_failures(-ENODEV), 1) << log().dump();
    advance_ms(200);
    EXPECT_EQ(fault::device_opens(), 2) << "the next poll opens the value file again";
    EXPECT_TRUE(log().contains("sw_led_als_cb: 'buttons' 138"))
        << "97 * 90 / 100 + 512 * 10 / 100, read through the new descriptor\n"
        << log().dump();
    advance_ms(2000);
    EXPECT_EQ(read_failures(-ENODEV), 1) << log().dump();
    EXPECT_EQ(fault::device_opens(), 2) << "and keeps it while reads succeed";
}

// ---- Attribute writer: an LED driver bound again ----

TEST_F(DoorTest, AttributeIsOpenedAgainAfterENODEV) {
    watch("leds/red/brightness");
    boot();
    ASSERT_EQ(set("notifications", 0xFFFF0000u), 0);
    ASSERT_EQ(attr("red"), "255");
    ASSERT_EQ(fault::device_opens(), 1);

    rebind();
    // The request that finds the old descriptor gone reaches the new device through a
    // new open, and keeps it.
    ASSERT_EQ(set("notifications", 0xFF800000u), 0);
    EXPECT_EQ(attr("red"), "128");
    EXPECT_EQ(fault::device_opens(), 2);
    ASSERT_EQ(set("notifications", 0xFF200000u), 0);
    EXPECT_EQ(attr("red"), "32");
    EXPECT_EQ(fault::device_opens(), 2) << "the new descriptor stays cached";
    EXPECT_EQ(log().count("Unable to write", "lights-utils"), 0) << log().dump();
}

// ---- Store primitive: system calls per store ----

struct StoreCase {
    const char *name;
    bool sysfs;
    int writes, pwrites, truncates;
    const char *content;  // the file after the three stores
};

void PrintTo(const StoreCase &c, std::ostream *os) {
    *os << c.name;
}

class StoreCalls : public DoorTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreCalls, ThreeStores) {
    const StoreCase &c = GetParam();
    watch("/sys/fake/attr");
    g_looks_like_sysfs = c.sysfs;
    tree().write("/sys/fake/attr", "");
    for (const char *v : {"1", "22", "333"}) {
        ASSERT_EQ(write_to_path("/sys/fake/attr", v), 0) << log().dump();
    }
    EXPECT_EQ(fault::device_opens(), 1);
    EXPECT_EQ(g_fstatfs, 1) << "the kind is looked at once per descriptor";
    EXPECT_EQ(g_fstats, c.sysfs ? 0 : 1);
    EXPECT_EQ(g_writes, c.writes);
    EXPECT_EQ(g_pwrites, c.pwrites);
    EXPECT_EQ(g_truncates, c.truncates);
    // A plain write on a file that is not really sysfs lands after the last one.
    EXPECT_EQ(read("/sys/fake/attr"), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreCalls,
    ::testing::Values(StoreCase{"OnSysfsOnePlainWrite", true, 3, 0, 0, "122333"},
                      StoreCase{"RegularFileReplaced", false, 0, 3, 3, "333"}),
    [](const ::testing::TestParamInfo<StoreCase> &info) { return std::string(info.param.name); });

// ---- Board: the display mode refused while the panel powers up ----

// The panel refuses the mode at the open or at the write; both go through the door.
struct ModeFault {
    const char *name;
    fault::Op op;
    const char *log_line;  // null: nothing logged
};

class RefusedDisplayMode : public DoorTest, public ::testing::WithParamInterface<ModeFault> {};

TEST_P(RefusedDisplayMode, IsWrittenByTheNextRequest) {
    const ModeFault &c = GetParam();
    boot();
    ASSERT_EQ(set("backlight", 0xFF646464u), 0);  // manual 100: mode 1
    advance_ms(2000);
    ASSERT_EQ(read(kPanel0), "1");
    ASSERT_EQ(trace_values(kPanel0), (std::vector<std::string>{"1"}));

    fault::arm({c.op, "mcde_display_panel.0/mode", 1, false, EAGAIN});
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu), 0);  // manual 255: mode 4
    advance_ms(2000);
    fault::disarm();
    ASSERT_EQ(fault::fired(), 1);
    if (c.log_line) {
        EXPECT_EQ(log().count(c.log_line, BOARD_TAG), 1) << log().dump();
    }

    // The next state of the backlight that wants mode 4 brings the panel to it.
    ASSERT_EQ(set("backlight", 0xFFFAFAFAu), 0);  // manual 250: mode 4
    advance_ms(2000);
    EXPECT_EQ(read(kPanel0), "4");
    std::vector<TraceLine> modes;
    for (const TraceLine &t : trace()) {
        if (t.path == kPanel0) {
            modes.push_back(t);
        }
    }
    ASSERT_GE(modes.size(), 3u);
    EXPECT_EQ(modes[1].value, "4");
    EXPECT_EQ(modes[1].result, -1);
    EXPECT_EQ(modes.back().value, "4");
    EXPECT_EQ(modes.back().result, 0);
    EXPECT_EQ(board::tamaris_mode, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDisplayMode,
    ::testing::Values(
        ModeFault{"AtTheOpen", fault::Op::kOpen,
                  "set_tamaris: unable to open '/sys/devices/mcde_display_panel.0/mode'"},
        ModeFault{"AtTheWrite", fault::Op::kWrite, nullptr}),
    [](const ::testing::TestParamInfo<ModeFault> &info) { return std::string(info.param.name); });

// ---- Close-on-exec ----

// What a child that execs finds open: each descriptor above 2 as "<fd> <target>".
std::vector<std::string> exec_child_descriptors() {
    int out[2];
    // The test's own pipe; dup2 makes its write end the child's stdout, without the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // No command substitution: its pipe would show up in the listing. The glob's
        // own directory descriptor is gone by the time its entry is looked at.
        const char *script =
            "for f in /proc/$$/fd/*; do n=${f##*/}; "
            "if [ \"$n\" -gt 2 ] && [ -e \"$f\" ]; then "
            "printf '%s ' \"$n\"; readlink \"$f\" || echo '?'; fi; done; exit 0";
        execl("/bin/sh", "sh", "-c", script, static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    return lines;
}

// This process's descriptors without close-on-exec, as "<fd> <target>".
std::vector<std::string> inheritable_descriptors() {
    std::vector<std::string> out;
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC)) {
            continue;
        }
        char proc[64];
        char link[PATH_MAX];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(proc, link, sizeof link - 1);
        if (n > 0) {
            link[n] = '\0';
            out.push_back(std::to_string(fd) + " " + link);
        }
    }
    return out;
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
    for (const std::string &e : v) {
        if (e == s) {
            return true;
        }
    }
    return false;
}

int cached_descriptors() {
    sysfs::CacheSnapshot c;
    sysfs::snapshot_cache(&c);
    int n = 0;
    for (int fd : c.descriptors) {
        n += fd >= 0;
    }
    return n;
}

struct ExecCase {
    const char *name;
    sim::Sensor sensor;
};

void PrintTo(const ExecCase &c, std::ostream *os) {
    *os << c.name;
}

class ExecChild : public BoardTest, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecChild, InheritsNoneOfTheLibrarysDescriptors) {
    const ExecCase &c = GetParam();
    // What the test's runner and fixture leave open for children (ctest's log, a job
    // server's pipe); everything else that a child inherits would be the library's.
    const std::vector<std::string> before = inheritable_descriptors();
    const std::string curve = "/data/curve";
    tree().write(curve, "size:2\n0,0\n100,255\n");
    boot({c.sensor});
    ASSERT_NE(board::board_sensor, nullptr) << log().dump();
    const uint32_t commands = als::tsl_commands_done();
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu, 1), 0);
    if (c.sensor == sim::Sensor::kTsl2772) {
        ASSERT_TRUE(wait_for([&] { return als::tsl_commands_done() > commands; }));
        tsl2772_sensor *tsl = reinterpret_cast<tsl2772_sensor *>(board::board_sensor);
        ASSERT_GE(tsl->pipe_rd, 0);
    }
    advance_ms(1000);  // the NOA3402's value file is held open from its first poll
    ASSERT_EQ(set("notifications", 0xFFFF0000u), 0);
    ASSERT_GT(cached_descriptors(), 0);
    pwl_curve pc{};
    ASSERT_EQ(pwl_curve_load(curve.c_str(), &pc), 0);
    free(pc.points);

    std::vector<std::string> leaked;
    for (const std::string &line : exec_child_descriptors()) {
        if (!contains(before, line)) {
            leaked.push_back(line);
        }
    }
    EXPECT_TRUE(leaked.empty()) << "inherited by the exec'd child: "
                                << ::testing::PrintToString(leaked);
    std::vector<std::string> open_now;
    for (const std::string &line : inheritable_descriptors()) {
        if (!contains(before, line)) {
            open_now.push_back(line);
        }
    }
    EXPECT_TRUE(open_now.empty()) << "without close-on-exec: "
                                  << ::testing::PrintToString(open_now);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecChild,
                         ::testing::Values(ExecCase{"Tsl2772", sim::Sensor::kTsl2772},
                                           ExecCase{"Noa3402", sim::Sensor::kNoa3402}),
                         [](const ::testing::TestParamInfo<ExecCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumen::test
