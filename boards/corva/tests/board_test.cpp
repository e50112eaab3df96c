// The board end to end, without ambient light: every linked light through its real path
// from set_led to the sysfs attributes, the display-mode file and the illumination
// service, on the manual clock; the board's registration, linking and start-up choices.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "boards/corva/board_internal.h"
#include "core/core.h"
#include "lumen/board_corva.h"
#include "platform/startup.h"

namespace lumen::test {
namespace {

using Strings = std::vector<std::string>;

// These repeat the paths that outputs.cpp probes, written out so that a changed path there fails
// here. They also serve as keys for trace_values, which finds writes by path.
const char *const kPanel0 = "/sys/devices/mcde_display_panel.0/mode";
const char *const kPanel1 = "/sys/devices/mcde_display_panel.1/mode";

// The order matters: LookupFindsTheFifteenLightsInTableOrder compares the core's list with this
// array element by element, so a light added or moved in the registration tables has to be added
// or moved here too.
const char *const kBoardLights[] = {
    "notifications", "battery",   "attention", "buttons",    "bluetooth",
    "wifi",          "backlight", "camera",    "button_2",   "pattern_1",
    "pattern_2",     "pattern_3", "startup",   "button_rgb", "button_dark",
};
// The eight of the fifteen lights that appear in no row of board_link_table; a row added for one
// of them moves it out of this list.
const char *const kUnlinked[] = {"bluetooth", "wifi",      "camera",  "pattern_1",
                                 "pattern_2", "pattern_3", "startup", "button_rgb"};
// Same order as sysfs_leds in make_keypad, which is the order in which the driver writes them.
const char *const kKeypadLeds[] = {"qm47-led0", "qm47-led1", "qm47-led2"};

// What was stored after a remembered count, so a test can check one transition without repeating
// the earlier history. The size check comes first because an iterator moved past the end would be
// undefined.
Strings tail(const Strings &v, size_t from) {
    return from >= v.size() ? Strings{} : Strings(v.begin() + static_cast<long>(from), v.end());
}

// Gives the tests the fields behind a light's name. Callers use the result without a null check,
// so the name has to be a registered one.
sw_led *sw(const char *name) {
    return core::as_sw_led(lookup(name));
}

// ---- Notification LED ----

TEST_F(BoardTest, RgbLedShowsAttentionOverNotificationsOverBattery) {
    boot();
    EXPECT_EQ(set("battery", 0xFF00FF00u), 0);
    EXPECT_EQ(attr("green"), "255");
    EXPECT_EQ(attr("green", "als_enable"), "1") << "the notification LED follows ambient light";

    EXPECT_EQ(set("notifications", 0xFFFF0000u), 0);
    EXPECT_EQ(attr("red"), "255");
    EXPECT_EQ(attr("green"), "0") << "the whole LED belongs to the winner";
    EXPECT_EQ(attr("blue"), "0");

    EXPECT_EQ(set("attention", 0xFF0000FFu), 0);
    EXPECT_EQ(attr("red"), "0");
    EXPECT_EQ(attr("blue"), "255");

    // A lower priority changing underneath shows nothing.
    EXPECT_EQ(set("battery", 0xFFFFFF00u), 0);
    EXPECT_EQ(attr("red"), "0");
    EXPECT_EQ(attr("green"), "0");
    EXPECT_EQ(attr("blue"), "255");

    // Hand-back: each light going dark returns the LED to the next one down.
    EXPECT_EQ(set("attention", 0), 0);
    EXPECT_EQ(attr("red"), "255");
    EXPECT_EQ(attr("blue"), "0");
    // Battery was recoloured to 0xFFFF00 while it was hidden, so the LED comes back red and green
    // together and not in the plain green it showed at first.
    EXPECT_EQ(set("notifications", 0), 0);
    EXPECT_EQ(attr("red"), "255");
    EXPECT_EQ(attr("green"), "255");
    EXPECT_EQ(set("battery", 0), 0);
    EXPECT_EQ(attr("red"), "0");
    EXPECT_EQ(attr("green"), "0");
    EXPECT_EQ(attr("red", "als_enable"), "0") << "a dark bank drops ambient-light control";

    // The store lists also show that an equal level is not written twice: when notifications hands
    // over to battery, red goes from 255 to 255 and adds no entry.
    EXPECT_EQ(stores("red"), (Strings{"255", "0", "255", "0"}));
    EXPECT_EQ(stores("green"), (Strings{"255", "0", "255", "0"}));
    EXPECT_EQ(stores("blue"), (Strings{"255", "0"}));
    EXPECT_TRUE(stores("red", "pattern").empty()) << "steady states write no pattern";
}

// A pattern text holds on time, off time, rise and fall in milliseconds. The first request has no
// ramps set, so its times pass through unchanged and the last two fields are 0.
TEST_F(BoardTest, HardwareBlinkReachesTheBankAsAPatternText) {
    boot();
    light_state_t s = state_of(0xFFFF0000u, 1, 500, 2000);
    ASSERT_EQ(set_led("notifications", &s), 0);
    EXPECT_EQ(attr("red", "pattern"), "500,2000,0,0");
    EXPECT_EQ(attr("red"), "255");
    EXPECT_TRUE(stores("green", "pattern").empty()) << "a dark bank gets no pattern";

    // With ramps the chip can do, rise and fall come out of the on and off times.
    ASSERT_EQ(set_led_property_dim("notifications", 300, 400), 0);
    s = state_of(0xFFFF0000u, 2, 600, 2000);
    ASSERT_EQ(set_led("notifications", &s), 0);
    // The ramps are taken out of the requested times: 600 on less 300 rise leaves 300, and 2000
    // off less 400 fall leaves 1600, so the whole period stays 2600 ms.
    EXPECT_EQ(attr("red", "pattern"), "300,1600,300,400");

    // Back to steady: the blink is cancelled, then the level ramps up again in software.
    s = state_of(0xFFFF0000u);
    ASSERT_EQ(set_led("notifications", &s), 0);
    EXPECT_EQ(attr("red", "pattern"), "0,0,0,0");
    advance_ms(1000);
    EXPECT_EQ(attr("red"), "255");
    EXPECT_EQ(stores("red", "pattern"), (Strings{"500,2000,0,0", "300,1600,300,400", "0,0,0,0"}));
    // Longer than one full 2600 ms blink period, so a blink that had survived the cancel would
    // have had time to write again.
    advance_ms(5000);
    EXPECT_EQ(stores("red", "pattern").size(), 3u) << "nothing blinks in software";
}

// ---- Display backlight ----

TEST_F(BoardTest, ManualBacklightFollowsThePanelCurveAndMode) {
    boot();
    ASSERT_EQ(set("backlight", 0xFFB7B7B7u), 0);  // 183
    advance_ms(1000);
    // 0 -> 183 in 15 software steps of 20 ms, each mapped onto the panel's curve (12 and
    // 24 both map to 14, which is stored once).
    EXPECT_EQ(stores("lcd-backlight"), (Strings{"14", "16", "21", "29", "39", "52", "67", "85",
                                                "107", "131", "156", "185", "216", "253"}));
    // Fourteen levels but one mode write: the mode file is written when the mode changes, not at
    // each ramp step.
    EXPECT_EQ(trace_values(kPanel0), (Strings{"1"}));
    EXPECT_EQ(button_dark_colors(1), (std::vector<uint32_t>{0x00FFFFFFu}));

    // One step up passes q = 256: halved, and the panel's bright mode.
    ASSERT_EQ(set("backlight", 0xFFB8B8B8u), 0);  // 184
    advance_ms(1000);
    // 183 was stored as 253 in the ordinary mode; 184 lands on 256, is halved to 128 and relies on
    // mode 4 for the rest of the brightness. A lower attribute value therefore does not mean a
    // darker request.
    EXPECT_EQ(attr("lcd-backlight"), "128");
    EXPECT_EQ(read(kPanel0), "4");

    // Going dark: 100 ms down in 5 steps; mode 0 is remembered, never written.
    size_t before = stores("lcd-backlight").size();
    ASSERT_EQ(set("backlight", 0), 0);
    advance_ms(1000);
    EXPECT_EQ(tail(stores("lcd-backlight"), before), (Strings{"161", "88", "40", "16", "0"}));
    // The last 1 comes from the first step down, which already leaves the range that is halved
    // (161 is a full curve value). The final step to 0 adds nothing to the file.
    EXPECT_EQ(trace_values(kPanel0), (Strings{"1", "4", "1"}));
    EXPECT_EQ(button_dark_colors(2), (std::vector<uint32_t>{0x00FFFFFFu, 0u}));

    // On again: the first lit step writes the mode again, though it was 1 before dark.
    ASSERT_EQ(set("backlight", 0xFF646464u), 0);  // 100
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "71");
    // The fourth entry repeats the third because the comparison is with the remembered mode, which
    // became 0 in the dark, and not with the file's content.
    EXPECT_EQ(trace_values(kPanel0), (Strings{"1", "4", "1", "1"}));
    EXPECT_EQ(read(kPanel0), "1");
    EXPECT_EQ(button_dark_colors(3), (std::vector<uint32_t>{0x00FFFFFFu, 0u, 0x00FFFFFFu}));
}

// The hook reacts to the change between dark and lit, not to the level: 255, 128 and 64 are all
// lit, so the two dimming requests send nothing.
TEST_F(BoardTest, ButtonDarkIsSentOnlyWhenTheBacklightGoesOnOrOff) {
    boot();
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu), 0);
    advance_ms(1000);
    ASSERT_EQ(set("backlight", 0xFF808080u), 0);
    advance_ms(1000);
    ASSERT_EQ(set("backlight", 0xFF404040u), 0);
    advance_ms(1000);
    EXPECT_EQ(button_dark_colors(1), (std::vector<uint32_t>{0x00FFFFFFu}));
    ASSERT_EQ(set("backlight", 0), 0);
    advance_ms(1000);
    // The whole message list is read again here, so an extra message from the dimming steps that
    // arrived after the first check would still show up.
    const auto colors = button_dark_colors(2);
    EXPECT_EQ(colors, (std::vector<uint32_t>{0x00FFFFFFu, 0u}));
    for (const auto &m : service().messages()) {
        EXPECT_EQ(m.flash_mode, 0);
        EXPECT_EQ(m.flash_on_ms, 0u);
        EXPECT_EQ(m.flash_off_ms, 0u);
        EXPECT_EQ(m.brightness_mode, 0);
    }
    // The trace shows what was tried, in the same order.
    EXPECT_EQ(trace_values("illumination:button_dark"),
              (Strings{"0x00ffffff,0,0,0,0", "0x00000000,0,0,0,0"}));
}

