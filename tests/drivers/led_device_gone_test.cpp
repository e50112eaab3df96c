// LED class devices that go away and come back, seen through the whole request path
// (software LED, arbitration, the LM3533 and keypad drivers, the sysfs writer): an output
// whose store failed is not taken to show its state. Its next push writes every attribute
// of the state, changed or not, lumen_inspect() reports it unknown until then, and a
// device created again (dark) ends up with the whole state.
//
// The watched device of host/fault/descriptors.h stands for the kernel: descriptors of
// a device that was removed answer ENODEV for ever, and a device being torn down
// answers ENODEV to every store. Each case runs in its own process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drivers_test_util.h"
#include "host/fault/descriptors.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "lumen/lm3533.h"
#include "lumen/qm47.h"
#include "platform/sys.h"
#include "tests/core/core_test.h"

namespace lumen::test {
namespace {

constexpr const char *kLeds = "/sys/class/leds/";

lm3533_led g_red, g_green, g_blue, g_lcd;
qm47_keypad g_keys;

class LedDeviceGone : public CoreTest {
  protected:
    LedDeviceGone() {
        fault::watch_device(kLeds);
        create_devices();
        lm3533_led *banks[3] = {&g_red, &g_green, &g_blue};
        const char *names[3] = {"red", "green", "blue"};
        for (int i = 0; i < 3; ++i) {
            banks[i]->api.name = names[i];
            banks[i]->api.caps = CAP_HW_ALS | CAP_HW_BLINK | CAP_HW_BLINK_RAMP;
            banks[i]->api.set = lm3533_set;
            banks[i]->sysfs_led = names[i];
        }
        g_lcd.api.name = "lcd";
        g_lcd.api.caps = CAP_HW_ALS;
        g_lcd.api.set = lm3533_set;
        g_lcd.sysfs_led = "lcd_bl";
        g_keys.api.name = "keys";
        g_keys.api.set = qm47_set;
        g_keys.sysfs_leds[0] = "key0";
        g_keys.sysfs_leds[1] = "key1";
        EXPECT_EQ(0, add_sw_led(make_led("notifications")));
        EXPECT_EQ(0, add_sw_led(make_led("buttons")));
        EXPECT_EQ(0, add_sw_led(make_led("backlight")));
        start({{&g_red.api, "notifications", "red", 1, 0},
               {&g_green.api, "notifications", "green", 1, 0},
               {&g_blue.api, "notifications", "blue", 1, 0},
               {&g_keys.api, "buttons", "white", 1, 0},
               {&g_lcd.api, "backlight", "white", 1, 0}});
    }
    ~LedDeviceGone() override { sys::reset_table(); }

    // The LED class devices as a new device has them: dark, no pattern, no ambient light.
    void create_devices() {
        for (const char *led : {"red", "green", "blue", "lcd_bl"}) {
            tree().write(std::string(kLeds) + led + "/brightness", "0");
            tree().write(std::string(kLeds) + led + "/pattern", "0,0,0,0");
            tree().write(std::string(kLeds) + led + "/als_enable", "0");
        }
        for (const char *led : {"key0", "key1"}) {
            tree().write(std::string(kLeds) + led + "/brightness", "0");
        }
    }
    // Every device removed: its files go, and its descriptors answer ENODEV from now on.
    // With `dirs_stay` only the attributes go, as while the kernel takes a device apart,
    // or as a path reaches the device through a link that outlives it.
    void remove_devices(bool dirs_stay = false) {
        fault::remove_device();
        if (!dirs_stay) {
            lumen::sim::remove_tree(tree().host("/sys/class/leds"));
            return;
        }
        for (const char *led : {"red", "green", "blue", "lcd_bl", "key0", "key1"}) {
            for (const char *attr : {"brightness", "pattern", "als_enable"}) {
                ::unlink(tree().host(std::string(kLeds) + led + "/" + attr).c_str());
            }
        }
    }

