// Colour map: the gate table search and interpolation, and its debug lines.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lumen/color_map.h"
#include "lumen/leds.h"
#include "lumen_test.h"

namespace {

using lumen::test::LumenTest;

// Checks map_brightness against tables whose gates fall from the first entry to the last, covering
// exact gates, values between them and inputs past the top. Tests of the search itself raise the
// debug level and read its steps back from the captured log through map_lines(). The level
// outlives a single call, so the fixture sets it back to zero after each test.
class ColorMapTest : public LumenTest {
  protected:
    ~ColorMapTest() override { set_debug_level(0); }

    // Messages logged under the colour map's tag, in order.
    std::vector<std::string> map_lines() {
        std::vector<std::string> out;
        for (const auto &l : log().lines()) {
            if (l.tag == "color-map") {
                out.push_back(l.message);
            }
        }
        return out;
    }
};

const color_map_entry kEntries[] = {{255, 255}, {128, 100}, {0, 0}};
const color_map kMap = {kEntries, 3};

struct MapCase {
    uint32_t input;
    uint32_t result;
};

// Between gates the result is interpolated and the fraction dropped: 200 gives 100 + 72 * 155 /
// 127 = 187, and 127 gives 127 * 100 / 128 = 99. Inputs above the top gate get the top value.
TEST_F(ColorMapTest, MapsThroughFallingGates) {
    const MapCase cases[] = {{0, 0},     {1, 0},     {64, 50},   {127, 99},  {128, 100},
                             {200, 187}, {254, 253}, {255, 255}, {256, 255}, {UINT32_MAX, 255}};
    for (const MapCase &k : cases) {
        EXPECT_EQ(k.result, map_brightness(&kMap, k.input)) << "input " << k.input;
    }
}

// Gates 1000 down to 10 plus the zero entry make 101 entries, so the search has to narrow several
// times. For 505 the neighbours are 500 -> 250 and 510 -> 255, and 252.5 is cut to 252.
TEST_F(ColorMapTest, LongerTableFindsEveryGateExactly) {
    std::vector<color_map_entry> entries;
    for (uint32_t g = 1000; g > 0; g -= 10) {
        entries.push_back({g, g / 2});
    }
    entries.push_back({0, 0});
    color_map map = {entries.data(), static_cast<uint32_t>(entries.size())};
    for (const color_map_entry &e : entries) {
        EXPECT_EQ(e.value, map_brightness(&map, e.gate)) << "gate " << e.gate;
    }
    EXPECT_EQ(252u, map_brightness(&map, 505)) << "between 500 and 510";
    EXPECT_EQ(500u, map_brightness(&map, 5000));
}

TEST_F(ColorMapTest, OneEntryMapsEveryInputToItsValue) {
    const color_map_entry one[] = {{100, 42}};
    color_map map = {one, 1};
    for (uint32_t input : {0u, 99u, 100u, 101u, UINT32_MAX}) {
        EXPECT_EQ(42u, map_brightness(&map, input)) << "input " << input;
    }
}

// Either a null table or a zero count is enough for the input to come back unchanged, even when
// the other field looks usable.
TEST_F(ColorMapTest, NoTableReturnsTheInput) {
    color_map null_table = {nullptr, 3};
    color_map no_entries = {kEntries, 0};
    EXPECT_EQ(77u, map_brightness(&null_table, 77));
    EXPECT_EQ(78u, map_brightness(&no_entries, 78));
}

TEST_F(ColorMapTest, DebugLinesOnlyAboveLevelZero) {
    map_brightness(&kMap, 64);
    EXPECT_TRUE(map_lines().empty()) << log().dump();

    set_debug_level(1);
    EXPECT_EQ(50u, map_brightness(&kMap, 64));
    // Each gate line shows the lower and upper bound as gate[index]. 64 lies below the middle gate
    // 128, so the upper bound moves from entry 0 to entry 1; the bounds are then neighbours and
    // interpolation gives 50.
    const std::vector<std::string> expected = {
        "map_brightness: val 64",
        "map_brightness: gate 0[2]:255[0], val 64",
        "map_brightness: gate 0[2]:128[1], val 64",
        "map_brightness: found here!",
        "map_brightness: 64 -> 50",
    };
    EXPECT_EQ(expected, map_lines());
    for (const auto &l : log().lines()) {
        if (l.tag == "color-map") {
            EXPECT_EQ(5, l.priority) << l.line;
        }
    }
}

TEST_F(ColorMapTest, DebugShowsOneGateLinePerSearchStep) {
    set_debug_level(1);
    log().clear();
    map_brightness(&kMap, 255);  // settled at the first step
    EXPECT_EQ(1, log().count("gate ", "color-map")) << log().dump();
    log().clear();
    map_brightness(&kMap, 128);  // narrowed once, then settled
    EXPECT_EQ(2, log().count("gate ", "color-map")) << log().dump();
    // The log was cleared before the lookup of 128, so this covers that call alone: an input equal
    // to a gate settles without the interpolation line.
    EXPECT_EQ(0, log().count("found here!", "color-map"));
    log().clear();
    color_map empty = {nullptr, 0};
    map_brightness(&empty, 9);
    // With nothing to search there are no gate lines, only the input and the unchanged result.
    const std::vector<std::string> expected = {"map_brightness: val 9", "map_brightness: 9 -> 9"};
    EXPECT_EQ(expected, map_lines());
}

}  // namespace
