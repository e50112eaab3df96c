// The LED class driver under the LED core, on simulated LED class devices: scaling to
// each device's maximum, stores only of what changed and in the order the kernel needs
// (the timer's on-level, the trigger removed by a steady state, a multicolor colour in
// multi_index order), the software blink where a device has no timer, fades handed to
// the pattern trigger and taken over, a trio's timers started together, failed stores
// and devices made again. The trace's stores are what a kernel would have been given;
// the files' contents are not a kernel's (a simulated "trigger" just holds the last
// name stored). One process per case.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "lumen/inspect.h"
#include "lumen/ledclass.h"
#include "lumen/leds.h"
#include "platform/clock.h"
#include "platform/sys.h"
#include "tests/core/core_test.h"

namespace lumen::test {
namespace {

using V = std::vector<std::string>;

ledclass_device g_dev[4];
ledclass_output g_out[4];

class LedClassTest : public CoreTest {
  protected:
    // A one-colour output "out" on device `name` driven by light "light".
    void start_mono(const char *name, int max, uint32_t caps = CAP_HW_BLINK,
                    const std::string &triggers = "none timer pattern", bool kernel_fade = false,
                    uint32_t dim_up = 0, uint32_t dim_down = 0) {
        tree().make_led_class(name, max, triggers);
        setup(0, name, "out", caps, LED_CHANNEL_WHITE, kernel_fade);
        EXPECT_EQ(0, add_sw_led(make_led("light", dim_up, dim_down)));
        start({{&g_out[0].api, "light", "white", 0, 0}});
    }
    // A multicolor device shared by three outputs "r", "g", "b".
    void start_multicolor(const char *name, const std::string &index) {
        tree().make_led_class(name, 255, "none timer pattern", index);
        const char *names[3] = {"r", "g", "b"};
        for (int c = 0; c < 3; ++c) {
            setup(c, nullptr, names[c], CAP_HW_BLINK, LED_CHANNEL_RED + c, false);
            g_out[c].device = &g_dev[0];
        }
        snprintf(g_dev[0].name, sizeof g_dev[0].name, "%s", name);
        probe_rgb();
    }
    // A trio of one-colour devices "t:red", "t:green", "t:blue".
    void start_trio() {
        const char *names[3] = {"r", "g", "b"};
        const char *devices[3] = {"t:red", "t:green", "t:blue"};
        for (int c = 0; c < 3; ++c) {
            tree().make_led_class(devices[c], 255);
            setup(c, devices[c], names[c], CAP_HW_BLINK, LED_CHANNEL_RED + c, false);
        }
        for (int c = 0; c < 3; ++c) {
            g_out[c].trio[0] = &g_out[(c + 1) % 3];
            g_out[c].trio[1] = &g_out[(c + 2) % 3];
        }
        probe_rgb();
    }
    void probe_rgb() {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(0, ledclass_probe(&g_out[c]));
        }
        EXPECT_EQ(0, add_sw_led(make_led("light")));
        start({{&g_out[0].api, "light", "red", 0, 0},
               {&g_out[1].api, "light", "green", 0, 0},
               {&g_out[2].api, "light", "blue", 0, 0}});
    }
    void setup(int i, const char *device, const char *name, uint32_t caps, int32_t channel,
               bool kernel_fade) {
        g_dev[i] = ledclass_device{};
        if (device) {
            snprintf(g_dev[i].name, sizeof g_dev[i].name, "%s", device);
        }
        g_out[i] = ledclass_output{};
        g_out[i].api.name = name;
        g_out[i].api.caps = caps;
        g_out[i].api.set = ledclass_set;
        g_out[i].device = &g_dev[i];
        g_out[i].channel = channel;
        g_out[i].kernel_fade = kernel_fade ? 1 : 0;
        if (device && channel == LED_CHANNEL_WHITE) {
            EXPECT_EQ(0, ledclass_probe(&g_out[i]));
        }
    }
    int set(uint32_t color, int32_t flash = 0, uint32_t on = 0, uint32_t off = 0) {
        light_state_t s = state_of(color, flash, on, off);
        return set_led("light", &s);
    }
    // Stores traced from line `from` on, as "device/attr=value".
    V stores_since(size_t from) const {
        V out;
        std::vector<TraceLine> lines = trace();
        for (size_t i = from; i < lines.size(); ++i) {
            std::string p = lines[i].path;
            size_t at = p.find("/leds/");
            size_t skip = 6;
            if (at == std::string::npos) {
                at = p.find("/backlight/");
                skip = 11;
            }
            out.push_back((at == std::string::npos ? p : p.substr(at + skip)) + "=" +
                          lines[i].value);
        }
        return out;
    }
    size_t mark() const { return trace().size(); }
    ledclass_report report(const char *name) const {
        ledclass_report r;
        EXPECT_EQ(0, ledclass_inspect(name, &r));
        return r;
    }
};

// ---- Bring-up ----

TEST_F(LedClassTest, ProbeReadsMaximumTriggersAndColoursAndFitsTheCaps) {
    tree().make_led_class("mc:rgb:indicator", 100, "none kbd-capslock timer", "green blue red");
    setup(0, "mc:rgb:indicator", "mc", CAP_HW_BLINK | CAP_HW_FADE | CAP_HW_ALS, LED_CHANNEL_WHITE,
          true);
    ledclass_report r = report("mc");
    EXPECT_EQ("mc:rgb:indicator", std::string(r.device));
    EXPECT_EQ(100, r.caps.max_brightness);
    EXPECT_EQ(1, r.caps.has_timer);
    EXPECT_EQ(0, r.caps.has_pattern);
    EXPECT_EQ(-1, r.caps.has_hw_pattern);
    EXPECT_EQ(1, r.caps.multicolor);
    ASSERT_EQ(3, r.caps.colour_count);
    EXPECT_EQ(LED_CHANNEL_GREEN, r.caps.colours[0]);
    EXPECT_EQ(LED_CHANNEL_BLUE, r.caps.colours[1]);
    EXPECT_EQ(LED_CHANNEL_RED, r.caps.colours[2]);
    // No pattern trigger: no kernel fade; no ambient light or ramped blink of its own.
    EXPECT_EQ(CAP_HW_BLINK, g_out[0].api.caps);
    EXPECT_TRUE(log().contains("mc: mc:rgb:indicator max 100, triggers timer, 3 colours",
                               "lights-ledclass"))
        << log().dump();
}

TEST_F(LedClassTest, ProbeOfAMissingDeviceSaysSoAndKeepsItsCaps) {
    setup(0, nullptr, "gone", CAP_HW_BLINK, LED_CHANNEL_WHITE, false);
    snprintf(g_dev[0].name, sizeof g_dev[0].name, "nothing:here");
    EXPECT_EQ(-ENODEV, ledclass_probe(&g_out[0]));
    // Its next push reads it again; a blink it then cannot run is shown steady.
    EXPECT_EQ(CAP_HW_BLINK, g_out[0].api.caps);
    EXPECT_TRUE(log().contains("gone: /sys/class/leds/nothing:here is not there")) << log().dump();
}

// ---- Levels ----

struct ScaleCase {
    int max;
    uint32_t level;
    const char *stored;
};

class LedClassScale : public LedClassTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(LedClassScale, LevelIsScaledToTheMaximumAndNeverRoundsToDark) {
    start_mono("dev", GetParam().max);
    ASSERT_EQ(0, set(0xFF000000u | GetParam().level));
    EXPECT_EQ(GetParam().stored, read("/sys/class/leds/dev/brightness"));
}

void PrintTo(const ScaleCase &c, std::ostream *os) {
    *os << "max " << c.max << " level " << c.level;
}

INSTANTIATE_TEST_SUITE_P(Table, LedClassScale,
                         ::testing::Values(ScaleCase{1, 1, "1"}, ScaleCase{1, 255, "1"},
                                           ScaleCase{255, 1, "1"}, ScaleCase{255, 128, "128"},
                                           ScaleCase{100, 1, "1"}, ScaleCase{100, 128, "50"},
                                           ScaleCase{100, 255, "100"}, ScaleCase{4095, 1, "16"},
                                           ScaleCase{4095, 255, "4095"}),
                         [](const ::testing::TestParamInfo<ScaleCase> &info) {
                             return "Max" + std::to_string(info.param.max) + "Level" +
                                    std::to_string(info.param.level);
                         });

TEST_F(LedClassTest, OnlyWhatChangedIsStored) {
    start_mono("dev", 255);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFF404040u));
    ASSERT_EQ(0, set(0xFF404040u));
    ASSERT_EQ(0, set(0xFF808080u));
    ASSERT_EQ(0, set(0));
    EXPECT_EQ((V{"dev/brightness=64", "dev/brightness=128", "dev/brightness=0"}), stores_since(m));
}