    std::string attr(const std::string &led, const char *name = "brightness") const {
        return read(std::string(kLeds) + led + "/" + name);
    }
    std::vector<std::string> rgb() const { return {attr("red"), attr("green"), attr("blue")}; }
    int set(const char *light, uint32_t color, int32_t flash = 0, uint32_t on = 0,
            uint32_t off = 0) {
        light_state_t s = state_of(color, flash, on, off);
        return set_led(light, &s);
    }
    // The outputs that lumen_inspect() reports unknown, by name.
    static std::vector<std::string> unknown_outputs() {
        static lumen_inspect_snapshot snap;
        lumen_inspect(&snap);
        std::vector<std::string> out;
        for (int i = 0; i < snap.output_count && i < LUMEN_INSPECT_MAX_OUTPUTS; ++i) {
            if (snap.outputs[i].not_shown) {
                out.push_back(snap.outputs[i].name);
            }
        }
        return out;
    }
    // Stores traced since `from`, as "path=value".
    std::vector<std::string> stores_since(size_t from) const {
        std::vector<std::string> out;
        std::vector<TraceLine> lines = trace();
        for (size_t i = from; i < lines.size(); ++i) {
            out.push_back(lines[i].path + "=" + lines[i].value);
        }
        return out;
    }
};

using V = std::vector<std::string>;

// The request after the device is back: the one that failed once more, or one that
// changes red alone. Either way green and blue, unchanged since the failed request, must
// reach the new device.
struct BackCase {
    const char *name;
    uint32_t color;
    V shown;
};

void PrintTo(const BackCase &c, std::ostream *os) {
    *os << c.name;
}

class LedDeviceBack : public LedDeviceGone, public ::testing::WithParamInterface<BackCase> {};

TEST_P(LedDeviceBack, DeviceCreatedAgainGetsTheWholeStateIncludingUnchangedChannels) {
    ASSERT_EQ(0, set("notifications", 0xFF112233u));
    ASSERT_EQ((V{"17", "34", "51"}), rgb());

    remove_devices();
    ASSERT_EQ(0, set("notifications", 0xFF224062u));
    EXPECT_EQ((V{"red", "green", "blue"}), unknown_outputs());

    create_devices();
    ASSERT_EQ(0, set("notifications", GetParam().color));
    EXPECT_EQ(GetParam().shown, rgb());
    EXPECT_EQ(V{}, unknown_outputs());
}

INSTANTIATE_TEST_SUITE_P(Request, LedDeviceBack,
                         ::testing::Values(BackCase{"SameAgain", 0xFF224062u, {"34", "64", "98"}},
                                           BackCase{"RedChanged", 0xFF234062u, {"35", "64", "98"}}),
                         [](const ::testing::TestParamInfo<BackCase> &info) {
                             return std::string(info.param.name);
                         });

// Removed and created again between two requests, the device is found gone by the
// first store through a cached descriptor. The store reaches the new device on its
// second try, and the attributes the request did not change follow it there.
TEST_F(LedDeviceGone, DeviceCreatedAgainUnderACachedDescriptorGetsWhatDidNotChange) {
    ASSERT_EQ(0, set("notifications", 0xFF0000FFu, 2, 500, 500));  // blue blinks in hardware
    ASSERT_EQ("500,500,0,0", attr("blue", "pattern"));
    remove_devices();
    create_devices();

    ASSERT_EQ(0, set("notifications", 0xFF000080u, 2, 500, 500));
    EXPECT_EQ("128", attr("blue"));
    EXPECT_EQ("500,500,0,0", attr("blue", "pattern")) << "the same blink, on the new device";
    EXPECT_EQ(V{}, unknown_outputs());
    EXPECT_FALSE(log().contains("Unable to write")) << log().dump();
}

// The RGB LED's devices and the backlight's removed and made again together (dark), as
// the kernel makes the LEDs of one chip or one HID device. The first request to the LED
// afterwards keeps green as it was; between the two, a request may have found the
// devices gone. Every channel must reach the new device, green included; the backlight,
// which no request names, is given its level again by the push that finds a device made
// again, or else stays unknown until its own next push, which writes it whole.
struct RecreatedCase {
    const char *name;
    bool request_while_gone;
    bool backlight_shown;  // after the first request to the devices made again
    bool dirs_stay;        // the devices' directories stay while they are gone
};

void PrintTo(const RecreatedCase &c, std::ostream *os) {
    *os << c.name;
}

class LedRecreated : public LedDeviceGone, public ::testing::WithParamInterface<RecreatedCase> {};

TEST_P(LedRecreated, EveryOutputGetsItsWholeStateBack) {
    const RecreatedCase &c = GetParam();
    ASSERT_EQ(0, set("backlight", 0xFF808080u));
    const std::string level = attr("lcd_bl");
    ASSERT_NE("0", level);
    ASSERT_EQ(0, set("notifications", 0xFF114011u));  // green as in the colour that follows
    ASSERT_EQ((V{"17", "64", "17"}), rgb());

    remove_devices(c.dirs_stay);
    if (c.request_while_gone) {
        ASSERT_EQ(0, set("notifications", 0xFF224062u));
        EXPECT_EQ((V{"red", "green", "blue", "lcd"}), unknown_outputs());
    }
    create_devices();
    ASSERT_EQ(0, set("notifications", 0xFF224062u));
    EXPECT_EQ((V{"34", "64", "98"}), rgb()) << "green unchanged, on the new device too";
    EXPECT_EQ(c.backlight_shown ? level : "0", attr("lcd_bl"));
    EXPECT_EQ(c.backlight_shown ? V{} : V{"lcd"}, unknown_outputs());

    ASSERT_EQ(0, set("backlight", 0xFF808080u));
    EXPECT_EQ(level, attr("lcd_bl"));
    EXPECT_EQ(V{}, unknown_outputs());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LedRecreated,
    ::testing::Values(RecreatedCase{"BetweenRequests", false, true, false},
                      RecreatedCase{"WhileARequestFindsItGone", true, false, false},
                      RecreatedCase{"WhileARequestFindsItsAttributesGone", true, false, true}),
    [](const ::testing::TestParamInfo<RecreatedCase> &info) {
        return std::string(info.param.name);
    });

// A store that fails twice (a device being torn down answers the fresh open's store as
// the cached one's) leaves its output unknown; the same request, once the device answers
// again, writes every attribute of the state, changed or not, and the output is known.
struct TwiceCase {
    const char *name;
    const char *light;
    int32_t flash;  // 2: a hardware blink, 500/500 ms
    const char *output;
    V rewritten;  // the stores of the same request once the device answers
};

void PrintTo(const TwiceCase &c, std::ostream *os) {
    *os << c.name;
}

class StoreFailsTwice : public LedDeviceGone, public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(StoreFailsTwice, OutputIsUnknownAndItsNextPushWritesEveryAttribute) {
    const TwiceCase &c = GetParam();
    ASSERT_EQ(0, set(c.light, 0xFF000080u, c.flash, 500, 500));
    ASSERT_EQ(V{}, unknown_outputs());

