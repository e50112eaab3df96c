// End-to-end tests of the mini board: its constructor and lights, its descriptor against
// what the core linked, and light requests reaching the LM3533 banks' attribute files on
// the board's simulated tree (made from its descriptor). One process per case.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "platform/startup.h"

namespace lumen::test {
namespace {

using Strings = std::vector<std::string>;

class MiniTest : public LumenTest {
  protected:
    void boot() {
        tree().make_board({});
        leds_core_init();
    }
    int set(const char *id, uint32_t color, int32_t flash_mode = 0, uint32_t on_ms = 0,
            uint32_t off_ms = 0) {
        light_state_t s = state_of(color, flash_mode, on_ms, off_ms);
        return set_led(id, &s);
    }
    std::string attr(const std::string &led, const std::string &name = "brightness") const {
        return read("/sys/class/leds/" + led + "/" + name);
    }
    Strings rgb() const { return {attr("red"), attr("green"), attr("blue")}; }
    // How many values were stored to the LED's brightness. The driver builds its paths
    // with a leading slash per component, so the trace may show a doubled slash.
    size_t stores(const std::string &led) const {
        const std::string want = "/sys/class/leds/" + led + "/brightness";
        size_t n = 0;
        for (const TraceLine &t : trace()) {
            n += t.path == want || t.path == "/" + want;
        }
        return n;
    }
};

TEST(MiniLoad, ConstructorsRunInOrder) {
    int n = 0;
    const char *const *marks = startup::marks(&n);
    EXPECT_EQ(Strings(marks, marks + n),
              (Strings{"lights_core_init", "utils_init", "mini_leds_init"}));
}

TEST_F(MiniTest, BringUpLinksEveryLightAndNoTheme) {
    boot();
    EXPECT_EQ(log().count("mini_lights_init", "leds-mini"), 1) << log().dump();
    for (const char *light : {"attention", "notifications", "backlight"}) {
        EXPECT_TRUE(log().contains("led '" + std::string(light) + "' found")) << light;
    }
    EXPECT_FALSE(log().contains("no implemetation")) << log().dump();
    EXPECT_FALSE(log().contains("No led")) << "the board gives no default theme";
    lumen_inspect_snapshot snap;
    ASSERT_EQ(lumen_inspect(&snap), 0);
    EXPECT_EQ(snap.theme_count, 0);
    EXPECT_EQ(snap.sensor_count, 0);
    EXPECT_EQ(snap.has_display_mode, 0);
}

// The descriptor names what the board's records are: the lights in registration order,
// the outputs of the link table and which lights feed them.
TEST_F(MiniTest, DescriptorMatchesTheLinkedBoard) {
    boot();
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    EXPECT_STREQ(board->name, "mini");
    lumen_inspect_snapshot snap;
    ASSERT_EQ(lumen_inspect(&snap), 0);
    ASSERT_EQ(snap.output_count, board->output_count);
    for (int i = 0; i < board->output_count; ++i) {
        EXPECT_STREQ(snap.outputs[i].name, board->outputs[i].name);
        EXPECT_EQ(snap.outputs[i].caps, board->outputs[i].caps) << board->outputs[i].name;
    }
    ASSERT_EQ(snap.light_count, board->light_count);
    for (int i = 0; i < board->light_count; ++i) {
        EXPECT_STREQ(snap.lights[i].name, board->lights[i].name);
        EXPECT_EQ(snap.lights[i].output_mask, board->lights[i].output_mask)
            << board->lights[i].name;
    }
}

TEST_F(MiniTest, LightRequestsReachTheBanks) {
    struct Case {
        const char *light;
        uint32_t color;
        Strings rgb;
    };
    const Case cases[] = {
        {"notifications", 0xFF102030u, {"16", "32", "48"}},
        {"notifications", 0xFFFF0000u, {"255", "0", "0"}},
        {"attention", 0xFF00FF00u, {"0", "255", "0"}},
        {"attention", 0x000000FFu, {"0", "0", "255"}},
    };
    boot();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.light) + " " + std::to_string(c.color));
        ASSERT_EQ(set(c.light, c.color), 0);
        EXPECT_EQ(rgb(), c.rgb);
        ASSERT_EQ(set(c.light, 0), 0);
        EXPECT_EQ(rgb(), (Strings{"0", "0", "0"}));
    }
    EXPECT_EQ(attr("lcd-backlight"), "0") << "the RGB LED's lights reach no other output";
    EXPECT_EQ(attr("red", "pattern"), "0,0,0,0");
}

// The banks blink by themselves: a hardware flash becomes each lit bank's pattern.
TEST_F(MiniTest, HardwareFlashBecomesThePattern) {
    boot();
    ASSERT_EQ(set("notifications", 0xFF00FF00u, 2 /* hardware */, 500, 500), 0);
    EXPECT_EQ(attr("green", "pattern"), "500,500,0,0");
    EXPECT_EQ(attr("green"), "255");
    EXPECT_EQ(attr("red"), "0");
}

// "attention" (priority 0) takes the LED over "notifications" (1) and hands it back.
TEST_F(MiniTest, AttentionTakesTheLedAndHandsItBack) {
    boot();
    ASSERT_EQ(set("notifications", 0xFF0000FFu), 0);
    EXPECT_EQ(rgb(), (Strings{"0", "0", "255"}));
    ASSERT_EQ(set("attention", 0xFFFF0000u), 0);
    EXPECT_EQ(rgb(), (Strings{"255", "0", "0"}));
    ASSERT_EQ(set("notifications", 0xFF00FF00u), 0);
    EXPECT_EQ(rgb(), (Strings{"255", "0", "0"})) << "the lower priority waits";
    ASSERT_EQ(set("attention", 0), 0);
    EXPECT_EQ(rgb(), (Strings{"0", "255", "0"})) << "back to the latest notification";
}

// The backlight fades in software (300 ms up, 100 ms down) to the grey it is given; with
// no sensor, a request for ambient light shows what the client asks.
TEST_F(MiniTest, BacklightFadesToItsLevel) {
    boot();
    light_state_t s = state_of(0xFF808080u, 0, 0, 0, 1 /* ambient light */);
    ASSERT_EQ(set_led("backlight", &s), 0);
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "128");
    EXPECT_GT(stores("lcd-backlight"), 2u) << "a fade, not a jump";
    ASSERT_EQ(set("backlight", 0), 0);
    advance_ms(1000);
    EXPECT_EQ(attr("lcd-backlight"), "0");
    EXPECT_EQ(rgb(), (Strings{"0", "0", "0"})) << "the backlight reaches no bank of the LED";
}

}  // namespace
}  // namespace lumen::test