TEST_F(BoardTest, ThermalThemeClampsTheBacklight) {
    boot();
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu), 0);
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "255");

    // The clamp level is 0x80 = 128. That is below 184, where halving begins, so the clamped
    // backlight also returns to mode 1.
    ASSERT_EQ(set("thermal", 0x00808080u), 0);
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "119") << "clamped to 128, then the panel curve";
    EXPECT_EQ(read(kPanel0), "1");

    ASSERT_EQ(set("backlight", 0xFF404040u), 0);  // below the clamp: passes unchanged
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "31");
    // The request for 255 is kept even though only 128 is shown; that is why lifting the limit
    // below brings back 255 without another call for "backlight".
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu), 0);
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "119");

    ASSERT_EQ(set("thermal", 0), 0);  // the limit lifted
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "255");
    // "thermal" is not a stored theme: the theme file holds no record for it.
    EXPECT_EQ(read("/data/light_themes"), "");
}

// ---- Key backlight ----

TEST_F(BoardTest, ButtonsAtFullDriveEveryKeypadLedAt122) {
    boot();
    ASSERT_EQ(set("buttons", 0xFFFFFFFFu), 0);
    // 25 steps of 20 ms, the first at once: the last lands 480 ms after the request.
    advance_ms(479);
    EXPECT_NE(attr("qm47-led0"), "122") << "the ramp has not ended yet";
    advance_ms(1);
    for (const char *led : kKeypadLeds) {
        EXPECT_EQ(attr(led), "122") << led;
        EXPECT_EQ(stores(led), stores("qm47-led0")) << led << " gets every level the others get";
    }
    EXPECT_EQ(stores("qm47-led0").size(), 25u) << "25 software steps, each a new level";

    // The three LEDs are written in their order at each step.
    std::vector<std::string> order;
    for (const TraceLine &t : trace()) {
        if (t.path.find("qm47-led") != std::string::npos) {
            order.push_back(t.path.substr(t.path.find("qm47-led"), 9));
        }
    }
    // Has to stop the test when it fails, since stepping back three from the end of a shorter
    // vector would be undefined.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(Strings(order.end() - 3, order.end()),
              (Strings{"qm47-led0", "qm47-led1", "qm47-led2"}));
}

