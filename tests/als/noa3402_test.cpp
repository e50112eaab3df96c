// The NOA3402 driver against the simulated value file, on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "als/als.h"
#include "host/fault/fault.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "report_capture.h"

namespace {

using lumen::test::proc_self_count;
using lumen::test::ReportCapture;

// The driver's own value file, wherever a board puts it.
const char *const kPath = "/sys/devices/platform/i2c-2/2-0037/als";

// Fixture for a driver polled on the manual clock: nothing runs until a test calls advance_ms, so
// a test can name the exact poll that yields a value. It also tracks whether the capture is
// subscribed, because teardown has to undo just what the test left standing.
class Noa3402Test : public lumen::test::LumenTest {
  protected:
    void SetUp() override {
        tree().make_board({});
        tree().make_noa3402(kPath);
    }
    // Runs after a failed assertion too, so it must cope with a test that stopped halfway. The
    // capture is unsubscribed before the sensor is removed, since the sensor is needed for that
    // call. A null sensor, from a refused add or a removal by the test itself, skips both steps.
    void TearDown() override {
        if (sensor) {
            if (subscribed) {
                light_sensor_unsubscribe(sensor, capture.client());
            }
            remove_noa3402_als(sensor);
        }
    }
    // The value is written before the driver is added, with no newline after it. The ASSERT
    // returns from this helper alone, so callers wrap add() in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    void add(const std::string &value_text) {
        tree().write(kPath, value_text);
        sensor = add_noa3402_als("noa_als", kPath);
        ASSERT_NE(nullptr, sensor) << log().dump();
    }
    void subscribe() {
        light_sensor_subscribe(sensor, capture.client());
        subscribed = true;
    }
    void unsubscribe() {
        light_sensor_unsubscribe(sensor, capture.client());
        subscribed = false;
    }
    // Counts failures by the start of the message, leaving out the path and the code that follow,
    // so short reads and read errors both count.
    int read_failures() { return log().count("als_filter_work: Failed to read", "lights-noa_als"); }

    light_sensor *sensor = nullptr;
    bool subscribed = false;
    ReportCapture capture;
};

TEST_F(Noa3402Test, AddBuildsAnIdleSensorOnItsOwnQueue) {
    ASSERT_NO_FATAL_FAILURE(add("0000"));
    // The cast holds because the light_sensor handed out is the start of the larger noa3402_sensor
    // record.
    noa3402_sensor *noa = reinterpret_cast<noa3402_sensor *>(sensor);
    EXPECT_STREQ("noa_als", sensor->name);
    EXPECT_EQ(&noa->queue, sensor->wq);
    EXPECT_STREQ("noa_work_queue", noa->queue.name);
    EXPECT_STREQ("noa_filter", noa->filter_work.name);
    // Compares the two pointers, not the text: the caller's string has to outlive the sensor.
    EXPECT_EQ(kPath, noa->path) << "the caller's string is kept, not copied";
    EXPECT_EQ(-1, noa->fd);
    EXPECT_EQ(0, noa->enabled);
    EXPECT_NE(nullptr, sensor->enable);
    EXPECT_NE(nullptr, sensor->disable);
    EXPECT_EQ(nullptr, sensor->refresh);
    advance_ms(2000);
    EXPECT_EQ(0u, capture.count()) << "nothing polls without a subscriber";
    EXPECT_EQ(-1, noa->fd);
}

struct SteadyCase {
    const char *name;
    const char *text;  // the value file's content
    // The complete sequence expected, in order. A poll whose filtered value equals the last one
    // reported adds no entry.
    std::vector<uint32_t> reports;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const SteadyCase &c, std::ostream *os) {
    *os << c.name;
}

class NoaSteadyReading : public Noa3402Test, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(NoaSteadyReading, ReportsEachChangeUntilTheFilterRests) {
    const SteadyCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(add(c.text));
    subscribe();
    advance_ms(199);
    EXPECT_EQ(0u, capture.count()) << "the first reading is taken 200 ms after the enable";
    advance_ms(1);
    ASSERT_EQ(1u, capture.count());
    EXPECT_EQ(200u, capture.reports()[0].ms);
    // 80 further periods make 81 polls in all. The longest row needs 50 to come to rest, so the
    // remaining polls also show that a resting filter stays silent.
    advance_ms(200 * 80);
    EXPECT_EQ(c.reports, capture.values());
    std::vector<lumen::test::Report> got = capture.reports();
    for (size_t i = 1; i < got.size(); ++i) {
        // Report i belongs to poll i + 1, so the second is due at 400 ms. A gap would mean that a
        // poll was lost or that the value paused before coming to rest.
        EXPECT_EQ(200u * (i + 1), got[i].ms) << "report " << i;
    }
}

