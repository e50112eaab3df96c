// The board descriptor against the board it describes, whatever the board: the lights
// its roles name are registered and linked, it has a sensor exactly when its bring-up
// binds one, and a display mode it writes is one of its modes. Each case boots the whole
// library on the board's simulated tree, in a process of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_boot.h"
#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/device_tree.h"

namespace lumen::test {
namespace {

const lumen_board_descriptor &board() {
    return *lumen_board_descriptor_get();
}

class DescriptorTest : public BoardBootTest {
  protected:
    // Boots on the board's tree, with the files of its first sensor when `with_sensor`.
    void boot_board(bool with_sensor) {
        sim::BoardOptions options;
        if (with_sensor && board().sensor_count > 0) {
            options.sensor = sim::sensor_of_kind(board().sensors[0].kind);
        }
        ASSERT_NO_FATAL_FAILURE(boot(options));
        ASSERT_EQ(lumen_inspect(&snap_), 0);
    }
    const lumen_inspect_light *light(const char *name) const {
        for (int i = 0; i < snap_.light_count; ++i) {
            if (strcmp(snap_.lights[i].name, name) == 0) {
                return &snap_.lights[i];
            }
        }
        return nullptr;
    }

    lumen_inspect_snapshot snap_{};
};

TEST_F(DescriptorTest, RolesNameLightsTheBoardRegistersAndLinks) {
    ASSERT_NO_FATAL_FAILURE(boot_board(true));
    const lumen_board_roles &r = board().roles;
    const struct {
        const char *role;
        const char *light;
    } roles[] = {{"backlight", r.backlight},
                 {"keys", r.keys},
                 {"notification", r.notification},
                 {"dark_keys", r.dark_keys}};
    for (const auto &role : roles) {
        if (!role.light) {
            continue;  // the board has no such light
        }
        const lumen_inspect_light *l = light(role.light);
        ASSERT_NE(l, nullptr) << role.role << ": '" << role.light << "' is not registered";
        EXPECT_NE(l->output_mask, 0u) << role.role << ": '" << role.light << "' reaches no output";
    }
}

// sensor_count > 0 is how tools and tests ask whether the board has a sensor.
TEST_F(DescriptorTest, SensorCountSaysWhetherTheBoardBindsASensor) {
    ASSERT_NO_FATAL_FAILURE(boot_board(true));
    EXPECT_EQ(snap_.sensor_count > 0, board().sensor_count > 0)
        << "the board's tree has its first sensor's files";
}

TEST_F(DescriptorTest, WithoutTheSensorsFilesNoSensorIsBound) {
    ASSERT_NO_FATAL_FAILURE(boot_board(false));
    EXPECT_EQ(snap_.sensor_count, 0);
}

// The board reports a display mode exactly when it has mode files, and what it writes to
// the first of them when the backlight comes on is one of its modes.
TEST_F(DescriptorTest, DisplayModeWrittenIsOneOfTheBoardsModes) {
    ASSERT_NO_FATAL_FAILURE(boot_board(true));
    EXPECT_EQ(snap_.has_display_mode != 0, board().display_mode_path_count > 0);
    if (!board().roles.backlight || board().display_mode_path_count == 0) {
        EXPECT_EQ(board().display_mode_count, 0) << "modes without a file to write them to";
        return;
    }
    const std::string path = board().display_mode_paths[0];
    // Manual brightness low and high, ambient light with a dim and a bright request, and
    // dark in between; each reaches the modes its way takes.
    const struct {
        uint32_t color;
        int32_t brightness_mode;
    } requests[] = {{0x00404040u, 0}, {0x00FFFFFFu, 0}, {0x00000000u, 0},
                    {0x00404040u, 1}, {0x00000000u, 1}, {0x00FFFFFFu, 1}};
    for (const auto &request : requests) {
        const uint32_t color = request.color;
        light_state_t s = state_of(color, 0, 0, 0, request.brightness_mode);
        ASSERT_EQ(set_led(board().roles.backlight, &s), 0);
        advance_ms(1000);
        const std::string text = read(path);
        std::vector<int32_t> values;
        for (int i = 0; i < board().display_mode_count; ++i) {
            values.push_back(board().display_modes[i].value);
        }
        int32_t mode = static_cast<int32_t>(strtol(text.c_str(), nullptr, 16));
        EXPECT_NE(std::find(values.begin(), values.end(), mode), values.end())
            << "backlight 0x" << std::hex << color << " (brightness mode "
            << request.brightness_mode << "): the board wrote mode '" << text
            << "', which its descriptor does not list";
    }
}

}  // namespace
}  // namespace lumen::test