TEST_F(BoardTest, KeypadShowsButton2OverButtonsOverButtonDark) {
    boot();
    ASSERT_EQ(set("buttons", 0xFFFFFFFFu), 0);
    advance_ms(1000);
    ASSERT_EQ(attr("qm47-led1"), "122");

    size_t before = stores("qm47-led1").size();
    // This request stays hidden but is kept: the last hand-back in this test shows its 64 without
    // "button_dark" being set again.
    ASSERT_EQ(set("button_dark", 0xFF404040u), 0);
    advance_ms(2000);
    EXPECT_EQ(stores("qm47-led1").size(), before) << "a lower priority shows nothing";

    ASSERT_EQ(set("button_2", 0xFF808080u), 0);
    // 50 steps of 20 ms from button_2's 1000 ms fall, the first at once.
    advance_ms(979);
    EXPECT_NE(attr("qm47-led1"), "61");
    advance_ms(1);
    EXPECT_EQ(attr("qm47-led1"), "61");

    ASSERT_EQ(set("button_2", 0), 0);
    advance_ms(2000);
    EXPECT_EQ(attr("qm47-led1"), "122") << "handed back to buttons";

    ASSERT_EQ(set("buttons", 0), 0);
    advance_ms(2000);
    EXPECT_EQ(attr("qm47-led1"), "30") << "handed back to button_dark: 64 * 123 / 256";

    ASSERT_EQ(set("button_dark", 0), 0);
    advance_ms(2000);
    for (const char *led : kKeypadLeds) {
        EXPECT_EQ(attr(led), "0") << led;
    }
}