// ---- Blinks by the timer trigger ----

TEST_F(LedClassTest, BlinkStoresTheLevelBeforeTheTimerAndSteadyRemovesIt) {
    start_mono("dev", 255);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFF808080u, 2, 300, 700));
    // The timer takes the brightness it finds as its on-level.
    EXPECT_EQ(
        (V{"dev/brightness=128", "dev/trigger=timer", "dev/delay_on=300", "dev/delay_off=700"}),
        stores_since(m));
    EXPECT_EQ(LEDCLASS_TRIGGER_TIMER,
              report("out").trigger);  // The core stops a blink that the new state does not
                                       // continue with a dark push:
    // "delay_on" 0 stops the blink at once, brightness 0 removes the trigger.
    m = mark();
    ASSERT_EQ(0, set(0xFF404040u));
    EXPECT_EQ((V{"dev/delay_on=0", "dev/brightness=0", "dev/brightness=64"}), stores_since(m));
    EXPECT_EQ(LEDCLASS_TRIGGER_NONE, report("out").trigger);
}

TEST_F(LedClassTest, BlinkOfAnotherLevelStoresTheLevelAloneAndNewTimesRestart) {
    start_mono("dev", 255);
    ASSERT_EQ(0, set(0xFF808080u, 2, 300, 700));
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFFFFFFu, 2, 300, 700));
    // The kernel takes it from the next on phase; the blink keeps its rhythm.
    EXPECT_EQ((V{"dev/brightness=255"}), stores_since(m));

    m = mark();
    ASSERT_EQ(
        0,
        set(0xFFFFFFFFu, 2, 100,
            100));  // A running timer restarts by stores that act at once: stopped, steady at the
    // level, the off time (which takes the level as the on-level), started.
    EXPECT_EQ((V{"dev/delay_on=0", "dev/brightness=255", "dev/delay_off=100", "dev/delay_on=100"}),
              stores_since(m));
    EXPECT_EQ(2u, report("out").timer_starts);
}

