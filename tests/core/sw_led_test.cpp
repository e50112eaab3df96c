// The software LED pipeline: fade times, hardware and software blinks with their
// pending state, theme mixing, alpha, the white channel, and ambient light (subscribe,
// unsubscribe, freeze, thaw, late readings).
#include <string.h>

#include <string>
#include <vector>

#include "core_test.h"

namespace {

using lumen::test::CoreTest;
using lumen::test::FakeOut;
using lumen::test::FakeSensor;
using lumen::test::make_led;
using lumen::test::make_out;
using lumen::test::make_sensor;
using lumen::test::state_of;
namespace core = lumen::core;

// One call of level() with its arguments as they came in, so a test can tell which reading and
// which colour the core passed, apart from what the function made of them.
struct LevelCall {
    uint32_t als;
    uint32_t color;
};
std::vector<LevelCall> g_level_calls;  // written under core_mutex

// Scales each colour byte by the reading (0-255); keeps alpha.
uint32_t level(uint32_t als, uint32_t color) {
    // Recorded before the clamp below, so a reading above 255 would show here unchanged.
    g_level_calls.push_back({als, color});
    // With the factor held to 255 at most, a scaled byte never exceeds the byte it came from and
    // cannot spill into its neighbour when the colour is put together again.
    uint32_t a = als > 255 ? 255 : als;
    // The division rounds down: 0xFF at a reading of 100 gives 100 (0x64), 0x80 gives 12800 / 255
    // = 50 (0x32). A reading of 0 turns every colour byte dark.
    auto scale = [a](uint32_t byte) { return byte * a / 255; };
    return (color & 0xFF000000u) | (scale((color >> 16) & 0xFF) << 16) |
           (scale((color >> 8) & 0xFF) << 8) | scale(color & 0xFF);
}

// Fixture with one colour LED and one white LED on fake outputs. A test calls start_leds() first,
// since the LED and output pointers are null until then; afterwards it sets states by LED name and
// looks at what the outputs were handed.
class SwLedTest : public CoreTest {
  protected:
    // "rgb" on three outputs of the given caps, "mono" on a fourth.
    void start_leds(uint32_t rgb_caps, uint32_t dim_up = 0, uint32_t dim_down = 0,
                    int32_t mono_mode = ALS_MODE_CLIENT) {
        rgb = make_led("rgb", dim_up, dim_down);
        mono = make_led("mono", dim_up, dim_down, mono_mode);
        ASSERT_EQ(0, add_sw_led(rgb));
        ASSERT_EQ(0, add_sw_led(mono));
        r = make_out("r", rgb_caps);
        g = make_out("g", rgb_caps);
        b = make_out("b", rgb_caps);
        // This output has no capabilities whatever rgb_caps says, so a blink on "mono" runs in
        // software in every test.
        w = make_out("w", 0);
        start({{&r->api, "rgb", "red", 0, 0},
               {&g->api, "rgb", "green", 0, 0},
               {&b->api, "rgb", "blue", 0, 0},
               {&w->api, "mono", "white", 0, 0}});
        // Start-up messages are dropped here, so log checks see only what the test itself causes.
        log().clear();
    }
    // The defaults describe a steady light with brightness mode 0. Passing 1 as the last argument
    // is how the tests ask for ambient light on an LED in client mode.
    int32_t set(const char *id, uint32_t color, int32_t flash = 0, uint32_t on = 0,
                uint32_t off = 0, int32_t bm = 0) {
        light_state_t s = state_of(color, flash, on, off, bm);
        return set_led(id, &s);
    }
    sw_led *rgb = nullptr, *mono = nullptr;
    FakeOut *r = nullptr, *g = nullptr, *b = nullptr, *w = nullptr;
};

TEST_F(SwLedTest, EffectiveFadeTimesNeverExceedTheBlinkPhases) {
    start_leds(0x07, 500, 1000);
    // The last two fields are the expected fades: the LED's own 500 up and 1000 down, each cut to
    // the phase it has to fit in. For 200/300 that gives 200 and 300; for 1000/1000 the configured
    // times already fit and stay.
    struct Case {
        int32_t flash;
        uint32_t on, off, color;
        uint32_t up, down;
    } cases[] = {
        {0, 0, 0, 0x00FF0000, 500, 1000},
        {1, 200, 300, 0x00FE0000, 200, 300},
        {2, 1000, 1000, 0x00FD0000, 500, 1000},
        {1, 200, 300, 0, 500, 1000},  // a dark blink request does not blink
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, set("rgb", c.color, c.flash, c.on, c.off));
        EXPECT_EQ(c.up, rgb->fade_up_ms) << "flash " << c.flash << " " << c.on << "/" << c.off;
        EXPECT_EQ(c.down, rgb->fade_down_ms) << "flash " << c.flash << " " << c.on << "/" << c.off;
        // The same times must also reach the driver's side, not just the LED's own fields.
        EXPECT_EQ(c.up, r->api.slots[0].state.fade_up_ms);
        EXPECT_EQ(c.down, r->api.slots[0].state.fade_down_ms);
        settle();
        advance_ms(2000);
    }
}

