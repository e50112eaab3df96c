// The IIO driver's text and arithmetic: decimal attributes, scan types, sample layouts,
// lux, the board's scaling and the three filters.
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <string>
#include <vector>

#include "als/iio_values.h"

namespace {

using namespace lumen::als::iio;

// The text and its value times 10^9; nano is compared only where ok is true.
struct DecimalCase {
    const char *text;
    bool ok;
    int64_t nano;
};

TEST(IioValues, DecimalTextAsBillionths) {
    // The upper limit is that of int64_t: 9223372036854775807 billionths are about 9223372036.85,
    // so 9223372037 is the first whole number that no longer fits. A comma, an exponent, hex
    // digits or trailing letters refuse the whole text instead of giving the part before them.
    const DecimalCase cases[] = {
        {"1.000000000\n", true, 1000000000},
        {"0", true, 0},
        {"188", true, 188000000000},
        {"-5", true, -5000000000},
        {"+0.25", true, 250000000},
        {"  12.5 \n", true, 12500000000},
        {"0.0000000019", true, 1},  // past the ninth digit dropped
        {".5", true, 500000000},
        {"5.", true, 5000000000},
        {"2147483647", true, 2147483647000000000},
        {"9223372037", false, 0},  // beyond what billionths of 64 bits hold
        {"", false, 0},
        {"\n", false, 0},
        {"-", false, 0},
        {"1,5", false, 0},
        {"12abc", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"nan", false, 0},
        {"1.2.3", false, 0},
    };
    for (const DecimalCase &c : cases) {
        // A value that no row expects, so a parser that succeeds without storing a result is
        // caught.
        int64_t nano = -42;
        EXPECT_EQ(c.ok, parse_decimal(c.text, strlen(c.text), &nano)) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(c.nano, nano) << "'" << c.text << "'";
        }
    }
}

// The C library's own number parsing follows LC_NUMERIC and would want "0,5" here, while sysfs
// writes a point whatever the locale.
TEST(IioValues, DecimalIgnoresTheLocale) {
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma on this host";
    }
    int64_t nano = 0;
    EXPECT_TRUE(parse_decimal("0.5", 3, &nano));
    EXPECT_EQ(500000000, nano);
    EXPECT_FALSE(parse_decimal("0,5", 3, &nano));
    // The locale belongs to the whole process. The checks above are EXPECTs, so a failure still
    // gets here and the other tests are not left with a decimal comma.
    setlocale(LC_NUMERIC, "C");
}

struct TypeCase {
    const char *text;
    bool ok;
    ScanType type;
};

TEST(IioValues, ScanTypes) {
    // Values are byte order, sign, bits, storage bits, shift and repeat, which is 1 without an "X"
    // part. Refused are 33 bits in 32 of storage, 16 bits shifted by 1 in 16, a 24-bit storage,
    // zero bits, a missing shift and trailing text.
    const TypeCase cases[] = {
        {"le:s32/32>>0\n", true, {false, true, 32, 32, 0, 1}},
        {"le:u32/32>>0", true, {false, false, 32, 32, 0, 1}},
        {"be:u12/16>>4", true, {true, false, 12, 16, 4, 1}},
        {"le:s64/64>>0", true, {false, true, 64, 64, 0, 1}},
        {"le:s12/16X4>>4", true, {false, true, 12, 16, 4, 4}},
        {"le:s33/32>>0", false, {}},
        {"le:s16/16>>1", false, {}},
        {"le:s16/24>>0", false, {}},
        {"xe:s16/16>>0", false, {}},
        {"le:f32/32>>0", false, {}},
        {"le:s0/8>>0", false, {}},
        {"le:s16/16", false, {}},
        {"le:s16/16>>0x", false, {}},
        {"", false, {}},
    };
    for (const TypeCase &c : cases) {
        ScanType t = {};
        ASSERT_EQ(c.ok, parse_scan_type(c.text, strlen(c.text), &t)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.type.big_endian, t.big_endian) << c.text;
            EXPECT_EQ(c.type.is_signed, t.is_signed) << c.text;
            EXPECT_EQ(c.type.bits, t.bits) << c.text;
            EXPECT_EQ(c.type.storage_bits, t.storage_bits) << c.text;
            EXPECT_EQ(c.type.shift, t.shift) << c.text;
            EXPECT_EQ(c.type.repeat, t.repeat) << c.text;
        }
    }
}

// For texts that must parse: a mistake in one is reported with the text, and the test goes on with
// what t holds.
ScanType type_of(const char *text) {
    ScanType t = {};
    EXPECT_TRUE(parse_scan_type(text, strlen(text), &t)) << text;
    return t;
}

