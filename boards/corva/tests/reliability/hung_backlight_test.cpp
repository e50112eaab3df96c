// The hung illumination service and the backlight's hook: the hook sends "button_dark"
// with core_mutex held whenever the backlight goes on or off, so a send that waits for
// the service would hold every light of the device. Measures how long
// set_led("backlight", ...) stays blocked and how long a request for another light waits
// behind it, and checks that each returns and logs the failure.
#include <stdio.h>

#include <chrono>
#include <thread>

#include "lumen/leds.h"
#include "tests/reliability/hung_service.h"

namespace lumen::test {
namespace {

TEST_F(HungServiceTest, BacklightWithFullBacklogDoesNotHoldOtherLights) {
    boot(Service::Mode::kNeverAccept);
    fill_backlog();
    // The backlight going on sends "button_dark" from its hook, under core_mutex.
    Timed backlight([] {
        light_state_t s = lit(0x00FFFFFF);
        return set_led("backlight", &s);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Timed other([] {
        light_state_t s = lit(0x00FF0000);
        return set_led("notifications", &s);
    });
    bool backlight_returned = backlight.wait(kHang);
    bool other_returned = other.wait(kHang);
    printf("set_led(backlight), full backlog: %s %.1f ms\n",
           backlight_returned ? "returned after" : "still blocked after",
           backlight_returned ? backlight.elapsed_ms() : 5000.0);
    printf("set_led(notifications) behind it: %s %.1f ms\n",
           other_returned ? "returned after" : "still blocked after",
           other_returned ? other.elapsed_ms() : 5000.0);
    release();
    ASSERT_TRUE(backlight_returned) << "a hung service holds the backlight request";
    ASSERT_TRUE(other_returned) << "a hung service holds every light";
    EXPECT_EQ(backlight.result(), 0);
    EXPECT_EQ(read("/sys/class/leds/lcd-backlight/brightness"), "255");
    EXPECT_EQ(read("/sys/class/leds/red/brightness"), "255");
    EXPECT_TRUE(log().contains("Error connecting to illuminatino service: ", "lights-utils"));
}

}  // namespace
}  // namespace lumen::test