TEST_F(SwLedTest, OutputsThatBlinkWithRampsBlinkInHardware) {
    start_leds(0x07, 100, 100);
    ASSERT_EQ(0, set("rgb", 0x00FF0000, 1, 500, 500));
    settle();
    ASSERT_EQ(1, r->count);
    EXPECT_EQ(255u, r->sets[0].brightness);
    EXPECT_EQ(500u, r->sets[0].on_ms);
    EXPECT_EQ(500u, r->sets[0].off_ms);
    EXPECT_EQ(100u, r->sets[0].fade_up_ms);
    EXPECT_EQ(100u, r->sets[0].fade_down_ms);
    // Green is 0 before and after the call, so there is no change to send to its output.
    EXPECT_EQ(0, g->count) << "dark channels stay as they are";
    EXPECT_EQ(0, rgb->blinking);
    // Three full periods of 1000 ms. A blink run by the core would have made six more writes in
    // this time.
    advance_ms(3000);
    EXPECT_EQ(1, r->count) << "the core does nothing more";
}

// The table pairs output capabilities with fade times. 0x02 alone is enough for a blink with hard
// edges, but as soon as the LED has a fade time the same outputs need the software blink; 0x07
// covers both.
TEST_F(SwLedTest, BlinkDecisionFollowsCapsAndRamps) {
    struct Case {
        uint32_t caps, dim;
        bool software;
    } cases[] = {
        {0x07, 100, false},
        {0x02, 100, true},  // blinks, but not with ramps
        {0x02, 0, false},
        {0x00, 0, true},
    };
    for (const Case &c : cases) {
        // A bare LED that is not registered with the core, so each case can choose hw_caps
        // directly instead of deriving it from outputs.
        sw_led l = {};
        l.hw_caps = c.caps;
        l.dim_up_ms = l.dim_down_ms = c.dim;
        l.common.name = "x";
        l.channels[LED_CHANNEL_WHITE].name = "white";
        // This LED does not pass through add_sw_led(), so its blink work is set up by hand before
        // the calls below can use it.
        work_init(&l.blink_work, "x", core::sw_blink_work);
        // Through the pipeline with no outputs: only the LED's own fields move.
        core::CoreLock lock;
        light_state_t s = state_of(0x00010101, 1, 300, 300);
        EXPECT_EQ(0, core::update_sw_state(&l, &s));
        EXPECT_EQ(c.software, l.blinking == 1) << "caps " << c.caps << ", dim " << c.dim;
        // The LED lives on the stack of this loop pass. Blink work still queued after it would run
        // on storage that is gone.
        cancel_work_sync(&common_wq, &l.blink_work);
    }
}

