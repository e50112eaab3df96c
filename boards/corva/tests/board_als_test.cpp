// The board's lights under ambient light, end to end: the NOA3402 polled through its
// value file, the TSL2772 read from its event device by its real reader thread, and the
// level functions' effect on the backlight, the display mode and the keypad.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "board_fixture.h"
#include "boards/corva/board_internal.h"
#include "host/fault/fault.h"
#include "lumen/board_tune.h"
#include "lumen/light_sensor.h"
#include "sim/input_event.h"

namespace lumen::test {
namespace {

const char *const kPanel0 = "/sys/devices/mcde_display_panel.0/mode";

// An input event as the sensor's kernel driver delivers it, in the build's layout.
struct InputEvent {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

constexpr uint16_t kEvSyn = 0;
constexpr uint16_t kEvAbs = 3;
constexpr uint16_t kAbsMisc = 40;

class BoardAlsTest : public BoardTest {
  protected:
    // Boots a TSL2772 board and lights `id` under ambient-light control; returns once the
    // filter has taken the sensor's first value (0) and come to rest.
    void boot_tsl_with(const char *id, uint32_t color) {
        boot({sim::Sensor::kTsl2772});
        ASSERT_TRUE(log().contains("corva_lights_init: tsl2772 lightsensor found", BOARD_TAG))
            << log().dump();
        ASSERT_NE(board::board_sensor, nullptr);
        const uint32_t before = als::tsl_commands_done();
        ASSERT_EQ(set(id, color, 1), 0);
        // The enable is carried out by the reader on real time; the filter then runs
        // 200 ms later on the manual clock.
        ASSERT_TRUE(wait_for([&] { return als::tsl_commands_done() > before; }));
        advance_ms(1000);
    }

    // A reading as the sensor's filter hands it on, straight to the subscribers.
    void report(uint32_t reading) {
        light_sensor_report(board::board_sensor, reading);
        advance_ms(2000);  // long enough for any ramp of the keypad or the backlight
    }

