// The TSL2772 driver against the simulated input device: a FIFO stands for the event
// node and regular files for the attributes. The reader thread is real, so each test
// waits for what the reader has got through (commands, records) before it moves the
// manual clock on which the filter runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "als/als.h"
#include "host/fault/fault.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "report_capture.h"
#include "sim/input_event.h"
#include "tsl2772_fixture.h"

namespace {

using lumen::als::tsl_commands_done;
using lumen::als::tsl_records_read;
using lumen::test::proc_self_count;
using lumen::test::ReportCapture;

// Expected rise from 0 to 1000. Each step closes a tenth of the remaining distance, and a report
// drops the fraction that the filter keeps: after 271 comes 343.9, shown as 343, then 343.9 +
// 65.61 = 409.51, shown as 409. Had the fraction been lost, that entry would be 408. The series
// ends at 952, the first value within a twentieth (50) of the target; 947 is still 53 away.
const std::vector<uint32_t> kRiseTo1000 = {100, 190, 271, 343, 409, 468, 521, 569, 612, 651,
                                           686, 717, 745, 771, 794, 814, 833, 849, 864, 878,
                                           890, 901, 911, 920, 928, 935, 941, 947, 952};
// Expected fall to 0 from the kept value of about 952.9, so the first entry is 857 (857.6 without
// its fraction). A twentieth of 0 is no distance at all, yet the series ends at 1, not 0: the
// filter also rests when the reported value is one away from its target.
const std::vector<uint32_t> kFallTo0 = {857, 771, 694, 625, 562, 506, 455, 410, 369, 332, 299, 269,
                                        242, 217, 196, 176, 158, 143, 128, 115, 104, 93,  84,  76,
                                        68,  61,  55,  49,  44,  40,  36,  32,  29,  26,  23,  21,
                                        19,  17,  15,  14,  12,  11,  10,  9,   8,   7,   6,   6,
                                        5,   4,   4,   3,   3,   3,   2,   2,   2,   2,   1};
// Fall from 952.9 to 500. A twentieth of 500 is 25: 526 is 26 away and needs one more step, 523 is
// 23 away and is the last report.
const std::vector<uint32_t> kFallTo500 = {907, 866, 830, 797, 767, 740, 716, 694, 675, 657,
                                          642, 627, 615, 603, 593, 583, 575, 567, 561, 555,
                                          549, 544, 540, 536, 532, 529, 526, 523};

// Returns the raw bytes of one input record, so tests can join several with + and send them in a
// single write, or cut one short with substr().
std::string record(uint16_t type, uint16_t code, int32_t value) {
    return lumen::sim::input_event(type, code, value, 1000002);
}

// Type 3 with code 40 is the only pair the tests expect the reader to take as a light value;
// RecordsOfOtherTypesAndCodesAreSkipped tries pairs that match it only in part.
std::string lux(int32_t value) {
    return record(3, 40, value);
}

// Adds to the fixture what these tests share: the attribute's path and a known resting state.
// Tests that call settle_at_952() start from an empty capture and a filter at 952.9, which the
// fall tables rely on.
class Tsl2772Test : public lumen::test::Tsl2772Fixture {
  protected:
    explicit Tsl2772Test(bool manual_clock = true) : Tsl2772Fixture(manual_clock) {}

