// The inspection snapshot and the board descriptor, against the board's own records:
// what lumen_inspect() reports after real requests, and that the descriptor names the
// board's outputs, links, sensors and mode files as the board itself does.
#include <string.h>

#include <set>
#include <string>

#include "board_fixture.h"
#include "boards/corva/board_internal.h"
#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"

namespace lumen::test {
namespace {

// Drives the simulated board through the fixture, then compares a snapshot with literal values and
// with the board's own state. Requests and simulated time come first and snap() last, because the
// snapshot shows only what had happened when it was taken. The helpers find entries in it by name,
// so most checks do not depend on position. The descriptor test stands apart: it uses no fixture
// and never boots, and it rebuilds the board's links and scale from the descriptor's fields.
class InspectTest : public BoardTest {
  protected:
    lumen_inspect_snapshot snap() {
        lumen_inspect_snapshot s;
        // EXPECT rather than ASSERT, since a failing ASSERT returns without a value, which a
        // function returning a struct cannot do.
        EXPECT_EQ(lumen_inspect(&s), 0);
        return s;
    }
    static int output(const lumen_inspect_snapshot &s, const char *name) {
        for (int i = 0; i < s.output_count; ++i) {
            if (strcmp(s.outputs[i].name, name) == 0) {
                return i;
            }
        }
        return -1;
    }
    // The result points into the caller's snapshot and is valid only as long as that snapshot;
    // null when no light has the name.
    static const lumen_inspect_light *light(const lumen_inspect_snapshot &s, const char *name) {
        for (int i = 0; i < s.light_count; ++i) {
            if (strcmp(s.lights[i].name, name) == 0) {
                return &s.lights[i];
            }
        }
        return nullptr;
    }
};

TEST_F(InspectTest, BeforeStartTheLightsAreThereButNoOutput) {
    // No boot() first: the lights are listed already, but none is linked to an output.
    lumen_inspect_snapshot s = snap();
    EXPECT_EQ(s.output_count, 0);
    EXPECT_EQ(s.light_count, 15);
    EXPECT_EQ(s.lights[0].output_mask, 0u);
    EXPECT_EQ(s.has_display_mode, 0);
}

// Owners, the shown priority and the slots' states after two lights compete for the
// notification LED; the disabled light and the theme as the core holds them.
TEST_F(InspectTest, OutputsShowTheirOwnersAndTheWinningSlot) {
    boot();
    ASSERT_EQ(set("battery", 0x000000ff), 0);
    ASSERT_EQ(set("attention", 0x00ff0000), 0);
    // The leading dash disables the light rather than colouring it; the snapshot still lists it as
    // "wifi", without the dash.
    ASSERT_EQ(set("-wifi", 0), 0);
    lumen_inspect_snapshot s = snap();
    ASSERT_EQ(s.output_count, 5);
    const char *const names[] = {"lm3533_red", "lm3533_green", "lm3533_blue", "lm3533_lcd_bl",
                                 "qm47_keypad"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(s.outputs[i].name, names[i]);
    }
    const lumen_inspect_output &red = s.outputs[output(s, "lm3533_red")];
    EXPECT_EQ(red.caps, 7u);
    // Slot 0 is the strongest priority: attention sits there and battery in slot 2, so red shows
    // attention's 0xff, that is 255.
    EXPECT_EQ(red.active_prio, 0);
    EXPECT_EQ(red.current.brightness, 255u);
    EXPECT_STREQ(red.slots[0].owner, "attention");
    EXPECT_EQ(red.slots[0].owner_lit, 1);
    EXPECT_STREQ(red.slots[1].owner, "notifications");
    EXPECT_EQ(red.slots[1].owner_lit, 0);
    EXPECT_STREQ(red.slots[2].owner, "battery");
    // Lit although battery's colour 0x0000ff has no red part: the flag follows the owner's whole
    // colour, not this output's share of it.
    EXPECT_EQ(red.slots[2].owner_lit, 1);
    EXPECT_EQ(red.slots[3].owner, nullptr);
    const lumen_inspect_output &blue = s.outputs[output(s, "lm3533_blue")];
    EXPECT_EQ(blue.slots[2].state.brightness, 255u);  // battery asks, attention is dark here
    // The std::string makes this compare text; two plain char pointers would be compared by
    // address.
    EXPECT_EQ(s.outputs[output(s, "qm47_keypad")].slots[2].owner, std::string("button_dark"));

    const lumen_inspect_light *wifi = light(s, "wifi");
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->disabled, 1);
    EXPECT_EQ(wifi->output_mask, 0u);
    const lumen_inspect_light *attention = light(s, "attention");
    // Bits 0 to 2 are the red, green and blue outputs, in the order of names above.
    EXPECT_EQ(attention->output_mask, 0x07u);
    EXPECT_EQ(attention->state.color & 0xFFFFFFu, 0xff0000u);
    EXPECT_STREQ(light(s, "backlight")->theme, "thermal");
    ASSERT_EQ(s.theme_count, 1);
    EXPECT_STREQ(s.themes[0].name, "thermal");
    EXPECT_EQ(s.has_display_mode, 1);
    EXPECT_STREQ(s.display_mode_path, "/sys/devices/mcde_display_panel.0/mode");
}

// The display mode the board chose and the sensor's reading reach the snapshot.
TEST_F(InspectTest, SensorReadingAndDisplayMode) {
    sim::BoardOptions options;
    options.sensor = sim::Sensor::kNoa3402;
    boot(options);
    ASSERT_EQ(set("backlight", 0x00ffffff, 1), 0);  // ambient light control
    tree().write(sim::DeviceTree::noa_value_path(),
                 sim::DeviceTree::noa_value_text(sim::DeviceTree::noa_reading_for(20000)));
    // The filter needs many polls to climb to the new reading, so one poll's worth of time would
    // leave the value far too low for the checks below.
    advance_ms(20000);
    lumen_inspect_snapshot s = snap();
    const lumen_inspect_light *bl = light(s, "backlight");
    ASSERT_NE(bl, nullptr);
    // Negative means no sensor, so this must hold before the value is used as an index.
    ASSERT_GE(bl->sensor, 0);
    EXPECT_EQ(bl->als_subscribed, 1);
    const lumen_inspect_sensor &sensor = s.sensors[bl->sensor];
    EXPECT_STREQ(sensor.name, "noa_als");
    EXPECT_GE(sensor.client_count, 1);
    EXPECT_EQ(sensor.has_value, 1);
    EXPECT_EQ(sensor.value, bl->als_value);  // the filter nears the reading, never jumps
    // A lower bound, not 20000: the filter approaches the reading in whole-number steps and may
    // settle a little short of it.
    EXPECT_GT(board::noa_scale(sensor.value), 12000u);
    EXPECT_EQ(s.display_mode, 4);
    EXPECT_EQ(s.display_mode, board::tamaris_mode);
}

// The descriptor against the board's records: outputs, every link row, the lights in
// registration order, the sensors, the scale and its inverse, the mode files.
TEST(BoardDescriptor, MatchesTheBoardRecords) {
    const lumen_board_descriptor *d = lumen_board_descriptor_get();
    ASSERT_EQ(d, lumen_board_descriptor_get());
    // The order matters: position i here is compared with output i of the descriptor and with bit
    // i of each light's mask.
    const hw_api *apis[] = {&board::lm3533_red.api, &board::lm3533_green.api,
                            &board::lm3533_blue.api, &board::lm3533_lcd_bl.api, &board::keypad.api};
    ASSERT_EQ(d->output_count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(d->outputs[i].name, apis[i]->name);
        EXPECT_EQ(d->outputs[i].caps, apis[i]->caps);
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(d->outputs[i].device_count, 1);
        // The cast from the api back to its record holds only while api is the first member of
        // lm3533_led.
        EXPECT_STREQ(d->outputs[i].devices[0],
                     reinterpret_cast<const lm3533_led *>(apis[i])->sysfs_led);
    }
    ASSERT_EQ(d->outputs[4].device_count, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_STREQ(d->outputs[4].devices[k], board::keypad.sysfs_leds[k]);
    }
    // Pairs of light name and output index, from the link table and from the masks; a mask of 0x07
    // gives pairs with 0, 1 and 2. Being sets, they ignore row order and repeated rows.
    std::set<std::pair<std::string, int>> want, have;
    for (const link_entry &row : board::board_link_table) {
        for (int i = 0; i < 5; ++i) {
            if (row.api == apis[i]) {
                want.insert({row.led_name, i});
            }
        }
    }
    ASSERT_EQ(d->light_count, 15);
    for (int index = 0; index < d->light_count; ++index) {
        const lumen_board_light &l = d->lights[index];
        ASSERT_NE(lookup(l.name), nullptr) << l.name;
        for (int i = 0; i < 5; ++i) {
            if (l.output_mask & (1u << i)) {
                have.insert({l.name, i});
            }
        }
    }
    EXPECT_EQ(have, want);
    ASSERT_EQ(d->sensor_count, 2);
    EXPECT_STREQ(d->sensors[0].name, "noa_als");
    EXPECT_STREQ(d->sensors[0].value_path, board::kNoaValuePath);
    EXPECT_STREQ(d->sensors[1].name, "tsl_als");
    for (uint32_t x : {0u, 52u, 53u, 202u, 1000u, 0xFFFFu}) {
        const lumen_board_sensor &noa = d->sensors[0];
        // The comparison comes before the subtraction so that a small reading gives 0 instead of
        // an unsigned wrap; x = 0 takes that branch.
        uint32_t scaled = noa.scale_mul * x > noa.scale_offset
                              ? (noa.scale_mul * x - noa.scale_offset) / noa.scale_div
                              : 0;
        EXPECT_EQ(scaled, board::noa_scale(x)) << x;
    }
    // The inverse must give the smallest reading that reaches the level: for 12001, r scales to at
    // least 12001 and r - 1 to less. Levels start at 1 because level 0 is already met by reading
    // 0, and r - 1 would then wrap.
    for (uint32_t level : {1u, 200u, 12001u, 87310u}) {
        uint32_t r = sim::DeviceTree::noa_reading_for(level);
        EXPECT_GE(board::noa_scale(r), level);
        EXPECT_LT(board::noa_scale(r - 1), level);
    }
    ASSERT_EQ(d->display_mode_path_count, 2);
    EXPECT_STREQ(d->display_mode_paths[0], board::kPanel0ModePath);
    EXPECT_STREQ(d->display_mode_paths[1], board::kPanel1ModePath);
}

}  // namespace
}  // namespace lumen::test
