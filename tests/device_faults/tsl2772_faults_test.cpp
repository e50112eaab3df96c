// The TSL2772 reader against devices and processes that misbehave as a phone's do:
// descriptors past 1023, an event stream that ends or fails for good, bursts of
// enable/disable far faster than the 50 ms settle, signals, failing waits and pipe reads,
// an exec'd child, an event node numbered apart from its input device, and queue
// threads that cannot start. The reader is a real thread: effects are waited for, and
// its cost is counted (CPU ticks, system calls, settles), never timed.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
// The library's own priority constant of the same name wins; nothing here uses the
// scheduler's.
#undef PRIO_MAX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "host/fault/fault.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "sim/input_event.h"
#include "sim/thread_ticks.h"
#include "tests/als/report_capture.h"
#include "tests/als/tsl2772_fixture.h"

namespace {

using lumen::als::tsl_commands_done;
using lumen::als::tsl_records_read;
using lumen::sim::thread_ticks;
using lumen::test::proc_self_count;
using lumen::test::ReportCapture;
using namespace std::chrono_literals;

extern "C" char **environ;

const std::vector<uint32_t> kRiseTo1000First3 = {100, 190, 271};

// A plan that matches no call: armed before the reader exists, so that a test may later
// re-arm (which changes only the plan) while the reader runs.
const lumen::fault::Plan kNoFault = {lumen::fault::Op::kOpen, "no-such-path", 1, false, 0};

// CPU ticks the reader spends over half a second of real time. A reader that spins
// takes about 50 (a whole core at 100 ticks a second); a sleeping one takes 0.
long reader_ticks_over_half_a_second() {
    long before = thread_ticks("tsl_thread");
    std::this_thread::sleep_for(500ms);
    long after = thread_ticks("tsl_thread");
    return before < 0 || after < 0 ? 1000 : after - before;
}

class TslFaults : public lumen::test::Tsl2772Fixture {
  protected:
    void TearDown() override {
        Tsl2772Fixture::TearDown();
        if (fault_armed) {
            lumen::fault::disarm();  // the reader has ended
        }
    }
    void arm_early() {
        lumen::fault::arm(kNoFault);
        fault_armed = true;
    }
    void send_lux(int32_t value) {
        send(lumen::sim::input_event(lumen::sim::kEvAbs, lumen::sim::kAbsMisc, value), 1);
    }
    // Enabled, with the filter on its way up from 0 towards the initial 1000.
    void enable_and_check_rise() {
        subscribe(capture);
        ASSERT_NO_FATAL_FAILURE(wait_commands(1));
        advance_ms(600);
        ASSERT_EQ(kRiseTo1000First3, capture.values()) << log().dump();
        capture.clear();
    }

    // After enable_and_check_rise(): a lux event of 0 turns the running filter round.
    void event_moves_the_filter() {
        ASSERT_NO_FATAL_FAILURE(send_lux(0));
        advance_ms(200);
        EXPECT_EQ(std::vector<uint32_t>{243}, capture.values()) << log().dump();
    }

    bool fault_armed = false;
    ReportCapture other;  // a second subscriber, outliving TearDown's unsubscribe
};

// ---- descriptors past 1023 ----

// The first descriptor the library may get: just past what an fd_set holds (a
// fortified build aborts there), and far past it, where an fd_set would overflow onto
// the reader's stack even in a plain build.
class TslHighDescriptors : public TslFaults, public ::testing::WithParamInterface<int> {};

TEST_P(TslHighDescriptors, WorkAsAnyOther) {
    const int first = GetParam();
    rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    const rlim_t want = static_cast<rlim_t>(first) + 200;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) {
        GTEST_SKIP() << "the hard descriptor limit is " << lim.rlim_max;
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur < want) {
        lim.rlim_cur = want;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
    }
    std::vector<int> filler;
    for (;;) {
        int fd = ::dup(0);
        ASSERT_GE(fd, 0) << strerror(errno);
        filler.push_back(fd);
        if (fd >= first - 1) {
            break;
        }
    }
    ASSERT_NO_FATAL_FAILURE(add());
    EXPECT_GE(tsl()->pipe_rd, first);
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    EXPECT_GE(tsl()->event_fd, first);
    ASSERT_NO_FATAL_FAILURE(event_moves_the_filter());
    EXPECT_EQ(0, log().count("failed", "lights-tsl2772-als")) << log().dump();
    for (int fd : filler) {
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TslHighDescriptors, ::testing::Values(1024, 4096),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "From" + std::to_string(info.param);
                         });