    void send_events(const std::vector<InputEvent> &events) {
        const uint32_t before = als::tsl_records_read();
        std::string bytes;
        for (const InputEvent &e : events) {
            bytes += sim::input_event(e.type, e.code, e.value);
        }
        ssize_t n = ::write(fifo_fd(), bytes.data(), bytes.size());
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(wait_for([&] { return als::tsl_records_read() >= before + events.size(); }));
    }
};

// ---- NOA3402 ----

TEST_F(BoardAlsTest, NoaValueFileIsPolledAndConvertedForTheKeys) {
    // A TSL2772 is present too: with the NOA3402 found it must not be brought up.
    tree().write(sim::DeviceTree::tsl_input_dir(3) + "/name", "tsl2772_als\n");
    tree().write(sim::DeviceTree::tsl_input_dir(3) + "/als_lux", "0\n");
    boot({sim::Sensor::kNoa3402});
    ASSERT_TRUE(log().contains("corva_lights_init: noa3402 lightsensor found", BOARD_TAG))
        << log().dump();
    ASSERT_NE(board::board_sensor, nullptr);
    EXPECT_STREQ(board::board_sensor->name, "noa_als");
    EXPECT_FALSE(log().contains("add_tsl2772_als")) << log().dump();

    // 0x200 = 512: read as hex text, the filter comes to rest at 503, which converts to
    // 601 on the TSL2772 scale and puts the keys out (read as decimal it never would).
    tree().write(sim::DeviceTree::noa_value_path(), "0200");
    set_debug_level(1);
    ASSERT_EQ(set("buttons", 0xFFFFFFFFu), 0);

    advance_ms(199);
    EXPECT_FALSE(log().contains("sw_led_als_cb: 'buttons'")) << "first poll 200 ms after enable";
    advance_ms(1);
    EXPECT_TRUE(log().contains("sw_led_als_cb: 'buttons' 51")) << log().dump();
    advance_ms(199);
    EXPECT_FALSE(log().contains("sw_led_als_cb: 'buttons' 97"));
    advance_ms(1);
    EXPECT_TRUE(log().contains("sw_led_als_cb: 'buttons' 97"));

    // The 41st reading (501, converted 598) still lights the keys fully; the 42nd (502,
    // converted 600) starts their 1000 ms fall.
    advance_ms(8399 - 400);
    EXPECT_EQ(attr("qm47-led0"), "122");
    advance_ms(1);
    EXPECT_TRUE(log().contains("sw_led_als_cb: 'buttons' 502"));
    EXPECT_EQ(attr("qm47-led0"), "120");
    advance_ms(1000);
    for (const char *led : {"qm47-led0", "qm47-led1", "qm47-led2"}) {
        EXPECT_EQ(attr(led), "0") << led;
    }
}

TEST_F(BoardAlsTest, NoaBacklightUsesTheConvertedReading) {
    boot({sim::Sensor::kNoa3402});
    tree().write(sim::DeviceTree::noa_value_path(), "0100");  // 256: rests at 247 -> 260
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu, 1), 0);
    advance_ms(20000);
    // backlight_level(260) = 432 * 260 / 1000 + 95 - 260 * 260 / 4464 = 112 + 95 - 15.
    EXPECT_EQ(attr("lcd-backlight"), "192");
    EXPECT_EQ(read(kPanel0), "1");
}

// An NOA3402 whose queue cannot start counts as no NOA3402: the board brings up the
// TSL2772 and binds the lights to it.
TEST_F(BoardAlsTest, NoaWithoutItsQueueFallsBackToTheTsl2772) {
    tree().write(sim::DeviceTree::noa_value_path(), "0100");
    // Left armed once it has fired: disarming rewrites the door's table, which the
    // TSL2772 reader is reading by then.
    fault::arm({fault::Op::kThread, "noa_work_queue", 1, false, EAGAIN});
    boot({sim::Sensor::kTsl2772});
    EXPECT_EQ(1, fault::fired());
    EXPECT_TRUE(tree().exists(sim::DeviceTree::noa_value_path()));
    EXPECT_TRUE(log().contains("add_noa3402_als: unable to create thread (11)", "lights-noa_als"))
        << log().dump();
    EXPECT_TRUE(log().contains("corva_lights_init: tsl2772 lightsensor found", BOARD_TAG))
        << log().dump();
    EXPECT_FALSE(log().contains("noa3402 lightsensor found", BOARD_TAG));
    ASSERT_NE(board::board_sensor, nullptr);
    EXPECT_STREQ(board::board_sensor->name, "tsl_als");
}

// ---- TSL2772 ----

TEST_F(BoardAlsTest, TslEventsDriveTheBacklight) {
    ASSERT_NO_FATAL_FAILURE(boot_tsl_with("backlight", 0xFFFFFFFFu));
    EXPECT_EQ(attr("lcd-backlight"), "20") << "the first value, 0, gives level 20";
    EXPECT_EQ(trace_values(kPanel0), (std::vector<std::string>{"1"}));

    // Records other than ABS_MISC are skipped; only the last one carries the lux value.
    send_events({{kEvSyn, 0, 0}, {kEvAbs, 0, 5}, {kEvAbs, kAbsMisc, 1000}});
    // The filter climbs toward 1000 in 200 ms steps; from a reading of 501 on the level
    // is full.
    EXPECT_TRUE(wait_for([&] {
        advance_ms(200);
        return attr("lcd-backlight") == "255";
    })) << "backlight at "
        << attr("lcd-backlight");
    EXPECT_EQ(read(kPanel0), "1");
    std::vector<std::string> levels = stores("lcd-backlight");
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back(), "255");
}

TEST_F(BoardAlsTest, BacklightLevelAndModeAtTheCurveEdges) {
    ASSERT_NO_FATAL_FAILURE(boot_tsl_with("backlight", 0xFFFFFFFFu));
    struct Row {
        uint32_t reading;
        const char *level;
        const char *mode;
    };
    auto expect_rows = [&](const auto &rows, const char *colour) {
        for (const Row &r : rows) {
            report(r.reading);
            EXPECT_EQ(attr("lcd-backlight"), r.level) << colour << " at reading " << r.reading;
            EXPECT_EQ(read(kPanel0), r.mode) << colour << " at reading " << r.reading;
        }
    };
    const Row bright[] = {{10, "54", "1"},     {11, "55", "1"},     {100, "135", "1"},
                          {500, "255", "1"},   {12000, "255", "1"}, {12001, "127", "4"},
                          {40000, "254", "4"}, {40001, "255", "4"}, {0, "20", "1"}};
    expect_rows(bright, "white");

    // Below half brightness the dimmer curve and its own mode.
    ASSERT_EQ(set("backlight", 0xFF404040u, 1), 0);
    advance_ms(2000);
    EXPECT_EQ(attr("lcd-backlight"), "8");
    EXPECT_EQ(read(kPanel0), "3");
    const Row dim[] = {{10, "22", "3"},   {100, "55", "3"},   {500, "104", "3"},
                       {501, "101", "3"}, {12001, "63", "4"}, {40001, "127", "4"}};
    expect_rows(dim, "colour 64");

    // Dark: mode 0 is only remembered, so the mode file keeps 4 ...
    const size_t writes = trace_values(kPanel0).size();
    const uint32_t commands = als::tsl_commands_done();
    ASSERT_EQ(set("backlight", 0, 1), 0);  // leaves the sensor, which is disabled
    advance_ms(2000);
    EXPECT_EQ(attr("lcd-backlight"), "0");
    EXPECT_EQ(trace_values(kPanel0).size(), writes);
    EXPECT_EQ(read(kPanel0), "4");
    // ... and lit again, the last reading (40001) writes mode 4 once more at once.
    ASSERT_EQ(set("backlight", 0xFFFFFFFFu, 1), 0);
    EXPECT_EQ(trace_values(kPanel0).size(), writes + 1);
    EXPECT_EQ(read(kPanel0), "4");
    // The sensor, enabled again, starts over from its current value.
    ASSERT_TRUE(wait_for([&] { return als::tsl_commands_done() >= commands + 2; }));
    advance_ms(2000);
    EXPECT_EQ(attr("lcd-backlight"), "20");
    EXPECT_EQ(read(kPanel0), "1");
}

