// Fades and blinks whose steps cannot be scheduled (the shared queue's thread never
// started, or the queue ends under a running step), and a software blink whose off time
// is 0 with a state waiting for its end. On the core's test board, manual clock.
#include <errno.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../core/core_test.h"
#include "host/fault/fault.h"
#include "lumen/work_queue.h"

// In the core tests' namespace: CoreTest, FakeOut and their helpers go by their names.
namespace lumen::test {
namespace {

// The queue ends while a step runs: the step's own reschedule is refused. The board
// hook of the output stops the queue from inside the step (another thread kills it;
// the hook waits until the queue refuses work, then returns to the step).
std::thread g_killer;
bool g_kill_armed = false;  // set before the clock moves, read under core_mutex
std::atomic<bool> g_killer_started{false};

int32_t kill_queue_hook(hw_api *, hw_state *) {
    if (g_kill_armed) {
        g_kill_armed = false;
        g_killer = std::thread([] { work_queue_kill(&common_wq, 1); });
        work probe{};
        work_init(&probe, "probe", [](work *) {});
        while (schedule_work(&common_wq, &probe) == 0) {
            cancel_work(&common_wq, &probe);
            std::this_thread::yield();
        }
        g_killer_started = true;
    }
    return 1;
}

class TimingFaultsTest : public CoreTest {
  protected:
    // "fader" (white, dim times 500/500) and "blinker" (white, no ramps) on two outputs
    // that can neither ramp nor blink.
    void start_board() {
        fader = make_led("fader", 500, 500);
        blinker = make_led("blinker");
        ASSERT_EQ(0, add_sw_led(fader));
        ASSERT_EQ(0, add_sw_led(blinker));
        fade_out = make_out("fade_out", 0);
        blink_out = make_out("blink_out", 0);
        start({{&fade_out->api, "fader", "white", 0, 0},
               {&blink_out->api, "blinker", "white", 0, 0}});
    }
    // common_wq as it is when its thread could not start at load: the same start, with
    // the thread refused.
    void queue_without_thread() {
        ASSERT_EQ(0, work_queue_kill(&common_wq, 1));
        lumen::fault::arm({lumen::fault::Op::kThread, "shared_lights_wq", 1, true, EAGAIN});
        EXPECT_EQ(-EAGAIN, work_queue_init(&common_wq, "shared_lights_wq", 1));
        lumen::fault::disarm();
    }
    int32_t set(const char *id, uint32_t color, int32_t flash = 0, uint32_t on = 0,
                uint32_t off = 0) {
        light_state_t s = state_of(color, flash, on, off);
        return set_led(id, &s);
    }
    // Moves the clock by `ms`; the first push on the way kills the queue as above. Returns
    // once the queue's thread has ended, so the step that pushed has finished.
    void kill_queue_during_advance(uint64_t ms) {
        g_kill_armed = true;
        lumen::clock::advance_ms(ms);  // returns early once the queue stops
        ASSERT_TRUE(wait_for([] { return g_killer_started.load(); }));
        g_killer.join();
    }
    sw_led *fader = nullptr, *blinker = nullptr;
    FakeOut *fade_out = nullptr, *blink_out = nullptr;
};

TEST_F(TimingFaultsTest, QueueWithoutThreadIsLogged) {
    queue_without_thread();
    EXPECT_TRUE(log().contains(
        "work_queue_init: queue 'shared_lights_wq': thread not started (-11)", "lights-utils"))
        << log().dump();
}

// Without its steps a fade would leave the output where it was and park every later
// update behind the fading flag: it jumps to its end value instead.
TEST_F(TimingFaultsTest, FadeThatCannotBeScheduledEndsAtOnceOnItsValue) {
    queue_without_thread();
    start_board();
    ASSERT_EQ(0, set("fader", 0x00C8C8C8));
    EXPECT_EQ(std::vector<uint32_t>{200}, brightness(fade_out));
    EXPECT_EQ(0, fade_out->api.fading);
    ASSERT_EQ(0, set("fader", 0x00404040));  // not parked: shown at once as well
    EXPECT_EQ((std::vector<uint32_t>{200, 0x40}), brightness(fade_out));
    EXPECT_EQ(0, fade_out->api.fading);
}

// A software blink that cannot run shows its steady on phase, and later states are
// shown as they come, not parked for an off phase that never ends.
TEST_F(TimingFaultsTest, BlinkThatCannotBeScheduledStaysOnAndLetsLaterStatesThrough) {
    queue_without_thread();
    start_board();
    ASSERT_EQ(0, set("blinker", 0x00FFFFFF, 1, 100, 100));
    EXPECT_EQ(std::vector<uint32_t>{255}, brightness(blink_out));
    EXPECT_EQ(0, blinker->blinking);
    ASSERT_EQ(0, set("blinker", 0x00000030));
    EXPECT_EQ((std::vector<uint32_t>{255, 0x30}), brightness(blink_out));
    EXPECT_EQ(0, blinker->blink_pending);
}

TEST_F(TimingFaultsTest, FadeWhoseNextStepIsRefusedEndsAtOnceOnItsValue) {
    start_board();
    fade_out->api.pre_set = kill_queue_hook;
    ASSERT_EQ(0, set("fader", 0x00C8C8C8));  // 25 steps of 20 ms
    advance_ms(40);
    ASSERT_EQ(3, fade_out->count);
    kill_queue_during_advance(20);  // the fourth step runs and cannot schedule the fifth
    EXPECT_EQ((std::vector<uint32_t>{8, 16, 24, 32, 200}), brightness(fade_out));
    EXPECT_EQ(0, fade_out->api.fading);
    ASSERT_EQ(0, set("fader", 0x00101010));
    EXPECT_EQ(0x10u, last(fade_out).brightness);
}

// The queue ends as a blink's off phase is written, so its next on phase is refused;
// the blink ends at once, on the state that waited or else steadily on. One case per
// test, since the queue does not come back.
class BlinkRefusedTest : public TimingFaultsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BlinkRefusedTest, BlinkWhoseNextPhaseIsRefusedEndsOnTheWaitingStateOrSteadilyOn) {
    const bool waiting = GetParam();  // a state arrives during the on phase
    start_board();
    blink_out->api.pre_set = kill_queue_hook;
    ASSERT_EQ(0, set("blinker", 0x00FFFFFF, 1, 100, 100));
    if (waiting) {
        ASSERT_EQ(0, set("blinker", 0x00000030));
    }
    kill_queue_during_advance(100);  // the off phase is written, the next on is refused
    // Nothing waiting: the off phase just written gives way to the blink steadily on.
    const std::vector<uint32_t> shown =
        waiting ? std::vector<uint32_t>{255, 0, 0x30} : std::vector<uint32_t>{255, 0, 255};
    EXPECT_EQ(shown, brightness(blink_out));
    EXPECT_EQ(0, blinker->blinking);
    EXPECT_EQ(0, blinker->blink_pending);
    ASSERT_EQ(0, set("blinker", 0x00000010));
    EXPECT_EQ(0x10u, last(blink_out).brightness) << "later states are shown at once";
}

INSTANTIATE_TEST_SUITE_P(Waiting, BlinkRefusedTest, ::testing::Bool());

// With an off time of 0 the blink ends as its off phase begins; a state that arrived
// during the on phase and waited for the end of that off phase is shown then.
TEST_F(TimingFaultsTest, BlinkWithOffTimeZeroShowsTheStateThatArrivedDuringItsOnPhase) {
    struct Case {
        uint32_t arriving;
        std::vector<uint32_t> shown;
    } cases[] = {
        {0x00000040, {255, 0x40}},
        {0x00000000, {255, 0}},
    };
    start_board();
    uint32_t color = 0x00FFFFFF;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arriving);
        blink_out->count = 0;
        ASSERT_EQ(0, set("blinker", color, 1, 100, 0));
        settle();
        advance_ms(50);
        ASSERT_EQ(0, set("blinker", c.arriving));
        EXPECT_EQ(1, blinker->blink_pending);
        advance_ms(50);
        EXPECT_EQ(c.shown, brightness(blink_out));
        EXPECT_EQ(0, blinker->blinking);
        EXPECT_EQ(0, blinker->blink_pending) << "nothing left waiting";
        EXPECT_EQ(c.arriving, blinker->common.state.color);
        advance_ms(1000);
        EXPECT_EQ(c.shown, brightness(blink_out));
        --color;
    }
}

}  // namespace
}  // namespace lumen::test
