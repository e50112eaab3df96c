// The board's level functions, output hooks and display-mode writer, called directly:
// each curve at its range edges, the keypad scaling, the backlight's manual curve and
// mode choice, the "button_dark" messages and the mode file writes.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "boards/corva/board_internal.h"
#include "lumen_test.h"
#include "sim/illumination_service.h"

namespace {

using namespace lumen::board;

constexpr uint32_t kWhite = 0x00FFFFFFu;

// Repeats one byte in red, green and blue and leaves the top byte 0: 95 (0x5F) gives 0x005F5F5F.
// Holds for v up to 255; a larger v would carry into the next channel.
uint32_t grey(uint32_t v) {
    return v * 0x010101u;
}

// One table serves three level functions. The button tables fill mode with 0 only to complete the
// row; their loops never compare it.
struct LevelRow {
    uint32_t reading;
    uint32_t color;
    uint32_t level;  // grey level expected
    int32_t mode;    // display mode chosen (backlight only)
};

// Each row's level and the display mode that backlight_level chose for it.
template <size_t N>
void expect_backlight_rows(const LevelRow (&rows)[N]) {
    for (const LevelRow &r : rows) {
        // No row expects -1, so a call that leaves the mode unset fails here instead of passing on
        // the value from the row before.
        tamaris_mode = -1;
        EXPECT_EQ(backlight_level(r.reading, r.color), grey(r.level))
            << "reading " << r.reading << " colour " << std::hex << r.color;
        EXPECT_EQ(tamaris_mode, r.mode) << "reading " << r.reading;
    }
}

// The rows fit (in - 52) * 4 / 3, rounded down, with readings up to 52 giving 0: 54 gives 8 / 3 =
// 2, and 501 gives 1796 / 3 = 598.
TEST(BoardLevels, NoaScaleConvertsToTheTslScale) {
    const struct {
        uint32_t in, out;
    } rows[] = {{0, 0}, {52, 0}, {53, 1}, {54, 2}, {202, 200}, {501, 598}, {502, 600}};
    for (const auto &r : rows) {
        EXPECT_EQ(noa_scale(r.in), r.out) << "noa_scale(" << r.in << ")";
    }
}

// The pairs 200/201 and 599/600 sit on either side of a range edge. At 600 the level drops from
// full to black in one step.
TEST(BoardLevels, ButtonsLevelRisesThenGoesDarkInBrightLight) {
    const LevelRow rows[] = {
        {0, kWhite, 95, 0},
        {9, kWhite, 102, 0},
        {200, kWhite, 255, 0},
        {201, kWhite, 255, 0},
        {599, kWhite, 255, 0},
        {600, kWhite, 0, 0},
        {100000, kWhite, 0, 0},
        // The requested colour does not matter.
        {0, 0, 95, 0},
    };
    for (const LevelRow &r : rows) {
        EXPECT_EQ(buttons_level(r.reading, r.color), grey(r.level))
            << "reading " << r.reading << " colour " << std::hex << r.color;
    }
}

// Matches the buttons curve at 0 and 9 (95 and 102), then goes black from 10, where the buttons
// stay lit up to 599.
TEST(BoardLevels, ButtonDarkLevelLitOnlyInNearDarkness) {
    const LevelRow rows[] = {{0, kWhite, 95, 0},
                             {9, kWhite, 102, 0},
                             {10, kWhite, 0, 0},
                             {500, kWhite, 0, 0},
                             {9, 0, 102, 0}};
    for (const LevelRow &r : rows) {
        EXPECT_EQ(button_dark_level(r.reading, r.color), grey(r.level)) << "reading " << r.reading;
    }
}

// Inputs are raw NOA readings picked to land on the edges of the converted scale: 501 becomes 598,
// still lit, and 502 becomes 600, dark. A function that skipped the conversion would still be lit
// at 502.
TEST(BoardLevels, NoaLevelFunctionsUseTheConvertedReading) {
    EXPECT_EQ(noa_buttons_level(52, kWhite), grey(95));
    EXPECT_EQ(noa_buttons_level(202, kWhite), grey(255));
    EXPECT_EQ(noa_buttons_level(501, kWhite), grey(255));
    EXPECT_EQ(noa_buttons_level(502, kWhite), 0u) << "keys go dark from a NOA reading of 502";
    EXPECT_EQ(noa_button_dark_level(59, kWhite), grey(102)) << "noa_scale(59) = 9";
    EXPECT_EQ(noa_button_dark_level(60, kWhite), 0u) << "noa_scale(60) = 10";
    EXPECT_EQ(noa_backlight_level(202, kWhite), backlight_level(200, kWhite));
    EXPECT_EQ(noa_backlight_level(0, kWhite), grey(20));
}

// The mode changes between 12000 and 12001 along with the level, which falls from 255 to 127 and
// then climbs again to 255 under mode 4.
TEST(BoardLevels, BacklightLevelFollowsTheBrightCurve) {
    const LevelRow rows[] = {
        {0, kWhite, 20, 1},
        {10, kWhite, 54, 1},
        {11, kWhite, 55, 1},
        {100, kWhite, 135, 1},
        {500, kWhite, 255, 1},
        {501, kWhite, 255, 1},
        {12000, kWhite, 255, 1},
        {12001, kWhite, 127, 4},
        {40000, kWhite, 254, 4},
        {40001, kWhite, 255, 4},
        // Half brightness already takes the bright curve; only the largest byte counts.
        {0, 0x00800000u, 20, 1},
        {100, 0x00000080u, 135, 1},
        {100, 0xFF000080u, 135, 1},
    };
    expect_backlight_rows(rows);
}

// The largest colour byte picks the curve: 0x7F is the last value on the dim one, 0x80 the first
// on the bright one. Above 12000 the mode is 4 on both curves, and the dim levels are half the
// bright ones, rounded down: 127 gives 63 and 254 gives 127.
TEST(BoardLevels, BacklightLevelFollowsTheDimCurveBelowHalfBrightness) {
    const LevelRow rows[] = {
        {0, 0x00004000u, 8, 3},       {10, 0x00400000u, 22, 3},    {11, 0x00000040u, 22, 3},
        {100, 0x00400000u, 55, 3},    {500, 0x00400000u, 104, 3},  {501, 0x00400000u, 101, 3},
        {12000, 0x00400000u, 101, 3}, {12001, 0x00400000u, 63, 4}, {40000, 0x00400000u, 127, 4},
        {40001, 0x00400000u, 127, 4}, {0, 0x00010101u, 8, 3},      {0, 0x007F0000u, 8, 3},
    };
    expect_backlight_rows(rows);
}

// The readings take one value from each range of the curves, so black has to win over the sensor
// everywhere.
TEST(BoardLevels, BacklightLevelOfADarkRequestIsBlackWithModeZero) {
    for (uint32_t reading : {0u, 10u, 500u, 12001u, 40001u}) {
        tamaris_mode = -1;
        EXPECT_EQ(backlight_level(reading, 0), 0u) << "reading " << reading;
        EXPECT_EQ(tamaris_mode, 0) << "reading " << reading;
        // An alpha byte alone is not a request for light.
        EXPECT_EQ(backlight_level(reading, 0xFF000000u), 0u) << "reading " << reading;
    }
}

// The product is cut, not rounded: 255 * 123 / 256 = 122.5 gives 122, and 2 * 123 = 246 stays
// below 256 and gives 0, so the faintest request turns the keys off.
TEST(BoardLevels, KeypadHookScalesBy123Over256) {
    const struct { uint32_t in, out; } rows[] = {{255, 122}, {2, 0}, {3, 1}, {0, 0}, {128, 61}};
    for (const auto &r : rows) {
        hw_state st{};
        st.brightness = r.in;
        st.on_ms = 7;
        EXPECT_EQ(keypad_pre_set(nullptr, &st), 1);
        EXPECT_EQ(st.brightness, r.out) << "keypad " << r.in;
        EXPECT_EQ(st.on_ms, 7u) << "only the brightness changes";
    }
}

// The hooks and set_tamaris on a device tree with a mode file, and a listening service.
class BoardHooks : public lumen::test::LumenTest {
  protected:
    // The path, the remembered mode and the previous backlight level are globals that outlive a
    // test, so each test starts them afresh. The service is created on the finished tree, before a
    // hook can send to it.
    void SetUp() override {
        tree().make_board({});
        service_ = std::make_unique<lumen::sim::IlluminationService>(tree().root());
        tamaris_path = kPanel0ModePath;
        tamaris_mode = 0;
        prev_backlight = 0;
    }
    // Harmless when a test has already dropped the service itself.
    void TearDown() override { service_.reset(); }

