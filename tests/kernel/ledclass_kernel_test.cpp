// The LED class driver and the mainline board on Linux's own LED drivers, inside the
// test VM (scripts/kernel-test.sh): hid-led (a uhid blink(1): three one-colour LEDs),
// hid-playstation (a uhid DualSense: a multicolor lightbar) and input-leds (uinput
// EV_LED: LEDs of max_brightness 1), with the kernel's timer and pattern triggers.
//
// The device root is the VM's own "/": the board finds the devices by their kernel names
// at start. Each case asserts what the device received, from the device's side, stamped
// on CLOCK_MONOTONIC: the blink(1)'s colour reports, the DualSense's output reports,
// the uinput device's EV_LED records. The library runs on the manual clock; the kernel's
// triggers run on real time, so their timing is measured at the fixture. Built for
// another board, or outside the VM, every case skips. One process per case.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lumen/board_descriptor.h"
#include "lumen/ledclass.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "tests/kernel/kernel_devices.h"
#include "tests/kernel/ledclass_devices.h"

namespace lumen::test {
namespace {

using kernel_test::Blink1;
using kernel_test::DualSense;
using kernel_test::UinputLeds;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class LedClassKernel : public LumenTest {
  protected:
    void SetUp() override {
        std::string why;
        if (!kernel_test::devices_available(&why)) {
            GTEST_SKIP() << why;
        }
        if (strcmp(lumen_board_descriptor_get()->name, "mainline") != 0) {
            GTEST_SKIP() << "the board is not mainline";
        }
        for (const char *m : {"ledtrig_timer", "ledtrig_pattern"}) {
            ASSERT_TRUE(kernel_test::load_module(m)) << m;
        }
        // The kernel's own devices, not the simulated tree.
        sys::set_root("");
    }
    int set(const char *id, uint32_t color, int32_t flash = 0, uint32_t on = 0, uint32_t off = 0) {
        light_state_t s = state_of(color, flash, on, off);
        return set_led(id, &s);
    }
    static ledclass_report report(const char *output) {
        ledclass_report r;
        EXPECT_EQ(0, ledclass_inspect(output, &r)) << output;
        return r;
    }
};

// The times between a channel's edges in the blink(1)'s reports from `from_us` on:
// lit spans and dark spans, in ms, leaving out the first span (the blink starts there)
// and the one still open.
struct Spans {
    std::vector<double> on;
    std::vector<double> off;
    std::vector<uint64_t> rises;  // times of dark-to-lit edges, us
};

Spans spans_of(const std::vector<Blink1::Timed> &h, int Blink1::Rgb::*channel, uint64_t from_us) {
    Spans s;
    int last = -1;
    uint64_t edge = 0;
    bool first = true;
    for (const Blink1::Timed &t : h) {
        if (t.us < from_us) {
            continue;
        }
        const int lit = t.rgb.*channel > 0 ? 1 : 0;
        if (last >= 0 && lit != last) {
            if (!first) {
                (last ? s.on : s.off).push_back((t.us - edge) / 1000.0);
            }
            first = false;
            edge = t.us;
            if (lit) {
                s.rises.push_back(t.us);
            }
        }
        last = lit;
    }
    return s;
}

// A timer delay as the kernel makes it at HZ 250: below ~252 ms a jiffy late, from 256
// ms to 2 s rounded up to a multiple of 32 ms.
double kernel_ms(double asked) {
    if (asked < 252) {
        return asked + 4;
    }
    return asked <= 2000 ? 32 * static_cast<int>((asked + 31) / 32) : asked;
}

// Every span within `tolerance` of what was asked, the kernel's rounding included: from
// below the asked time to above the rounded one.
bool within(const std::vector<double> &v, double want, double tolerance) {
    if (v.empty()) {
        return false;
    }
    for (double x : v) {
        if (x < want * (1 - tolerance) || x > kernel_ms(want) * (1 + tolerance)) {
            return false;
        }
    }
    return true;
}

std::string list(const std::vector<double> &v) {
    std::string out;
    char buf[16];
    for (double x : v) {
        snprintf(buf, sizeof buf, " %.1f", x);
        out += buf;
    }
    return out;
}

TEST_F(LedClassKernel, ColourOnABlink1Trio) {
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    leds_core_init();
    EXPECT_EQ(255, report("notify_red").caps.max_brightness);
    ASSERT_EQ(0, set("notifications", 0xFF102030u));
    EXPECT_TRUE(blink.wait_for({16, 32, 48})) << blink.last().r << " " << blink.last().g;
    ASSERT_EQ(0, set("notifications", 0));
    EXPECT_TRUE(blink.wait_for({0, 0, 0}));
}

TEST_F(LedClassKernel, ColourOnTheMulticolorLightbar) {
    DualSense pad;
    ASSERT_TRUE(pad.create());
    leds_core_init();
    ledclass_report r = report("notify_red");
    EXPECT_EQ(pad.lightbar_dir(), std::string("/sys/class/leds/") + r.device);
    EXPECT_EQ(1, r.caps.multicolor);
    ASSERT_EQ(3, r.caps.colour_count);
    EXPECT_EQ(LED_CHANNEL_RED, r.caps.colours[0]);
    EXPECT_EQ(LED_CHANNEL_BLUE, r.caps.colours[2]);
    // Report bytes 45-47: brightness x intensity / 255.
    ASSERT_EQ(0, set("notifications", 0xFFFF0000u));
    EXPECT_TRUE(pad.wait_for_rgb(255, 0, 0));
    ASSERT_EQ(0, set("notifications", 0xFF00FF64u));
    EXPECT_TRUE(pad.wait_for_rgb(0, 255, 100));
    EXPECT_EQ("0 255 100", kernel_test::read_attr(pad.lightbar_dir() + "/multi_intensity"));
    ASSERT_EQ(0, set("notifications", 0));
    EXPECT_TRUE(pad.wait_for_rgb(0, 0, 0));
}

TEST_F(LedClassKernel, MaxOneLedLitAndDark) {
    UinputLeds leds({LED_CHARGING});
    ASSERT_TRUE(leds.create());
    leds_core_init();
    ledclass_report r = report("battery_led");
    EXPECT_EQ(1, r.caps.max_brightness) << r.device;
    ASSERT_EQ(0, set("battery", 0xFF010101u));  // the lowest level still lights it
    EXPECT_TRUE(leds.wait_for(0, 1));
    ASSERT_EQ(0, set("battery", 0));
    EXPECT_TRUE(leds.wait_for(0, 0));
}

// The kernel rounds a delay below ~252 ms up by a jiffy (200 -> 204 at HZ 250) and one
// of 256 ms to 2 s up to 32 ms (300 -> 320): both within 10 % of what was asked.
TEST_F(LedClassKernel, HardwareBlinkByTheTimerAtTheAskedTimes) {
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    leds_core_init();
    EXPECT_NE(0u, report("notify_blue").caps.has_timer);
    const uint64_t start = blink.history().empty() ? 0 : blink.history().back().us;
    ASSERT_EQ(0, set("notifications", 0xFF0000FFu, 2, 200, 300));
    EXPECT_NE(std::string::npos,
              kernel_test::read_attr(blink.led_dir('b') + "/trigger").find("[timer]"));
    sleep_ms(2600);
    Spans s = spans_of(blink.history(), &Blink1::Rgb::b, start);
    EXPECT_GE(s.on.size(), 3u);
    EXPECT_TRUE(within(s.on, 200, 0.10)) << "on:" << list(s.on);
    EXPECT_TRUE(within(s.off, 300, 0.10)) << "off:" << list(s.off);
    printf("timer 200/300: on%s | off%s ms\n", list(s.on).c_str(), list(s.off).c_str());
    // The on-level is the level asked.
    for (const Blink1::Timed &t : blink.history()) {
        if (t.us > start && t.rgb.b != 0) {
            EXPECT_EQ(255, t.rgb.b);
        }
    }
}

// Each channel of a trio runs its own timer: their edges, started together, fall within
// a jiffy or two of each other.
TEST_F(LedClassKernel, TrioChannelsBlinkTogether) {
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    leds_core_init();
    const uint64_t start = blink.history().empty() ? 0 : blink.history().back().us;
    ASSERT_EQ(0, set("notifications", 0xFFFFFFFFu, 2, 500, 500));
    sleep_ms(3300);
    const std::vector<Blink1::Timed> h = blink.history();
    Spans r = spans_of(h, &Blink1::Rgb::r, start);
    Spans g = spans_of(h, &Blink1::Rgb::g, start);
    Spans b = spans_of(h, &Blink1::Rgb::b, start);
    ASSERT_GE(r.rises.size(), 2u);
    double worst = 0;
    for (const Spans *other : {&g, &b}) {
        for (uint64_t rise : r.rises) {
            double nearest = 1e9;
            for (uint64_t o : other->rises) {
                const double d = (o > rise ? o - rise : rise - o) / 1000.0;
                nearest = std::min(nearest, d);
            }
            worst = std::max(worst, nearest);
        }
    }
    printf("trio 500/500: the channels' rising edges at most %.1f ms apart\n", worst);
    if (worst >= 25.0) {
        for (const Blink1::Timed &t : h) {
            if (t.us >= start) {
                printf("  %8.1f ms  %3d %3d %3d\n", (t.us - start) / 1000.0, t.rgb.r, t.rgb.g,
                       t.rgb.b);
            }
        }
    }
    EXPECT_LT(worst, 25.0);
}

TEST_F(LedClassKernel, SteadyStateRemovesTheTrigger) {
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    leds_core_init();
    ASSERT_EQ(0, set("notifications", 0xFF0000FFu, 2, 100, 100));
    sleep_ms(300);
    ASSERT_EQ(0, set("notifications", 0xFF000080u));
    EXPECT_TRUE(blink.wait_for({0, 0, 128}));
    const std::string trigger = kernel_test::read_attr(blink.led_dir('b') + "/trigger");
    EXPECT_NE(std::string::npos, trigger.find("[none]")) << trigger;
    const int before = blink.reports();
    sleep_ms(400);
    EXPECT_EQ(before, blink.reports()) << "still blinking";
    EXPECT_EQ((Blink1::Rgb{0, 0, 128}), blink.last());
}

// A fade handed to the pattern trigger: the kernel ramps it in ~56 ms steps, rising
// from the first level to the last, and the library stores it once. Driven on an
// output of the test's own on the blink(1)'s red LED, with no core in between.
TEST_F(LedClassKernel, KernelFadeRisesInStepsFromTheFirstLevelToTheLast) {
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    static ledclass_device dev;
    static ledclass_output out;
    snprintf(dev.name, sizeof dev.name, "%s",
             blink.led_dir('r').substr(strlen("/sys/class/leds/")).c_str());
    out.api.name = "fade_test";
    out.api.set = ledclass_set;
    out.device = &dev;
    out.channel = LED_CHANNEL_WHITE;
    out.kernel_fade = 1;
    ASSERT_EQ(0, ledclass_probe(&out));
    ASSERT_EQ(CAP_HW_FADE, out.api.caps & CAP_HW_FADE);
    hw_state st = {};
    st.brightness = 255;
    st.fade_up_ms = 1000;
    st.fade_down_ms = 1000;
    const uint64_t start = blink.history().empty() ? 0 : blink.history().back().us;
    ASSERT_EQ(0, ledclass_set(&out.api, &st));
    EXPECT_EQ("1", kernel_test::read_attr(blink.led_dir('r') + "/repeat"));
    sleep_ms(1600);
    std::vector<int> levels;
    uint64_t first_us = 0, last_us = 0;
    for (const Blink1::Timed &t : blink.history()) {
        if (t.us > start) {
            levels.push_back(t.rgb.r);
            first_us = first_us ? first_us : t.us;
            last_us = t.us;
        }
    }
    ASSERT_GE(levels.size(), 10u);
    EXPECT_LE(levels.front(), 30);
    EXPECT_EQ(255, levels.back());
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
    printf("kernel fade 0 -> 255 in 1000 ms: %zu reports over %.0f ms\n", levels.size(),
           (last_us - first_us) / 1000.0);
    EXPECT_EQ(1u, report("fade_test").fades);
}

TEST_F(LedClassKernel, RecreatedDeviceIsFoundAgainWithItsCapabilities) {
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    leds_core_init();
    ASSERT_EQ(0, set("notifications", 0xFF102030u));
    ASSERT_TRUE(blink.wait_for({16, 32, 48}));
    const uint32_t probes = report("notify_red").caps.probes;
    blink.destroy();
    ASSERT_TRUE(blink.create());
    // Red changes; green and blue, unchanged, come with it to the new device.
    ASSERT_EQ(0, set("notifications", 0xFF112030u));
    EXPECT_TRUE(blink.wait_for({17, 32, 48}))
        << blink.last().r << " " << blink.last().g << " " << blink.last().b << "\n"
        << log().dump();
    ledclass_report r = report("notify_red");
    EXPECT_GT(r.caps.probes, probes);
    EXPECT_EQ(255, r.caps.max_brightness);
    EXPECT_NE(0u, r.caps.has_timer);
    // And a blink by the timer works on it.
    ASSERT_EQ(0, set("notifications", 0xFF0000FFu, 2, 100, 100));
    sleep_ms(500);
    EXPECT_NE(std::string::npos,
              kernel_test::read_attr(blink.led_dir('b') + "/trigger").find("[timer]"));
}

// Without the timer trigger the blink runs in the library, on its clock.
TEST_F(LedClassKernel, DeviceWithoutTimerBlinksInSoftware) {
    ASSERT_TRUE(kernel_test::unload_module("ledtrig_timer"));
    struct Reload {
        ~Reload() { kernel_test::load_module("ledtrig_timer"); }
    } reload;
    Blink1 blink;
    ASSERT_TRUE(blink.create());
    leds_core_init();
    EXPECT_EQ(0u, report("notify_blue").caps.has_timer);
    ASSERT_EQ(0, set("notifications", 0xFF0000FFu, 2, 100, 100));
    EXPECT_TRUE(blink.wait_for({0, 0, 255}));
    advance_ms(100);
    EXPECT_TRUE(blink.wait_for({0, 0, 0}));
    advance_ms(100);
    EXPECT_TRUE(blink.wait_for({0, 0, 255}));
    const std::string trigger = kernel_test::read_attr(blink.led_dir('b') + "/trigger");
    EXPECT_EQ(std::string::npos, trigger.find("timer")) << trigger;
}

}  // namespace
}  // namespace lumen::test