TEST_F(SwLedTest, SoftwareBlinkShowsTheOnPhaseFirstThenAlternates) {
    start_leds(0);
    ASSERT_EQ(0, set("rgb", 0x00FF0000, 1, 300, 200));
    settle();
    ASSERT_EQ(1, r->count);
    EXPECT_EQ(255u, r->sets[0].brightness);
    EXPECT_EQ(0u, r->sets[0].on_ms) << "the outputs get steady states";
    EXPECT_EQ(0u, r->sets[0].off_ms);
    EXPECT_EQ(1, rgb->blinking);
    EXPECT_EQ(1, rgb->blink_on);
    // Stopping 1 ms short and then stepping over the edge pins the change to exactly 300 ms; the
    // off phase is checked the same way at 500 ms.
    advance_ms(299);
    EXPECT_EQ(1, r->count);
    advance_ms(1);
    EXPECT_EQ((std::vector<uint32_t>{255, 0}), brightness(r));
    EXPECT_EQ(0, rgb->blink_on);
    advance_ms(199);
    EXPECT_EQ(2, r->count);
    advance_ms(1);
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 255}), brightness(r));
    // Four periods of 300 + 200 ms with two writes each: 3 + 8 = 11.
    advance_ms(500 * 4);
    EXPECT_EQ(11, r->count);
    EXPECT_EQ(0, g->count);
}

TEST_F(SwLedTest, SecondIdenticalStateSendsNothing) {
    start_leds(0);
    ASSERT_EQ(0, set("mono", 0x00406080));
    ASSERT_EQ(0, set("mono", 0x00406080));
    settle();
    EXPECT_EQ(std::vector<uint32_t>{0x80}, brightness(w));
}

TEST_F(SwLedTest, StateDuringSoftwareBlinkWaitsForTheEndOfTheOffPhase) {
    start_leds(0);
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 1, 100, 200));
    settle();
    advance_ms(50);
    // The call reports success although nothing is shown yet; the state is only parked until the
    // blink reaches the end of its period.
    ASSERT_EQ(0, set("mono", 0x00000040));
    EXPECT_EQ(1, mono->blink_pending);
    EXPECT_EQ(0x00FFFFFFu, mono->common.state.color) << "the blink's state stays";
    settle();
    EXPECT_EQ(1, w->count);
    advance_ms(50);  // t = 100: the off phase begins as planned
    EXPECT_EQ((std::vector<uint32_t>{255, 0}), brightness(w));
    advance_ms(199);
    EXPECT_EQ(2, w->count);
    advance_ms(1);  // t = 300: the off phase ends, the waiting state takes over
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 0x40}), brightness(w));
    EXPECT_EQ(0, mono->blinking);
    EXPECT_EQ(0, mono->blink_pending);
    EXPECT_EQ(0x40u, mono->common.state.color);
    // No further write in this second means that the old blink's timer does not go on after the
    // takeover.
    advance_ms(1000);
    EXPECT_EQ(3, w->count);
}

TEST_F(SwLedTest, WaitingBlinkStateStartsANewBlinkWithItsOwnTimes) {
    start_leds(0);
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 1, 100, 100));
    settle();
    advance_ms(150);  // off phase
    // Flash mode 2 blinks just as mode 1 does. At t = 150 the old blink is in its off phase, which
    // ends at 200, so that is when the new one starts.
    ASSERT_EQ(0, set("mono", 0x00000080, 2, 50, 400));
    advance_ms(50);  // t = 200
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 0x80}), brightness(w));
    EXPECT_EQ(1, mono->blinking);
    advance_ms(50);  // t = 250: its own on time
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 0x80, 0}), brightness(w));
    // The new off phase began at t = 250 and lasts 400 ms, so the next write is due at t = 650 and
    // not a millisecond earlier.
    advance_ms(399);
    EXPECT_EQ(4, w->count);
    advance_ms(1);
    EXPECT_EQ(5, w->count);
}

// A phase of 0 ms stops the blink when that phase begins, after its brightness was written. With
// 0/100 the first on phase still gives way to the off phase; the blink ends when the on phase
// comes round again, which leaves the light on.
TEST_F(SwLedTest, ZeroOnOrOffTimeEndsTheBlinkInThePhaseJustBegun) {
    struct Case {
        uint32_t on, off;
        std::vector<uint32_t> shown;
    } cases[] = {
        {100, 0, {255, 0}},       // ends dark, in the off phase
        {0, 100, {255, 0, 255}},  // on phase of 0 ms, then ends lit
    };
    start_leds(0);
    uint32_t color = 0x00FFFFFF;
    for (const Case &c : cases) {
        // Restarts the output's record, so that each case is compared with its own writes only.
        w->count = 0;
        ASSERT_EQ(0, set("mono", color, 1, c.on, c.off));
        settle();
        advance_ms(1000);
        EXPECT_EQ(c.shown, brightness(w)) << c.on << "/" << c.off;
        EXPECT_EQ(0, mono->blinking) << c.on << "/" << c.off;
        // Puts the output back to dark, so the first 255 of a following case is a real change and
        // gets written.
        ASSERT_EQ(0, set("mono", 0));
        settle();
        // Makes the next request differ from the last one without changing what is shown: the
        // largest byte of 0x00FFFFFE is still 255.
        --color;
    }
}