// The values follow (90 * previous + 10 * reading) / 100 in whole numbers, starting from 0. A
// reading of 100 gives 10, then (900 + 1000) / 100 = 19, then 27.1 cut to 27. The cut makes the
// filter rest below its reading: at 91 the next result is 91.9, which is 91 again. A reading of 9
// gives 0.9, so it stays at 0 and is reported once. The text is read as hexadecimal: "0064" is 100
// and "0xC8" is 200.
INSTANTIATE_TEST_SUITE_P(
    Table, NoaSteadyReading,
    ::testing::Values(SteadyCase{"Reading100RestsAt91",
                                 "0064",
                                 {10, 19, 27, 34, 40, 46, 51, 55, 59, 63, 66, 69, 72, 74,
                                  76, 78, 80, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91}},
                      SteadyCase{"Reading1000RestsAt991",
                                 "03e8",
                                 {100, 190, 271, 343, 408, 467, 520, 568, 611, 649, 684, 715, 743,
                                  768, 791, 811, 829, 846, 861, 874, 886, 897, 907, 916, 924, 931,
                                  937, 943, 948, 953, 957, 961, 964, 967, 970, 973, 975, 977, 979,
                                  981, 982, 983, 984, 985, 986, 987, 988, 989, 990, 991}},
                      SteadyCase{"ReadingBelow10ReportsOneZero", "0009", {0}},
                      SteadyCase{"HexPrefixAndUpperCase",
                                 "0xC8",
                                 {20,  38,  54,  68,  81,  92,  102, 111, 119, 127, 134, 140,
                                  146, 151, 155, 159, 163, 166, 169, 172, 174, 176, 178, 180,
                                  182, 183, 184, 185, 186, 187, 188, 189, 190, 191}},
                      SteadyCase{"NoHexDigitsReadAsZero", "zzzz", {0}}),
    [](const ::testing::TestParamInfo<SteadyCase> &info) { return std::string(info.param.name); });

TEST_F(Noa3402Test, FollowsAChangeOfTheValueFile) {
    ASSERT_NO_FATAL_FAILURE(add("0064"));
    subscribe();
    // 40 polls, while the climb to 91 takes 27, so the filter is at rest before the file changes.
    advance_ms(200 * 40);
    ASSERT_EQ(91u, capture.values().back());
    capture.clear();
    tree().write(kPath, "0000");
    advance_ms(200);
    ASSERT_EQ(1u, capture.count());
    EXPECT_EQ(81u, capture.values()[0]) << "91 * 90 / 100, read afresh through the same descriptor";
}

TEST_F(Noa3402Test, EnableWhileEnabledRestartsTheFilterAndReportsAgain) {
    ASSERT_NO_FATAL_FAILURE(add("0009"));
    subscribe();
    // Five polls of a reading that filters to 0: the first is reported, the other four are
    // unchanged and stay silent.
    advance_ms(1000);
    ASSERT_EQ(std::vector<uint32_t>{0}, capture.values());
    int fds = proc_self_count("fd");
    light_sensor_reenable(sensor);  // enable on a running driver
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), capture.values())
        << "the first value after an enable goes out even when it equals the last one";
    EXPECT_EQ(fds, proc_self_count("fd")) << "the value file stays open";

    tree().write(kPath, "0064");
    light_sensor_reenable(sensor);
    advance_ms(600);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 10, 19, 27}), capture.values())
        << "the filter starts again from 0";
}

TEST_F(Noa3402Test, ShortValueFileGivesAMessageEveryRunAndNoReport) {
    ASSERT_NO_FATAL_FAILURE(add("12"));
    subscribe();
    advance_ms(1000);
    // One message for each of the five polls in 1000 ms; unlike a failed open, a failed read is
    // logged again each time.
    EXPECT_EQ(5, read_failures()) << log().dump();
    // The number in brackets is the error code. It is 0 here because the read itself succeeded and
    // merely brought too few characters.
    EXPECT_TRUE(log().contains(std::string("als_filter_work: Failed to read ") + kPath + " (0)",
                               "lights-noa_als"))
        << log().dump();
    for (const lumen::test::LogLine &l : log().lines()) {
        if (l.tag == "lights-noa_als") {
            EXPECT_EQ(6, l.priority) << l.line;
        }
    }
    EXPECT_EQ(0u, capture.count());
}

