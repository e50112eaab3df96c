// The illumination service hung: a listener whose backlog is full and that never
// accepts, and one that accepts and never reads.
//
// These tests measure how long send_light_cmd stays blocked, and check that it returns
// and logs the failure, and that backlight requests keep returning while the service
// never reads. A board whose backlight hook sends with core_mutex held tests in its own
// folder that such a send holds no other light (corva's
// boards/corva/tests/reliability/). Every duration is printed for the record; a limit of
// several seconds only tells a bounded wait from a hang.
#include <stdio.h>

#include <algorithm>

#include "hung_service.h"
#include "lumen/illumination.h"
#include "lumen/leds.h"

namespace lumen::test {
namespace {

TEST_F(HungServiceTest, SendLightCmdToFullBacklogReturnsAndLogsTheConnectFailure) {
    boot(Service::Mode::kNeverAccept);
    fill_backlog();
    Timed call([] {
        light_state_t s = lit(0x00FFFFFF);
        return send_light_cmd(&s, "button_dark");
    });
    bool returned = call.wait(kHang);
    printf("send_light_cmd, full backlog: %s %.1f ms\n",
           returned ? "returned after" : "still blocked after",
           returned ? call.elapsed_ms() : 5000.0);
    release();
    ASSERT_TRUE(returned) << "send_light_cmd hangs on a service that never accepts";
    EXPECT_LT(call.result(), 0);
    EXPECT_TRUE(log().contains("Error connecting to illuminatino service: ", "lights-utils"))
        << log().dump();
}

TEST_F(HungServiceTest, ServiceThatNeverReadsDoesNotBlockSends) {
    boot(Service::Mode::kNeverRead);
    // Each call opens a connection of its own that the service keeps without reading.
    double longest = 0;
    const int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        Timed call([i] {
            light_state_t s = lit(static_cast<uint32_t>(i));
            return send_light_cmd(&s, "button_dark");
        });
        ASSERT_TRUE(call.wait(kHang)) << "send " << i << " hangs";
        EXPECT_EQ(call.result(), 0) << "send " << i;
        longest = std::max(longest, call.elapsed_ms());
    }
    // The backlight on and off in turn (a board whose backlight hook talks to the
    // service sends each time, with core_mutex held).
    for (int i = 0; i < 100; ++i) {
        Timed call([i] {
            light_state_t s = lit(i % 2 ? 0 : 0x00FFFFFF);
            return set_led(backlight(), &s);
        });
        ASSERT_TRUE(call.wait(kHang)) << "backlight request " << i << " hangs";
        longest = std::max(longest, call.elapsed_ms());
    }
    printf("never-reading service: %d sends and 100 backlight requests, longest %.2f ms\n", kCalls,
           longest);
}

}  // namespace
}  // namespace lumen::test
