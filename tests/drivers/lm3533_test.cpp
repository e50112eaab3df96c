// LM3533 driver: what lands in the bank and control-bank attributes, in which order,
// and what is remembered so that only changes (and failed writes) are written again.
#include <errno.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "drivers_test_util.h"
#include "host/fault/fault.h"
#include "lumen/leds.h"
#include "lumen/lm3533.h"
#include "lumen/sysfs.h"

namespace {

using lumen::test::DriverTest;
using lumen::test::led_path;
using V = std::vector<std::string>;

// Starts from a value-initialised state, so the blink times and the ALS flag are 0 unless a test
// sets them afterwards.
hw_state steady(uint32_t brightness, uint32_t up = 0, uint32_t down = 0) {
    hw_state s{};
    s.brightness = brightness;
    s.fade_up_ms = up;
    s.fade_down_ms = down;
    return s;
}

// Both times have to be non-zero for the driver to blink in hardware. Tests pass 0 for one of them
// on purpose to check that such a state is treated as steady.
hw_state blink(uint32_t brightness, uint32_t on, uint32_t off, uint32_t up = 0, uint32_t down = 0) {
    hw_state s = steady(brightness, up, down);
    s.on_ms = on;
    s.off_ms = off;
    return s;
}

// Holds one output with every capability used here (red_) and one with none (lcd_), both driven
// through lm3533_set. Neither gets a rate control, so ramp and sync writes appear only in tests
// that point `rates` at ctl_ themselves.
class Lm3533Test : public DriverTest {
  protected:
    Lm3533Test() {
        ctl_.dev_path = kCtl;
        red_.api.name = "lm3533_red";
        red_.api.caps = CAP_HW_ALS | CAP_HW_BLINK | CAP_HW_BLINK_RAMP;
        red_.api.set = lm3533_set;
        red_.sysfs_led = "red";
        lcd_.api.name = "lm3533_lcd_bl";
        lcd_.api.set = lm3533_set;
        lcd_.sysfs_led = "lcd-backlight";
    }

    // Pushes `s` the way the core does: through the output's `current`.
    int32_t push(lm3533_led &out, const hw_state &s) {
        // The driver normalises the state it is handed in place. Passing a pointer to the stored
        // copy leaves the caller's `s` untouched and lets tests read the normalised result back
        // from `api.current`.
        out.api.current = s;
        return out.api.set(&out.api, &out.api.current);
    }