    // The trace also holds writes that failed, so this lists attempts in order, not just what
    // reached the file.
    std::vector<std::string> mode_writes() const { return trace_values(kPanel0ModePath); }
    std::vector<uint32_t> button_dark_colors() {
        std::vector<uint32_t> out;
        for (const auto &m : service_->messages()) {
            EXPECT_EQ(m.light_id, "button_dark");
            out.push_back(m.color);
        }
        return out;
    }

    std::unique_ptr<lumen::sim::IlluminationService> service_;
};

// A level b becomes q = (9b² - 361b + 17850) / 1000, then q / (q / 256 + 1), in whole numbers. 183
// gives 253 and stays in mode 1; 184 gives 256, halved to 128 in mode 4. The curve dips near 20,
// so 1 ends brighter (17) than 20 (14).
TEST_F(BoardHooks, ManualBacklightCurveAndMode) {
    const struct {
        uint32_t in, out;
        int32_t mode;
    } rows[] = {{1, 17, 1},
                {20, 14, 1},
                {100, 71, 1},
                {183, 253, 1},
                {184, 128, 4},
                {200, 152, 4},
                {255, 255, 4},
                // Beyond what the core hands in: 8656 / 34, through the general division.
                {1000, 254, 4},
                {0, 0, 0}};
    // Row order matters: the remembered mode carries over from row to row, and the list of writes
    // checked below depends on it.
    for (const auto &r : rows) {
        hw_state st{};
        st.brightness = r.in;
        EXPECT_EQ(backlight_pre_set(nullptr, &st), 1);
        EXPECT_EQ(st.brightness, r.out) << "backlight " << r.in;
        EXPECT_EQ(tamaris_mode, r.mode) << "backlight " << r.in;
    }
    // 1 written at the first lit state, 4 at 184; 0 is never written.
    EXPECT_EQ(mode_writes(), (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(read(kPanel0ModePath), "4");
}

TEST_F(BoardHooks, AmbientLightBacklightKeepsItsBrightnessAndLeavesTheMode) {
    // Assigned directly, not through set_tamaris, so the trace starts with no write.
    tamaris_mode = 3;  // as backlight_level would have chosen it
    hw_state st{};
    st.brightness = 200;
    st.als = 1;
    EXPECT_EQ(backlight_pre_set(nullptr, &st), 1);
    // The manual curve would have turned 200 into 152 and chosen mode 4.
    EXPECT_EQ(st.brightness, 200u);
    EXPECT_EQ(tamaris_mode, 3);
    st.brightness = 0;
    EXPECT_EQ(backlight_pre_set(nullptr, &st), 1);
    EXPECT_EQ(tamaris_mode, 0) << "dark is dark whatever the control";
    EXPECT_TRUE(mode_writes().empty());
}

// Only a change between dark and lit sends: 10 sends white, 200 and 255 nothing, the first 0
// black, the second nothing, 30 white. That makes three messages from six calls.
TEST_F(BoardHooks, ButtonDarkSentOnceWhenLitAndAgainWhenDark) {
    for (uint32_t b : {10u, 200u, 255u, 0u, 0u, 30u}) {
        // A fresh state for each level, because the hook overwrites brightness with the mapped
        // value.
        hw_state st{};
        st.brightness = b;
        backlight_pre_set(nullptr, &st);
    }
    // Stops the test if the messages do not arrive, before the list is compared.
    ASSERT_TRUE(service_->wait_for_messages(3));
    EXPECT_EQ(button_dark_colors(), (std::vector<uint32_t>{0x00FFFFFFu, 0u, 0x00FFFFFFu}));
    const auto msgs = service_->messages();
    for (const auto &m : msgs) {
        EXPECT_EQ(m.flash_mode, 0);
        EXPECT_EQ(m.flash_on_ms, 0u);
        EXPECT_EQ(m.flash_off_ms, 0u);
        EXPECT_EQ(m.brightness_mode, 0);
    }
    // The level as requested is remembered, not the 15 it maps to.
    EXPECT_EQ(prev_backlight, 30u);
}

TEST_F(BoardHooks, ButtonDarkSendFailureIsNotFatal) {
    service_.reset();  // nobody listens
    hw_state st{};
    st.brightness = 100;
    EXPECT_EQ(backlight_pre_set(nullptr, &st), 1);
    EXPECT_EQ(st.brightness, 71u);
    // Remembered even though the message could not be sent.
    EXPECT_EQ(prev_backlight, 100u);
    // The misspelt word is part of the logged text, so the two must change together.
    EXPECT_TRUE(log().contains("Error connecting to illuminatino service", "lights-utils"))
        << log().dump();
}

// Each call is compared with the remembered mode. 0 is remembered but not written, which is why
// the 1 after it counts as a change while the file still holds 1.
TEST_F(BoardHooks, SetTamarisWritesOnlyChanges) {
    set_tamaris(1);
    set_tamaris(1);
    EXPECT_EQ(mode_writes(), (std::vector<std::string>{"1"}));
    set_tamaris(0);
    set_tamaris(1);
    EXPECT_EQ(mode_writes(), (std::vector<std::string>{"1", "1"}))
        << "a dark backlight in between writes the mode again";
    set_tamaris(3);
    set_tamaris(4);
    set_tamaris(10);
    EXPECT_EQ(mode_writes(), (std::vector<std::string>{"1", "1", "3", "4", "a"}));
    EXPECT_EQ(read(kPanel0ModePath), "a") << "written in hex, whole file replaced";
}

// The file keeps the 1 that the simulated board starts with, while the remembered mode moves on to
// 4.
TEST_F(BoardHooks, SetTamarisWithoutFileOnlyRemembers) {
    tamaris_path = nullptr;
    set_tamaris(4);
    EXPECT_EQ(tamaris_mode, 4);
    EXPECT_TRUE(mode_writes().empty());
    EXPECT_EQ(read(kPanel0ModePath), "1") << "untouched";
}

// The remembered mode moves only after a successful write, so a failed 1 still differs from the
// remembered 0 and a repeated request reaches the file again.
TEST_F(BoardHooks, SetTamarisOpenFailureIsLoggedAndTriedAgainForTheSameMode) {
    tamaris_path = "/sys/devices/mcde_display_panel.7/mode";  // no such directory
    set_tamaris(1);
    EXPECT_EQ(log().count("set_tamaris: unable to open '/sys/devices/mcde_display_panel.7/mode'",
                          BOARD_TAG),
              1)
        << log().dump();
    EXPECT_EQ(tamaris_mode, 0) << "a mode that was not written is not remembered";
    set_tamaris(1);
    // The shorter text matches the messages of both attempts, so the counts from here on are
    // running totals.
    EXPECT_EQ(log().count("unable to open", BOARD_TAG), 2) << "the same mode is tried again";
    EXPECT_EQ(trace_values(tamaris_path), (std::vector<std::string>{"1", "1"}));
    for (const auto &t : trace()) {
        if (t.path == tamaris_path) {
            EXPECT_EQ(t.result, -1);
        }
    }
    set_tamaris(4);
    EXPECT_EQ(log().count("unable to open", BOARD_TAG), 3);
    // Needs no file, so the broken path adds no fourth message.
    set_tamaris(0);
    EXPECT_EQ(tamaris_mode, 0) << "dark is remembered without a write";
    EXPECT_EQ(log().count("unable to open", BOARD_TAG), 3);
}

}  // namespace
