// End-to-end tests of the mainline board: its constructor and lights, its descriptor
// against what the core linked, the devices its bring-up finds on trees shaped like
// several kernels' (the board's own, a DualSense with a keyboard, a blink(1) alone,
// input-leds), and light requests reaching the LED class files. One process per case.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"
#include "lumen/ledclass.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "platform/startup.h"

namespace lumen::test {
namespace {

using Strings = std::vector<std::string>;

// Each case shapes the simulated tree first and calls leds_core_init itself, since what the
// bring-up finds depends on what the tree holds at that moment. Requests then go in through set(),
// and results are read back from the inspectors or from the LED class files.
class MainlineTest : public LumenTest {
  protected:
    // Returns set_led's own result, so a case can assert 0. With the defaults the light is steady.
    int set(const char *id, uint32_t color, int32_t flash_mode = 0, uint32_t on_ms = 0,
            uint32_t off_ms = 0) {
        light_state_t s = state_of(color, flash_mode, on_ms, off_ms);
        return set_led(id, &s);
    }
    // The device each output was given ("" for none found).
    static std::string device_of(const char *output) {
        ledclass_report r;
        // "-" marks an output that ledclass_inspect refuses, which keeps it apart from "", an
        // output that is there but has no device yet.
        return ledclass_inspect(output, &r) == 0 ? std::string(r.device) : "-";
    }
    static Strings linked_outputs() {
        // Static, so each call overwrites the same snapshot; the returned strings are copies and
        // outlive the next call.
        static lumen_inspect_snapshot snap;
        lumen_inspect(&snap);
        Strings out;
        // Bounded by the limit as well as the count, so a count above LUMEN_INSPECT_MAX_OUTPUTS
        // cannot carry the index past it.
        for (int i = 0; i < snap.output_count && i < LUMEN_INSPECT_MAX_OUTPUTS; ++i) {
            out.push_back(snap.outputs[i].name);
        }
        return out;
    }
};

TEST(MainlineLoad, ConstructorsRunInOrder) {
    int n = 0;
    const char *const *marks = startup::marks(&n);
    // The whole list is compared, so a missing, extra or reordered constructor fails.
    EXPECT_EQ(Strings(marks, marks + n),
              (Strings{"lights_core_init", "utils_init", "mainline_leds_init"}));
}

TEST_F(MainlineTest, DescriptorMatchesTheLinkedBoard) {
    tree().make_board({});
    leds_core_init();
    static lumen_inspect_snapshot snap;
    lumen_inspect(&snap);
    const lumen_board_descriptor *d = lumen_board_descriptor_get();
    // Asserted, not expected: the loop below indexes the snapshot by the descriptor's count.
    // Outputs are compared by position, so their order has to agree too.
    ASSERT_EQ(d->output_count, snap.output_count);
    for (int i = 0; i < d->output_count; ++i) {
        EXPECT_STREQ(d->outputs[i].name, snap.outputs[i].name);
        EXPECT_EQ(d->outputs[i].caps, snap.outputs[i].caps) << d->outputs[i].name;
        EXPECT_EQ(d->outputs[i].devices[0], device_of(d->outputs[i].name));
    }
    ASSERT_EQ(d->light_count, snap.light_count);
    for (int i = 0; i < d->light_count; ++i) {
        EXPECT_STREQ(d->lights[i].name, snap.lights[i].name);
        // The descriptor's mask is computed from kLinks, the snapshot's comes from the linked
        // board, so a link row present in only one of them shows up here.
        EXPECT_EQ(d->lights[i].output_mask, snap.lights[i].output_mask) << d->lights[i].name;
    }
}

// Trees shaped like the kernels' devices, and what the bring-up takes from each.
struct FoundCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*make)(const sim::DeviceTree &tree);
    Strings devices;  // notify_red, notify_green, notify_blue, battery_led, keys, backlight
    // Output names in the order the core holds them. battery_led is absent where no battery LED is
    // found, because the battery light then uses the notification channels; the other outputs are
    // linked even without a device.
    Strings linked;
};