    // Zeroed members stand for a driver that has written nothing yet: `valid` is 0, so even a 0,0
    // ramp pair counts as unwritten.
    lm3533_rate_ctl ctl_{};
    lm3533_led red_{};
    lm3533_led lcd_{};
};

// ---- Ramp rates (through the direct high-voltage bank interface) ----

class RatesTest : public Lm3533Test {
  protected:
    // The bank shares ctl_ with whatever output a test attaches to it, so the ramp pair remembered
    // through one is seen by the other.
    RatesTest() {
        hv_.name = "hv";
        hv_.sysfs_led = "lcd-backlight";
        hv_.rates = &ctl_;
    }
    // A brightness change with `fade` as both ramp times; the applied time.
    uint32_t ramp(uint32_t fade) {
        // Ramps are applied only along with a brightness change, so each call asks for one step
        // more than the bank remembers. A call that repeated the level would leave the rates
        // alone. The odd start value of `applied` shows whether the driver really stored a result.
        lm3533_hv_state st{};
        st.brightness = static_cast<uint8_t>(hv_.cur_brightness + 1);
        st.fade_ms = fade;
        uint32_t applied = 12345;
        EXPECT_EQ(0, lm3533_hv_led_set(&hv_, &st, &applied));
        return applied;
    }
    lm3533_hv_led hv_{};
};

// The table fixes the edges between rows: 393 ms is the last request that gives 262 and 394 the
// first that gives 524. The applied time may be shorter than the request (6288 gives 4096), 0
// stays 0, and anything too long ends at the last row, 16768.
TEST_F(RatesTest, RequestsMapOntoTheFirstRowThatReachesThem) {
    struct Case {
        uint32_t requested;
        uint32_t applied;
    };
    const Case cases[] = {{0, 0},       {1, 262},       {393, 262},          {394, 524},
                          {6288, 4096}, {12577, 16768}, {4294967295u, 16768}};
    for (const Case &c : cases) {
        // A fresh control for each case clears `valid` and the remembered pair, so the case writes
        // its rates even if they equal the previous ones, as for 1 and 393. hv_ is kept, since
        // ramp() works from its remembered brightness.
        ctl_ = lm3533_rate_ctl{};
        ctl_.dev_path = kCtl;
        EXPECT_EQ(c.applied, ramp(c.requested)) << c.requested;
        std::string pair = std::to_string(c.applied) + "," + std::to_string(c.applied);
        EXPECT_EQ(pair, ctl("rt_rate_ms")) << c.requested;
        EXPECT_EQ(pair, ctl("start_shdn_ms")) << c.requested;
        EXPECT_EQ(1, ctl_.valid);
    }
}

// Goes through lm3533_set with different times: 394 up becomes 524 and 6288 down becomes 4096. The
// autosuspend delay then gets 4096, the longer of the two applied times.
TEST_F(RatesTest, UpAndDownAreMappedSeparately) {
    red_.rates = &ctl_;
    push(red_, steady(255, 394, 6288));
    EXPECT_EQ("524,4096", ctl("rt_rate_ms"));
    EXPECT_EQ("4096", ctl("power/autosuspend_delay_ms"));
}

// The remembered pair starts as 0/0, so `valid` alone makes the first 0,0 go out. Later calls
// compare applied times, not requested ones: 1 and 393 both map to 262, so the second of them
// writes nothing.
TEST_F(RatesTest, FirstCallWritesEvenZeroAndAnUnchangedPairWritesNothing) {
    // The keep, requested, applied and set lines checked below are debug output and need a level
    // above 0.
    set_debug_level(1);
    EXPECT_EQ(0u, ramp(0));
    EXPECT_EQ((V{"0,0"}), trace_values(ctl_path("rt_rate_ms")));
    EXPECT_EQ("", ctl("power/autosuspend_delay_ms")) << "a delay of 0 is never written";
    EXPECT_EQ(0u, ramp(0));
    EXPECT_EQ(262u, ramp(1));
    EXPECT_EQ(262u, ramp(393));
    EXPECT_EQ((V{"0,0", "262,262"}), trace_values(ctl_path("rt_rate_ms")));
    EXPECT_EQ((V{"0,0", "262,262"}), trace_values(ctl_path("start_shdn_ms")));
    EXPECT_EQ(1, log().count("set_rates: keep old up/dn 0/0", "lights-lm3533")) << log().dump();
    EXPECT_EQ(1, log().count("set_rates: keep old up/dn 262/262", "lights-lm3533"));
    EXPECT_EQ(1, log().count("set_rates: requested up/dn 393/393", "lights-lm3533"));
    // Two calls map to 262/262 but just one applies it; the other logs that it keeps the old pair.
    EXPECT_EQ(1, log().count("set_rates: applied up/dn 262/262", "lights-lm3533"));
    EXPECT_EQ(1, log().count("set_rates: set 262 ms", "lights-lm3533"));
}

// With 4096 remembered, 2096 and an equal 4096 leave the delay alone, 8384 raises it, and the
// later 524 does not bring it back down. The ramp pair itself is still written on all four calls.
TEST_F(RatesTest, AutosuspendDelayIsOnlyEverRaised) {
    ctl_.autosuspend_ms = 4096;
    EXPECT_EQ(2096u, ramp(2096));
    EXPECT_EQ(4096u, ramp(4096));
    EXPECT_TRUE(trace_values(ctl_path("power/autosuspend_delay_ms")).empty());
    EXPECT_EQ(8384u, ramp(8384));
    EXPECT_EQ(524u, ramp(500));
    EXPECT_EQ((V{"8384"}), trace_values(ctl_path("power/autosuspend_delay_ms")));
    EXPECT_EQ(8384u, ctl_.autosuspend_ms);
    EXPECT_EQ((V{"2096,2096", "4096,4096", "8384,8384", "524,524"}),
              trace_values(ctl_path("rt_rate_ms")));
}

// The rates go out in two stores, rt_rate_ms first. When the second fails, the first file already
// holds the new pair while the record still has the old one, and `valid` stays 0 so that the pair
// is not taken for written.
TEST_F(RatesTest, FailedRateWriteKeepsTheOldPairAndIsLoggedAsError) {
    fail(std::string(kCtl) + "/start_shdn_ms");
    EXPECT_EQ(0u, ramp(500)) << "no applied time when the rates failed";
    EXPECT_EQ("524,524", ctl("rt_rate_ms"));
    EXPECT_EQ(0u, ctl_.up_ms);
    EXPECT_EQ(0, ctl_.valid);
    // ramp() asked for one step above the initial 0.
    EXPECT_EQ("1", led("lcd-backlight", "brightness")) << "the brightness still goes out";
    auto lines = log().lines();
    int errors = 0;
    for (const auto &l : lines) {
        if (l.tag == "lights-lm3533") {
            // 6 is the Android log priority for errors. The debug level is 0 here, so this is the
            // one line the driver tag may carry.
            EXPECT_EQ(6, l.priority);
            EXPECT_EQ("set_rates: write error (No space left on device)", l.message);
            ++errors;
        }
    }
    EXPECT_EQ(1, errors) << log().dump();
}

// Unlike a failed rate store, this failure comes after both rate files took the pair, so up_ms is
// already 524. `valid` is set last and stays 0, which is why the second ramp(500) writes the pair
// again although it equals the record.
TEST_F(RatesTest, FailedAutosuspendWriteKeepsThePairUnconfirmed) {
    fail(std::string(kCtl) + "/power/autosuspend_delay_ms");
    EXPECT_EQ(0u, ramp(500));
    EXPECT_EQ(524u, ctl_.up_ms);
    EXPECT_EQ(0u, ctl_.autosuspend_ms);
    EXPECT_EQ(0, ctl_.valid);
    ramp(500);
    EXPECT_EQ((V{"524,524", "524,524"}), trace_values(ctl_path("rt_rate_ms")))
        << "an unconfirmed pair is written again";
}

// ---- lm3533_set ----

TEST_F(Lm3533Test, StateIsNormalisedInPlace) {
    struct Case {
        hw_state in;
        uint32_t on, off;
        uint8_t als;
    };
    hw_state dark_blink = blink(0, 500, 500);
    dark_blink.als = 1;
    hw_state lit_als = steady(255);
    lit_als.als = 1;
    const Case cases[] = {
        {dark_blink, 0, 0, 0},
        {blink(255, 500, 0), 0, 0, 0},
        {blink(255, 0, 500), 0, 0, 0},
        {blink(255, 500, 500), 500, 500, 0},
        {lit_als, 0, 0, 1},
    };
    for (const Case &c : cases) {
        // All cases go through the same output, so what the driver remembers carries over from
        // case to case. Only the normalised state is checked, and that depends on the input alone.
        push(red_, c.in);
        EXPECT_EQ(c.on, red_.api.current.on_ms) << c.in.brightness << "/" << c.in.on_ms;
        EXPECT_EQ(c.off, red_.api.current.off_ms) << c.in.brightness << "/" << c.in.on_ms;
        EXPECT_EQ(c.als, red_.api.current.als) << c.in.brightness << "/" << c.in.on_ms;
    }
}

// The state is normalised to steady and no pattern was in use, so there is no pattern to clear and
// the brightness is the single store.
TEST_F(Lm3533Test, OneBlinkTimeAloneIsNoHardwareBlink) {
    push(red_, blink(255, 500, 0));
    EXPECT_EQ((V{led_path("red", "brightness") + "=255"}), writes());
}

// A pattern left in the file would go on blinking, so going dark has to zero it as well as the
// brightness. Once that is recorded, repeating the dark request finds both already in place.
TEST_F(Lm3533Test, DarkStateClearsAPatternInUse) {
    push(red_, blink(255, 500, 2000));
    EXPECT_EQ("500,2000,0,0", led("red", "pattern"));
    EXPECT_EQ("255", led("red", "brightness"));
    push(red_, blink(0, 500, 2000));
    EXPECT_EQ("0,0,0,0", led("red", "pattern"));
    EXPECT_EQ("0", led("red", "brightness"));
    const size_t n = write_count();
    push(red_, blink(0, 500, 2000));
    EXPECT_EQ(n, write_count()) << "nothing changed, nothing written";
}

// The remembered brightness starts at 0 and no pattern is active, so a dark request, its blink
// times cleared, matches the record from the start.
TEST_F(Lm3533Test, DarkStateOnADarkOutputWritesNothing) {
    EXPECT_EQ(0, push(red_, blink(0, 500, 500)));
    EXPECT_TRUE(writes().empty());
}

TEST_F(Lm3533Test, PatternTakesShortRampsAsSteps) {
    // The 261 ms rise is too short and becomes 0, a step, leaving the on time at 500. The 300 ms
    // fall is kept and taken out of the off time: 2000 - 300 = 1700.
    push(red_, blink(255, 500, 2000, 261, 300));
    EXPECT_EQ("500,1700,0,300", led("red", "pattern"));
}

TEST_F(Lm3533Test, HoldTimesNeverGoNegative) {
    // Each ramp is longer than the time it is taken from (300 - 1000 and 100 - 400), so both holds
    // stop at 0 instead of wrapping. The ramps are still written at full length.
    push(red_, blink(255, 300, 100, 1000, 400));
    EXPECT_EQ("0,0,1000,400", led("red", "pattern"));
}

// Blink and fade times too long for the pattern's signed fields are written as the
// longest it holds, never as the negative numbers their bits would make.
TEST_F(Lm3533Test, TimesBeyondThePatternAreClampedToItsLongest) {
    struct Case {
        hw_state in;
        const char *pattern;
    };
    // The last row shows that the ramp is subtracted before the clamp: 4294967295 - 300 is still
    // too long and becomes 2147483647, whereas clamping first would give 2147483347. In the row
    // before, equal on and rise times leave a hold of 0, and only the ramps are clamped.
    const Case cases[] = {
        {blink(255, INT32_MAX, 500), "2147483647,500,0,0"},
        {blink(255, 0x80000000u, 500), "2147483647,500,0,0"},
        {blink(255, UINT32_MAX, UINT32_MAX), "2147483647,2147483647,0,0"},
        {blink(255, UINT32_MAX, 1000, UINT32_MAX, 0x80000000u), "0,0,2147483647,2147483647"},
        {blink(255, UINT32_MAX, 1000, 300, 300), "2147483647,700,300,300"},
    };
    for (const Case &c : cases) {
        push(red_, c.in);
        EXPECT_EQ(c.pattern, led("red", "pattern")) << c.in.on_ms << "/" << c.in.off_ms << "/"
                                                    << c.in.fade_up_ms << "/" << c.in.fade_down_ms;
    }
}

// Each of the three attributes is compared with its own remembered value, so an unchanged push
// must stop all three stores.
TEST_F(Lm3533Test, SameStateTwiceWritesOnce) {
    hw_state s = blink(200, 500, 1000, 300, 300);
    s.als = 1;
    EXPECT_EQ(0, push(red_, s));
    const size_t n = write_count();
    EXPECT_EQ(3u, n) << "als_enable, pattern, brightness";
    EXPECT_EQ(0, push(red_, s));
    EXPECT_EQ(n, write_count());
}

// Without the capability bits neither als_enable nor pattern may be touched, yet cur_als is kept
// up to date and the blink times stay in the state for software blinking. Both pushes therefore
// end in a plain brightness store.
TEST_F(Lm3533Test, BacklightNeverGetsAPatternNorAnAlsWrite) {
    hw_state s = blink(255, 500, 500, 300, 300);
    s.als = 1;
    push(lcd_, s);
    EXPECT_EQ(1, lcd_.cur_als) << "the remembered flag still follows the state";
    EXPECT_EQ(500u, lcd_.api.current.on_ms) << "times are kept: the core blinks in software";
    push(lcd_, blink(100, 200, 200));
    EXPECT_EQ(0, lcd_.cur_als);
    EXPECT_EQ((V{led_path("lcd-backlight", "brightness") + "=255",
                 led_path("lcd-backlight", "brightness") + "=100"}),
              writes());
}

TEST_F(Lm3533Test, OutputWithoutRatesNeverGetsRampOrSyncWrites) {
    push(red_, steady(255, 500, 500));
    push(red_, blink(100, 500, 500, 300, 300));
    push(red_, blink(50, 500, 500, 300, 300));
    push(red_, steady(0, 1000, 1000));
    // Without at least one store the loop below would pass without checking anything.
    ASSERT_FALSE(writes().empty());
    for (const std::string &w : writes()) {
        // rfind with position 0 can match only at the start, so this tests that the path begins
        // with the output's own directory. It rules out stores to the rate control.
        EXPECT_EQ(0u, w.rfind("//sys/class/leds/red/", 0)) << w;
    }
}

// The ramp files have to be written before the brightness, or the change would run at the previous
// rates. 500 maps to 524 and 1000 to 1048, and the longer one becomes the autosuspend delay.
TEST_F(Lm3533Test, SteadyChangeAppliesRampsBeforeTheBrightness) {
    red_.rates = &ctl_;
    EXPECT_EQ(0, push(red_, steady(255, 500, 1000)));
    EXPECT_EQ((V{ctl_path("rt_rate_ms") + "=524,1048", ctl_path("start_shdn_ms") + "=524,1048",
                 ctl_path("power/autosuspend_delay_ms") + "=1048",
                 led_path("red", "brightness") + "=255"}),
              writes());
}

TEST_F(Lm3533Test, PatternWriteSynchronisesTheBanks) {
    red_.rates = &ctl_;
    // A non-zero remembered pair lets the restoring store at the end of the sync, 262,524, be told
    // apart from the 0,0 that opens it.
    ctl_.up_ms = 262;
    ctl_.dn_ms = 524;
    ctl_.valid = 1;
    EXPECT_EQ(0, push(red_, blink(255, 500, 500)));
    const std::string resync = ctl_path("start_shdn_ms");
    EXPECT_EQ(
        (V{led_path("red", "pattern") + "=500,500,0,0", led_path("red", "brightness") + "=255",
           resync + "=0,0", ctl_path("sync_lvbanks") + "=1", resync + "=262,524"}),
        writes())
        << "no ramp rates while blinking in hardware";
}

// The pattern is unchanged and not written again, but a new level alone still triggers the whole
// sync. The last store is 0,0 because no ramp pair was ever remembered in ctl_, so that is what
// gets restored.
TEST_F(Lm3533Test, BrightnessChangeWhileBlinkingSynchronisesToo) {
    red_.rates = &ctl_;
    push(red_, blink(255, 500, 500));
    const size_t n = write_count();
    push(red_, blink(100, 500, 500));
    const V all = writes();
    // Keeps just the stores made since `n` was taken, so the first push is left out of the
    // comparison.
    V after(all.begin() + static_cast<long>(n), all.end());
    EXPECT_EQ((V{led_path("red", "brightness") + "=100", ctl_path("start_shdn_ms") + "=0,0",
                 ctl_path("sync_lvbanks") + "=1", ctl_path("start_shdn_ms") + "=0,0"}),
              after);
}

// The sync runs after the brightness store, so the new level is already recorded when it fails.
// The call still returns the sync's error.
TEST_F(Lm3533Test, FailedSyncStepEndsTheSyncAndIsTheResult) {
    red_.rates = &ctl_;
    fail(std::string(kCtl) + "/sync_lvbanks");
    EXPECT_EQ(-ENOSPC, push(red_, blink(255, 500, 500)));
    EXPECT_EQ((V{"0,0"}), trace_values(ctl_path("start_shdn_ms")))
        << "the banks are not restarted after a failed sync";
    EXPECT_EQ(255u, red_.cur_brightness);
}

// A trailing `!` in the trace marks a store that failed. The push stops there: no brightness and
// no sync follow, and the record stays at no pattern and level 0, so the second push tries the
// pattern again.
TEST_F(Lm3533Test, FailedPatternWriteReturnsAtOnceAndIsRetried) {
    red_.rates = &ctl_;
    fail("/sys/class/leds/red/pattern");
    EXPECT_EQ(-ENOSPC, push(red_, blink(255, 500, 500)));
    EXPECT_EQ((V{led_path("red", "pattern") + "=500,500,0,0!"}), writes());
    EXPECT_EQ(0, red_.last_pattern.active);
    EXPECT_EQ(0u, red_.cur_brightness);
    EXPECT_EQ(-ENOSPC, push(red_, blink(255, 500, 500)));
    EXPECT_EQ(2u, trace_values(led_path("red", "pattern")).size());
}

// cur_brightness moves only when the store succeeds. The same request therefore still differs from
// the record and is sent again.
TEST_F(Lm3533Test, FailedBrightnessIsTheResultAndIsRetried) {
    fail("/sys/class/leds/red/brightness");
    EXPECT_EQ(-ENOSPC, push(red_, steady(255)));
    EXPECT_EQ(0u, red_.cur_brightness);
    EXPECT_EQ(-ENOSPC, push(red_, steady(255)));
    EXPECT_EQ((V{"255", "255"}), trace_values(led_path("red", "brightness")));
}

// The ALS store comes before the brightness but its error is not passed on. cur_als stays 0, so
// the next push with the same state tries it again.
TEST_F(Lm3533Test, FailedAlsWriteDoesNotStopTheRestAndIsRetried) {
    fail("/sys/class/leds/red/als_enable");
    hw_state s = steady(255);
    s.als = 1;
    EXPECT_EQ(0, push(red_, s)) << "the brightness write's result";
    EXPECT_EQ(0, red_.cur_als);
    EXPECT_EQ("255", led("red", "brightness"));
    push(red_, s);
    EXPECT_EQ((V{"1", "1"}), trace_values(led_path("red", "als_enable")));
}

// A store that "als_enable" refuses for good (a plain LED class device has none, or it
// is not writable, or it will not take the value) is logged once and taken as written:
// the same request again writes nothing, and even a change that writes it again logs
// nothing new, until a store there lands. One that may pass (the device busy, an I/O
// error) marks the output as today, so every next push writes it whole and logs again.
struct StoreFailureCase {
    const char *name;
    lumen::fault::Op op;
    int err;
    bool lasting;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoreFailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StoreFailureCase &c, std::ostream *os) {
    *os << c.name;
}

// Lm3533Test already derives from the test base class, so only the parameter interface is added.
// TestWithParam would bring in a second copy of that base.
class Lm3533StoreFailure : public Lm3533Test,
                           public ::testing::WithParamInterface<StoreFailureCase> {
  protected:
    // Failed stores are logged under the utils tag, not the driver's own.
    int utils_lines() { return log().count("Unable to", "lights-utils"); }
};

TEST_P(Lm3533StoreFailure, LastingOnesAreLoggedOnceAndNotRetried) {
    const StoreFailureCase &c = GetParam();
    // The fault stays armed through all the pushes below until disarm() is called; the tests for
    // repeated failures depend on that.
    lumen::fault::arm({c.op, "red/als_enable", 1, true, c.err});
    hw_state s = steady(255);
    s.als = 1;
    push(red_, s);
    EXPECT_EQ("255", led("red", "brightness"));
    // What a single failing push logs. The rest of the test measures against this instead of
    // assuming a fixed number.
    const int lines = utils_lines();
    EXPECT_GE(lines, 1) << log().dump();
    const size_t stores = write_count();
    for (int i = 0; i < 20; ++i) {
        push(red_, s);
    }
    if (c.lasting) {
        EXPECT_EQ(stores, write_count()) << "an unchanged request writes nothing";
        EXPECT_EQ(lines, utils_lines()) << log().dump();
        EXPECT_EQ(0, red_.api.not_shown);
        EXPECT_EQ(c.err, red_.api.store_refused);
        // Switching the flag off and on differs from the record each time, so als_enable is tried
        // again while the fault is still armed. The refusal repeats, but without a new log line.
        s.als = 0;
        push(red_, s);
        s.als = 1;
        push(red_, s);
        EXPECT_EQ(lines, utils_lines()) << "the same refusal again is not logged again";
        lumen::fault::disarm();
        // The refused 1 was taken as written, so 0 is a change and reaches the file now that the
        // fault is gone. Repeating 1 would write nothing and could not clear the refusal.
        s.als = 0;
        push(red_, s);
        EXPECT_EQ(0, red_.api.store_refused) << "a store that lands ends the refusal";
        EXPECT_EQ(0, red_.api.refused_attrs);
        EXPECT_EQ("0", led("red", "als_enable"));
    } else {
        EXPECT_EQ(1, red_.api.not_shown);
        EXPECT_EQ(0, red_.api.store_refused);
        // The push before the loop accounts for the one subtracted; each of the 20 in the loop
        // stored the brightness again although it had not changed.
        EXPECT_EQ(20u, trace_values(led_path("red", "brightness")).size() - 1)
            << "every push writes the whole state again";
        // 21 is the first push plus the 20 repeats, each logging the failure in full.
        EXPECT_EQ(lines * 21, utils_lines());
        lumen::fault::disarm();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lm3533StoreFailure,
    ::testing::Values(StoreFailureCase{"Missing", lumen::fault::Op::kOpen, ENOENT, true},
                      StoreFailureCase{"NotWritable", lumen::fault::Op::kOpen, EACCES, true},
                      StoreFailureCase{"ReadOnly", lumen::fault::Op::kOpen, EROFS, true},
                      StoreFailureCase{"ValueRefused", lumen::fault::Op::kWrite, EINVAL, true},
                      StoreFailureCase{"OutOfRange", lumen::fault::Op::kWrite, ERANGE, true},
                      StoreFailureCase{"IoError", lumen::fault::Op::kWrite, EIO, false},
                      StoreFailureCase{"Again", lumen::fault::Op::kWrite, EAGAIN, false},
                      StoreFailureCase{"Busy", lumen::fault::Op::kWrite, EBUSY, false},
                      StoreFailureCase{"TimedOut", lumen::fault::Op::kWrite, ETIMEDOUT, false}),
    [](const ::testing::TestParamInfo<StoreFailureCase> &info) {
        // The name becomes part of the test name, so it must be unique in the table and use only
        // characters GoogleTest accepts there.
        return std::string(info.param.name);
    });

TEST_F(Lm3533Test, DebugMessagesOnlyAboveLevelZero) {
    hw_state s = blink(255, 500, 500, 300, 300);
    push(red_, s);
    // An empty text matches any message, so this counts everything the driver logged.
    EXPECT_EQ(0, log().count("", "lights-lm3533")) << log().dump();

    set_debug_level(1);
    s.brightness = 100;
    push(red_, s);
    bool found = false;
    for (const auto &l : log().lines()) {
        if (l.tag == "lights-lm3533") {
            EXPECT_EQ(5, l.priority) << l.line;
            // The line shows the requested times, not the hold times worked out for the pattern:
            // the on time is 500 here although a 300 ms rise would leave a hold of 200.
            found |= l.message ==
                     "      lm3533_red:    100,    500,    500,    300,    300, als disabled";
        }
    }
    EXPECT_TRUE(found) << log().dump();
}

TEST_F(Lm3533Test, PatternDebugMessageNamesTheBank) {
    set_debug_level(1);
    push(red_, blink(255, 500, 2000, 261, 300));
    EXPECT_EQ(1, log().count("set_simple: red/pattern 500,1700,0,300", "lights-lm3533"))
        << log().dump();
}

// ---- High-voltage bank ----

class HvTest : public Lm3533Test {
  protected:
    HvTest() {
        hv_.name = "hv_bank";
        hv_.sysfs_led = "lcd-backlight";
        hv_.rates = &ctl_;
        // The fsc file is added by hand, empty, so that full-scale current stores have somewhere
        // to land.
        tree().write("/sys/class/leds/lcd-backlight/fsc", "");
    }
    lm3533_hv_led hv_{};
};

TEST_F(HvTest, FullScaleCurrentCodes) {
    struct Case {
        int32_t ua;
        const char *code;
    };
    // The code is (ua - 5000) / 800 without its fraction: 29800 gives 24800 / 800 = 31, and 6599
    // gives 1599 / 800, cut to 1. Values below 5000 are not clamped, so 4200 gives -1. The record
    // keeps the requested microamps, not the code.
    const Case cases[] = {{5000, "0"}, {5800, "1"}, {29800, "31"}, {6599, "1"}, {4200, "-1"}};
    for (const Case &c : cases) {
        lm3533_hv_state st{};
        st.fsc_ua = c.ua;
        EXPECT_EQ(0, lm3533_hv_led_set(&hv_, &st, nullptr)) << c.ua;
        EXPECT_EQ(c.code, led("lcd-backlight", "fsc")) << c.ua;
        EXPECT_EQ(c.ua, hv_.cur_fsc_ua);
    }
}

TEST_F(HvTest, BrightnessChangeRampsFirstAndReportsTheAppliedTime) {
    // The fields are brightness, full-scale current in microamps, ALS flag and fade time in ms.
    // 500 maps to a ramp of 524.
    lm3533_hv_state st{200, 0, 0, 500};
    uint32_t applied = 99;
    EXPECT_EQ(0, lm3533_hv_led_set(&hv_, &st, &applied));
    EXPECT_EQ(524u, applied);
    V w = writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(led_path("lcd-backlight", "brightness") + "=200", w.back());
    EXPECT_EQ(ctl_path("rt_rate_ms") + "=524,524", w.front());
}

// The brightness equals the remembered 0, so the fade of 500 is not applied to the rates.
// `applied` is still overwritten with 0 rather than left at 99.
TEST_F(HvTest, OnlyAlsChangedGivesTheAlsResultAndNoAppliedTime) {
    lm3533_hv_state st{0, 0, 1, 500};
    uint32_t applied = 99;
    EXPECT_EQ(0, lm3533_hv_led_set(&hv_, &st, &applied));
    EXPECT_EQ(0u, applied);
    EXPECT_EQ((V{led_path("lcd-backlight", "als_enable") + "=1"}), writes());
    EXPECT_EQ(1, hv_.cur_als);
}

// A failed store is the result at once: it is the last store of the call, the time
// reported is the ramp applied before it (none before the full-scale current, none for
// als_enable alone), and the bank's record keeps what the chip last took.
TEST_F(HvTest, FailedStoreEndsTheCallAndKeepsTheRecord) {
    struct Case {
        const char *attr;
        lm3533_hv_state st;
        uint32_t applied;
        int32_t (*kept)(const lm3533_hv_led &);  // the record's value of that attribute
    };
    // Each state also asks for the stores that come after the failing one, so a call that carried
    // on would show in the trace. The order is full-scale current, ramps and brightness, then ALS,
    // which is why the brightness case alone reports 524.
    const Case cases[] = {
        {"fsc", {200, 20000, 1, 500}, 0, [](const lm3533_hv_led &l) { return l.cur_fsc_ua; }},
        {"brightness",
         {200, 0, 1, 500},
         524,
         [](const lm3533_hv_led &l) { return int32_t{l.cur_brightness}; }},
        {"als_enable",
         {0, 0, 1, 500},
         0,
         [](const lm3533_hv_led &l) { return int32_t{l.cur_als}; }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attr);
        // A bank and a rate control of its own for each case: nothing carries over.
        const std::string dev = "hv" + std::to_string(n++);
        tree().make_led(dev, LUMEN_BOARD_ATTR_PATTERN | LUMEN_BOARD_ATTR_ALS_ENABLE);
        tree().write("/sys/class/leds/" + dev + "/fsc", "");
        fail("/sys/class/leds/" + dev + "/" + c.attr);
        lm3533_rate_ctl ctl{};
        ctl.dev_path = kCtl;
        lm3533_hv_led hv{};
        hv.name = "hv_bank";
        // Points into `dev`, which has to outlive the bank; both last for one pass of the loop.
        hv.sysfs_led = dev.c_str();
        hv.rates = &ctl;
        const size_t before = write_count();
        lm3533_hv_state st = c.st;
        uint32_t applied = 99;
        EXPECT_EQ(-ENOSPC, lm3533_hv_led_set(&hv, &st, &applied));
        EXPECT_EQ(c.applied, applied);
        V w = writes();
        ASSERT_GT(w.size(), before);
        // Ending the prefix with `=` makes it match the whole attribute name, with the value
        // following.
        const std::string failed = led_path(dev, c.attr) + "=";
        EXPECT_EQ(0u, w.back().rfind(failed, 0)) << "nothing after the failed store: " << w.back();
        EXPECT_EQ('!', w.back().back());
        EXPECT_EQ(0, c.kept(hv));
    }
}

// ---- Low-voltage banks as one RGB LED ----

class LvTest : public Lm3533Test {
  protected:
    LvTest() {
        lv_.name = "rgb";
        lv_.sysfs_red = "red";
        lv_.sysfs_green = "green";
        lv_.sysfs_blue = "blue";
        lv_.rates = &ctl_;
    }
    // Chosen to cover both ramp cases: the 100 ms rise is short enough to be folded into the hold,
    // the 300 ms fall is not. Blue is 0, so it needs no store after the banks have been blanked.
    lm3533_lv_state pattern_state() const {
        lm3533_lv_state st{};
        st.red = 255;
        st.green = 128;
        st.blue = 0;
        st.high_ms = 400;
        st.low_ms = 1000;
        st.rise_ms = 100;
        st.fall_ms = 300;
        st.pattern_enabled = 1;
        return st;
    }
    lm3533_lv_led lv_{};
};

// The banks are stopped with 0,0 and set dark, then take their patterns, and are started with the
// remembered 262,524 before the levels return. The rise is added to the hold, 400 + 100 = 500,
// while the 300 ms fall stays a ramp and the low hold remains 1000. No fade is applied, so the
// reported time is 0.
TEST_F(LvTest, PatternRestartsTheBanksAndFoldsShortRampsIntoTheHold) {
    ctl_.up_ms = 262;
    ctl_.dn_ms = 524;
    lm3533_lv_state st = pattern_state();
    uint32_t applied = 99;
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, &applied));
    EXPECT_EQ(0u, applied);
    const std::string shdn = ctl_path("start_shdn_ms");
    EXPECT_EQ((V{shdn + "=0,0", led_path("red", "brightness") + "=0",
                 led_path("green", "brightness") + "=0", led_path("blue", "brightness") + "=0",
                 led_path("red", "pattern") + "=500,1000,0,300",
                 led_path("green", "pattern") + "=500,1000,0,300",
                 led_path("blue", "pattern") + "=500,1000,0,300", shdn + "=262,524",
                 led_path("red", "brightness") + "=255", led_path("green", "brightness") + "=128"}),
              writes());