    fault::tear_down_device(true);
    ASSERT_EQ(0, set(c.light, 0xFF0000FFu, c.flash, 500, 500));
    EXPECT_EQ((V{c.output}), unknown_outputs());
    // Nothing new to show for arbitration: only the mark sends it again.
    const size_t before = trace().size();
    ASSERT_EQ(0, set(c.light, 0xFF0000FFu, c.flash, 500, 500));
    EXPECT_EQ((V{c.output}), unknown_outputs()) << "still failing";
    EXPECT_FALSE(stores_since(before).empty()) << "tried again";

    fault::tear_down_device(false);
    const size_t from = trace().size();
    ASSERT_EQ(0, set(c.light, 0xFF0000FFu, c.flash, 500, 500));
    EXPECT_EQ(c.rewritten, stores_since(from));
    EXPECT_EQ(V{}, unknown_outputs());
    const size_t after = trace().size();
    ASSERT_EQ(0, set(c.light, 0xFF0000FFu, c.flash, 500, 500));
    EXPECT_EQ(after, trace().size()) << "known again: the same request writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Output, StoreFailsTwice,
                         ::testing::Values(TwiceCase{"Lm3533Blinking",
                                                     "notifications",
                                                     2,
                                                     "blue",
                                                     {led_path("blue", "als_enable") + "=0",
                                                      led_path("blue", "pattern") + "=500,500,0,0",
                                                      led_path("blue", "brightness") + "=255"}},
                                           TwiceCase{"Keypad",
                                                     "buttons",
                                                     0,
                                                     "keys",
                                                     {led_path("key0", "brightness") + "=255",
                                                      led_path("key1", "brightness") + "=255"}}),
                         [](const ::testing::TestParamInfo<TwiceCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumen::test
