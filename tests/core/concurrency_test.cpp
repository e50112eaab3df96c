// Client requests from several threads against software fades, software blinks, theme
// changes, freeze and thaw and sensor readings on the same LEDs. Run under TSan, this
// shows that core_mutex covers every path; afterwards the outputs settle on the last
// states asked for.
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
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

// Replaces all three colour bytes with the low byte of the reading and keeps the top byte of the
// colour. Reading 0x12A with colour 0xFF102030 gives a = 0x2A and returns 0xFF2A2A2A; a reading of
// 0x100 gives a = 0, a dark colour.
uint32_t level(uint32_t als, uint32_t color) {
    uint32_t a = als & 0xFF;
    return (color & 0xFF000000u) | (a << 16) | (a << 8) | a;
}

class ConcurrencyTest : public CoreTest {
  protected:
    explicit ConcurrencyTest(bool manual = true) : CoreTest(manual) {}

    void SetUp() override {
        busy = make_led("busy", 100, 200);
        mono = make_led("mono", 60, 60, ALS_MODE_CLIENT);
        side = make_led("side", 50, 50);
        ASSERT_EQ(0, add_sw_led(busy));
        ASSERT_EQ(0, add_sw_led(mono));
        ASSERT_EQ(0, add_sw_led(side));
        r = make_out("r", 0);
        g = make_out("g", 0);
        b = make_out("b", 0);
        w = make_out("w", 0);
        // busy drives three outputs of its own, while mono and side share w at priorities 0 and 1,
        // so the storm also makes two owners compete for one output.
        start({{&r->api, "busy", "red", 1, 0},
               {&g->api, "busy", "green", 1, 0},
               {&b->api, "busy", "blue", 1, 0},
               {&w->api, "mono", "white", 0, 0},
               {&w->api, "side", "white", 1, 0}});
        sensor = make_sensor("fake");
        ASSERT_EQ(0, assign_sw_als("mono", &sensor->base, level));
        ASSERT_EQ(0, assign_theme("tint", "busy", THEME_SCALE | THEME_PERSIST));
    }

    // Several clients and a sensor at once, while `tick` moves time on.
    void storm(int rounds, const std::function<void()> &tick) {
        std::atomic<int> running{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Counted here rather than inside the thread: the sensor thread and the tick loop
            // start after all four increments, so they cannot read zero before the clients have
            // finished.
            ++running;
            threads.emplace_back([t, rounds, &running] {
                // Fixed seeds give each client the same stream of draws on every run; only the
                // interleaving varies. They start at 1 because this engine turns seed 0 into 1,
                // which would make the first two clients draw alike.
                std::minstd_rand rng(static_cast<uint32_t>(t + 1));
                for (int i = 0; i < rounds; ++i) {
                    uint32_t c = rng() & 0x00FFFFFFu;
                    light_state_t s;
                    switch (rng() % 8) {
                        case 0:
                            // On and off times are drawn separately from 20 to 59 ms, so a new
                            // blink often replaces one with a different period.
                            s = state_of(c, 1, 20 + rng() % 40, 20 + rng() % 40);
                            set_led("busy", &s);
                            break;
                        case 1:
                            s = state_of(c, 0, 0, 0, static_cast<int32_t>(rng() % 2));
                            set_led("mono", &s);
                            break;
                        case 2:
                            s = state_of(c);
                            set_led("tint", &s);
                            break;
                        case 3:
                            s = state_of(0);
                            set_led(rng() % 2 ? "-busy" : "+busy", &s);
                            break;
                        case 4:
                            if (rng() % 2) {
                                freeze_sw_als("mono");
                            } else {
                                thaw_sw_als("mono");
                            }
                            break;
                        case 5:
                            // A blink together with brightness mode 1, on the LED that has the
                            // sensor assigned.
                            s = state_of(c, 2, 30, 30, 1);
                            set_led("mono", &s);
                            break;
                        case 6:
                            s = state_of(c);
                            set_led("side", &s);
                            break;
                        default:
                            s = state_of(c);
                            set_led("busy", &s);
                            break;
                    }
                }
                --running;
            });
        }
        threads.emplace_back([this, &running] {
            // Readings count up from 1, and level keeps their low byte, so the colour it returns
            // runs through 1 to 255, then 0, and round again.
            uint32_t v = 0;
            while (running.load() > 0) {
                light_sensor_report(&sensor->base, ++v);
                std::this_thread::yield();
            }
        });
        // Time moves on in the calling thread while the clients run, so fade and blink steps fall
        // due between and during their requests.
        while (running.load() > 0) {
            tick();
        }
        for (std::thread &t : threads) {
            t.join();
        }
    }

