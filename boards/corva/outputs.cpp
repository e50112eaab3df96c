// The board file: the five hardware outputs, the link table that feeds them from the
// software lights, the default theme, and the bring-up that the core runs once from
// leds_core_init (hooks, display-mode file, ambient light sensor and its three lights);
// the_board hands the core the last three (core/board_api.h).
//
// The output records belong to the core once linked: core_mutex guards their common
// part, the drivers' own locks their tails. get_link_table runs on the thread that
// calls leds_core_init, before clients set lights, and takes no lock of its own.
#include <unistd.h>

#include <array>

#include "boards/corva/board_internal.h"
#include "boards/corva/board_table.h"
#include "boards/records.h"
#include "core/board_api.h"
#include "lumen/board_corva.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace lumen::board {
namespace {

using namespace corva_table;
using lumen::board_records::lm3533_output;

constexpr qm47_keypad make_keypad(const lumen_board_output &out) {
    qm47_keypad k{};
    k.api.name = out.name;
    k.api.caps = out.caps;
    k.api.set = qm47_set;
    for (int i = 0; i < out.device_count; ++i) {
        k.sysfs_leds[i] = out.devices[i];
    }
    return k;
}

}  // namespace

lm3533_led lm3533_red = lm3533_output(kOutputs[kRed]);
lm3533_led lm3533_green = lm3533_output(kOutputs[kGreen]);
lm3533_led lm3533_blue = lm3533_output(kOutputs[kBlue]);
lm3533_led lm3533_lcd_bl = lm3533_output(kOutputs[kLcdBl]);
qm47_keypad keypad = make_keypad(kOutputs[kKeypad]);

namespace {
// Each output's record, in the table's order.
constexpr std::array<hw_api *, kOutputCount> kApis = {
    &lm3533_red.api, &lm3533_green.api, &lm3533_blue.api, &lm3533_lcd_bl.api, &keypad.api};
}  // namespace

const std::array<link_entry, kLinkRows> board_link_table =
    lumen::board_records::link_rows(kLinks, kApis);

light_sensor *board_sensor;

const char *const kPanel0ModePath = kModePaths[0];
const char *const kPanel1ModePath = kModePaths[1];
const char *const kNoaValuePath = kSensors[kNoa].value_path;

namespace {

const char *find_tamaris_path() {
    if (lumen::sys::access(kPanel0ModePath, W_OK) == 0) {
        return kPanel0ModePath;
    }
    if (lumen::sys::access(kPanel1ModePath, W_OK) == 0) {
        return kPanel1ModePath;
    }
    return nullptr;
}

// The display mode for lumen_inspect(); core_mutex held, as every use of the level statics is.
void read_display_mode(int32_t *mode, const char **path) {
    *mode = tamaris_mode;
    *path = tamaris_path;
}

void corva_lights_init() {
    __android_log_print(LOG_PRIO_INFO, BOARD_TAG, "%s", "corva_lights_init");

    keypad.api.pre_set = keypad_pre_set;
    lm3533_lcd_bl.api.pre_set = backlight_pre_set;

    tamaris_path = find_tamaris_path();
    lumen::core::set_display_mode_reader(read_display_mode);
    __android_log_print(LOG_PRIO_INFO, BOARD_TAG, "%s: tamaris dev path '%s'", "corva_lights_init",
                        tamaris_path ? tamaris_path : "not found");

    // The NOA3402 readings are converted to the TSL2772 scale inside its level
    // functions, so one set of curves serves both sensors.
    board_sensor = add_noa3402_als(kSensors[kNoa].name, kNoaValuePath);
    if (board_sensor != nullptr) {
        __android_log_print(LOG_PRIO_INFO, BOARD_TAG, "%s: noa3402 lightsensor found",
                            "corva_lights_init");
        (void)assign_sw_als("backlight", board_sensor, noa_backlight_level);
        (void)assign_sw_als("buttons", board_sensor, noa_buttons_level);
        (void)assign_sw_als("button_dark", board_sensor, noa_button_dark_level);
        return;
    }
    board_sensor = add_tsl2772_als(kSensors[kTsl].name);
    if (board_sensor != nullptr) {
        __android_log_print(LOG_PRIO_INFO, BOARD_TAG, "%s: tsl2772 lightsensor found",
                            "corva_lights_init");
    }
    // Bound even without a sensor: the core then leaves ambient light out for them.
    (void)assign_sw_als("backlight", board_sensor, backlight_level);
    (void)assign_sw_als("buttons", board_sensor, buttons_level);
    (void)assign_sw_als("button_dark", board_sensor, button_dark_level);
}

}  // namespace
}  // namespace lumen::board

extern "C" int get_link_table(const link_entry **table) {
    lumen::board::corva_lights_init();
    if (table != nullptr) {
        *table = lumen::board::board_link_table.data();
    }
    return static_cast<int>(lumen::board::kLinkRows);
}

// The display backlight carries the clamping theme "thermal", the limit that the
// device's thermal management sets with set_led("thermal", ...).
namespace lumen::core {
namespace {
const board_theme kThemes[] = {{"thermal", "backlight", THEME_CLAMP}};
}  // namespace
const board_api the_board = {kThemes, 1, get_link_table};
}  // namespace lumen::core