    // The same pattern again is not rewritten, but the banks restart together again.
    const size_t n = write_count();
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, &applied));
    const V all = writes();
    V again(all.begin() + static_cast<long>(n), all.end());
    EXPECT_EQ((V{shdn + "=0,0", led_path("red", "brightness") + "=0",
                 led_path("green", "brightness") + "=0", led_path("blue", "brightness") + "=0",
                 shdn + "=262,524", led_path("red", "brightness") + "=255",
                 led_path("green", "brightness") + "=128"}),
              again);
}

// Both sums pass the signed limit: the high hold by 100, and the low hold because INT32_MAX - 100
// + 200 is again 100 too much. They have to stop at 2147483647 instead of wrapping negative.
TEST_F(LvTest, AShortRampFoldedIntoTheLongestHoldStaysTheLongest) {
    lm3533_lv_state st = pattern_state();
    st.high_ms = INT32_MAX;
    st.low_ms = INT32_MAX - 100;
    st.fall_ms = 200;
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, nullptr));
    EXPECT_EQ("2147483647,2147483647,0,0", led("red", "pattern"));
}

// The single fade time serves both directions, giving 524,524. Green and blue already match their
// remembered 0 and are not written.
TEST_F(LvTest, WithoutPatternTheFadeSetsTheRamp) {
    lm3533_lv_state st{};
    st.red = 10;
    st.fade_ms = 500;
    uint32_t applied = 99;
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, &applied));
    EXPECT_EQ(524u, applied);
    EXPECT_EQ(
        (V{ctl_path("rt_rate_ms") + "=524,524", ctl_path("start_shdn_ms") + "=524,524",
           ctl_path("power/autosuspend_delay_ms") + "=524", led_path("red", "brightness") + "=10"}),
        writes());
}

