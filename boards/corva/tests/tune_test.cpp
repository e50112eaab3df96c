// The board's tunables: their defaults, the values refused, a return point following
// its threshold, and the bands they give the level functions, called directly; and one
// band end to end, through the sensor's subscribers to the keypad.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "boards/corva/board_internal.h"
#include "lumen/board_tune.h"
#include "lumen_test.h"

namespace {

using namespace lumen::board;

// Readings are paired with two colours because the display's level depends on the colour asked
// for: at 12001 the bright mode is expected to give 127 for white and 63, half of it rounded down,
// for the dim one.
constexpr uint32_t kWhite = 0x00FFFFFFu;
constexpr uint32_t kDim = 0x00400000u;

// Copies one level into the three low bytes, so grey(127) is 0x7F7F7F. It holds only for v up to
// 255; a larger value would carry into the next byte.
uint32_t grey(uint32_t v) {
    return v * 0x010101u;
}

// The start value of -1 lies below every tunable's minimum, so a failed get cannot pass for a real
// setting. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
int32_t value_of(const char *name) {
    int32_t v = -1;
    EXPECT_EQ(lumen_board_tune_get(name, &v), 0) << name;
    return v;
}

// Table and live values are checked separately: default_value comes from the constant table, while
// value_of reads the tuned array, which has its own initialiser. A default changed in only one of
// them fails here.
TEST(BoardTune, EveryTunableStartsAtTheBoardsValue) {
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    // This must stop the test on a mismatch, since n bounds the loop that indexes the two local
    // arrays.
    ASSERT_EQ(n, kTunableCount);
    ASSERT_EQ(lumen_board_tunables(nullptr), t);
    const char *const names[] = {"keys_dark_at",      "keys_on_below",        "button_dark_below",
                                 "display_bright_at", "display_normal_below", "noa_scale_mul",
                                 "noa_scale_div",     "noa_scale_offset"};
    const int32_t defaults[] = {600, 600, 10, 12001, 12001, 4, 3, 208};
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(t[i].name, names[i]);
        EXPECT_EQ(t[i].default_value, defaults[i]) << t[i].name;
        EXPECT_EQ(value_of(t[i].name), defaults[i]) << t[i].name;
        EXPECT_GE(t[i].default_value, t[i].min) << t[i].name;
        EXPECT_LE(t[i].default_value, t[i].max) << t[i].name;
        EXPECT_NE(t[i].meaning, nullptr);
    }
    // The setter looks this string up by name and uses the result as an index, so it must match a
    // table entry exactly.
    EXPECT_STREQ(t[kKeysOnBelow].follows, "keys_dark_at");
    EXPECT_STREQ(t[kDisplayNormalBelow].follows, "display_bright_at");
    EXPECT_EQ(t[kKeysDarkAt].follows, nullptr);
}

TEST(BoardTune, RefusesValuesThatMakeNoSenseAndKeepsTheOldOnes) {
    const struct {
        const char *name;
        int32_t value;
        const char *why;
    } rows[] = {
        {nullptr, 1, "no name"},
        {"keys_dark", 600, "no such tunable"},
        {"KEYS_DARK_AT", 600, "names are lower case"},
        {"keys_dark_at", 0, "below its minimum"},
        {"keys_dark_at", -5, "negative"},
        {"keys_on_below", 601, "a return point above its threshold"},
        {"keys_on_below", 0, "keys that never come back"},
        {"button_dark_below", 202, "beyond the key ramp's full level"},
        {"button_dark_below", -1, "negative"},
        {"display_bright_at", 40002, "above the curve's last band"},
        {"display_normal_below", 12002, "a return point above its threshold"},
        {"noa_scale_div", 0, "a division by nothing"},
        {"noa_scale_mul", 1001, "would overflow the scale's arithmetic"},
        {"noa_scale_offset", -208, "negative"},
    };
    // All rows run against the defaults, since a refusal returns before anything is written. Most
    // fail on the name or the range, but 601 and 12002 are within their own limits and fail only
    // against the current thresholds, 600 and 12001.
    for (const auto &r : rows) {
        EXPECT_EQ(lumen_board_tune(r.name, r.value), -22) << r.why;
    }
    int32_t v = 0;
    EXPECT_EQ(lumen_board_tune_get("no_such", &v), -22);
    EXPECT_EQ(lumen_board_tune_get(nullptr, &v), -22);
    EXPECT_EQ(lumen_board_tune_get("keys_dark_at", nullptr), -22);
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(value_of(t[i].name), t[i].default_value) << t[i].name;
    }
}