// ---- a lost event device ----

struct LostCase {
    const char *name;
    bool end_of_stream;  // else every read fails with ENODEV
    const char *message;
};

void PrintTo(const LostCase &c, std::ostream *os) {
    *os << c.name;
}

class TslLostDevice : public TslFaults, public ::testing::WithParamInterface<LostCase> {};

TEST_P(TslLostDevice, IsClosedOnceUsesNoCpuAndTheNextEnableReopensIt) {
    const LostCase &c = GetParam();
    arm_early();
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    int fds = proc_self_count("fd");
    if (c.end_of_stream) {
        close_writer();  // the input device is gone: the reader sees the end of the stream
    } else {
        lumen::fault::arm({lumen::fault::Op::kRead, "/dev/input/event", 1, true, ENODEV});
        std::string rec = lumen::sim::lux_event(5);
        ASSERT_EQ(static_cast<ssize_t>(rec.size()), ::write(writer, rec.data(), rec.size()));
    }
    EXPECT_TRUE(wait_for([&] { return log().count(c.message, "lights-tsl2772-als") > 0; }))
        << log().dump();
    EXPECT_LE(reader_ticks_over_half_a_second(), 10) << "the reader spins on the lost device";
    EXPECT_EQ(1, log().count(c.message, "lights-tsl2772-als")) << log().dump();
    EXPECT_EQ(fds - (c.end_of_stream ? 2 : 1), proc_self_count("fd"))
        << "the event device is closed";

    // The device comes back; the next enable opens it again.
    lumen::fault::arm(kNoFault);
    if (c.end_of_stream) {
        ASSERT_NO_FATAL_FAILURE(open_writer());
    } else {
        // Take back the report that could not be read, so that it cannot move the
        // restarted filter.
        std::string unread(lumen::sim::lux_event(5).size(), '\0');
        ASSERT_EQ(static_cast<ssize_t>(unread.size()), ::read(writer, &unread[0], unread.size()));
    }
    uint32_t opens = lumen::als::tsl_opens();
    capture.clear();
    light_sensor_reenable(sensor);  // enable, then refresh
    ASSERT_NO_FATAL_FAILURE(wait_commands(2));
    EXPECT_EQ(opens + 1, lumen::als::tsl_opens());
    EXPECT_GE(tsl()->event_fd, 0);
    advance_ms(400);
    EXPECT_EQ(kRiseTo1000First3, capture.values()) << "restarted from 0";
    send_lux(1000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TslLostDevice,
    ::testing::Values(
        LostCase{"EndOfStream", true, "tsl_thread: '/dev/input/event3' ended, closed until"},
        LostCase{"ReadFailsWithEnodev", false,
                 "tsl_thread: '/dev/input/event3' read failed: No such device, closed until"}),
    [](const ::testing::TestParamInfo<LostCase> &info) { return std::string(info.param.name); });

// ---- bursts of commands ----

TEST_F(TslFaults, BurstOfEnableDisableNeverBlocksAndCatchesUpInOneSettle) {
    constexpr int kPairs = 10000;  // 20000 codes: far more than a pipe holds
    ASSERT_NO_FATAL_FAILURE(add());
    ReportCapture &keeper = other;  // the core's subscriber, switched on and off as lights go
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    uint32_t settles_at_end = 0;  // settles begun
    uint32_t starts_at_end = 0;
    std::thread burst([&] {
        for (int i = 0; i < kPairs; ++i) {
            light_sensor_subscribe(sensor, keeper.client());
            light_sensor_unsubscribe(sensor, keeper.client());
        }
        light_sensor_subscribe(sensor, keeper.client());
        settles_at_end = lumen::als::tsl_settles();
        starts_at_end = lumen::als::tsl_filter_starts();
        std::lock_guard<std::mutex> guard(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // A generous bound: the burst takes milliseconds; blocked on the reader's
        // settles it would take many minutes.
        if (!cv.wait_for(lock, 20s, [&] { return done; })) {
            fprintf(stderr, "the operations blocked: %u of %d codes carried out\n",
                    tsl_commands_done() - commands, 2 * kPairs + 1);
            fflush(stderr);
            _exit(1);
        }
    }
    burst.join();
    subscribed.push_back(&keeper);
    ASSERT_NO_FATAL_FAILURE(wait_commands(2 * kPairs + 1));
    // The catch-up: one settle and one filter start for the last operation, besides a
    // pass that had taken its wishes before the burst ended but began its settle after
    // the counts were read (a slow reader, as under an emulator, shows it): the old
    // reader made one settle per enable.
    uint32_t in_flight = settles_at_end - starts_at_end;
    EXPECT_LE(in_flight, 1u);
    EXPECT_LE(lumen::als::tsl_settles() - settles_at_end, 2u) << "catch-up after the burst";
    EXPECT_LE(lumen::als::tsl_filter_starts() - starts_at_end, in_flight + 2);
    EXPECT_LT(lumen::als::tsl_settles(), 200u) << "of " << 2 * kPairs + 1 << " operations";
    EXPECT_GE(tsl()->event_fd, 0) << "the last operation enabled the sensor";
    advance_ms(600);
    EXPECT_EQ(kRiseTo1000First3, keeper.values()) << "the filter restarted from 0";
}

TEST_F(TslFaults, DisableThenEnableTakenTogetherRestartsTheFilter) {
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    tree().write(lumen::sim::DeviceTree::tsl_input_dir(3) + "/als_lux", "500\n");
    uint32_t starts = lumen::als::tsl_filter_starts();
    light_sensor_force_suspend(sensor);  // disable
    light_sensor_reenable(sensor);       // enable, refresh
    ASSERT_NO_FATAL_FAILURE(wait_commands(3));
    EXPECT_EQ(starts + 1, lumen::als::tsl_filter_starts());
    advance_ms(400);
    EXPECT_EQ((std::vector<uint32_t>{50, 95, 135}), capture.values()) << "from 0 towards 500";
}

// ---- signals and failing waits ----

void on_signal(int) {}

TEST_F(TslFaults, SignalsInterruptTheWaitSilently) {
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;  // no SA_RESTART: the wait fails with EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old;
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, pthread_kill(tsl()->reader.native_handle(), SIGUSR1));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_NO_FATAL_FAILURE(event_moves_the_filter());
    EXPECT_EQ(0, log().count("tsl_thread", "lights-tsl2772-als")) << log().dump();
    sigaction(SIGUSR1, &old, nullptr);
}

std::atomic<bool> g_poll_fails{false};
std::atomic<int> g_poll_calls{0};
int (*g_plain_poll)(struct pollfd *, nfds_t, int);

int failing_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    if (g_poll_fails.load()) {
        g_poll_calls++;
        errno = ENOMEM;
        return -1;
    }
    return g_plain_poll(fds, n, timeout_ms);
}

TEST_F(TslFaults, FailingWaitIsLoggedOncePerStreakAndBacksOff) {
    // Swapped before the reader exists and restored after it has ended.
    g_plain_poll = lumen::sys::table().poll;
    lumen::sys::table().poll = failing_poll;
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    g_poll_fails = true;
    sensor->refresh(sensor);  // wakes the reader into a failing wait
    std::this_thread::sleep_for(500ms);
    int calls = g_poll_calls.load();
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 50) << "the reader retries the wait at once";
    EXPECT_EQ(1, log().count("tsl_thread: select failed!", "lights-tsl2772-als")) << log().dump();
    g_poll_fails = false;
    ASSERT_NO_FATAL_FAILURE(wait_commands(1));  // the refresh, once the wait works again
    sensor->refresh(sensor);
    ASSERT_NO_FATAL_FAILURE(wait_commands(1));
    light_sensor_unsubscribe(sensor, capture.client());
    subscribed.clear();
    remove_tsl2772_als(sensor);
    sensor = nullptr;
    lumen::sys::table().poll = g_plain_poll;
}

