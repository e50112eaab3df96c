// Arbitration on an output: which priority wins, and how the output reaches the winner's
// state (at once, by a hardware ramp or blink, or by a software fade on common_wq).
#include <string.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core_test.h"

namespace {

using lumen::test::CoreTest;
using lumen::test::FakeOut;
using lumen::test::install_pre_set;
using lumen::test::make_led;
using lumen::test::make_out;
using lumen::test::state_of;
namespace core = lumen::core;

std::vector<uint32_t> ramp(uint32_t from, uint32_t to, int steps) {
    std::vector<uint32_t> v;
    for (int i = 1; i <= steps; ++i) {
        int32_t f = static_cast<int32_t>(from), t = static_cast<int32_t>(to);
        v.push_back(static_cast<uint32_t>(f + (t - f) * i / steps));
    }
    return v;
}

class ArbitrationTest : public CoreTest {
  protected:
    // Three white LEDs on one output at priorities 0, 1 and 2.
    void three_on_one(uint32_t caps) {
        hi = make_led("hi");
        mid = make_led("mid");
        lo = make_led("lo");
        for (sw_led *l : {hi, mid, lo}) {
            ASSERT_EQ(0, add_sw_led(l));
        }
        out = make_out("out", caps);
        start({{&out->api, "hi", "white", 0, 0},
               {&out->api, "mid", "white", 1, 0},
               {&out->api, "lo", "white", 2, 0}});
        log().clear();
    }
    int32_t set(const char *id, uint32_t color, int32_t flash = 0, uint32_t on = 0,
                uint32_t off = 0) {
        light_state_t s = state_of(color, flash, on, off);
        return set_led(id, &s);
    }
    sw_led *hi = nullptr, *mid = nullptr, *lo = nullptr;
    FakeOut *out = nullptr;
};

TEST_F(ArbitrationTest, FirstUpdateFadesInTwentyFiveStepsOf20ms) {
    three_on_one(0);
    mid->dim_up_ms = 500;
    ASSERT_EQ(0, set("mid", 200));
    settle();
    EXPECT_EQ(1, out->api.active_prio);
    EXPECT_EQ(std::vector<uint32_t>{8}, brightness(out)) << "first step at once";
    EXPECT_EQ(20u, out->api.fade_period_ms);
    EXPECT_EQ(25, out->api.fade_steps);
    advance_ms(19);
    EXPECT_EQ(1, out->count) << "not before the period";
    advance_ms(1);
    EXPECT_EQ((std::vector<uint32_t>{8, 16}), brightness(out));
    advance_ms(460);
    EXPECT_EQ(ramp(0, 200, 25), brightness(out));
    EXPECT_EQ(0, out->api.fading);
    advance_ms(1000);
    EXPECT_EQ(25, out->count) << "nothing after the last step";
}

TEST_F(ArbitrationTest, FadeTooShortForTwoStepsIsPushedAtOnce) {
    three_on_one(0);
    mid->dim_up_ms = 30;
    set_debug_level(2);
    ASSERT_EQ(0, set("mid", 255));
    EXPECT_EQ(0, out->api.fading);
    settle();
    EXPECT_EQ(std::vector<uint32_t>{255}, brightness(out));
    EXPECT_TRUE(log().contains("hwled_updated: 'out' fade-in 0 -> 255 in 30 ms, HW-FADE cap: 'no'"))
        << log().dump();
    EXPECT_TRUE(log().contains("hwled_updated: 'out' push state immediately"));
    EXPECT_FALSE(log().contains("SW fade required"));
}

TEST_F(ArbitrationTest, HigherPriorityHidesLowerAndItsFadeTimeRulesTheHandover) {
    three_on_one(0);
    hi->dim_down_ms = 310;
    lo->dim_down_ms = 0;
    ASSERT_EQ(0, set("hi", 255));
    ASSERT_EQ(0, set("lo", 100));
    settle();
    EXPECT_EQ(std::vector<uint32_t>{255}, brightness(out)) << "priority 2 is hidden";
    EXPECT_EQ(100u, out->api.slots[2].state.brightness) << "but its slot holds the state";
    EXPECT_EQ(0, out->api.active_prio);

    ASSERT_EQ(0, set("hi", 0));
    settle();
    EXPECT_EQ(2, out->api.active_prio);
    // D = 155, period max(310 / 155, 20) = 20, 15 steps, with priority 0's fade-down time.
    advance_ms(15 * 20);
    std::vector<uint32_t> expected{255};
    for (uint32_t b : ramp(255, 100, 15)) {
        expected.push_back(b);
    }
    EXPECT_EQ(expected, brightness(out));
}

TEST_F(ArbitrationTest, LastWinnerStaysInChargeWhenEveryOwnerIsDark) {
    three_on_one(0);
    ASSERT_EQ(0, set("lo", 50));
    ASSERT_EQ(0, set("mid", 80));
    ASSERT_EQ(0, set("mid", 0));
    settle();
    EXPECT_EQ(2, out->api.active_prio) << "mid went dark, lo is still lit";
    ASSERT_EQ(0, set("lo", 0));
    settle();
    EXPECT_EQ(2, out->api.active_prio) << "no lit owner: the last winner stays";
    EXPECT_EQ((std::vector<uint32_t>{50, 80, 50, 0}), brightness(out));

    ASSERT_EQ(0, set("hi", 0xFF000000));  // a new state, and dark
    settle();
    EXPECT_EQ(4, out->count) << "a dark state under a dark winner pushes nothing";
    EXPECT_EQ(2, out->api.active_prio);
}

TEST_F(ArbitrationTest, DarkWinnerFadesOutWithItsOwnTime) {
    three_on_one(0);
    mid->dim_down_ms = 100;
    ASSERT_EQ(0, set("mid", 100));
    settle();
    ASSERT_EQ(0, set("mid", 0));
    settle();
    advance_ms(100);
    // D = 100, period 20, 5 steps down.
    std::vector<uint32_t> expected{100};
    for (uint32_t b : ramp(100, 0, 5)) {
        expected.push_back(b);
    }
    EXPECT_EQ(expected, brightness(out));
    EXPECT_EQ(1, out->api.active_prio);
}

TEST_F(ArbitrationTest, UpdateDuringFadeWaitsInPendingAndShowsInTheDump) {
    three_on_one(0);
    mid->dim_up_ms = 200;
    mid->dim_down_ms = 200;
    ASSERT_EQ(0, set("mid", 200));  // D 200, period 20, 10 steps
    settle();
    advance_ms(40);
    ASSERT_EQ(3, out->count);
    set_debug_level(2);
    log().clear();
    ASSERT_EQ(0, set("mid", 100));
    EXPECT_EQ(1, out->api.pending_prio) << "parked for the active priority";
    EXPECT_EQ(100u, out->api.pending.brightness);
    EXPECT_EQ(200u, out->api.slots[1].state.brightness) << "the slot keeps the fade's target";
    EXPECT_TRUE(log().contains("out[1] is '             mid': (200, 0/0, 0) X P")) << log().dump();
    EXPECT_TRUE(log().contains("^^ will update: (100, 0/0, 0)")) << log().dump();
    EXPECT_EQ(3, out->count) << "nothing is pushed while the fade runs";

    log().clear();
    advance_ms(140);  // the tenth step, at 180 ms, ends the fade
    EXPECT_EQ(ramp(0, 200, 10), brightness(out));
    EXPECT_TRUE(log().contains("^^     pending: (100, 0/0, 0)")) << log().dump();
    EXPECT_EQ(PRIO_NONE, out->api.pending_prio);
    EXPECT_EQ(1, out->api.fading) << "the taken-over update starts a new fade";

    // From the last faded level, its first step one period after the last step.
    advance_ms(19);
    EXPECT_EQ(10, out->count);
    advance_ms(1);
    EXPECT_EQ(11, out->count);
    advance_ms(200);
    std::vector<uint32_t> expected = ramp(0, 200, 10);
    for (uint32_t b : ramp(200, 100, 10)) {
        expected.push_back(b);
    }
    EXPECT_EQ(expected, brightness(out));
}

TEST_F(ArbitrationTest, UpdateForAnotherPriorityDuringFadeGoesToItsSlot) {
    three_on_one(0);
    mid->dim_up_ms = 200;
    ASSERT_EQ(0, set("mid", 200));
    settle();
    ASSERT_EQ(0, set("hi", 50));
    EXPECT_EQ(50u, out->api.slots[0].state.brightness);
    EXPECT_EQ(PRIO_NONE, out->api.pending_prio);
    EXPECT_EQ(1, out->api.active_prio) << "arbitration waits for the end of the fade";
    advance_ms(180);
    EXPECT_EQ(0, out->api.active_prio);
    // hi has no fade times of its own: shown 200 drops to 50 at once.
    EXPECT_EQ(50u, last(out).brightness);
}

TEST_F(ArbitrationTest, SteadyStateAfterHardwareBlinkKillsTheBlinkFirst) {
    three_on_one(CAP_HW_BLINK | CAP_HW_BLINK_RAMP);
    ASSERT_EQ(0, set("mid", 100, 1, 500, 500));
    settle();
    ASSERT_EQ(1, out->count);
    EXPECT_EQ(500u, out->sets[0].on_ms);
    EXPECT_EQ(500u, out->sets[0].off_ms);
    set_debug_level(2);
    ASSERT_EQ(0, set("mid", 100));
    settle();
    ASSERT_EQ(3, out->count);
    const hw_state zero = {};
    EXPECT_EQ(0, memcmp(&zero, &out->sets[1], sizeof zero)) << "off_state goes out first";
    EXPECT_EQ(100u, out->sets[2].brightness) << "then 0 -> 100 as a fresh change";
    EXPECT_EQ(0u, out->sets[2].on_ms);
    EXPECT_TRUE(log().contains("hwled_updated: 'out' kill HW blink"));
    EXPECT_TRUE(log().contains("hwled_updated: 'out' push state immediately"));
}

TEST_F(ArbitrationTest, HardwareFadeHandsOverWithTheFadeTimesOfTheOldPriority) {
    three_on_one(CAP_HW_FADE);
    hi->dim_up_ms = 100;
    hi->dim_down_ms = 200;
    ASSERT_EQ(0, set("lo", 60));
    ASSERT_EQ(0, set("hi", 255));
    settle();
    EXPECT_EQ((std::vector<uint32_t>{60, 255}), brightness(out)) << "no software fade";
    EXPECT_EQ(100u, out->sets[1].fade_up_ms);
    ASSERT_EQ(0, set("hi", 0));
    settle();
    ASSERT_EQ(3, out->count);
    EXPECT_EQ(60u, out->sets[2].brightness);
    EXPECT_EQ(100u, out->sets[2].fade_up_ms) << "dim times of the LED that gave way";
    EXPECT_EQ(200u, out->sets[2].fade_down_ms);
}

TEST_F(ArbitrationTest, BindingWithPriority11IsRefusedAndLaterOutputsGetNothing) {
    sw_led *l = make_led("l");
    ASSERT_EQ(0, add_sw_led(l));
    FakeOut *a = make_out("a", 0);
    FakeOut *b = make_out("b", 0);
    FakeOut *c = make_out("c", 0);
    start({{&a->api, "l", "white", 1, 0}});
    // Bindings as a caller might leave them: the one with priority 11 sits between two.
    l->channels[LED_CHANNEL_WHITE].hw[1] = {&b->api, 11};
    l->channels[LED_CHANNEL_WHITE].hw[2] = {&c->api, 0};
    b->api.active_prio = c->api.active_prio = PRIO_NONE;
    b->api.pending_prio = c->api.pending_prio = PRIO_NONE;
    log().clear();
    light_state_t s = state_of(0x00000080);
    EXPECT_EQ(0, set_led("l", &s));
    settle();
    EXPECT_EQ(std::vector<uint32_t>{0x80}, brightness(a));
    EXPECT_EQ(0, b->count);
    EXPECT_EQ(0, c->count);
    auto lines = log().lines();
    ASSERT_EQ(1u, lines.size()) << log().dump();
    EXPECT_EQ("set_hw_state: api 'b', prio 11 out of range", lines[0].message);
    EXPECT_EQ(6, lines[0].priority);

    hw_state h = {};
    h.brightness = 9;
    lumen::core::CoreLock lock;
    EXPECT_EQ(-22, core::set_hw_state(&l->channels[LED_CHANNEL_WHITE], &h));
}

TEST_F(ArbitrationTest, StatesDifferingOnlyInFadeTimesPushNothing) {
    three_on_one(0);
    ASSERT_EQ(0, set("mid", 90));
    settle();
    ASSERT_EQ(0, set_led_property_dim("mid", 300, 300));
    light_state_t s = state_of(90, 0, 10, 10);  // a new light state, steady all the same
    ASSERT_EQ(0, set_led("mid", &s));
    settle();
    EXPECT_EQ(1, out->count);
    EXPECT_EQ(300u, out->api.slots[1].state.fade_up_ms) << "the slot took the new state";
}

// Which successive states of one slot reach the driver.
TEST_F(ArbitrationTest, SamenessIgnoresFadeTimesAndAllDarkStatesAreAlike) {
    three_on_one(0);
    light_state_t lit = state_of(1);
    mid->common.state = lit;  // the owner counts as lit
    struct Step {
        hw_state state;
        int pushes_after;
    } steps[] = {
        {{100, 0, 0, 0, 0, 0}, 1},     {{100, 0, 0, 70, 90, 0}, 1},  // fade times only
        {{100, 500, 0, 0, 0, 0}, 2},    // on_ms alone differs (does not blink)
        {{100, 500, 0, 0, 0, 1}, 3},    // als differs
        {{0, 0, 0, 0, 0, 0}, 4},        // dark
        {{0, 500, 500, 1, 1, 1}, 4},    // dark again, whatever else
        {{100, 500, 500, 0, 0, 0}, 5},  // blinks
    };
    lumen::core::CoreLock lock;
    for (const Step &st : steps) {
        EXPECT_EQ(0, core::hwled_updated(&out->api, &st.state, 1));
        EXPECT_EQ(st.pushes_after, out->count) << "after brightness " << st.state.brightness;
    }
}

TEST_F(ArbitrationTest, PreSetHookSeesCurrentAndMaySuppressTheDriver) {
    three_on_one(0);
    install_pre_set(out);
    out->pre_set_brightness = 7;
    ASSERT_EQ(0, set("mid", 90));
    settle();
    ASSERT_EQ(1, out->count);
    EXPECT_EQ(7u, out->sets[0].brightness) << "the driver gets current as the hook left it";
    EXPECT_EQ(7u, out->api.current.brightness);
    out->pre_set_result = 0;
    out->pre_set_brightness = 0;
    ASSERT_EQ(0, set("mid", 20));
    settle();
    EXPECT_EQ(2, out->pre_set_calls);
    EXPECT_EQ(1, out->count) << "a hook result of 0 skips set";
}

TEST_F(ArbitrationTest, ReArbitrationWithoutAnyUpdateShouldNotHappen) {
    FakeOut *o = make_out("o", 0);
    start({});
    o->api.active_prio = PRIO_NONE;
    o->api.pending_prio = PRIO_NONE;
    lumen::core::CoreLock lock;
    EXPECT_EQ(0, core::hwled_updated(&o->api, nullptr, PRIO_NONE));
    EXPECT_TRUE(log().contains("hwled_updated: Should not happen"));
    EXPECT_EQ(0, o->count);
}

TEST_F(ArbitrationTest, DumpListsSlotsUpToTheFirstFreeOne) {
    three_on_one(0);
    ASSERT_EQ(0, set("hi", 10));
    set_debug_level(2);
    log().clear();
    ASSERT_EQ(0, set("lo", 30));
    std::vector<std::string> dump;
    for (const auto &l : log().lines()) {
        if (l.priority == 5) {
            dump.push_back(l.message);
        }
        if (l.message == "--- end dump ---") {
            break;
        }
    }
    EXPECT_EQ((std::vector<std::string>{
                  "--- api dump ---",
                  "out[0] is '              hi': ( 10, 0/0, 0) X  ",
                  "out[1] is '             mid': (  0, 0/0, 0)    ",
                  "out[2] is '              lo': (  0, 0/0, 0)    ",
                  "^^ will update: ( 30, 0/0, 0)",
                  "out[3] is null",
                  "--- end dump ---",
              }),
              dump);
    EXPECT_TRUE(log().contains("hwled_updated: hw 'out' update prio 2 state with new"));
}

// Steps are due on a grid from the first one, one period apart: a step that runs late
// does not move the ones after it, and a step missed altogether (the handler more than a
// period late) is dropped rather than written in a burst; the last value always comes.
TEST_F(ArbitrationTest, FadeStepsKeepToTheirGridWhenAStepRunsLate) {
    three_on_one(0);
    mid->dim_up_ms = 500;  // 25 steps of 20 ms from 0 to 200, due at 0, 20, 40, ...
    const std::vector<uint32_t> all = ramp(0, 200, 25);
    ASSERT_EQ(0, set("mid", 200));
    settle();
    advance_ms(20);
    ASSERT_EQ(2, out->count);
    lumen::clock::jump_us(27000);  // t = 47: the step due at 40 runs 7 ms late
    ASSERT_EQ(3, out->count);
    advance_ms(12);  // t = 59
    EXPECT_EQ(3, out->count) << "the next step is not due 20 ms after the late one";
    advance_ms(1);  // t = 60, its own due time
    ASSERT_EQ(4, out->count);
    EXPECT_EQ(std::vector<uint32_t>(all.begin(), all.begin() + 4), brightness(out));

    lumen::clock::jump_us(50000);  // t = 110: the steps due at 80 and 100 are both late
    ASSERT_EQ(5, out->count) << "one write, not a burst";
    EXPECT_EQ(all[5], last(out).brightness) << "the step due at 100, the one due now";
    advance_ms(9);
    EXPECT_EQ(5, out->count);
    advance_ms(1);  // t = 120
    ASSERT_EQ(6, out->count);
    EXPECT_EQ(all[6], last(out).brightness);

    lumen::clock::jump_us(1000000);  // far past the end of the fade
    ASSERT_EQ(7, out->count) << "one write";
    EXPECT_EQ(200u, last(out).brightness) << "the last value is never dropped";
    EXPECT_EQ(0, out->api.fading);
    advance_ms(1000);
    EXPECT_EQ(7, out->count);
}

// A fade that follows another starts one period after the last step of the first was
// due, however late that step ran.
TEST_F(ArbitrationTest, FadeAfterAFadeStartsOnePeriodAfterTheLastStepWasDue) {
    three_on_one(0);
    mid->dim_up_ms = 100;  // 5 steps of 20 ms, due at 0 ... 80
    mid->dim_down_ms = 100;
    ASSERT_EQ(0, set("mid", 100));
    settle();
    advance_ms(10);
    ASSERT_EQ(0, set("mid", 50));  // waits for the end of the fade
    advance_ms(69);                // t = 79: the last step is due at 80
    ASSERT_EQ(4, out->count);
    lumen::clock::jump_us(6000);  // ... and runs at 85
    ASSERT_EQ(5, out->count);
    EXPECT_EQ(100u, last(out).brightness);
    advance_ms(14);  // t = 99
    EXPECT_EQ(5, out->count);
    advance_ms(1);  // t = 100: the next fade's first step
    ASSERT_EQ(6, out->count);
    EXPECT_EQ(90u, last(out).brightness);
    advance_ms(1000);
    EXPECT_EQ(50u, last(out).brightness);
}

}  // namespace

// The precondition checks run in every build: a function that needs core_mutex, entered
// without it or while another thread holds it, fails at once and names itself.
TEST_F(ArbitrationTest, CheckedFunctionsFailWithoutTheCoreLock) {
#ifdef LUMEN_TEST_EMULATED
    // The emulator cannot run the test binary again by itself: the child only forks.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    FakeOut *o = make_out("o", 0);
    start({});
    const hw_state h = {10, 0, 0, 0, 0, 0};
    EXPECT_DEATH(core::push_hw_state(&o->api, &h), "push_hw_state called without core_mutex");
    EXPECT_DEATH(core::hwled_updated(&o->api, &h, 1), "hwled_updated called without core_mutex");
    {
        // Another thread holds the lock. It is made outside the death statement, so a
        // child that only forks (under an emulator) makes no thread of its own.
        std::promise<void> held;
        std::promise<void> release;
        std::thread holder([&held, &release] {
            lumen::core::CoreLock lock;
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_DEATH(core::push_hw_state(&o->api, &h), "push_hw_state called without core_mutex");
        release.set_value();
        holder.join();
    }
    lumen::core::CoreLock lock;
    core::push_hw_state(&o->api, &h);
    EXPECT_EQ(1, o->count) << "with the lock held the call goes through";
}