TEST_F(LvTest, AbsentBankIsSkippedEverywhere) {
    // A null name marks a bank as absent. Blue comes after it, so its als_enable store below shows
    // that the remaining banks are still handled.
    lv_.sysfs_green = nullptr;
    lm3533_lv_state st = pattern_state();
    st.als = 1;
    uint32_t applied = 0;
    lm3533_lv_led_set(&lv_, &st, &applied);
    for (const std::string &w : writes()) {
        EXPECT_EQ(std::string::npos, w.find("/green/")) << w;
    }
    EXPECT_EQ((V{"1"}), trace_values(led_path("blue", "als_enable")));
}

// A level is recorded only if its store succeeds, so green stays at 0 and is sent again. The ALS
// flag is recorded regardless, so the failed blue store is not repeated. The caller gets 0 in both
// calls.
TEST_F(LvTest, FailuresAreNotReportedAndOnlyLevelsAreRetried) {
    fail("/sys/class/leds/green/brightness");
    fail("/sys/class/leds/blue/als_enable");
    lm3533_lv_state st{};
    st.green = 7;
    st.als = 1;
    uint32_t applied = 0;
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, &applied));
    EXPECT_EQ(1, lv_.cur_als) << "als counts as sent whatever the results";
    EXPECT_EQ(0, lv_.cur_green);
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, &applied));
    EXPECT_EQ((V{"7", "7"}), trace_values(led_path("green", "brightness")));
    EXPECT_EQ((V{"1"}), trace_values(led_path("blue", "als_enable")));
}