    // Final steady states; once every fade and blink is over the outputs show them.
    void finish_and_check(const std::function<void()> &until_idle) {
        settle();  // freeze and thaw requests still queued
        // The storm may have ended on either "-busy" or "+busy", so "+busy" goes first to make the
        // outcome independent of the interleaving. Zeroing tint serves the same end: the levels
        // expected below are the plain bytes of busy's own colour.
        light_state_t on = state_of(0);
        set_led("+busy", &on);
        light_state_t tint = state_of(0);
        ASSERT_EQ(0, set_led("tint", &tint));
        light_state_t s = state_of(0x00102030);
        ASSERT_EQ(0, set_led("busy", &s));
        // Brightness mode is 0 here, which is why mono must no longer be subscribed to the sensor
        // below.
        light_state_t m = state_of(0x00000040);
        ASSERT_EQ(0, set_led("mono", &m));
        light_state_t sd = state_of(0x00000099);
        ASSERT_EQ(0, set_led("side", &sd));
        until_idle();
        // Taken only after until_idle returns: the real-time predicate takes this same lock, and
        // the fades need it free to run to their end.
        core::CoreLock lock;
        EXPECT_EQ(0x00102030u, busy->common.state.color);
        EXPECT_EQ(0, busy->blinking);
        EXPECT_EQ(0, mono->blinking);
        EXPECT_EQ(0, mono->als_subscribed);
        for (FakeOut *o : {r, g, b, w}) {
            EXPECT_EQ(0, o->api.fading) << o->api.name;
        }
        // side asks for the brighter 0x99, but rank decides, not level: mono's priority 0 comes
        // before side's 1.
        EXPECT_EQ(0x40u, last(w).brightness) << "mono outranks side";
        EXPECT_EQ(0, w->api.active_prio);
        EXPECT_EQ(0x10u, last(r).brightness);
        EXPECT_EQ(0x20u, last(g).brightness);
        EXPECT_EQ(0x30u, last(b).brightness);
    }

    sw_led *busy = nullptr, *mono = nullptr, *side = nullptr;
    FakeOut *r = nullptr, *g = nullptr, *b = nullptr, *w = nullptr;
    FakeSensor *sensor = nullptr;
};

TEST_F(ConcurrencyTest, ClientsSensorFadesAndBlinksOnTheManualClock) {
    // With 7 ms ticks a fade step due after 20 ms runs on the third tick, at 21 ms, so steps
    // regularly run late.
    storm(400, [this] { advance_ms(7); });
    EXPECT_TRUE(core_mutex_free());
    finish_and_check([this] {
        // Two seconds in all, far longer than a running fade of at most 200 ms followed by the one
        // waiting behind it.
        for (int i = 0; i < 20; ++i) {
            advance_ms(100);
        }
    });
}

class RealClockConcurrencyTest : public ConcurrencyTest {
  protected:
    RealClockConcurrencyTest() : ConcurrencyTest(false) {}
};

TEST_F(RealClockConcurrencyTest, ClientsSensorFadesAndBlinksOnRealTime) {
    storm(200, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    finish_and_check([this] {
        // The whole predicate holds the lock once, so it sees one consistent moment; locking per
        // field could miss a blink that ends just as a fade begins. side is left out of the blink
        // test because the storm gives it steady states only.
        EXPECT_TRUE(wait_for([this] {
            core::CoreLock lock;
            bool busy_now =
                busy->blinking || busy->blink_pending || mono->blinking || mono->blink_pending;
            for (FakeOut *o : {r, g, b, w}) {
                busy_now = busy_now || o->api.fading;
            }
            return !busy_now;
        }));
    });
}

}  // namespace