TEST_F(TslFaults, FailingPipeReadIsLoggedOnceAndBacksOff) {
    arm_early();
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    lumen::fault::arm({lumen::fault::Op::kRead, nullptr, 1, true, EIO});
    sensor->refresh(sensor);  // the wake is in the pipe, and every read of it fails
    std::this_thread::sleep_for(500ms);
    int calls = lumen::fault::calls();
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 50) << "the reader retries the read at once";
    EXPECT_EQ(1, log().count("tsl_thread: control pipe read failed: Input/output error",
                             "lights-tsl2772-als"))
        << log().dump();
    lumen::fault::arm(kNoFault);
    ASSERT_NO_FATAL_FAILURE(wait_commands(1));  // the refresh was taken all the same
    sensor->refresh(sensor);
    ASSERT_NO_FATAL_FAILURE(wait_commands(1));
}

TEST_F(TslFaults, FailedWakeIsLoggedAndTheNextOperationWakesForBoth) {
    arm_early();
    ASSERT_NO_FATAL_FAILURE(add());
    lumen::fault::arm({lumen::fault::Op::kWrite, nullptr, 1, false, EIO});
    subscribe(capture);  // enable: its wake fails
    EXPECT_EQ(1, log().count("tsl_wake: unable to wake the reader: Input/output error",
                             "lights-tsl2772-als"))
        << log().dump();
    lumen::fault::arm(kNoFault);
    subscribe(other);  // refresh: wakes the reader, which takes the enable too
    ASSERT_NO_FATAL_FAILURE(wait_commands(2));
    EXPECT_GE(tsl()->event_fd, 0);
}