// Found by GoogleTest through the type's namespace; failures then show the case's name instead of
// the struct's bytes.
void PrintTo(const FoundCase &c, std::ostream *os) {
    *os << c.name;
}

class MainlineFinds : public MainlineTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(MainlineFinds, OutputsFromTheKernelsLedNames) {
    GetParam().make(tree());
    tree().mkdirs("/data");
    leds_core_init();
    Strings devices;
    for (const char *o :
         {"notify_red", "notify_green", "notify_blue", "battery_led", "keys", "backlight"}) {
        devices.push_back(device_of(o));
    }
    EXPECT_EQ(GetParam().devices, devices) << log().dump();
    EXPECT_EQ(GetParam().linked, linked_outputs());
}

INSTANTIATE_TEST_SUITE_P(
    Trees, MainlineFinds,
    ::testing::Values(
        FoundCase{"NothingToFind",
                  [](const sim::DeviceTree &t) { t.make_led_class("zz", 1, ""); },
                  {"", "", "", "", "", ""},
                  {"notify_red", "notify_green", "notify_blue", "keys", "backlight"}},
        FoundCase{
            "DualSenseKeyboardPanel",
            [](const sim::DeviceTree &t) {
                // The colour list makes this one multicolor LED, so all three notification outputs
                // report the same device.
                t.make_led_class("input2:rgb:indicator", 255, "none timer pattern",
                                 "red green blue");
                for (int k = 1; k <= 5; ++k) {
                    // No LED here has the function "charging", so the battery light falls to a
                    // white one: player-1, the first of the five by name.
                    t.make_led_class("input2:white:player-" + std::to_string(k), 1);
                }
                t.make_led_class("input0::capslock", 1, "kbd-capslock none timer");
                t.make_led_class("hammer::kbd_backlight", 100, "none timer pattern");
                // Made under the backlight class folder, which is searched before any LED named
                // "lcd-backlight".
                t.make_led_class("panel0", 1023, "", "", "/sys/class/backlight");
            },
            {"input2:rgb:indicator", "input2:rgb:indicator", "input2:rgb:indicator",
             "input2:white:player-1", "hammer::kbd_backlight", "panel0"},
            {"notify_red", "notify_green", "notify_blue", "battery_led", "keys", "backlight"}},
        FoundCase{"Blink1Alone",
                  [](const sim::DeviceTree &t) {
                      // Listed blue, green, red, yet expected as red, green, blue: the trio is
                      // matched by colour, not by order. These names have no function part, which
                      // a trio may lack.
                      for (const char *c : {"thingm0:blue", "thingm0:green", "thingm0:red"}) {
                          t.make_led_class(c, 255, "none timer pattern");
                      }
                  },
                  {"thingm0:red", "thingm0:green", "thingm0:blue", "", "", ""},
                  {"notify_red", "notify_green", "notify_blue", "keys", "backlight"}},
        FoundCase{
            "InputLedsCharging",
            [](const sim::DeviceTree &t) {
                // The battery LED is picked by its function alone, as its name has no colour. The
                // two lock LEDs match no rule, so the keys stay without a device.
                for (const char *c : {"input5::capslock", "input5::charging", "input5::numlock"}) {
                    t.make_led_class(c, 1, "none timer");
                }
                t.make_led_class("lcd-backlight", 255, "none timer pattern");
            },
            {"", "", "", "input5::charging", "", "lcd-backlight"},
            {"notify_red", "notify_green", "notify_blue", "battery_led", "keys", "backlight"}}),
    [](const ::testing::TestParamInfo<FoundCase> &info) { return std::string(info.param.name); });