TEST_F(SwLedTest, ClampAndScaleThemesOnWhite) {
    start_leds(0);
    ASSERT_EQ(0, assign_theme("clamp", "rgb", THEME_CLAMP));
    ASSERT_EQ(0, set("rgb", 0xFFFFFFFF));
    ASSERT_EQ(0, set("clamp", 0x00808080));
    settle();
    EXPECT_EQ(0x00808080u, rgb->common.state.color) << "alpha byte 0";
    EXPECT_EQ(0xFFFFFFFFu, rgb->raw_color);
    EXPECT_EQ(128u, last(r).brightness);
    EXPECT_EQ(128u, last(g).brightness);
    EXPECT_EQ(128u, last(b).brightness);

    // The theme acts on the LED at once, without a new state for it. That works because raw_color
    // keeps the request as it was before mixing.
    ASSERT_EQ(0, set("clamp", 0));
    EXPECT_EQ(0xFFFFFFFFu, rgb->common.state.color) << "colour 0 restores the raw colour";
}

TEST_F(SwLedTest, ScaleThemeAppliesToLaterStatesAndWinsOverClamp) {
    start_leds(0);
    // Both flags are given to see which one counts. Clamping white to 0x00FF8000 would give that
    // very colour; the expected 0x00FE7F00 matches scaling by byte / 256, as in 255 * 255 / 256 =
    // 254 and 255 * 128 / 256 = 127.
    ASSERT_EQ(0, assign_theme("scale", "rgb", THEME_SCALE | THEME_CLAMP));
    ASSERT_EQ(0, set("scale", 0x00FF8000));
    ASSERT_EQ(0, set("rgb", 0xFFFFFFFF));
    settle();
    EXPECT_EQ(0x00FE7F00u, rgb->common.state.color);
    EXPECT_EQ(254u, last(r).brightness);
    EXPECT_EQ(127u, last(g).brightness);
    EXPECT_EQ(0, b->count);
}

TEST_F(SwLedTest, AlphaPremultipliesAndKeepsTheAlphaByte) {
    start_leds(0);
    ASSERT_EQ(0, set_led_property_alpha("rgb", 1));
    ASSERT_EQ(0, set("rgb", 0x80FFFFFF));
    settle();
    EXPECT_EQ(0x80808080u, rgb->common.state.color);
    EXPECT_EQ(128u, last(r).brightness);
    // Without the alpha property this colour is plain white. With it the zero top byte decides,
    // and the LED goes dark.
    ASSERT_EQ(0, set("rgb", 0x00FFFFFF));
    EXPECT_EQ(0u, rgb->common.state.color) << "alpha 0 darkens";
}

TEST_F(SwLedTest, WhiteChannelIsDrivenByTheLargestByte) {
    start_leds(0);
    // The bytes are 10, 200 and 30, so an average (80) or a sum (240) could not pass for the
    // largest.
    ASSERT_EQ(0, set("mono", 0x000AC81E));
    settle();
    EXPECT_EQ(std::vector<uint32_t>{200}, brightness(w));
}

