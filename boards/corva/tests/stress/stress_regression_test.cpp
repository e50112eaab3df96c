// Faults the stress run found, pinned down one by one on the manual clock.
#include <gtest/gtest.h>

#include <memory>

#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumen::test {
namespace {

class StressRegressionTest : public LumenTest {
  protected:
    void boot(sim::Sensor sensor = sim::Sensor::kNone) {
        sim::BoardOptions options;
        options.sensor = sensor;
        tree().make_board(options);
        service_ = std::make_unique<sim::IlluminationService>(tree().root());
        leds_core_init();
    }
    static int set(const char *id, uint32_t color, int32_t flash_mode, uint32_t on_ms,
                   uint32_t off_ms, int32_t brightness_mode) {
        light_state_t s{color, flash_mode, on_ms, off_ms, brightness_mode};
        return set_led(id, &s);
    }
    std::unique_ptr<sim::IlluminationService> service_;
};

// A dark blinking state leaves blink times in the backlight's slot; the next, lit state
// kills that blink (pushing the all-zero state) and then fades in software. The fade's
// steps must carry the new state's ambient-light flag, or the backlight hook takes the
// level for a manual brightness and maps it onto its curve (128 would end as 119).
TEST_F(StressRegressionTest, FadeAfterKilledBlinkKeepsTheAmbientLightFlag) {
    boot();
    ASSERT_EQ(set("backlight", 0x00000000, 1, 100, 100, 1), 0);
    advance_ms(1000);
    ASSERT_EQ(set("backlight", 0x00808080, 0, 0, 0, 1), 0);
    advance_ms(1000);  // the 300 ms ramp ends
    EXPECT_EQ(read("/sys/class/leds/lcd-backlight/brightness"), "128");
}

// A dark state that arrives during a software blink waits for the end of the off
// phase; a thaw in between must go by that state, not by the blinking one still shown,
// or it subscribes a light that is to go dark and the next reading lights it again
// through the level function.
TEST_F(StressRegressionTest, ThawDuringBlinkGoesByTheDarkStateThatWaits) {
    boot(sim::Sensor::kNoa3402);
    tree().write(sim::DeviceTree::noa_value_path(), "0300");   // a level of 255 for the keys
    ASSERT_EQ(set("buttons", 0x00FFFFFF, 1, 200, 200, 0), 0);  // blinks in software
    freeze_sw_als("buttons");
    advance_ms(50);
    ASSERT_EQ(set("buttons", 0x00000000, 0, 0, 0, 0), 0);  // waits for the off phase
    thaw_sw_als("buttons");
    advance_ms(3000);  // readings come every 200 ms while the sensor is on
    EXPECT_EQ(read("/sys/class/leds/qm47-led0/brightness"), "0");
}

}  // namespace
}  // namespace lumen::test
