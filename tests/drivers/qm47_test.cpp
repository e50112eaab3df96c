// Keypad driver: one brightness for every named LED, written in order, only on change.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers_test_util.h"
#include "host/fault/fault.h"
#include "lumen/qm47.h"

namespace {

using lumen::test::DriverTest;
using lumen::test::led_path;
using V = std::vector<std::string>;

// Drives the keypad driver through its function pointer and checks the sysfs writes, return codes
// and remembered state that result. The constructor names three LEDs, and a test may change those
// slots before its first push. Each push hands the driver a fresh state, while last_value and the
// refusal fields carry over between pushes, so the order of pushes within a test matters.
class Qm47Test : public DriverTest {
  protected:
    Qm47Test() {
        keypad_.api.name = "qm47_keypad";
        keypad_.api.set = qm47_set;
        keypad_.sysfs_leds[0] = "qm47-led0";
        keypad_.sysfs_leds[1] = "qm47-led1";
        keypad_.sysfs_leds[2] = "qm47-led2";
    }
    int32_t push(uint32_t brightness) {
        keypad_.api.current = hw_state{};
        keypad_.api.current.brightness = brightness;
        keypad_.api.current.als = 1;  // ignored by this driver
        return keypad_.api.set(&keypad_.api, &keypad_.api.current);
    }
    // Value-initialised before the constructor body runs, so the LED slots it does not fill stay
    // null and last_value starts at 0.
    qm47_keypad keypad_{};
};

TEST_F(Qm47Test, ChangeWritesEveryNamedLedInOrder) {
    EXPECT_EQ(0, push(120));
    EXPECT_EQ((V{led_path("qm47-led0", "brightness") + "=120",
                 led_path("qm47-led1", "brightness") + "=120",
                 led_path("qm47-led2", "brightness") + "=120"}),
              writes());
    EXPECT_EQ(120u, keypad_.last_value);
}

TEST_F(Qm47Test, SameBrightnessTwiceWritesOnce) {
    EXPECT_EQ(0, push(60));
    EXPECT_EQ(0, push(60));
    // Three LEDs written once each by the first push; a second round would make six.
    EXPECT_EQ(3u, write_count());
}

TEST_F(Qm47Test, FirstStateOfZeroWritesNothing) {
    // Equal to the initial last_value of 0, so it does not count as a change.
    EXPECT_EQ(0, push(0));
    EXPECT_TRUE(writes().empty());
}

TEST_F(Qm47Test, AbsentEntriesAreSkipped) {
    keypad_.sysfs_leds[0] = nullptr;
    // Slot 3 comes after slots 1 and 2, so this LED is now expected last: the order follows the
    // slots, not the names.
    keypad_.sysfs_leds[3] = "qm47-led0";
    EXPECT_EQ(0, push(5));
    EXPECT_EQ(
        (V{led_path("qm47-led1", "brightness") + "=5", led_path("qm47-led2", "brightness") + "=5",
           led_path("qm47-led0", "brightness") + "=5"}),
        writes());
}

// An LED that refuses the value for good (its attribute missing) does not keep it from
// the others, and the same value again writes nothing and logs nothing.
TEST_F(Qm47Test, RefusingLedIsPassedOverAndNotAskedAgain) {
    lumen::fault::arm({lumen::fault::Op::kOpen, "qm47-led1/brightness", 1, true, ENOENT});
    push(100);
    EXPECT_EQ("100", led("qm47-led0", "brightness"));
    EXPECT_EQ("100", led("qm47-led2", "brightness"));
    EXPECT_EQ(0, keypad_.api.not_shown);
    // One bit per slot: the LED in slot 1 sets bit 1, giving 2.
    EXPECT_EQ(1u << 1, keypad_.api.refused_attrs);
    EXPECT_EQ(ENOENT, keypad_.api.store_refused);
    // Baselines taken after the refusal, so the checks below see only what later pushes add.
    const size_t stores = write_count();
    const int lines = log().count("Unable to", "lights-utils");
    push(100);
    EXPECT_EQ(stores, write_count());
    push(50);
    EXPECT_EQ(lines, log().count("Unable to", "lights-utils")) << "the refusal is logged once";
    lumen::fault::disarm();
    // With the fault gone, a changed value reaches the LED again, and its success clears the
    // refusal bit.
    push(60);
    EXPECT_EQ(0, keypad_.api.refused_attrs);
    EXPECT_EQ("60", led("qm47-led1", "brightness"));
}

TEST_F(Qm47Test, FailingLedStopsTheLoopAndTheNextRequestWritesAllAgain) {
    fail("/sys/class/leds/qm47-led1/brightness");
    // Unlike the ENOENT refusal above, this error is returned to the caller and ends the loop
    // before slot 2.
    EXPECT_EQ(-ENOSPC, push(100));
    EXPECT_EQ("100", led("qm47-led0", "brightness"));
    EXPECT_EQ("0", led("qm47-led2", "brightness"));
    EXPECT_TRUE(trace_values(led_path("qm47-led2", "brightness")).empty());
    // Still the old value, so the same 100 counts as a change on the next push and LED 0 is
    // written twice.
    EXPECT_EQ(0u, keypad_.last_value);
    EXPECT_EQ(-ENOSPC, push(100));
    EXPECT_EQ((V{"100", "100"}), trace_values(led_path("qm47-led0", "brightness")));
}

TEST_F(Qm47Test, LockIsAPlainMutexForUsers) {
    EXPECT_EQ(0, qm47_lock(1));
    EXPECT_EQ(0, push(1)) << "the driver itself never takes it";
    EXPECT_EQ(0, qm47_lock(0));
}

}  // namespace