TEST_F(LedClassTest, BlinkToDarkStopsTheTimerThenRemovesIt) {
    start_mono("dev", 255);
    ASSERT_EQ(0, set(0xFF808080u, 2, 300, 700));
    size_t m = mark();
    ASSERT_EQ(0, set(0));
    EXPECT_EQ((V{"dev/delay_on=0", "dev/brightness=0"}), stores_since(m));
}

TEST_F(LedClassTest, DeviceWithoutTimerBlinksInSoftware) {
    start_mono("dev", 1, CAP_HW_BLINK, "none kbd-capslock");
    EXPECT_EQ(0u, g_out[0].api.caps);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFFFFFFu, 2, 100, 200));
    advance_ms(100);
    advance_ms(200);
    advance_ms(100);
    EXPECT_EQ((V{"dev/brightness=1", "dev/brightness=0", "dev/brightness=1", "dev/brightness=0"}),
              stores_since(m));
}

TEST_F(LedClassTest, ForeignTriggerIsRemovedBeforeTheFirstLevel) {
    start_mono("dev", 1, CAP_HW_BLINK, "kbd-capslock none timer");
    EXPECT_EQ(LEDCLASS_TRIGGER_OTHER, report("out").caps.trigger_at_probe);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFFFFFFu));
    EXPECT_EQ((V{"dev/trigger=none", "dev/brightness=1"}), stores_since(m));
}

// ---- Multicolor ----

TEST_F(LedClassTest, MulticolorColourIsWrittenInItsIndexOrderThenTheBrightness) {
    start_multicolor("pad:rgb:indicator", "blue red green");
    size_t m = mark();
    ASSERT_EQ(0, set(0xFF102030u));
    V s = stores_since(m);
    ASSERT_FALSE(s.empty());
    // One store per channel pushed; the last holds the whole colour, blue red green.
    EXPECT_EQ("pad:rgb:indicator/multi_intensity=48 16 32", s[s.size() - 1]) << s.size();
    EXPECT_EQ("48 16 32", read("/sys/class/leds/pad:rgb:indicator/multi_intensity"));
    EXPECT_EQ("255", read("/sys/class/leds/pad:rgb:indicator/brightness"));

    // Each channel's push stores the colour as far as it goes; the last one darkens.
    m = mark();
    ASSERT_EQ(0, set(0));
    EXPECT_EQ("pad:rgb:indicator/brightness=0", stores_since(m).back());
    EXPECT_EQ("0", read("/sys/class/leds/pad:rgb:indicator/brightness"));
}