TEST_F(LvTest, RunsUnderTheDriverLockHeldByItsCaller) {
    // 1 takes the lock and 0 releases it. Callers of lm3533_lv_led_set hold it around the call.
    ASSERT_EQ(0, lm3533_lock(1));
    lm3533_lv_state st{};
    st.red = 1;
    uint32_t applied = 0;
    // Would deadlock if it took the non-recursive lock itself.
    EXPECT_EQ(0, lm3533_lv_led_set(&lv_, &st, &applied));
    EXPECT_EQ(0, lm3533_lock(0));
    EXPECT_EQ("1", led("red", "brightness"));
}

// ---- Ready-made attribute paths and descriptor cache hints of lm3533_set ----

// The driver keeps each output's paths and cache places from one push to the next; they
// must follow the output's sysfs_led and never send a value to another bank's file.
class ReadyPathTest : public Lm3533Test {
  protected:
    static std::string other(int i) { return "/sys/other/f" + std::to_string(i); }
    // Writes `n` further paths by path, each new, so that older entries are evicted.
    void evict_with(int n, int from) {
        // `from` has to move on between calls: a path used before might still be cached and would
        // then push nothing out. Every file ends up holding "o", which later shows whether a
        // bank's value strayed into it.
        for (int i = from; i < from + n; ++i) {
            tree().write(other(i), "x");
            ASSERT_EQ(0, write_to_path(other(i).c_str(), "o")) << i;
        }
    }
};