TEST_F(TslFaults, OperationsNeverWaitOnTheControlPipe) {
    ASSERT_NO_FATAL_FAILURE(add());
    for (int fd : {tsl()->pipe_rd, tsl()->pipe_wr}) {
        int flags = fcntl(fd, F_GETFL);
        EXPECT_TRUE(flags >= 0 && (flags & O_NONBLOCK)) << fd;
    }
}

// ---- an exec'd child ----

// The link targets of the descriptors that a child exec'd from here holds.
std::string child_descriptors() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char *argv[] = {"/bin/sh", "-c", "ls -l /proc/$$/fd", nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0) {
        return "spawn failed";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

TEST_F(TslFaults, ExecdChildInheritsNeitherThePipeNorTheDevice) {
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    struct stat st;
    ASSERT_EQ(0, fstat(tsl()->pipe_rd, &st));
    std::string pipe = "pipe:[" + std::to_string(st.st_ino) + "]";
    std::string fds = child_descriptors();
    ASSERT_NE(std::string::npos, fds.find("0 ->")) << fds;
    EXPECT_EQ(std::string::npos, fds.find(pipe)) << fds;
    EXPECT_EQ(std::string::npos, fds.find(tree().host(event_path))) << fds;
    ASSERT_NO_FATAL_FAILURE(event_moves_the_filter());
}

// ---- the event node's number ----

struct EventNodeCase {
    const char *name;
    int event;         // BoardOptions::tsl_event
    bool drop_entry;   // remove the input device's event<K> entry
    const char *path;  // the event node the driver must open
};

void PrintTo(const EventNodeCase &c, std::ostream *os) {
    *os << c.name;
}

class TslEventNode : public TslFaults, public ::testing::WithParamInterface<EventNodeCase> {
  protected:
    void SetUp() override {}
};

TEST_P(TslEventNode, IsTakenFromTheEventEntry) {
    const EventNodeCase &c = GetParam();
    lumen::sim::BoardOptions options;
    options.tsl_event = c.event;
    ASSERT_NO_FATAL_FAILURE(board(options));
    if (c.drop_entry) {
        tree().remove(lumen::sim::DeviceTree::tsl_input_dir(3) + "/event3");
    }
    ASSERT_NO_FATAL_FAILURE(add());
    EXPECT_STREQ(c.path, tsl()->event_path);
    EXPECT_EQ(1, log().count(std::string("input event '") + c.path + "'", "lights-tsl2772-als"))
        << log().dump();
    ASSERT_NO_FATAL_FAILURE(enable_and_check_rise());
    ASSERT_NO_FATAL_FAILURE(event_moves_the_filter());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TslEventNode,
    ::testing::Values(EventNodeCase{"NumberedApart", 7, false, "/dev/input/event7"},
                      EventNodeCase{"SameNumber", -1, false, "/dev/input/event3"},
                      EventNodeCase{"NoEntryFallsBackToTheInputNumber", -1, true,
                                    "/dev/input/event3"}),
    [](const ::testing::TestParamInfo<EventNodeCase> &info) {
        return std::string(info.param.name);
    });

// ---- threads that cannot start ----

TEST_F(TslFaults, QueueThreadThatCannotStartFailsTheAddCleanly) {
    int fds = proc_self_count("fd");
    int threads = proc_self_count("task");
    lumen::fault::arm({lumen::fault::Op::kThread, "tsl_als", 1, false, EAGAIN});
    sensor = add_tsl2772_als("tsl_als");
    lumen::fault::disarm();
    EXPECT_EQ(nullptr, sensor);
    EXPECT_EQ(1, log().count("add_tsl2772_als: unable to create thread (11)", "lights-tsl2772-als"))
        << log().dump();
    EXPECT_EQ(fds, proc_self_count("fd"));
    // The reader that was started is joined; the kernel (and, more slowly, qemu-user)
    // may list a joined thread for a moment longer.
    EXPECT_TRUE(wait_for([&] { return proc_self_count("task") == threads; }))
        << proc_self_count("task") << " threads, " << threads << " before";
}

}  // namespace