// ---- Start-up choices ----

TEST_F(BoardTest, NoSensorLightsFollowTheClientsUnchanged) {
    // With no sensor, corva_lights_init still binds the level functions, with a null sensor. This
    // test covers that case: the requested levels must pass as they are.
    boot({sim::Sensor::kNone});
    EXPECT_FALSE(log().contains("lightsensor found", BOARD_TAG)) << log().dump();
    EXPECT_EQ(board::board_sensor, nullptr);

    // Ambient light asked for, but there is nothing to measure it.
    ASSERT_EQ(set("backlight", 0xFFC8C8C8u, 1), 0);
    ASSERT_EQ(set("buttons", 0xFF808080u), 0);
    advance_ms(2000);
    // The same 200 under manual control would go through the panel curve and be halved, as any
    // level from 184 up is, so an unchanged 200 tells the two paths apart.
    EXPECT_EQ(attr("lcd-backlight"), "200") << "under ambient-light control no manual curve";
    EXPECT_TRUE(trace_values(kPanel0).empty()) << "no level function chose a mode";
    EXPECT_EQ(attr("qm47-led0"), "61");
    // The on/off message comes from the backlight hook, which is installed before the sensor
    // search, so it is sent with or without a sensor.
    EXPECT_EQ(button_dark_colors(1), (std::vector<uint32_t>{0x00FFFFFFu}));
}