TEST(BoardTune, AReturnPointFollowsItsThresholdUntilSet) {
    ASSERT_EQ(lumen_board_tune("keys_dark_at", 800), 0);
    EXPECT_EQ(value_of("keys_on_below"), 800) << "still no band";
    ASSERT_EQ(lumen_board_tune("keys_on_below", 700), 0);
    // The set on keys_on_below marked it as the user's, so the new threshold is no longer copied
    // into it.
    ASSERT_EQ(lumen_board_tune("keys_dark_at", 900), 0);
    EXPECT_EQ(value_of("keys_on_below"), 700) << "set once, it stays";
    // A threshold may not drop below a return point that was set explicitly: 700 > 650 refuses the
    // call before the write, leaving 900. The comparison is strict, so 700 itself is accepted.
    EXPECT_EQ(lumen_board_tune("keys_dark_at", 650), -22) << "below the return point set";
    EXPECT_EQ(value_of("keys_dark_at"), 900);
    EXPECT_EQ(lumen_board_tune("keys_dark_at", 700), 0) << "equal to it: no band";
    // The other pair is untouched.
    EXPECT_EQ(value_of("display_normal_below"), 12001);
    ASSERT_EQ(lumen_board_tune("display_bright_at", 15000), 0);
    EXPECT_EQ(value_of("display_normal_below"), 15000);
}

// Readings in order, the keys' level after each: the band holds them dark from the
// threshold until the reading falls below the return point.
TEST(BoardTune, KeysComeBackOnlyBelowTheirReturnPoint) {
    // The order of the rows matters, as the same reading gives different levels. With the band,
    // 599 is lit at first, dark after 600 has latched keys_dark, and lit again once 539 has
    // released it; 540 is not yet below the return point.
    const struct {
        uint32_t reading;
        uint32_t no_band;   // the defaults
        uint32_t band_540;  // keys_on_below=540
    } rows[] = {
        {599, 255, 255}, {600, 0, 0},     {599, 255, 0}, {560, 255, 0},   {540, 255, 0},
        {539, 255, 255}, {599, 255, 255}, {5000, 0, 0},  {200, 255, 255}, {0, 95, 95},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(buttons_level(r.reading, kWhite), grey(r.no_band)) << "reading " << r.reading;
    }
    // A successful set also clears keys_dark, so the second pass starts from lit keys whatever the
    // first one left behind.
    ASSERT_EQ(lumen_board_tune("keys_on_below", 540), 0);
    for (const auto &r : rows) {
        EXPECT_EQ(buttons_level(r.reading, kWhite), grey(r.band_540)) << "reading " << r.reading;
    }
}

TEST(BoardTune, SettingATunableStartsTheBandsAfresh) {
    ASSERT_EQ(lumen_board_tune("keys_on_below", 540), 0);
    ASSERT_EQ(lumen_board_tune("display_normal_below", 10800), 0);
    EXPECT_EQ(buttons_level(600, kWhite), 0u);
    EXPECT_EQ(buttons_level(560, kWhite), 0u);
    tamaris_mode = -1;
    EXPECT_EQ(backlight_level(12001, kWhite), grey(127));
    // 560 is not below the new return point of 550 either, so only the cleared latch can light the
    // keys again.
    ASSERT_EQ(lumen_board_tune("keys_on_below", 550), 0);
    EXPECT_EQ(buttons_level(560, kWhite), grey(255)) << "decided again from this reading";
    // Setting a key tunable releases the display's latch too. Had it been kept, 11000 would still
    // be inside the band from 10800 to 12001 and give 123 in mode 4.
    EXPECT_EQ(backlight_level(11000, kWhite), grey(255));
    EXPECT_EQ(tamaris_mode, 1);
}