TEST_F(LedClassTest, MulticolorBlinkTakesItsColourBeforeTheTimer) {
    start_multicolor("pad:rgb:indicator", "red green blue");
    size_t m = mark();
    ASSERT_EQ(0, set(0xFF0000FFu, 2, 500, 500));
    V s = stores_since(m);
    const V tail(s.end() - 4, s.end());
    EXPECT_EQ((V{"pad:rgb:indicator/brightness=255", "pad:rgb:indicator/trigger=timer",
                 "pad:rgb:indicator/delay_on=500", "pad:rgb:indicator/delay_off=500"}),
              tail);
    EXPECT_EQ("0 0 255", read("/sys/class/leds/pad:rgb:indicator/multi_intensity"));
    // A new colour under a running timer would stop it in an off phase: restarted whole.
    m = mark();
    ASSERT_EQ(0, set(0xFF00FF00u, 2, 500, 500));
    s = stores_since(m);
    EXPECT_EQ("pad:rgb:indicator/delay_on=500", s.back());
    EXPECT_EQ("0 255 0", read("/sys/class/leds/pad:rgb:indicator/multi_intensity"));
}

// ---- A trio ----

TEST_F(LedClassTest, TrioChannelLitLaterRestartsTheOthersWithIt) {
    start_trio();
    ASSERT_EQ(0, set(0xFFFF0000u, 2, 500, 500));
    EXPECT_EQ(1u, report("r").timer_starts);
    advance_ms(1250);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFF00FFu, 2, 500, 500));
    // Red is unchanged and not pushed; blue gets its timer, and both restart together:
    // each kind of store for both in turn.
    EXPECT_EQ(
        (V{"t:blue/brightness=255", "t:blue/trigger=timer", "t:blue/delay_on=0", "t:red/delay_on=0",
           "t:blue/brightness=255", "t:red/brightness=255", "t:blue/delay_off=500",
           "t:red/delay_off=500", "t:blue/delay_on=500", "t:red/delay_on=500"}),
        stores_since(m));
    EXPECT_EQ(2u, report("r").timer_starts);
    EXPECT_EQ(1u, report("b").timer_starts);
}

TEST_F(LedClassTest, TrioBlinkEndsWithEveryChannelsTimesTogether) {
    start_trio();
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFFFFFFu, 2, 500, 500));
    V s = stores_since(m);
    ASSERT_GE(s.size(), 6u);
    const V tail(s.end() - 6, s.end());
    EXPECT_EQ((V{"t:blue/delay_off=500", "t:red/delay_off=500", "t:green/delay_off=500",
                 "t:blue/delay_on=500", "t:red/delay_on=500", "t:green/delay_on=500"}),
              tail);
    // A new level alone restarts nothing.
    m = mark();
    ASSERT_EQ(0, set(0xFF808080u, 2, 500, 500));
    EXPECT_EQ((V{"t:red/brightness=128", "t:green/brightness=128", "t:blue/brightness=128"}),
              stores_since(m));
}

// ---- Fades by the pattern trigger ----

TEST_F(LedClassTest, FadeIsHandedToThePatternTriggerOnceAndTakenOverAtOnce) {
    start_mono("bl", 255, 0, "none timer pattern", true, 400, 200);
    ASSERT_EQ(CAP_HW_FADE, g_out[0].api.caps);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFC0C0C0u));
    EXPECT_EQ((V{"bl/trigger=pattern", "bl/pattern=0 400 192 0", "bl/repeat=1"}), stores_since(m));
    ledclass_report r = report("out");
    EXPECT_EQ(1, r.kernel_fading);
    EXPECT_EQ(400u, r.fade_left_ms);
    static lumen_inspect_snapshot snap;
    lumen_inspect(&snap);
    EXPECT_EQ(0, snap.outputs[0].fading);  // not a software fade
    EXPECT_EQ(1, snap.outputs[0].device_fade);

    // Nothing wakes the library during the fade.
    m = mark();
    advance_ms(100);
    EXPECT_EQ(V{}, stores_since(m));
    EXPECT_EQ(1, report("out").kernel_fading);

    // Half-way, a fade down starts from where the kernel has got to.
    ASSERT_EQ(0, set(0xFF000000u | 0x202020u));
    advance_ms(0);
    EXPECT_EQ((V{"bl/pattern=48 200 32 0", "bl/repeat=1"}), stores_since(m));

    // A steady level during it stops the pattern first.
    m = mark();
    set_led_property_dim("light", 0, 0);
    ASSERT_EQ(0, set(0xFF808080u));
    EXPECT_EQ((V{"bl/trigger=none", "bl/brightness=128"}), stores_since(m));
    EXPECT_EQ(0, report("out").kernel_fading);
    lumen_inspect(&snap);
    EXPECT_EQ(0, snap.outputs[0].device_fade);
}