TEST_F(BoardTest, NoDisplayModeFileLeavesTheModeUnwritten) {
    boot({sim::Sensor::kNone, /*first_mode_file=*/false, /*second_mode_file=*/false});
    EXPECT_TRUE(log().contains("corva_lights_init: tamaris dev path 'not found'", BOARD_TAG))
        << log().dump();
    ASSERT_EQ(set("backlight", 0xFFB8B8B8u), 0);  // 184: mode 4 if there were a file
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "128") << "the curve applies all the same";
    EXPECT_FALSE(tree().exists(kPanel0));
    EXPECT_FALSE(tree().exists(kPanel1));
    for (const TraceLine &t : trace()) {
        EXPECT_EQ(t.path.find("mcde_display_panel"), std::string::npos) << t.path;
    }
}

// find_tamaris_path tests panel 0 first and takes the first writable file, so the second one is
// ignored for good.
TEST_F(BoardTest, WithBothPanelsPanel0IsChosen) {
    boot({sim::Sensor::kNone, true, true});
    EXPECT_TRUE(log().contains(std::string("corva_lights_init: tamaris dev path '") + kPanel0 + "'",
                               BOARD_TAG))
        << log().dump();
    ASSERT_EQ(set("backlight", 0xFFB8B8B8u), 0);
    advance_ms(1000);
    EXPECT_EQ(read(kPanel0), "4");
    EXPECT_EQ(read(kPanel1), "1") << "untouched";
    // The file's content alone would not prove this: it starts as "1", and the ramp to 184 writes
    // a 1 as well before the 4.
    EXPECT_TRUE(trace_values(kPanel1).empty());
}

TEST_F(BoardTest, WithPanel1AloneItsFileIsUsed) {
    boot({sim::Sensor::kNone, false, true});
    EXPECT_TRUE(log().contains(std::string("corva_lights_init: tamaris dev path '") + kPanel1 + "'",
                               BOARD_TAG))
        << log().dump();
    ASSERT_EQ(set("backlight", 0xFFB8B8B8u), 0);
    advance_ms(1000);
    // The ramp passes through the ordinary mode before its last step reaches 184.
    EXPECT_EQ(trace_values(kPanel1), (Strings{"1", "4"}));
    EXPECT_EQ(read(kPanel1), "4");
}

TEST_F(BoardTest, LightsThatNoRowNamesReachNothing) {
    boot();
    for (const char *name : kUnlinked) {
        // The message is matched letter for letter, so its spelling here has to follow the text
        // the core logs.
        EXPECT_TRUE(log().contains(std::string("link_sw_led: no implemetation found for led '") +
                                   name + "'"))
            << name;
        EXPECT_TRUE(log().contains(std::string("leds_core_init: led '") + name + "' error"))
            << name;
    }
    // An unlinked light still accepts requests and returns 0, so clients see no error. A blink
    // under ambient-light control and then a steady colour try both kinds of request.
    for (const char *name : kUnlinked) {
        light_state_t s = state_of(0xFFFFFFFFu, 1, 100, 100, 1);
        EXPECT_EQ(set_led(name, &s), 0) << name;
        s = state_of(0xFF808080u);
        EXPECT_EQ(set_led(name, &s), 0) << name;
    }
    // Gives a ramp or blink timer that was started by mistake time to write something before the
    // checks for silence.
    advance_ms(3000);
    EXPECT_EQ(led_store_count(), 0u);
    EXPECT_TRUE(trace_values(kPanel0).empty());
    EXPECT_TRUE(service().messages().empty());
}