TEST_F(ReadyPathTest, PathsFollowANewNameAndANameChangedInPlace) {
    EXPECT_EQ(0, push(red_, steady(10)));
    red_.sysfs_led = "green";  // another pointer
    EXPECT_EQ(0, push(red_, steady(20)));
    char name[16] = "blue";
    red_.sysfs_led = name;
    EXPECT_EQ(0, push(red_, steady(30)));
    // Comparing the pointer alone would keep the path for blue and send 40 there. The stored name
    // has to be compared by content.
    snprintf(name, sizeof name, "%s", "red");  // the same pointer, another name
    EXPECT_EQ(0, push(red_, steady(40)));
    EXPECT_EQ((V{led_path("red", "brightness") + "=10", led_path("green", "brightness") + "=20",
                 led_path("blue", "brightness") + "=30", led_path("red", "brightness") + "=40"}),
              writes());
    EXPECT_EQ("40", led("red", "brightness"));
    EXPECT_EQ("20", led("green", "brightness"));
    EXPECT_EQ("30", led("blue", "brightness"));
}

TEST_F(ReadyPathTest, MoreOutputsThanTheTableHoldsEachWriteTheirOwnFiles) {
    constexpr int kOutputs = 12;
    std::vector<std::string> names;
    // All names are added before any c_str() is taken below, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    for (int i = 0; i < kOutputs; ++i) {
        names.push_back("bank" + std::to_string(i));
        tree().write("/sys/class/leds/" + names.back() + "/brightness", "");
    }
    std::vector<lm3533_led> outs(kOutputs);
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < kOutputs; ++i) {
            outs[i].api.set = lm3533_set;
            outs[i].sysfs_led = names[i].c_str();
            // Every level is different, 100 to 111 and then 200 to 211, and the files are read
            // back only after all twelve pushes. A value sent to another output's file would
            // therefore show. The second round returns to outputs whose table entries may have
            // been replaced meanwhile.
            EXPECT_EQ(0, push(outs[i], steady(static_cast<uint32_t>(round * 100 + i)))) << i;
        }
        for (int i = 0; i < kOutputs; ++i) {
            EXPECT_EQ(std::to_string(round * 100 + i), led(names[i], "brightness")) << i;
        }
    }
}