TEST_F(LedClassTest, LevelAfterAFinishedFadeIsABrightnessStore) {
    start_mono("bl", 255, 0, "none timer pattern", true, 100, 100);
    ASSERT_EQ(0, set(0xFFC0C0C0u));
    advance_ms(150);
    EXPECT_EQ(0, report("out").kernel_fading);
    set_led_property_dim("light", 0, 0);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFF404040u));
    EXPECT_EQ((V{"bl/brightness=64"}), stores_since(m));
}

TEST_F(LedClassTest, BacklightClassDeviceTakesItsBrightness) {
    tree().make_led_class("panel", 1023, "", "", "/sys/class/backlight");
    g_dev[0] = ledclass_device{};
    g_dev[0].class_dir = "/sys/class/backlight";
    setup(0, nullptr, "out", 0, LED_CHANNEL_WHITE, true);
    snprintf(g_dev[0].name, sizeof g_dev[0].name, "panel");
    g_dev[0].class_dir = "/sys/class/backlight";
    ASSERT_EQ(0, ledclass_probe(&g_out[0]));
    EXPECT_EQ(0u, g_out[0].api.caps);
    EXPECT_EQ(0, add_sw_led(make_led("light", 300, 100)));
    start({{&g_out[0].api, "light", "white", 0, 0}});
    ASSERT_EQ(0, set(0xFFFFFFFFu));
    advance_ms(400);
    EXPECT_EQ("1023", read("/sys/class/backlight/panel/brightness"));
}

// ---- Failed stores and devices made again ----

sys::Table g_saved;
std::atomic<int> g_fail_writes{0};
std::atomic<bool> g_enodev{false};

ssize_t failing_pwrite(int fd, const void *buf, size_t n, off_t off) {
    if (g_enodev.exchange(false)) {
        errno = ENODEV;
        return -1;
    }
    if (g_fail_writes > 0) {
        --g_fail_writes;
        errno = EIO;
        return -1;
    }
    return g_saved.pwrite(fd, buf, n, off);
}

class LedClassFaults : public LedClassTest {
  protected:
    LedClassFaults() {
        g_saved = sys::table();
        sys::table().pwrite = failing_pwrite;
    }
    ~LedClassFaults() override { sys::reset_table(); }
};

TEST_F(LedClassFaults, FailedStoreMakesTheNextPushWriteTheWholeState) {
    start_mono("dev", 255);
    ASSERT_EQ(0, set(0xFF808080u, 2, 300, 700));
    g_fail_writes = 1;
    ASSERT_EQ(0, set(0xFFFFFFFFu, 2, 300, 700));  // the level's store fails
    EXPECT_EQ(1, g_out[0].api.not_shown);
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFFFFFFu, 2, 300, 700));
    EXPECT_EQ((V{"dev/delay_on=0", "dev/brightness=0", "dev/brightness=255", "dev/trigger=timer",
                 "dev/delay_on=300", "dev/delay_off=700"}),
              stores_since(m));
    EXPECT_EQ(0, g_out[0].api.not_shown);
}