TEST(IioValues, LayoutFollowsIndexAndAlignment) {
    // hid-sensor-als with illuminance and timestamp enabled, listed out of order.
    ScanElement two[] = {{2, type_of("le:s64/64>>0"), false}, {1, type_of("le:s32/32>>0"), true}};
    Layout l;
    // The index, not the place in the array, sets the order: the 4-byte value goes to 0, and the
    // timestamp moves from 4 up to 8, its own alignment, and ends at 16.
    ASSERT_TRUE(compute_layout(two, 2, &l));
    EXPECT_EQ(16u, l.size);
    EXPECT_EQ(0u, l.value_offset);
    // Its whole scan: the illuminance behind the intensity.
    ScanElement three[] = {{1, type_of("le:s32/32>>0"), true},
                           {0, type_of("le:u32/32>>0"), false},
                           {2, type_of("le:s64/64>>0"), false}};
    // The size stays at 16, since the third element fills the 4 bytes that were padding before.
    ASSERT_TRUE(compute_layout(three, 3, &l));
    EXPECT_EQ(16u, l.size);
    EXPECT_EQ(4u, l.value_offset);
    // A 16-bit value after an 8-bit one, then a timestamp: 0, 2, 8 -> 16 bytes.
    ScanElement mixed[] = {{0, type_of("le:u8/8>>0"), false},
                           {1, type_of("be:u16/16>>0"), true},
                           {5, type_of("le:s64/64>>0"), false}};
    // The indices jump from 1 to 5, but the gap takes no room: an index gives the order and
    // nothing else.
    ASSERT_TRUE(compute_layout(mixed, 3, &l));
    EXPECT_EQ(2u, l.value_offset);
    EXPECT_EQ(16u, l.size);
    // No timestamp: no padding beyond the largest element.
    ScanElement alone[] = {{3, type_of("le:u16/16>>0"), true}};
    ASSERT_TRUE(compute_layout(alone, 1, &l));
    EXPECT_EQ(2u, l.size);

    ScanElement none[] = {{0, type_of("le:u16/16>>0"), false}};
    EXPECT_FALSE(compute_layout(none, 1, &l)) << "no illuminance element";
    ScanElement twice[] = {{1, type_of("le:u16/16>>0"), true}, {1, type_of("le:u16/16>>0"), false}};
    // Equal indices leave the order, and so the offsets, undecided; the layout is refused even
    // though one of the two is the value.
    EXPECT_FALSE(compute_layout(twice, 2, &l)) << "two elements at one index";
}