TEST_F(Noa3402Test, RecoversOnceAShortValueFileIsWholeAgain) {
    // A short read leaves the descriptor at the end of what it read; without a rewind
    // every later read would start past the value and fail for good.
    ASSERT_NO_FATAL_FAILURE(add("12"));
    subscribe();
    advance_ms(400);
    ASSERT_EQ(2, read_failures());
    tree().write(kPath, "0064");
    advance_ms(600);
    EXPECT_EQ(2, read_failures()) << log().dump();
    // The two failed polls left the filter at 0, so the climb starts with 10 as on a fresh enable.
    EXPECT_EQ((std::vector<uint32_t>{10, 19, 27}), capture.values());
}

TEST_F(Noa3402Test, FailedReadIsSkippedAndPollingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(add("0064"));
    // Fails the second read, once. The three polls then give 10, a failure and 19: a skipped poll
    // does not move the filter, which would otherwise have reached 27.
    lumen::fault::arm({lumen::fault::Op::kRead, "2-0037/als", 2, false, EIO});
    subscribe();
    advance_ms(600);
    lumen::fault::disarm();
    // -5 is -EIO, the error injected above.
    EXPECT_EQ(1, log().count(std::string("als_filter_work: Failed to read ") + kPath + " (-5)",
                             "lights-noa_als"))
        << log().dump();
    EXPECT_EQ((std::vector<uint32_t>{10, 19}), capture.values());
}

// A value file that cannot be opened for a while, gone or for want of a descriptor:
// polling goes on by itself once it opens again, and the failure is logged once for the
// whole stretch, and once more for a new one after a success.
struct OpenFailureCase {
    const char *name;
    int err;  // 0: the file is gone; else every open fails with it
};

void PrintTo(const OpenFailureCase &c, std::ostream *os) {
    *os << c.name;
}

class NoaOpenFailure : public Noa3402Test, public ::testing::WithParamInterface<OpenFailureCase> {
  protected:
    // Affects new opens. A descriptor the driver already holds would keep working, so a test has
    // to get it closed first, by a read failure.
    void fail_opens() {
        if (GetParam().err == 0) {
            tree().remove(kPath);
        } else {
            lumen::fault::arm({lumen::fault::Op::kOpen, "2-0037/als", 1, true, GetParam().err});
        }
    }
    // Opens succeed again; the door stays armed (with a plan that never fires) so that
    // it knows the descriptor, and a read fault can close it later.
    void mend() {
        // Arming this plan takes the place of the failing open plan. Its count of 1000000 reads is
        // far beyond what the test performs.
        lumen::fault::arm({lumen::fault::Op::kRead, "2-0037/als", 1000000, false, EIO});
        // Creates the file again in the case where it was removed; in the other case it rewrites
        // the same value.
        tree().write(kPath, "0064");
    }
    int open_failures() {
        return log().count(std::string("als_filter_work: Failed to open ") + kPath,
                           "lights-noa_als");
    }
};

TEST_P(NoaOpenFailure, PollingTriesAgainAtItsNextPeriod) {
    ASSERT_NO_FATAL_FAILURE(add("0064"));
    fail_opens();
    subscribe();
    // Ten polls try to open the file, yet one message is expected for the whole stretch.
    advance_ms(2000);
    EXPECT_EQ(1, open_failures()) << log().dump();
    EXPECT_EQ(0u, capture.count());
    mend();
    advance_ms(400);
    EXPECT_EQ((std::vector<uint32_t>{10, 19}), capture.values()) << "without a new enable";

    // A read failure closes the file, so the next poll opens it again, and fails anew.
    lumen::fault::arm({lumen::fault::Op::kRead, "2-0037/als", 1, false, EIO});
    // This poll uses up the read fault and closes the descriptor. It has to run before
    // fail_opens(), which would otherwise replace the fault or remove a file still held open.
    advance_ms(200);
    fail_opens();
    advance_ms(1000);
    EXPECT_EQ(2, open_failures()) << log().dump();
    mend();
    advance_ms(200);
    lumen::fault::disarm();
    // The filter kept its 19 through the outage, so the first good poll gives (1710 + 1000) / 100
    // = 27 and not 10.
    EXPECT_EQ((std::vector<uint32_t>{10, 19, 27}), capture.values());
}