TEST_F(BoardTest, LinkingGivesEachLinkedLightItsOutputsAndCaps) {
    boot();
    EXPECT_EQ(core::link_count, 13);
    EXPECT_EQ(core::link_table, board::board_link_table.data());
    for (const char *name : {"attention", "notifications", "battery"}) {
        EXPECT_EQ(sw(name)->hw_caps, 0x07u) << name;
        EXPECT_TRUE(log().contains(std::string("leds_core_init: led '") + name + "' found"));
    }
    for (const char *name : {"backlight", "button_2", "buttons", "button_dark"}) {
        EXPECT_EQ(sw(name)->hw_caps, 0u) << name;
        EXPECT_TRUE(log().contains(std::string("leds_core_init: led '") + name + "' found"));
    }
    EXPECT_EQ(sw("attention")->channels[LED_CHANNEL_RED].hw[0].api, &board::lm3533_red.api);
    EXPECT_EQ(sw("battery")->channels[LED_CHANNEL_BLUE].hw[0].prio, 2u);
    EXPECT_EQ(sw("backlight")->channels[LED_CHANNEL_WHITE].hw[0].api, &board::lm3533_lcd_bl.api);
    EXPECT_EQ(board::keypad.api.slots[0].owner, lookup("button_2"));
    EXPECT_EQ(board::keypad.api.slots[1].owner, lookup("buttons"));
    EXPECT_EQ(board::keypad.api.slots[2].owner, lookup("button_dark"));
    EXPECT_EQ(board::keypad.api.pre_set, &board::keypad_pre_set);
    EXPECT_EQ(board::lm3533_lcd_bl.api.pre_set, &board::backlight_pre_set);
    EXPECT_EQ(board::lm3533_red.api.pre_set, nullptr);
}

TEST_F(BoardTest, StoredThermalRecordIsNotRestored) {
    // "thermal" clamps but is not stored: a record of that name in the theme file is
    // left alone at start-up.
    std::string rec(LIGHT_THEME_RECORD_SIZE, '\0');
    // The record is zero-filled, so copying seven characters leaves the name terminated.
    memcpy(&rec[0], "thermal", 7);
    // A restored clamp of 16 would hold the backlight far below 255, so the level check below
    // would notice it.
    rec[32] = 0x10;  // colour 0x000010, little-endian
    // Written before boot because the theme file is read at start-up.
    tree().write("/data/light_themes", rec);
    boot();
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu), 0);
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "255");
    EXPECT_EQ(read("/data/light_themes"), rec) << "not rewritten either";
}

// On the real clock: the software ramps and the hooks on the common_wq thread.
class BoardRealClockTest : public BoardTest {
  protected:
    // Time passes by itself here, so these tests wait for a condition with wait_for and do not
    // call advance_ms.
    BoardRealClockTest() : BoardTest(/*manual_clock=*/false) {}
};

TEST_F(BoardRealClockTest, BacklightAndKeysRampToTheirLevels) {
    boot();
    ASSERT_EQ(set("backlight", 0xFFB7B7B7u), 0);
    ASSERT_EQ(set("buttons", 0xFFFFFFFFu), 0);
    // 253 is the curve's value for 183, the last level before halving, so it is reached only when
    // the ramp has finished.
    EXPECT_TRUE(wait_for([&] { return attr("lcd-backlight") == "253"; }))
        << "backlight at " << attr("lcd-backlight");
    EXPECT_TRUE(wait_for([&] { return attr("qm47-led2") == "122"; }))
        << "keypad at " << attr("qm47-led2");
    EXPECT_EQ(read(kPanel0), "1");
    EXPECT_EQ(button_dark_colors(1), (std::vector<uint32_t>{0x00FFFFFFu}));
    ASSERT_EQ(set("backlight", 0), 0);
    EXPECT_TRUE(wait_for([&] { return attr("lcd-backlight") == "0"; }));
    EXPECT_EQ(button_dark_colors(2), (std::vector<uint32_t>{0x00FFFFFFu, 0u}));
}