TEST_F(SwLedTest, HardwareAlsFlagFollowsTheMode) {
    struct Case {
        int32_t mode, bm;
        uint8_t als;
    } cases[] = {
        {ALS_MODE_ALWAYS, 0, 1},
        {ALS_MODE_CLIENT, 1, 1},
        {ALS_MODE_CLIENT, 2, 0},
        {ALS_MODE_NEVER, 1, 0},
    };
    for (const Case &c : cases) {
        sw_led l = {};
        l.als_mode = c.mode;
        l.fade_up_ms = 3;
        l.fade_down_ms = 4;
        hw_state h = {};
        // A marker value: build_hw_state() fills in the other fields and must not touch this one.
        h.brightness = 77;
        light_state_t s = state_of(1, 1, 5, 6, c.bm);
        core::build_hw_state(&l, &s, &h);
        EXPECT_EQ(c.als, h.als) << "mode " << c.mode << ", brightnessMode " << c.bm;
        EXPECT_EQ(77u, h.brightness) << "left to the caller";
        EXPECT_EQ(5u, h.on_ms);
        EXPECT_EQ(4u, h.fade_down_ms);
    }
    // Blink times are present in this state, but mode 3 is not a blink, so the zeroed on_ms has to
    // stay 0.
    sw_led l = {};
    hw_state h = {};
    light_state_t s = state_of(1, 3, 5, 6);
    core::build_hw_state(&l, &s, &h);
    EXPECT_EQ(0u, h.on_ms) << "flash mode 3 puts no blink times in";
}

// ---- Ambient light ----

class SwLedAlsTest : public SwLedTest {
  protected:
    void SetUp() override {
        // The record is global and outlives a test, so it is emptied before each one.
        g_level_calls.clear();
        sensor = make_sensor("fake");
    }
    // Hands a reading to whoever is subscribed and lets the resulting work finish, so a test can
    // check the LED and its output right after.
    void report(uint32_t value) {
        light_sensor_report(&sensor->base, value);
        settle();
    }
    FakeSensor *sensor = nullptr;
};

TEST_F(SwLedAlsTest, BindingRefusalsAndTheBindingMessage) {
    start_leds(0, 0, 0, ALS_MODE_NEVER);
    // -19 is ENODEV, for a name that is no registered LED; -22 is EINVAL, for an LED or arguments
    // that cannot be bound. A refusal must leave the LED unbound and the log empty.
    EXPECT_EQ(-19, assign_sw_als("nobody", &sensor->base, level));
    EXPECT_EQ(-22, assign_sw_als("mono", &sensor->base, level)) << "ALS_MODE_NEVER";
    EXPECT_EQ(nullptr, mono->sensor);
    EXPECT_EQ(-22, assign_sw_als("rgb", &sensor->base, nullptr));
    EXPECT_EQ(nullptr, rgb->sensor);
    EXPECT_TRUE(log().lines().empty()) << log().dump();

    EXPECT_EQ(0, assign_sw_als("rgb", &sensor->base, level));
    EXPECT_EQ(&sensor->base, rgb->sensor);
    EXPECT_EQ(0, rgb->als_subscribed) << "binding does not subscribe";
    EXPECT_EQ(0, sensor->enables);
    auto lines = log().lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("assign_sw_als: LED 'rgb' bound to als 'fake'", lines[0].message);
    EXPECT_EQ(4, lines[0].priority);
}

TEST_F(SwLedAlsTest, BindingWithoutASensorNamesNone) {
    start_leds(0);
    EXPECT_EQ(0, assign_sw_als("mono", nullptr, level));
    EXPECT_TRUE(log().contains("assign_sw_als: LED 'mono' bound to als 'none'")) << log().dump();
    // The state asks for ambient light, but with no sensor there is no reading to scale by, so the
    // level function is not called at all.
    ASSERT_EQ(0, set("mono", 0x00303030, 0, 0, 0, 1));
    settle();
    EXPECT_EQ(std::vector<uint32_t>{0x30}, brightness(w)) << "no sensor: the colour as asked";
    EXPECT_TRUE(g_level_calls.empty());
    EXPECT_EQ(0, freeze_sw_als("mono"));
    EXPECT_EQ(0, thaw_sw_als("mono"));
    settle();
    EXPECT_EQ(0, mono->als_subscribed);
}