INSTANTIATE_TEST_SUITE_P(Table, NoaOpenFailure,
                         ::testing::Values(OpenFailureCase{"FileGone", 0},
                                           OpenFailureCase{"NoDescriptorLeft", EMFILE}),
                         [](const ::testing::TestParamInfo<OpenFailureCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Noa3402Test, DisableClosesTheFileAndStopsPolling) {
    // Taken before the add as a baseline, because the test process has descriptors of its own.
    int fds = proc_self_count("fd");
    ASSERT_NO_FATAL_FAILURE(add("0064"));
    subscribe();
    advance_ms(400);
    ASSERT_EQ(2u, capture.count());
    EXPECT_EQ(fds + 1, proc_self_count("fd")) << "the value file is held open while enabled";
    unsubscribe();
    // Checked with no clock step in between: the file is already closed when unsubscribe returns.
    EXPECT_EQ(fds, proc_self_count("fd"));
    // A much larger reading, so that a poll still running would change the filtered value and show
    // up as a third report.
    tree().write(kPath, "0fff");
    advance_ms(2000);
    EXPECT_EQ(2u, capture.count());
}

TEST_F(Noa3402Test, MissingValueFileRefusesTheSensor) {
    // The result is not stored in the fixture, so teardown has nothing to remove.
    EXPECT_EQ(nullptr, add_noa3402_als("noa_als", "/sys/devices/none/als"));
    EXPECT_EQ(1, log().count("add_noa3402_als: Device '/sys/devices/none/als' not found.",
                             "lights-noa_als"))
        << log().dump();
}

TEST_F(Noa3402Test, NoMemoryRefusesTheSensor) {
    int threads = proc_self_count("task");
    // Fails the first allocation from here on, so it is armed right before the add and disarmed
    // right after, ahead of the checks that allocate themselves.
    lumen::fault::arm({lumen::fault::Op::kAlloc, nullptr, 1, false, 0});
    EXPECT_EQ(nullptr, add_noa3402_als("noa_als", kPath));
    lumen::fault::disarm();
    EXPECT_EQ(1, log().count("add_noa3402_als: unable to allocate memory", "lights-noa_als"))
        << log().dump();
    // A refused add must not leave a queue thread running.
    EXPECT_EQ(threads, proc_self_count("task"));
}

TEST_F(Noa3402Test, RemoveWhilePollingLeavesNothingBehind) {
    int fds = proc_self_count("fd");
    int threads = proc_self_count("task");
    ASSERT_NO_FATAL_FAILURE(add("0064"));
    subscribe();
    advance_ms(400);
    unsubscribe();
    remove_noa3402_als(sensor);
    // Keeps TearDown from removing the same sensor a second time.
    sensor = nullptr;
    EXPECT_EQ(fds, proc_self_count("fd"));
    // The queue's thread is joined, but the kernel (and, more slowly, qemu-user) may
    // list it for a moment after the join returns.
    EXPECT_TRUE(wait_for([&] { return proc_self_count("task") == threads; }))
        << proc_self_count("task") << " threads, " << threads << " before the add";
}

// Passes false to turn the manual clock off, so time passes by itself and tests wait for results
// in place of advancing.
class Noa3402RealClockTest : public lumen::test::LumenTest {
  protected:
    Noa3402RealClockTest() : LumenTest(false) {}
};

TEST_F(Noa3402RealClockTest, PollsOnTheMonotonicClock) {
    tree().make_board({});
    tree().make_noa3402(kPath);
    tree().write(kPath, "0064");
    light_sensor *sensor = add_noa3402_als("noa_als", kPath);
    ASSERT_NE(nullptr, sensor);
    ReportCapture capture;
    light_sensor_subscribe(sensor, capture.client());
    // An EXPECT, so that a timeout still goes on to the unsubscribe and the removal below; this
    // fixture has no teardown of its own for them.
    EXPECT_TRUE(wait_for([&] { return capture.count() >= 3; }));
    light_sensor_unsubscribe(sensor, capture.client());
    remove_noa3402_als(sensor);
    std::vector<uint32_t> got = capture.values();
    // Further polls may land before the unsubscribe, so at least three values are required and
    // just the first three compared. The size check also guards the begin() + 3 below.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{10, 19, 27}),
              std::vector<uint32_t>(got.begin(), got.begin() + 3));
}

}  // namespace