    static std::string lux_path() { return lumen::sim::DeviceTree::tsl_input_dir(3) + "/als_lux"; }
    // Enables with the initial "als_lux" of 1000 and lets the filter come to rest.
    void settle_at_952() {
        // The enable must have been carried out before the clock moves, because the 200 ms to the
        // first run count from it. Forty periods leave room beyond the 29 that the rise takes, so
        // the filter is at rest afterwards.
        subscribe(capture);
        wait_commands(1);
        advance_ms(200 * 40);
        ASSERT_EQ(kRiseTo1000, capture.values());
        capture.clear();
    }
};

TEST_F(Tsl2772Test, AddFindsTheInputDeviceAndNamesItsPaths) {
    // A fatal assertion inside add() only returns from add(); this wrapper ends the test too, so
    // that nothing below uses a sensor that was not made.
    ASSERT_NO_FATAL_FAILURE(add());
    EXPECT_STREQ("/sys/devices/virtual/input/input3/als_lux", tsl()->lux_path);
    EXPECT_STREQ("/dev/input/event3", tsl()->event_path);
    EXPECT_STREQ("tsl_als", sensor->name);
    // The sensor works on the queue embedded in the driver's own data, not on a shared one. Its
    // thread is therefore one of the two that RemoveLeavesNoThreadDescriptorOrWork counts.
    EXPECT_EQ(&tsl()->queue, sensor->wq);
    EXPECT_STREQ("tsl_als", tsl()->queue.name);
    EXPECT_STREQ("tsl_als", tsl()->filter_work.name);
    EXPECT_NE(nullptr, sensor->enable);
    EXPECT_NE(nullptr, sensor->disable);
    EXPECT_NE(nullptr, sensor->refresh);
    std::vector<lumen::test::LogLine> lines = log().lines();
    ASSERT_EQ(1u, lines.size()) << log().dump();
    EXPECT_EQ(4, lines[0].priority);
    EXPECT_EQ("lights-tsl2772-als", lines[0].tag);
    EXPECT_EQ(
        "add_tsl2772_als: device 'tsl2772_als', input event '/dev/input/event3', ALS value "
        "'/sys/devices/virtual/input/input3/als_lux' ok",
        lines[0].message);
}

TEST_F(Tsl2772Test, SteadyLuxGives29ReportsThenRests) {
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    // One millisecond short of the delay, so that this step and the next pin the first run to
    // exactly 200 ms.
    advance_ms(199);
    EXPECT_EQ(0u, capture.count()) << "the filter starts 200 ms after the enable";
    advance_ms(1);
    ASSERT_EQ(1u, capture.count());
    uint64_t start = capture.reports()[0].ms;
    EXPECT_EQ(200u, start);
    // Sixty more periods are about twice what the rise needs; a filter that failed to rest would
    // add entries after the 952 reported at 5800 ms.
    advance_ms(200 * 60);
    EXPECT_EQ(kRiseTo1000, capture.values());
    std::vector<lumen::test::Report> got = capture.reports();
    for (size_t i = 0; i < got.size(); ++i) {
        // The runs must lie on an exact 200 ms grid: report 28, the last, is due at 200 + 28 * 200
        // = 5800 ms.
        EXPECT_EQ(start + 200 * i, got[i].ms) << "report " << i;
    }
}

// The smallest light above darkness: a tenth of 1 is 0.1 and is reported as 0. That is one away
// from the target, so the filter rests after a single report and 1 itself is never shown.
TEST_F(Tsl2772Test, RawOfOneGivesOneReportOfZero) {
    tree().write(lux_path(), "1");
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    advance_ms(2000);
    EXPECT_EQ(std::vector<uint32_t>{0}, capture.values());
}

// One event sent to a filter resting at 952.9, with the full list of reports it must cause.
struct FallCase {
    const char *name;
    int32_t lux;
    std::vector<uint32_t> reports;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FallCase &c, std::ostream *os) {
    *os << c.name;
}

class TslEventAtRest : public Tsl2772Test, public ::testing::WithParamInterface<FallCase> {};

TEST_P(TslEventAtRest, StartsTheFilterAtOnceAndRunsItToRest) {
    const FallCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    send(lux(c.lux), 1);
    // The clock has not moved since the event. A filter at rest does not wait out a period,
    // whereas the first run after an enable comes 200 ms later.
    ASSERT_EQ(1u, capture.count()) << "the first step runs as soon as the event is read";
    // The longest case has 59 reports, the first at once and the last 58 periods later, so 80
    // periods also show that nothing follows.
    advance_ms(200 * 80);
    EXPECT_EQ(c.reports, capture.values());
}

// The third case starts within the resting distance already and still reports once: 952.9 plus a
// tenth of the missing 47.1 is 957.6, shown as 957. Other tests below use the same 957 as the sign
// of exactly one run.
INSTANTIATE_TEST_SUITE_P(Table, TslEventAtRest,
                         ::testing::Values(FallCase{"FallTo0In59Reports", 0, kFallTo0},
                                           FallCase{"FallTo500In28Reports", 500, kFallTo500},
                                           FallCase{"SameValueGivesOneReport", 1000, {957}}),
                         [](const ::testing::TestParamInfo<FallCase> &info) {
                             // The returned text becomes part of the test's name, so each must be
                             // unique in its table and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Values no light gives, which a faulty device or driver may still send: below zero the
// filter heads for 0 as for darkness, and at the top of the range it neither wraps into
// darkness nor runs on for ever. Each comes to rest, then one more event of 1000 shows the
// filter follows again.
struct ExtremeCase {
    const char *name;
    int32_t lux;
    std::vector<uint32_t> reports;  // empty: rising steps that end within lux / 20 of lux
};

void PrintTo(const ExtremeCase &c, std::ostream *os) {
    *os << c.name;
}

class TslExtremeLux : public Tsl2772Test, public ::testing::WithParamInterface<ExtremeCase> {};

TEST_P(TslExtremeLux, ComesToRest) {
    const ExtremeCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    send(lux(c.lux), 1);
    advance_ms(200 * 100);
    std::vector<uint32_t> got = capture.values();
    // An empty list selects the checks by property, since the long series towards a huge target is
    // not written out.
    if (!c.reports.empty()) {
        EXPECT_EQ(c.reports, got);
    } else {
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << ::testing::PrintToString(got);
        // A target that wrapped to a negative number would pull the first step below the resting
        // value.
        EXPECT_GT(got.front(), 952u);
        // The cast keeps the subtraction signed. With a plain int32_t the unsigned report would
        // make it unsigned, and a report above the target would turn into a huge distance.
        EXPECT_LE(static_cast<int64_t>(c.lux) - got.back(), c.lux / 20);
        // The number of steps hardly depends on the target: 0.9 to the power of 29 is about 0.047,
        // the first below a twentieth, so a rise from near 0 takes about 29 steps.
        EXPECT_LT(got.size(), 40u);
    }
    // Fifty further periods without a new event must add nothing.
    size_t at_rest = capture.count();
    advance_ms(200 * 50);
    EXPECT_EQ(at_rest, capture.count()) << "the filter keeps reporting";
    capture.clear();
    send(lux(1000), 1);
    advance_ms(200 * 100);
    ASSERT_FALSE(capture.values().empty());
    // One-sided on purpose of the numbers: the last report may not be more than 50 short of 1000,
    // but may lie above it. After INT32_MAX the filter starts near 2.05 thousand million, and 101
    // steps bring it only to about 50,000, still on its way down.
    EXPECT_LE(1000 - static_cast<int64_t>(capture.values().back()), 50);
}

// 214748365 times ten is 2147483650, just over the largest int32_t, 2147483647. The negative cases
// must match the fall to 0 report for report.
INSTANTIATE_TEST_SUITE_P(
    Table, TslExtremeLux,
    ::testing::Values(ExtremeCase{"MinusOneIsDarkness", -1, kFallTo0},
                      ExtremeCase{"MinusTwentyIsDarkness", -20, kFallTo0},
                      ExtremeCase{"MostNegativeIsDarkness", INT32_MIN, kFallTo0},
                      ExtremeCase{"FirstWhoseTenfoldLeaves32Bits", 214748365, {}},
                      ExtremeCase{"Largest", INT32_MAX, {}}),
    [](const ::testing::TestParamInfo<ExtremeCase> &info) { return std::string(info.param.name); });

// The run already pending keeps its due time and picks up the new target: after 271 the next
// report is 271 less a tenth, 243.9, shown as 243, and it comes a full period after the last.
TEST_F(Tsl2772Test, EventWhileRunningOnlyChangesTheTarget) {
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    advance_ms(600);
    ASSERT_EQ((std::vector<uint32_t>{100, 190, 271}), capture.values());
    send(lux(0), 1);
    EXPECT_EQ(3u, capture.count()) << "no second chain of runs";
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{100, 190, 271, 243}), capture.values());
}

TEST_F(Tsl2772Test, RefreshAtRestGivesExactlyOneReport) {
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    ReportCapture second;
    // The sensor is already enabled by the first subscriber, so the reader gets one command more,
    // not a disable and enable pair.
    subscribe(second);  // a second subscriber asks for a refresh
    wait_commands(1);
    advance_ms(2000);
    EXPECT_EQ(std::vector<uint32_t>{957}, capture.values());
    EXPECT_EQ(std::vector<uint32_t>{957}, second.values());
    // This capture is a local that dies before the sensor does, so it has to leave the sensor's
    // list of clients here.
    unsubscribe(second);
}

TEST_F(Tsl2772Test, FirstSubscriberWhileSuspendedGetsOneReportFromTheOldState) {
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    unsubscribe(capture);
    wait_commands(1);  // disable: the event device is closed
    // Counted after the disable has closed the event device; an equal count at the end means that
    // the subscription did not open it again.
    int fds = proc_self_count("fd");
    light_sensor_force_suspend(sensor);
    subscribe(capture);  // refresh, not enable
    wait_commands(1);
    advance_ms(2000);
    // The disable kept the filter's value: one step from 952.9 gives 957, where a fresh start from
    // 0 would have given 100.
    EXPECT_EQ(std::vector<uint32_t>{957}, capture.values());
    EXPECT_EQ(fds, proc_self_count("fd")) << "the event device stays closed";
}

TEST_F(Tsl2772Test, ReadOfOneAndAHalfRecordsUsesTheFirstOnly) {
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    // The half record carries the start of a lux value of 0. Only one record is awaited, and the
    // reports must head for 500 to their end, which they would not do had the tail been used.
    send(lux(500) + lux(0).substr(0, lumen::sim::input_event_size() / 2), 1);
    advance_ms(200 * 80);
    EXPECT_EQ(kFallTo500, capture.values());
}

TEST_F(Tsl2772Test, RecordsOfOtherTypesAndCodesAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    // Four near misses in one write: neither field right, only the type right, only the code
    // right, and a code one too high. Had any been taken, the resting filter would have run at
    // once and reported.
    send(record(0, 0, 0) + record(3, 0, 7) + record(1, 40, 7) + record(3, 41, 7), 4);
    advance_ms(2000);
    EXPECT_EQ(0u, capture.count());
    // The skipped record comes first in the same write, so this also shows that the reader goes on
    // to the records behind it.
    send(record(0, 0, 0) + lux(1000), 2);
    advance_ms(2000);
    EXPECT_EQ(std::vector<uint32_t>{957}, capture.values());
}

TEST_F(Tsl2772Test, DisableStopsTheFilterAndClosesTheDevice) {
    // Counted before add(), so that the two ends of the command pipe show up as the difference of
    // 2 further down.
    int fds = proc_self_count("fd");
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    advance_ms(400);
    ASSERT_EQ(2u, capture.count());
    unsubscribe(capture);
    wait_commands(1);
    EXPECT_EQ(fds + 2, proc_self_count("fd")) << "only the pipe is left open";
    // A run was pending when the disable came; ten periods without a report show that it was
    // cancelled.
    advance_ms(2000);
    EXPECT_EQ(2u, capture.count());
}

TEST_F(Tsl2772Test, EnableWhileOpenReplacesTheDescriptorAndRestartsTheFilter) {
    ASSERT_NO_FATAL_FAILURE(add());
    settle_at_952();
    int fds = proc_self_count("fd");
    light_sensor_reenable(sensor);  // enable, then refresh
    wait_commands(2);
    EXPECT_EQ(fds, proc_self_count("fd")) << "the old descriptor is closed first";
    advance_ms(400);
    // The enable puts the filter back to 0 and the refresh runs the first step at once, so three
    // reports fit into 400 ms, at 0, 200 and 400. After an enable alone there would be two.
    EXPECT_EQ((std::vector<uint32_t>{100, 190, 271}), capture.values());
}

// A text for the attribute and the first report it leads to, which is a tenth of the number read.
struct LuxTextCase {
    const char *name;
    const char *text;
    uint32_t first_report;
};

void PrintTo(const LuxTextCase &c, std::ostream *os) {
    *os << c.name;
}

class TslInitialValue : public Tsl2772Test, public ::testing::WithParamInterface<LuxTextCase> {};

TEST_P(TslInitialValue, IsReadFromAlsLuxLikeAtoi) {
    tree().write(lux_path(), GetParam().text);
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    advance_ms(200);
    ASSERT_EQ(1u, capture.count());
    EXPECT_EQ(GetParam().first_report, capture.values()[0]);
}

// The long text is 13 zeros and then 10000. Its first 15 bytes end in 10, which gives a first
// report of 1; read whole it would give 1000. Text without a leading number counts as 0.
INSTANTIATE_TEST_SUITE_P(Table, TslInitialValue,
                         ::testing::Values(LuxTextCase{"WithLineFeed", "1000\n", 100},
                                           LuxTextCase{"WithoutLineFeed", "1000", 100},
                                           LuxTextCase{"LeadingBlanks", "  1000 lux\n", 100},
                                           LuxTextCase{"OnlyFirst15Bytes", "000000000000010000", 1},
                                           LuxTextCase{"NotANumber", "dark\n", 0}),
                         [](const ::testing::TestParamInfo<LuxTextCase> &info) {
                             return std::string(info.param.name);
                         });

// A device without "als_lux": the filter starts all the same, and the missing file is
// logged at the first enable only, until it has been seen again.
TEST_F(Tsl2772Test, MissingAlsLuxStillStartsTheFilter) {
    tree().remove(lux_path());
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    auto unopened = [&] {
        return log().count(
            "get_initial_als_value unable to open "
            "'/sys/devices/virtual/input/input3/als_lux'",
            "lights-tsl2772-als");
    };
    EXPECT_EQ(1, unopened()) << log().dump();
    advance_ms(200);
    // Without a reading the target is 0, equal to the starting value, so the filter reports 0 once
    // and rests.
    EXPECT_EQ(std::vector<uint32_t>{0}, capture.values());

    for (int i = 0; i < 3; ++i) {
        unsubscribe(capture);
        subscribe(capture);
        // Each round is two commands, the disable from the last client leaving and the enable from
        // the first one coming back.
        wait_commands(2);
    }
    EXPECT_EQ(1, unopened()) << "not again at each enable that finds it missing";
    // The enable that follows finds the file and so makes the message due again; removing it once
    // more must then log a second time.
    tree().write(lux_path(), "1000\n");
    unsubscribe(capture);
    subscribe(capture);
    wait_commands(2);
    tree().remove(lux_path());
    unsubscribe(capture);
    subscribe(capture);
    wait_commands(2);
    EXPECT_EQ(2, unopened()) << "missing again after it was read";
}

TEST_F(Tsl2772Test, UnreadableAlsLuxStillStartsTheFilter) {
    // Armed before the reader exists and disarmed after it has ended: the fault table
    // is swapped only while no library thread can be inside a call.
    lumen::fault::arm({lumen::fault::Op::kRead, "als_lux", 1, true, EIO});
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    EXPECT_EQ(1, log().count("get_initial_als_value unable to read "
                             "'/sys/devices/virtual/input/input3/als_lux'",
                             "lights-tsl2772-als"))
        << log().dump();
    advance_ms(200);
    EXPECT_EQ(std::vector<uint32_t>{0}, capture.values());
    unsubscribe(capture);
    remove_tsl2772_als(sensor);
    // Cleared after removing the sensor by hand, so that it is not removed a second time when the
    // test is torn down.
    sensor = nullptr;
    lumen::fault::disarm();
}

// A failed open still counts as a command done, so the wait below returns; the filter is not
// started, and the clock passes ten periods without a report.
TEST_F(Tsl2772Test, UnopenableEventDeviceStartsNoFilter) {
    tree().remove(event_path);
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    EXPECT_EQ(1, log().count("open_light_sensor: failed to open '/dev/input/event3'",
                             "lights-tsl2772-als"))
        << log().dump();
    advance_ms(2000);
    EXPECT_EQ(0u, capture.count());
}

TEST_F(Tsl2772Test, UnknownCodeIsLoggedAndShortCodeIgnored) {
    ASSERT_NO_FATAL_FAILURE(add());
    int32_t code = 7;
    // Written straight into the command pipe, past the sensor's calls. A code is four bytes, and
    // an unknown one is logged and still counted as done.
    ASSERT_EQ(4, ::write(tsl()->pipe_wr, &code, 4));
    wait_commands(1);
    EXPECT_EQ(1, log().count("tsl_thread: unknown reason", "lights-tsl2772-als")) << log().dump();

    ASSERT_EQ(2, ::write(tsl()->pipe_wr, "\x03\x00", 2));
    // Waits on the pipe itself until it is empty. A pipe has no message boundaries, so a code
    // written while the two bytes were still unread could be joined to them and misread.
    ASSERT_TRUE(wait_for([&] {
        int pending = -1;
        return ioctl(tsl()->pipe_rd, FIONREAD, &pending) == 0 && pending == 0;
    }));
    subscribe(capture);  // the reader still takes whole codes afterwards
    wait_commands(1);
    advance_ms(200);
    EXPECT_EQ(std::vector<uint32_t>{100}, capture.values());
}

// One step of add_tsl2772_als() made to fail, and the message that must be logged once for it.
struct AddFailure {
    const char *name;
    lumen::fault::Plan plan;
    const char *message;
};

void PrintTo(const AddFailure &c, std::ostream *os) {
    *os << c.name;
}

class TslAddFailure : public Tsl2772Test, public ::testing::WithParamInterface<AddFailure> {};

// Each plan stops the setup at a different point, so whatever was made before that point has to be
// undone. The descriptor and thread counts are taken before the fault is armed to show it.
TEST_P(TslAddFailure, ReturnsNullAndLeavesNothingBehind) {
    int fds = proc_self_count("fd");
    int threads = proc_self_count("task");
    lumen::fault::arm(GetParam().plan);
    // Kept, so that a sensor made against the test's will is removed again.
    sensor = add_tsl2772_als("tsl_als");
    EXPECT_EQ(nullptr, sensor);
    lumen::fault::disarm();
    EXPECT_EQ(1, log().count(GetParam().message, "lights-tsl2772-als")) << log().dump();
    EXPECT_EQ(fds, proc_self_count("fd"));
    // Threads are joined, but the kernel (and, more slowly, qemu-user) may list a joined
    // thread for a moment longer.
    EXPECT_TRUE(wait_for([&] { return proc_self_count("task") == threads; }))
        << proc_self_count("task") << " threads, " << threads << " before";
}

// The messages hold the error in two forms: the pipe's as text for EMFILE, the thread's as the
// number, since EAGAIN is 11 on Linux.
INSTANTIATE_TEST_SUITE_P(
    Table, TslAddFailure,
    ::testing::Values(AddFailure{"NoMemory",
                                 {lumen::fault::Op::kAlloc, nullptr, 1, false, 0},
                                 "add_tsl2772_als: unable to allocate memory"},
                      AddFailure{"NoPipe",
                                 {lumen::fault::Op::kPipe, nullptr, 1, false, EMFILE},
                                 "open_pipe: pipe failed: Too many open files"},
                      AddFailure{"NoThread",
                                 {lumen::fault::Op::kThread, "tsl_thread", 1, false, EAGAIN},
                                 "add_tsl2772_als: unable to create thread (11)"},
                      AddFailure{"DeviceDirectoryUnreadable",
                                 {lumen::fault::Op::kOpendir, "virtual/input", 1, false, 0},
                                 "add_tsl2772_als: device not found"}),
    [](const ::testing::TestParamInfo<AddFailure> &info) { return std::string(info.param.name); });

// The device is found by the content of its "name" file, not by its directory, so another name in
// input3 is enough to hide it.
TEST_F(Tsl2772Test, NoMatchingInputDeviceMeansNotFound) {
    tree().write(lumen::sim::DeviceTree::tsl_input_dir(3) + "/name", "gpio-keys\n");
    // Kept, so that a sensor made against the test's will is removed again.
    sensor = add_tsl2772_als("tsl_als");
    EXPECT_EQ(nullptr, sensor);
    EXPECT_EQ(1, log().count("add_tsl2772_als: device not found", "lights-tsl2772-als"))
        << log().dump();
}

TEST_F(Tsl2772Test, DeviceDirectoryWithoutAnInputNumberIsRefused) {
    tree().remove(lumen::sim::DeviceTree::tsl_input_dir(3) + "/name");
    // The name matches here, but the directory is "tsl" and not "input" with a number, so there is
    // no number from which to form the event path.
    tree().write("/sys/devices/virtual/input/tsl/name", "tsl2772_als\n");
    // Kept, so that a sensor made against the test's will is removed again.
    sensor = add_tsl2772_als("tsl_als");
    EXPECT_EQ(nullptr, sensor);
    EXPECT_EQ(
        1, log().count("add_tsl2772_als: unable to get input event number", "lights-tsl2772-als"))
        << log().dump();
}

TEST_F(Tsl2772Test, RemoveLeavesNoThreadDescriptorOrWork) {
    int fds = proc_self_count("fd");
    int threads = proc_self_count("task");
    ASSERT_NO_FATAL_FAILURE(add());
    EXPECT_EQ(threads + 2, proc_self_count("task")) << "the reader and the queue's thread";
    remove_tsl2772_als(sensor);
    sensor = nullptr;
    EXPECT_EQ(fds, proc_self_count("fd"));
    // Threads are joined, but the kernel (and, more slowly, qemu-user) may list a joined
    // thread for a moment longer.
    EXPECT_TRUE(wait_for([&] { return proc_self_count("task") == threads; }))
        << proc_self_count("task") << " threads, " << threads << " before";
}

TEST_F(Tsl2772Test, RemoveWhileTheFilterRunsLeavesNothingBehind) {
    int fds = proc_self_count("fd");
    int threads = proc_self_count("task");
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    wait_commands(1);
    advance_ms(200);
    send(lux(20), 1);  // the filter is pending again, the device open
    // No wait follows, so the disable may still be queued or under way when the removal begins;
    // the removal must cope with both.
    unsubscribe(capture);
    remove_tsl2772_als(sensor);
    sensor = nullptr;
    EXPECT_EQ(fds, proc_self_count("fd"));
    // Threads are joined, but the kernel (and, more slowly, qemu-user) may list a joined
    // thread for a moment longer.
    EXPECT_TRUE(wait_for([&] { return proc_self_count("task") == threads; }))
        << proc_self_count("task") << " threads, " << threads << " before";
}

class Tsl2772RealClockTest : public Tsl2772Test {
  protected:
    // Leaves the queues on real time, so tests of this class must poll with wait_for() and not
    // move the clock.
    Tsl2772RealClockTest() : Tsl2772Test(false) {}
};

TEST_F(Tsl2772RealClockTest, FilterRunsOnTheMonotonicClock) {
    ASSERT_NO_FATAL_FAILURE(add());
    subscribe(capture);
    ASSERT_TRUE(wait_for([&] { return capture.count() >= 3; }));
    std::vector<uint32_t> got = capture.values();
    EXPECT_EQ((std::vector<uint32_t>{100, 190, 271}),
              std::vector<uint32_t>(got.begin(), got.begin() + 3));
    send(lux(0), 1);
    // Only the count is checked, because how many runs took place before the event was read
    // depends on real time.
    ASSERT_TRUE(wait_for([&] { return capture.count() >= 6; }));
}

}  // namespace