TEST_F(ReadyPathTest, PathTooLongIsRefusedEveryTimeAsByPath) {
    std::string name(120, 'n');
    red_.sysfs_led = name.c_str();
    // -22 is -EINVAL: the path does not fit and is refused before any file is opened. The second
    // push must fail in the same way and not use a cut-off path kept from the first.
    EXPECT_EQ(-22, push(red_, steady(10)));
    EXPECT_EQ(-22, push(red_, steady(10)));
    // The message shows the path as far as it fits. The first push's store failed, so
    // the second writes the whole state: als_enable as well as the brightness.
    EXPECT_EQ(3, log().count("path truncated: '//sys/class/leds/nnnn")) << log().dump();
    EXPECT_TRUE(writes().empty());
}

// After an eviction the slot that held a bank's entry holds another path (or none), and
// the bank's next store must reopen its own file. The cases shift the bank's entry to
// every position of the ring and reuse its slot by paths, by the other bank, or both.
TEST_F(ReadyPathTest, StaleHintsAfterEvictionWriteOnlyTheirOwnBanksFiles) {
    int next = 0;
    uint32_t level = 1;
    for (int shift = 0; shift < 16; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        // Opens `shift` new paths first, so the banks' entries land one place further along than
        // in the last pass's setup alone would put them.
        evict_with(shift, next);
        next += shift;
        hw_state s = blink(level, 500, 500, 300, 300);
        s.als = 1;
        ASSERT_EQ(0, push(red_, s));  // als_enable, pattern, brightness
        ASSERT_EQ(0, push(lcd_, steady(level)));
        evict_with(15, next);  // every entry of both banks is gone
        next += 15;
        ++level;
        // Every attribute differs from the first push, so all three must be stored again through
        // outdated hints. The holds are 400 - 300 = 100 and 600 - 300 = 300.
        s = blink(level, 400, 600, 300, 300);
        s.als = 0;
        // The backlight goes first this time, the reverse of the order above, so it may take a
        // slot that one of red's entries held.
        ASSERT_EQ(0, push(lcd_, steady(level)));
        ASSERT_EQ(0, push(red_, s));
        EXPECT_EQ(std::to_string(level), led("red", "brightness"));
        EXPECT_EQ("100,300,300,300", led("red", "pattern"));
        EXPECT_EQ("0", led("red", "als_enable"));
        EXPECT_EQ(std::to_string(level), led("lcd-backlight", "brightness"));
        // Checks the files from all passes so far, as a stray store could hit any path that has
        // been through the cache.
        for (int i = 0; i < next; ++i) {
            ASSERT_EQ("o", read(other(i))) << "a bank's value landed in " << other(i);
        }
        ++level;
    }
}

}  // namespace