TEST_F(SwLedAlsTest, ClientModeSubscribesOnRequestAndUnsubscribesOtherwise) {
    start_leds(0);
    ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
    // Turned on after the binding, with the log cleared next, so that only the subscription and
    // level messages of the calls below are found.
    set_debug_level(1);
    log().clear();

    // The level function runs at once with reading 0 and makes the colour black. The output is
    // dark already, so this causes no write, and the first one seen below is 100.
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 0, 0, 0, 1));
    EXPECT_EQ(1, mono->als_subscribed);
    EXPECT_EQ(1, sensor->enables);
    ASSERT_EQ(1u, g_level_calls.size());
    EXPECT_EQ(0u, g_level_calls[0].als) << "no reading yet";
    EXPECT_EQ(0x00FFFFFFu, g_level_calls[0].color);
    EXPECT_TRUE(log().contains("handle_sw_als: 'mono': subscribed for als")) << log().dump();

    report(100);
    EXPECT_EQ(100u, mono->als_value);
    EXPECT_EQ(std::vector<uint32_t>{100}, brightness(w));
    EXPECT_TRUE(log().contains("sw_led_als_cb: 'mono' 100"));
    EXPECT_TRUE(log().contains("sw_led_als_cb: 'mono': brightness ffffff -> 646464"));

    // A new state does not wait for another report: it is scaled by the stored reading, 128 * 100
    // / 255 = 50 = 0x32.
    ASSERT_EQ(0, set("mono", 0x00808080, 0, 0, 0, 1));
    EXPECT_TRUE(log().contains("handle_sw_als: 'mono': brightness 808080 -> 323232"));

    ASSERT_EQ(0, set("mono", 0x00000050, 0, 0, 0, 0));
    EXPECT_EQ(0, mono->als_subscribed);
    EXPECT_EQ(1, sensor->disables);
    EXPECT_TRUE(log().contains("handle_sw_als: 'mono': unsubscribed from als"));
    settle();
    EXPECT_EQ((std::vector<uint32_t>{100, 50, 0x50}), brightness(w)) << "its own colour";

    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 0, 0, 0, 1));
    EXPECT_EQ(2, sensor->enables);
    ASSERT_EQ(0, set("mono", 0, 0, 0, 0, 1));
    EXPECT_EQ(0, mono->als_subscribed) << "a dark state unsubscribes";
    EXPECT_EQ(2, sensor->disables);
}

TEST_F(SwLedAlsTest, AlwaysModeAndAlphaOnlyStatesWantAmbientLight) {
    start_leds(0);
    mono->als_mode = ALS_MODE_ALWAYS;
    mono->alpha = 1;
    ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
    // The three colour bytes are 0, which would count as dark on an LED without alpha. The request
    // also has brightness mode 0, so the subscription comes from ALS_MODE_ALWAYS.
    ASSERT_EQ(0, set("mono", 0x80000000, 0, 0, 0, 0));
    EXPECT_EQ(1, mono->als_subscribed) << "alpha LEDs look at all 32 bits";
    EXPECT_EQ(0x80000000u, mono->als_color);
}

TEST_F(SwLedAlsTest, FrozenLedKeepsTheLastReadingAndThawResubscribes) {
    start_leds(0);
    ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 0, 0, 0, 1));
    report(100);

    EXPECT_EQ(0, freeze_sw_als("mono"));
    // Freezing is carried out by queued work, so its effects are checked only after that has run;
    // the same goes for thawing.
    settle();
    EXPECT_EQ(1, mono->als_frozen);
    EXPECT_EQ(0, mono->als_subscribed);
    EXPECT_EQ(1, sensor->disables);

    g_level_calls.clear();
    ASSERT_EQ(0, set("mono", 0x00808080, 0, 0, 0, 1));
    EXPECT_EQ(0, mono->als_subscribed) << "frozen: no subscription";
    EXPECT_EQ(1, sensor->enables);
    ASSERT_EQ(1u, g_level_calls.size());
    EXPECT_EQ(100u, g_level_calls[0].als) << "the last reading still applies";
    settle();
    EXPECT_EQ(50u, last(w).brightness);

    report(200);  // nobody is subscribed
    EXPECT_EQ(100u, mono->als_value);

    EXPECT_EQ(0, thaw_sw_als("mono"));
    settle();
    EXPECT_EQ(0, mono->als_frozen);
    EXPECT_EQ(1, mono->als_subscribed) << "lit, so it subscribes again";
    EXPECT_EQ(2, sensor->enables);
}