TEST_F(MainlineTest, BoardTreeIsFoundWhole) {
    tree().make_board({});
    leds_core_init();
    const lumen_board_descriptor *d = lumen_board_descriptor_get();
    for (int i = 0; i < d->output_count; ++i) {
        EXPECT_EQ(d->outputs[i].devices[0], device_of(d->outputs[i].name));
    }
    // The log names the trio by its red device.
    EXPECT_TRUE(
        log().contains("notification trio notify:red:indicator, keys "
                       "keypad::kbd_backlight, battery charger:white:charging, "
                       "backlight lcd-backlight",
                       "leds-mainline"))
        << log().dump();
}

// The folder could not be listed at start: each output looks again at its first push.
TEST_F(MainlineTest, DevicesThatComeAfterStartAreFoundByTheFirstRequest) {
    tree().mkdirs("/data");
    leds_core_init();
    // Empty, not "-": the output is already linked, only its device is missing.
    EXPECT_EQ("", device_of("notify_red"));
    tree().make_board({});
    // One byte per channel: 0x10 is 16 for red, 0x30 is 48 for blue.
    ASSERT_EQ(0, set("notifications", 0xFF102030u));
    EXPECT_EQ("notify:red:indicator", device_of("notify_red"));
    EXPECT_EQ("16", read("/sys/class/leds/notify:red:indicator/brightness"));
    EXPECT_EQ("48", read("/sys/class/leds/notify:blue:indicator/brightness"));
    ASSERT_EQ(0, set("backlight", 0xFFFFFFFFu));
    // The display takes 300 ms to rise, so 400 ms is past the end of the fade.
    advance_ms(400);
    EXPECT_EQ("255", read("/sys/class/leds/lcd-backlight/brightness"));
}

TEST_F(MainlineTest, NotificationBlinksByTheTimerAndAttentionTakesOver) {
    tree().make_board({});
    leds_core_init();
    ASSERT_EQ(0, set("notifications", 0xFF0000FFu, 2, 500, 500));
    const std::string blue = "/sys/class/leds/notify:blue:indicator/";
    EXPECT_EQ("timer", read(blue + "trigger"));
    EXPECT_EQ("500", read(blue + "delay_on"));
    EXPECT_EQ("255", read(blue + "brightness"));
    ASSERT_EQ(0, set("attention", 0xFFFF0000u));
    // Attention has priority 0 on the trio against 1 for notifications, so its colour 0xFF0000
    // replaces the blink on every channel: blue drops to 0 and red goes to 255.
    EXPECT_EQ("0", read(blue + "brightness"));
    EXPECT_EQ("255", read("/sys/class/leds/notify:red:indicator/brightness"));
}

TEST_F(MainlineTest, BacklightFadesByTheKernelsPatternTriggerWhereItHasOne) {
    tree().make_board({});
    // Replaces the board tree's display LED with one that lists the pattern trigger; without it
    // the fade would run in software.
    tree().make_led_class("lcd-backlight", 255, "none timer pattern");
    leds_core_init();
    ASSERT_EQ(0, set("backlight", 0xFF808080u));
    const std::string bl = "/sys/class/leds/lcd-backlight/";
    EXPECT_EQ("pattern", read(bl + "trigger"));
    // Pairs of level and milliseconds: from 0 over the 300 ms rise time in kLights to 0x80, which
    // is 128. A repeat of 1 plays it once, so the display does not cycle.
    EXPECT_EQ("0 300 128 0", read(bl + "pattern"));
    EXPECT_EQ("1", read(bl + "repeat"));
    ledclass_report r;
    ASSERT_EQ(0, ledclass_inspect("backlight", &r));
    EXPECT_EQ(1, r.kernel_fading);
    // Exactly the fade's length, after which the driver must no longer report a kernel fade.
    advance_ms(300);
    ASSERT_EQ(0, ledclass_inspect("backlight", &r));
    EXPECT_EQ(0, r.kernel_fading);
}

}  // namespace
}  // namespace lumen::test
