// What a framework light state becomes: every type x flash mode x brightness mode,
// against the state the library applies and what the simulated device shows (steady
// level, hardware blink pattern or software blink phases, the outputs' own ambient-light
// switch), and the sensor mode followed on a board with a sensor. What the checks need
// of the board comes from its descriptor and from lumen_inspect; a type the board does
// not list is skipped.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "hal/lights.h"
#include "hal_fixture.h"
#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"
#include "sim/device_tree.h"

namespace lumen::test {
namespace {

using hal::BrightnessMode;
using hal::FlashMode;
using hal::LightType;
using hal::Status;

constexpr uint32_t kGrey = 0xff808080u;
constexpr int32_t kOnMs = 400;
constexpr int32_t kOffMs = 600;

// The translation: what set_led() is to be given for each flash and brightness mode.
// `hw_flash` and `sw_flash` are the flash mode for a light whose outputs all blink by
// themselves and for one with an output that does not.
struct Row {
    FlashMode flash;
    BrightnessMode mode;
    int32_t hw_flash;
    int32_t sw_flash;
    int32_t brightness_mode;
};

const Row kRows[] = {
    {FlashMode::kNone, BrightnessMode::kUser, 0, 0, 0},
    {FlashMode::kNone, BrightnessMode::kSensor, 0, 0, 1},
    {FlashMode::kNone, BrightnessMode::kLowPersistence, 0, 0, 0},
    {FlashMode::kTimed, BrightnessMode::kUser, 1, 1, 0},
    {FlashMode::kTimed, BrightnessMode::kSensor, 1, 1, 1},
    {FlashMode::kTimed, BrightnessMode::kLowPersistence, 1, 1, 0},
    {FlashMode::kHardware, BrightnessMode::kUser, 2, 1, 0},
    {FlashMode::kHardware, BrightnessMode::kSensor, 2, 1, 1},
    {FlashMode::kHardware, BrightnessMode::kLowPersistence, 2, 1, 0},
};

void PrintTo(const Row &r, std::ostream *os) {
    *os << "flash " << static_cast<int>(r.flash) << ", brightness mode "
        << static_cast<int>(r.mode);
}

uint32_t caps_and(const std::vector<const lumen_board_output *> &outs) {
    uint32_t caps = ~0u;
    for (const lumen_board_output *o : outs) {
        caps &= o->caps;
    }
    return outs.empty() ? 0 : caps;
}

class HalStateTest : public HalTest,
                     public ::testing::WithParamInterface<std::tuple<int32_t, Row>> {
  protected:
    // Each LED class device's brightness of the light's outputs.
    std::vector<std::string> levels(const std::vector<const lumen_board_output *> &outs) const {
        std::vector<std::string> out;
        for (const lumen_board_output *o : outs) {
            for (int d = 0; d < o->device_count; ++d) {
                out.push_back(read(led_attr(o->devices[d], "brightness")));
            }
        }
        return out;
    }
    static bool all_dark(const std::vector<std::string> &v) {
        for (const std::string &s : v) {
            if (s != "0") {
                return false;
            }
        }
        return true;
    }
    static bool all_lit(const std::vector<std::string> &v) {
        for (const std::string &s : v) {
            if (s == "0" || s.empty()) {
                return false;
            }
        }
        return !v.empty();
    }
};

TEST_P(HalStateTest, TheDeviceShowsWhatTheStateAsks) {
    const LightType type = static_cast<LightType>(std::get<0>(GetParam()));
    const Row &row = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(start());
    const hal::HwLight *l = listed(type);
    if (!l) {
        GTEST_SKIP() << "the board lists no " << hal::type_name(type) << " light";
    }
    const char *name = hal().name_of(l->id);
    const std::vector<const lumen_board_output *> outs = outputs_of(board_light(name)->output_mask);
    ASSERT_FALSE(outs.empty());
    const uint32_t caps = caps_and(outs);
    const bool blink = row.flash != FlashMode::kNone;
    const bool hw_blink = blink && (caps & CAP_HW_BLINK) && (caps & CAP_HW_BLINK_RAMP);
    // An output that blinks by itself, but not with ramps, blinks in software when the
    // light's dim times make ramps: the descriptor does not say which.
    const bool either_blink = blink && (caps & CAP_HW_BLINK) && !(caps & CAP_HW_BLINK_RAMP);

    ASSERT_EQ(hal().set_light_state(l->id, hal_state(kGrey, row.flash, kOnMs, kOffMs, row.mode)),
              Status::kOk);

    const lumen_inspect_light *applied = inspect(name);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied->state.color, kGrey) << "the colour as given";
    EXPECT_EQ(applied->state.flashMode, (caps & CAP_HW_BLINK) ? row.hw_flash : row.sw_flash);
    EXPECT_EQ(applied->state.flashOnMS, blink ? uint32_t{kOnMs} : 0u);
    EXPECT_EQ(applied->state.flashOffMS, blink ? uint32_t{kOffMs} : 0u);
    EXPECT_EQ(applied->state.brightnessMode, row.brightness_mode);
    const int32_t als_mode = applied->als_mode;
    const bool own_als = als_mode == ALS_MODE_ALWAYS ||
                         (als_mode == ALS_MODE_CLIENT && row.mode == BrightnessMode::kSensor);