TEST_F(BoardAlsTest, KeysGoDarkFromAReadingOf600) {
    ASSERT_NO_FATAL_FAILURE(boot_tsl_with("buttons", 0xFFFFFFFFu));
    EXPECT_EQ(attr("qm47-led0"), "45") << "95 in the dark, 95 * 123 / 256";
    report(599);
    EXPECT_EQ(attr("qm47-led0"), "122");
    report(600);
    for (const char *led : {"qm47-led0", "qm47-led1", "qm47-led2"}) {
        EXPECT_EQ(attr(led), "0") << led;
    }
    report(200);
    EXPECT_EQ(attr("qm47-led2"), "122");
    report(9);
    EXPECT_EQ(attr("qm47-led2"), "49") << "102 * 123 / 256";
}

// A system service sets the keys' return band at start; the sensor's readings then
// reach the keypad through the whole pipeline.
TEST_F(BoardAlsTest, KeysTunedWithAReturnBandStayDarkAboveIt) {
    ASSERT_EQ(lumen_board_tune("keys_on_below", 540), 0);
    boot_tsl_with("buttons", 0xFFFFFFFFu);
    report(599);
    EXPECT_EQ(attr("qm47-led0"), "122");
    report(600);
    EXPECT_EQ(attr("qm47-led0"), "0");
    report(599);
    EXPECT_EQ(attr("qm47-led0"), "0") << "within the band";
    report(540);
    EXPECT_EQ(attr("qm47-led0"), "0");
    report(539);
    for (const char *led : {"qm47-led0", "qm47-led1", "qm47-led2"}) {
        EXPECT_EQ(attr(led), "122") << led;
    }
}

// A service may tune from its own thread while readings arrive: the level functions
// read the tunables on the sensor's queue under the core's lock, which the call takes.
TEST_F(BoardAlsTest, TuningWhileTheSensorReportsTakesEffectFromTheNextReading) {
    boot_tsl_with("buttons", 0xFFFFFFFFu);
    std::atomic<bool> stop{false};
    std::thread service([&] {
        for (int32_t i = 0; !stop.load(); ++i) {
            EXPECT_EQ(lumen_board_tune("keys_on_below", 500 + i % 100), 0);
        }
    });
    for (uint32_t r : {590u, 610u, 560u, 620u, 499u, 605u}) {
        report(r);
    }
    stop.store(true);
    service.join();
    ASSERT_EQ(lumen_board_tune("keys_on_below", 540), 0);
    report(600);
    EXPECT_EQ(attr("qm47-led0"), "0");
    report(560);
    EXPECT_EQ(attr("qm47-led0"), "0");
    report(539);
    EXPECT_EQ(attr("qm47-led0"), "122");
}

TEST_F(BoardAlsTest, DarkKeyLightOnlyBelowTen) {
    ASSERT_NO_FATAL_FAILURE(boot_tsl_with("button_dark", 0xFFFFFFFFu));
    EXPECT_EQ(attr("qm47-led1"), "45");
    report(9);
    EXPECT_EQ(attr("qm47-led1"), "49");
    report(10);
    EXPECT_EQ(attr("qm47-led1"), "0");
    report(500);
    EXPECT_EQ(attr("qm47-led1"), "0");
    report(0);
    EXPECT_EQ(attr("qm47-led1"), "45");
}

}  // namespace
}  // namespace lumen::test