TEST(IioValues, SampleValueByType) {
    Layout l = {8, 0, type_of("le:s32/32>>0")};
    const uint8_t neg[8] = {0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    EXPECT_EQ(-2, sample_value(neg, l));
    l.value_type = type_of("le:u32/32>>0");
    // The same four bytes as above, without the sign: 0xfffffffe is 4294967294, so the result must
    // be wider than 32 bits.
    EXPECT_EQ(4294967294, sample_value(neg, l));
    const uint8_t be[8] = {0x12, 0x34, 0, 0, 0, 0, 0, 0};
    l.value_type = type_of("be:u12/16>>4");
    // 0x1234 shifted right by 4 drops the last digit. The signed case below needs the shift first
    // as well: 0xfff0 becomes 0xfff, whose top bit of 12 is the sign, hence -1.
    EXPECT_EQ(0x123, sample_value(be, l));
    l.value_type = type_of("be:s12/16>>4");
    const uint8_t be_neg[8] = {0xff, 0xf0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(-1, sample_value(be_neg, l));
    l.value_offset = 4;
    l.value_type = type_of("le:u32/32>>0");
    const uint8_t second[8] = {1, 0, 0, 0, 0x0a, 0, 0, 0};
    // At offset 4 the bytes give 0x0a; reading from the start of the sample would give 1.
    EXPECT_EQ(10, sample_value(second, l));
}

// Raw value, offset and scale are all in billionths, the result in whole lux: (raw + offset) x
// scale, truncated, with anything negative as 0.
TEST(IioValues, LuxFromRawOffsetAndScale) {
    const int64_t n = kNano;
    EXPECT_EQ(1000u, lux_of_raw(1000 * n, 0, n));
    EXPECT_EQ(500u, lux_of_raw(1000 * n, 0, n / 2));
    EXPECT_EQ(0u, lux_of_raw(100 * n, -150 * n, n)) << "negative through the offset";
    EXPECT_EQ(0u, lux_of_raw(100 * n, 0, -n)) << "a negative scale";
    EXPECT_EQ(2147483647u, lux_of_raw(2147483647 * n, 0, n));
    // Beyond the sensor's range but not cut here; the driver test's LargestTimesTwo row sees the
    // clamp in the final report.
    EXPECT_EQ(4294967294u, lux_of_raw(2147483647 * n, 0, 2 * n));
    EXPECT_EQ(3u, lux_of_raw(7 * n, n / 2, n / 2)) << "(7 + 0.5) x 0.5 = 3.75, truncated";
    // The product has to be formed before dividing: cutting the raw billionth to whole units first
    // would give 0.
    EXPECT_EQ(1u, lux_of_raw(1, 0, 1000000000000000000)) << "a billionth times 10^9";
    EXPECT_EQ(UINT64_MAX, lux_of_raw(INT64_MAX, INT64_MAX, INT64_MAX)) << "saturates";
    EXPECT_EQ(0u, lux_of_input(-3 * n));
    EXPECT_EQ(188u, lux_of_input(188 * n + n / 2));
    EXPECT_EQ(1000u, board_scale(1000, 1, 1, 0));
    EXPECT_EQ(1056u, board_scale(1000, 4, 3, 832)) << "(4 x 1000 - 832) / 3";
    EXPECT_EQ(0u, board_scale(100, 4, 3, 832));
    // 4 x UINT64_MAX stops at UINT64_MAX instead of wrapping, and the division by 3 comes after
    // that.
    EXPECT_EQ(UINT64_MAX / 3, board_scale(UINT64_MAX, 4, 3, 0));
}

// Feeds one reading and steps until the filter rests, keeping the values it reports. The step
// limit guards against a filter that never settles; running into it fails the test.
std::vector<uint32_t> run(FilterKind kind, uint32_t reading, int steps) {
    Filter f;
    filter_start(&f, kind);
    filter_feed(&f, reading);
    std::vector<uint32_t> out;
    for (int i = 0; i < steps && f.active; ++i) {
        uint32_t v;
        if (filter_step(&f, &v)) {
            out.push_back(v);
        }
    }
    EXPECT_FALSE(f.active) << "the filter rests";
    return out;
}

// The NOA3402 filter computes (9 x last + reading) / 10 in whole numbers: 10, then 190 / 10 = 19,
// then 271 / 10 = 27. It rests at 91, because (819 + 100) / 10 is 91 again, and so never reaches
// 100.
TEST(IioValues, FiltersConvergeAsTheSensorsDo) {
    // The NOA3402 driver's sequence for a steady 100.
    EXPECT_EQ((std::vector<uint32_t>{10, 19, 27, 34, 40, 46, 51, 55, 59, 63, 66, 69, 72, 74,
                                     76, 78, 80, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91}),
              run(FilterKind::kNoa3402, 100, 100));
    // 9 / 10 is 0, the value it started from, and yet the first step is reported once.
    EXPECT_EQ(std::vector<uint32_t>{0}, run(FilterKind::kNoa3402, 9, 100));
    // The TSL2772 driver's for a steady 1000: 29 steps, the last 952.
    std::vector<uint32_t> tsl = run(FilterKind::kTsl2772, 1000, 100);
    // This filter keeps the fraction between steps: 343.9 leads to 409.51, reported as 409, where
    // a truncated 343 would give 408. After 29 steps it is at 1000 x (1 - 0.9^29), about 952.9,
    // and stops there.
    ASSERT_EQ(29u, tsl.size());
    EXPECT_EQ((std::vector<uint32_t>{100, 190, 271, 343, 409, 468, 521, 569, 612, 651}),
              std::vector<uint32_t>(tsl.begin(), tsl.begin() + 10));
    EXPECT_EQ(952u, tsl.back());
    EXPECT_EQ(std::vector<uint32_t>{1000}, run(FilterKind::kNone, 1000, 100));
    // The largest reading goes through every filter without wrapping.
    EXPECT_EQ(2147483647u, run(FilterKind::kNone, 2147483647u, 10).back());
    // Ten times this reading is far beyond 32 bits, so a sum kept in 32 would wrap and the last
    // value would come out much too low.
    std::vector<uint32_t> noa_max = run(FilterKind::kNoa3402, 2147483647u, 1000);
    EXPECT_GT(noa_max.back(), 2147483000u);
    std::vector<uint32_t> tsl_max = run(FilterKind::kTsl2772, 2147483647u, 1000);
    // The limit is just under 95 percent of the reading, in keeping with the 952 for 1000 above.
    EXPECT_GT(tsl_max.back(), 2040000000u);
}

TEST(IioValues, NoFilterReportsOnlyChanges) {
    Filter f;
    filter_start(&f, FilterKind::kNone);
    uint32_t v = 0;
    filter_feed(&f, 5);
    ASSERT_TRUE(f.active);
    EXPECT_TRUE(filter_step(&f, &v));
    EXPECT_EQ(5u, v);
    // After the step the filter rests with 5 as its last value. Feeding 5 again must not wake it,
    // which is how a steady reading stays unreported; the 6 does.
    filter_feed(&f, 5);
    EXPECT_FALSE(f.active) << "the same reading again is nothing new";
    filter_feed(&f, 6);
    EXPECT_TRUE(f.active);
    EXPECT_TRUE(filter_step(&f, &v));
    EXPECT_EQ(6u, v);
}

}  // namespace