    if (!blink || hw_blink || either_blink) {
        advance_ms(5000);  // past any software fade
        EXPECT_TRUE(all_lit(levels(outs))) << ::testing::PrintToString(levels(outs));
    } else {
        // A software blink. Each phase may fade (within its own length, at the light's
        // dim times): the level is reached by the end of the on phase, falls from the
        // first moment of the off phase, is dark by its end, and is the same a period on.
        advance_ms(kOnMs - 1);
        const std::vector<std::string> on = levels(outs);
        EXPECT_TRUE(all_lit(on)) << "end of the on phase: " << ::testing::PrintToString(on);
        advance_ms(1);
        const std::vector<std::string> falling = levels(outs);
        for (size_t i = 0; i < on.size() && i < falling.size(); ++i) {
            EXPECT_LT(std::stoi(falling[i]), std::stoi(on[i])) << "the off phase begins";
        }
        advance_ms(kOffMs - 1);
        EXPECT_TRUE(all_dark(levels(outs))) << "end of the off phase";
        advance_ms(kOnMs);
        EXPECT_EQ(levels(outs), on) << "end of the next on phase";
    }

    for (const lumen_board_output *o : outs) {
        for (int d = 0; d < o->device_count; ++d) {
            const char *dev = o->devices[d];
            if (o->attrs & LUMEN_BOARD_ATTR_PATTERN) {
                const std::string text = read(led_attr(dev, "pattern"));
                int high = 0, low = 0, rise = 0, fall = 0;
                ASSERT_EQ(sscanf(text.c_str(), "%d,%d,%d,%d", &high, &low, &rise, &fall), 4)
                    << dev << ": " << text;
                if (hw_blink || (either_blink && text != "0,0,0,0")) {
                    // The chip's period is the one asked for, ramps included.
                    EXPECT_EQ(high + rise, kOnMs) << dev << ": " << text;
                    EXPECT_EQ(low + fall, kOffMs) << dev << ": " << text;
                } else {
                    EXPECT_EQ(text, "0,0,0,0") << dev << ": no hardware blink";
                }
            }
            // An LED class device blinks by itself through the kernel's timer trigger.
            const std::string trigger = led_attr(dev, "trigger");
            if (tree().exists(trigger)) {
                const std::string t = read(trigger);
                const bool timer = t == "timer" || t.find("[timer]") != std::string::npos;
                if (timer) {
                    EXPECT_TRUE(hw_blink || either_blink) << dev << ": a timer without a blink";
                    EXPECT_EQ(read(led_attr(dev, "delay_on")), std::to_string(kOnMs)) << dev;
                    EXPECT_EQ(read(led_attr(dev, "delay_off")), std::to_string(kOffMs)) << dev;
                } else {
                    EXPECT_FALSE(hw_blink) << dev << ": no timer trigger for the blink: " << t;
                }
            } else if (hw_blink && !(o->attrs & LUMEN_BOARD_ATTR_PATTERN)) {
                ADD_FAILURE() << dev << ": blinks by itself, but has no file to show it";
            }
            if ((o->caps & CAP_HW_ALS) && (o->attrs & LUMEN_BOARD_ATTR_ALS_ENABLE)) {
                EXPECT_EQ(read(led_attr(dev, "als_enable")), own_als ? "1" : "0")
                    << dev << ": the output's own ambient-light control, light mode " << als_mode;
            }
        }
    }
}

std::string row_name(const ::testing::TestParamInfo<std::tuple<int32_t, Row>> &info) {
    static const char *flash[] = {"None", "Timed", "Hardware"};
    static const char *mode[] = {"User", "Sensor", "LowPersistence"};
    const Row &r = std::get<1>(info.param);
    std::string type = hal::type_name(static_cast<LightType>(std::get<0>(info.param)));
    type[0] = static_cast<char>(type[0] - 'a' + 'A');
    return type + "_" + flash[static_cast<int>(r.flash)] + "_" + mode[static_cast<int>(r.mode)];
}

INSTANTIATE_TEST_SUITE_P(EveryType, HalStateTest,
                         ::testing::Combine(::testing::Range(0, hal::kLightTypeCount),
                                            ::testing::ValuesIn(kRows)),
                         row_name);

// With a sensor, SENSOR makes a light that follows ambient light on request do so, and
// USER and LOW_PERSISTENCE keep it at the level asked for, whatever the light.
class HalSensorTest : public HalTest {
  protected:
    // Brings the board's scale to `level`, and waits for the filter to settle there.
    void lux(uint32_t level) {
        tree().write(sim::DeviceTree::noa_value_path(),
                     sim::DeviceTree::noa_value_text(sim::DeviceTree::noa_reading_for(level)));
        advance_ms(20000);
    }
    std::vector<std::string> levels(const char *name) const {
        std::vector<std::string> out;
        for (const lumen_board_output *o : outputs_of(board_light(name)->output_mask)) {
            for (int d = 0; d < o->device_count; ++d) {
                out.push_back(read(led_attr(o->devices[d], "brightness")));
            }
        }
        return out;
    }
};

TEST_F(HalSensorTest, SensorModeFollowsAmbientLightAndUserModesDoNot) {
    if (board().sensor_count == 0) {
        GTEST_SKIP() << "the board has no light sensor";
    }
    const lumen_board_sensor &sensor = board().sensors[0];
    if (sensor.kind != LUMEN_SENSOR_NOA3402) {
        GTEST_SKIP() << "the board's first sensor (" << sensor.name
                     << ") is fed only by the sensor's own tests";
    }
    ASSERT_NO_FATAL_FAILURE(start(true));
    const uint32_t top = static_cast<uint32_t>(
        (uint64_t{sensor.scale_mul} * sensor.max_reading - sensor.scale_offset) / sensor.scale_div);
    int checked = 0;
    for (const hal::HwLight &l : hal().lights()) {
        const char *name = hal().name_of(l.id);
        const lumen_inspect_light *info = inspect(name);
        ASSERT_NE(info, nullptr);
        if (info->als_mode != ALS_MODE_CLIENT || info->sensor == LUMEN_INSPECT_NO_SENSOR) {
            continue;
        }
        ++checked;
        SCOPED_TRACE(name);
        lux(0);
        ASSERT_EQ(hal().set_light_state(
                      l.id, hal_state(kGrey, FlashMode::kNone, 0, 0, BrightnessMode::kSensor)),
                  Status::kOk);
        advance_ms(5000);
        const std::vector<std::string> dark = levels(name);
        lux(top);
        EXPECT_NE(levels(name), dark) << "SENSOR: the level follows the light";
        for (BrightnessMode m : {BrightnessMode::kUser, BrightnessMode::kLowPersistence}) {
            ASSERT_EQ(hal().set_light_state(l.id, hal_state(kGrey, FlashMode::kNone, 0, 0, m)),
                      Status::kOk);
            advance_ms(5000);
            const std::vector<std::string> asked = levels(name);
            lux(0);
            EXPECT_EQ(levels(name), asked) << "mode " << static_cast<int>(m) << " in the dark";
            lux(top);
            EXPECT_EQ(levels(name), asked) << "mode " << static_cast<int>(m) << " in bright light";
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "no listed light follows the sensor on request";
    }
}

}  // namespace
}  // namespace lumen::test