// The display's bright mode with a return band, on both curves: in the band the level
// stays on the bright mode's formula.
TEST(BoardTune, DisplayKeepsItsBrightModeDownToTheReturnPoint) {
    const struct {
        uint32_t reading;
        uint32_t color;
        uint32_t level;
        int32_t mode;
    } rows[] = {
        {12000, kWhite, 255, 1}, {12001, kWhite, 127, 4},
        {11000, kWhite, 123, 4},  // (255 * 11000) / 56100 + 73
        {10800, kWhite, 122, 4}, {10799, kWhite, 255, 1},
        {11000, kWhite, 255, 1}, {12001, kDim, 63, 4},
        {11000, kDim, 61, 4},    {10799, kDim, 101, 3},
        {40001, kDim, 127, 4},
    };
    ASSERT_EQ(lumen_board_tune("display_normal_below", 10800), 0);
    for (const auto &r : rows) {
        // A mode of -1 matches no row, so the expected mode must have been written by this very
        // call and not left over from the previous reading. The display's latch is not reset here,
        // and the rows rely on it carrying over.
        tamaris_mode = -1;
        EXPECT_EQ(backlight_level(r.reading, r.color), grey(r.level)) << "reading " << r.reading;
        EXPECT_EQ(tamaris_mode, r.mode) << "reading " << r.reading;
    }
}

TEST(BoardTune, ThresholdsAndScaleMoveTheLevelFunctions) {
    ASSERT_EQ(lumen_board_tune("keys_dark_at", 1000), 0);
    EXPECT_EQ(buttons_level(999, kWhite), grey(255));
    EXPECT_EQ(buttons_level(1000, kWhite), 0u);
    EXPECT_EQ(buttons_level(999, kWhite), grey(255)) << "no band: the return followed";

    ASSERT_EQ(lumen_board_tune("button_dark_below", 20), 0);
    EXPECT_EQ(button_dark_level(19, kWhite), grey(110));  // (4 * 19) / 5 + 95
    EXPECT_EQ(button_dark_level(20, kWhite), 0u);
    // Zero is an allowed setting that turns this light off, because no unsigned reading is below
    // it.
    ASSERT_EQ(lumen_board_tune("button_dark_below", 0), 0);
    EXPECT_EQ(button_dark_level(0, kWhite), 0u) << "never lit";
    // 201 is the largest value allowed: the last lit reading, 200, gives (4 * 200) / 5 + 95 = 255,
    // the most one colour byte can hold.
    ASSERT_EQ(lumen_board_tune("button_dark_below", 201), 0);
    EXPECT_EQ(button_dark_level(200, kWhite), grey(255));

    ASSERT_EQ(lumen_board_tune("display_bright_at", 20000), 0);
    tamaris_mode = -1;
    EXPECT_EQ(backlight_level(19999, kWhite), grey(255));
    EXPECT_EQ(tamaris_mode, 1);
    EXPECT_EQ(backlight_level(20000, kWhite), grey(163));  // (255 * 20000) / 56100 + 73
    EXPECT_EQ(tamaris_mode, 4);

    // The scale is (mul * in - offset) / div in whole numbers: 5 * 20 - 100 leaves 0, and 5 * 21 -
    // 100 = 5 divides down to 1. The last row takes the largest 16-bit reading and multiplier,
    // whose product still fits 32 bits.
    const struct {
        int32_t mul, div, offset;
        uint32_t in, out;
    } scales[] = {{1, 1, 0, 0, 0},    {1, 1, 0, 777, 777},   {5, 4, 100, 20, 0},
                  {5, 4, 100, 21, 1}, {5, 4, 100, 100, 100}, {1000, 1, 0, 0xFFFF, 65535000}};
    // Each row sets all three numbers, so nothing carries over from the row before. None of them
    // follows another, so they can be set in any order.
    for (const auto &s : scales) {
        ASSERT_EQ(lumen_board_tune("noa_scale_mul", s.mul), 0);
        ASSERT_EQ(lumen_board_tune("noa_scale_div", s.div), 0);
        ASSERT_EQ(lumen_board_tune("noa_scale_offset", s.offset), 0);
        EXPECT_EQ(noa_scale(s.in), s.out) << s.mul << "x - " << s.offset << " / " << s.div;
    }
}

}  // namespace