// ---- Registration at load ----

TEST(BoardLoad, LookupFindsTheFifteenLightsInTableOrder) {
    std::vector<std::string> walked;
    // The list is circular and led_list is its head, not a light, so the walk ends on coming back
    // to it.
    for (led_node *n = core::led_list.next; n != &core::led_list; n = n->next) {
        walked.push_back(core::led_of_node(n)->name);
    }
    EXPECT_EQ(walked, Strings(std::begin(kBoardLights), std::end(kBoardLights)));
    for (const char *name : kBoardLights) {
        led_common *led = lookup(name);
        ASSERT_NE(led, nullptr) << name;
        EXPECT_STREQ(led->name, name);
        EXPECT_EQ(led->type, 0) << name;
        EXPECT_NE(led->set_state, nullptr) << name;
    }
    const sw_led *bl = sw("backlight");
    // These times set the step counts seen in the ramp tests: 300 / 20 = 15 steps up and 100 / 20
    // = 5 steps down.
    EXPECT_EQ(bl->dim_up_ms, 300u);
    EXPECT_EQ(bl->dim_down_ms, 100u);
    EXPECT_EQ(bl->als_mode, ALS_MODE_CLIENT);
    EXPECT_EQ(sw("pattern_3")->dim_down_ms, 3000u);
    EXPECT_EQ(sw("button_2")->als_mode, ALS_MODE_NEVER);
    EXPECT_STREQ(sw("wifi")->channels[LED_CHANNEL_BLUE].name, "blue");
}

TEST(BoardLoad, ConstructorsRunInOrder) {
    int n = 0;
    const char *const *marks = startup::marks(&n);
    std::vector<std::string> seen(marks, marks + n);
    const Strings expected = {"lights_core_init",   "utils_init",     "android_leds_init",
                              "def_backlight_init", "kova_leds_init", "dark_button_led_init"};
    // Keeps only the expected names, so this test checks their relative order even if other
    // constructors run in between; the next test demands the exact list.
    std::vector<std::string> ours;
    for (const std::string &m : seen) {
        for (const std::string &e : expected) {
            if (m == e) {
                ours.push_back(m);
            }
        }
    }
    EXPECT_EQ(ours, expected);
}

// The library's two constructors and the board's four are all that run at load, in
// this order.
TEST(BoardLoad, ConstructorsAreTheLibrarysThenTheBoardsAlone) {
    int n = 0;
    const char *const *marks = startup::marks(&n);
    EXPECT_EQ(std::vector<std::string>(marks, marks + n),
              (Strings{"lights_core_init", "utils_init", "android_leds_init", "def_backlight_init",
                       "kova_leds_init", "dark_button_led_init"}));
}

// The constructors already ran at load, so calling them again offers names that are taken. Each
// must return -22 (-EINVAL).
TEST(BoardLoad, SecondRegistrationFailsAndChangesNothing) {
    LogCapture log;
    EXPECT_EQ(android_leds_init(), -22);
    EXPECT_EQ(def_backlight_init(), -22);
    EXPECT_EQ(kova_leds_init(), -22);
    EXPECT_EQ(dark_button_led_init(), -22);
    // Fifteen messages from four calls, one for each light: a call goes on through its remaining
    // lights after the first refusal.
    EXPECT_EQ(log.count("add_led_common_locked '"), 15) << log.dump();
    int count = 0;
    for (led_node *n = core::led_list.next; n != &core::led_list; n = n->next) {
        ++count;
    }
    // A light linked in a second time would raise this count or break the circular walk.
    EXPECT_EQ(count, 15);
}

}  // namespace
}  // namespace lumen::test