TEST_F(SwLedAlsTest, ThawOfADarkLedDoesNotSubscribe) {
    start_leds(0);
    ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
    // The LED never subscribed, so freezing has no subscription to end and the sensor sees neither
    // an enable nor a disable.
    EXPECT_EQ(0, freeze_sw_als("mono"));
    EXPECT_EQ(0, thaw_sw_als("mono"));
    settle();
    EXPECT_EQ(0, mono->als_subscribed);
    EXPECT_EQ(0, sensor->enables);
    EXPECT_EQ(0, sensor->disables);
}

TEST_F(SwLedAlsTest, ReadingAfterUnsubscribingIsDropped) {
    start_leds(0);
    ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 0, 0, 0, 1));
    report(100);
    ASSERT_EQ(0, set("mono", 0x00000050));
    // Baseline for the check that the late reading pushes nothing to the output.
    const int pushes = w->count;
    g_level_calls.clear();
    // A report that was already queued when the LED unsubscribed.
    core::sw_led_als_cb(&mono->als_client, 7);
    settle();
    EXPECT_EQ(100u, mono->als_value);
    EXPECT_EQ(pushes, w->count);
    EXPECT_TRUE(g_level_calls.empty());
}

TEST_F(SwLedAlsTest, FreezeAndThawOfAnUnboundLedDoNothing) {
    start_leds(0);
    EXPECT_EQ(0, freeze_sw_als("mono"));
    EXPECT_EQ(0, thaw_sw_als("mono"));
    // An unknown name is accepted silently here, unlike in assign_sw_als(), which returns -19 for
    // it.
    EXPECT_EQ(0, freeze_sw_als("nobody"));
    EXPECT_EQ(0, thaw_sw_als("nobody"));
    settle();
    // An LED without a binding has no handler in its freeze work, so the calls have to return
    // before they queue it.
    EXPECT_EQ(nullptr, mono->freeze_work.handler);
    EXPECT_EQ(nullptr, mono->freeze_work.queue);
    EXPECT_EQ(0, mono->als_frozen);
}

TEST_F(SwLedAlsTest, ThemeAppliesOnTopOfTheLevelFunction) {
    start_leds(0);
    ASSERT_EQ(0, assign_theme("cap", "mono", THEME_CLAMP));
    ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
    ASSERT_EQ(0, set("cap", 0x00202020));
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 0, 0, 0, 1));
    // A full reading leaves white unchanged (255 * 255 / 255), so the cut to 0x20 in the final
    // colour can only come from the theme.
    report(255);
    EXPECT_EQ(0x00202020u, mono->common.state.color);
    EXPECT_EQ(0x00FFFFFFu, mono->raw_color) << "the level function's colour, before mixing";
}

// Phase changes are due on a grid from the start of the blink: a late change does not
// move the ones after it, and phases missed altogether are passed over unwritten.
TEST_F(SwLedTest, SoftwareBlinkKeepsToItsGridWhenAPhaseChangeRunsLate) {
    start_leds(0);
    // on at 0, off at 100, on at 300, off at 400, on at 600, off at 700, on at 900
    ASSERT_EQ(0, set("mono", 0x00FFFFFF, 1, 100, 200));
    settle();
    lumen::clock::jump_us(130000);  // t = 130: the change due at 100 runs 30 ms late
    ASSERT_EQ((std::vector<uint32_t>{255, 0}), brightness(w));
    // Timed from the late change, the on phase would start at 130 + 200 = 330; on the grid it is
    // due at 300.
    advance_ms(169);  // t = 299
    EXPECT_EQ(2, w->count) << "the on phase is not due 200 ms after the late change";
    advance_ms(1);  // t = 300
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 255}), brightness(w));

    // 750 is 150 ms into the period that began at 600, past its 100 ms on phase, so the LED
    // belongs in the off phase. Catching up one phase at a time would have written 0, 255 and 0.
    lumen::clock::jump_us(450000);  // t = 750: the changes due at 400, 600 and 700 are late
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 255, 0}), brightness(w))
        << "one write, of the phase due now (the off phase begun at 700)";
    advance_ms(149);  // t = 899
    EXPECT_EQ(4, w->count);
    advance_ms(1);  // t = 900
    EXPECT_EQ((std::vector<uint32_t>{255, 0, 255, 0, 255}), brightness(w));
    EXPECT_EQ(1, mono->blinking);
}

}  // namespace