TEST_F(LedClassFaults, DeviceMadeAgainIsProbedAgainAndGivenItsWholeState) {
    start_mono("dev", 255);
    ASSERT_EQ(0, set(0xFF808080u, 2, 300, 700));
    EXPECT_EQ(1u, report("out").caps.probes);
    // Made again with another maximum, and dark.
    tree().make_led_class("dev", 100);
    g_enodev = true;  // the cached descriptor of the next store answers ENODEV
    size_t m = mark();
    ASSERT_EQ(0, set(0xFFFFFFFFu, 2, 300, 700));
    ledclass_report r = report("out");
    EXPECT_EQ(2u, r.caps.probes);
    EXPECT_EQ(100, r.caps.max_brightness);
    V s = stores_since(m);
    const V tail(s.end() - 4, s.end());
    EXPECT_EQ(
        (V{"dev/brightness=100", "dev/trigger=timer", "dev/delay_on=300", "dev/delay_off=700"}),
        tail);
    EXPECT_EQ(0, g_out[0].api.not_shown);
}

}  // namespace
}  // namespace lumen::test

namespace lumen::test {
namespace {

// ---- What the library does while the kernel blinks and fades ----

// Side by side in one process: "kernel" on a device with the timer and pattern
// triggers, whose blinks and fades the kernel runs, and "software" on one without them.
class LedClassWakeups : public LedClassTest {
  protected:
    void SetUp() override {
        tree().make_led_class("hw", 255, "none timer pattern");
        tree().make_led_class("sw", 255, "none");
        setup(0, "hw", "kernel_out", CAP_HW_BLINK, LED_CHANNEL_WHITE, true);
        setup(1, "sw", "software_out", CAP_HW_BLINK, LED_CHANNEL_WHITE, true);
        EXPECT_EQ(0, add_sw_led(make_led("kernel", 1000, 1000)));
        EXPECT_EQ(0, add_sw_led(make_led("software", 1000, 1000)));
        start(
            {{&g_out[0].api, "kernel", "white", 0, 0}, {&g_out[1].api, "software", "white", 0, 0}});
    }
    // While the light shows `s` for `ms` of the manual clock: the times at which the
    // library stored something after the request itself (each a run of a work item on
    // its queue, a software blink phase or fade step), and every store.
    struct Count {
        size_t wakeups;
        size_t stores;
    };
    Count measure(const char *light, light_state_t s, uint64_t ms) {
        const size_t m0 = mark();
        const uint64_t t0 = clock::now_us();
        EXPECT_EQ(0, set_led(light, &s));
        advance_ms(ms);
        std::vector<TraceLine> lines = trace();
        Count c{0, lines.size() - m0};
        uint64_t last = t0;
        for (size_t i = m0; i < lines.size(); ++i) {
            if (lines[i].us > last) {
                ++c.wakeups;
                last = lines[i].us;
            }
        }
        return c;
    }
};

TEST_F(LedClassWakeups, KernelTimerAndFadeWakeTheLibraryNever) {
    set_led_property_dim("kernel", 0, 0);
    set_led_property_dim("software", 0, 0);
    const Count hw_blink = measure("kernel", state_of(0xFFFFFFFFu, 2, 500, 500), 60000);
    const Count sw_blink = measure("software", state_of(0xFFFFFFFFu, 2, 500, 500), 60000);
    light_state_t off = state_of(0);
    set_led("kernel", &off);
    set_led("software", &off);
    advance_ms(1000);  // a state that arrives in a software blink waits for its off phase
    set_led_property_dim("kernel", 1000, 1000);
    set_led_property_dim("software", 1000, 1000);
    const Count hw_fade = measure("kernel", state_of(0xFFFFFFFFu), 1100);
    const Count sw_fade = measure("software", state_of(0xFFFFFFFFu), 1100);
    printf(
        "one minute of a 500/500 blink: kernel timer %zu wake-ups (%zu stores), software %zu "
        "wake-ups (%zu stores)\n",
        hw_blink.wakeups, hw_blink.stores, sw_blink.wakeups, sw_blink.stores);
    printf(
        "a 1 s fade 0 -> 255: kernel pattern %zu wake-ups (%zu stores), software %zu "
        "wake-ups (%zu stores)\n",
        hw_fade.wakeups, hw_fade.stores, sw_fade.wakeups, sw_fade.stores);
    EXPECT_EQ(0u, hw_blink.wakeups);
    EXPECT_EQ(4u, hw_blink.stores);  // level, trigger, delay_on, delay_off
    EXPECT_EQ(120u, sw_blink.wakeups);
    EXPECT_EQ(0u, hw_fade.wakeups);
    EXPECT_EQ(3u, hw_fade.stores);  // trigger, pattern, repeat
    EXPECT_GE(sw_fade.wakeups, 49u);
}

}  // namespace
}  // namespace lumen::test
