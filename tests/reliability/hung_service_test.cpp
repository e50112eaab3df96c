// The illumination service hung: a listener whose backlog is full and that never
// accepts, and one that accepts and never reads.
//
// The backlight's output hook sends "button_dark" with core_mutex held whenever the
// backlight goes on or off, so a send that waits for the service holds every light of
// the device. These tests measure how long send_light_cmd and set_led("backlight", ...)
// stay blocked, and how long a request for another light waits behind them, and check
// that each returns and logs the failure. Every duration is printed for the record; a
// limit of several seconds only tells a bounded wait from a hang.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumen/illumination.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/illumination_service.h"

namespace lumen::test {
namespace {

using Clock = std::chrono::steady_clock;
using Service = sim::IlluminationService;

// Long enough that only a hang exceeds it.
constexpr auto kHang = std::chrono::seconds(5);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A call on a thread of its own, so that the test can tell a hang from a slow return.
class Timed {
  public:
    template <typename Fn>
    explicit Timed(Fn fn) : start_(Clock::now()) {
        thread_ = std::thread([this, fn] {
            result_ = fn();
            elapsed_ms_ = ms_since(start_);
            done_ = true;
        });
    }
    ~Timed() { thread_.join(); }
    bool wait(std::chrono::milliseconds limit) {
        auto end = start_ + limit;
        while (!done_ && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done_;
    }
    bool done() const { return done_; }
    int result() const { return result_; }
    double elapsed_ms() const { return elapsed_ms_; }

  private:
    Clock::time_point start_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int result_ = 0;
    double elapsed_ms_ = 0;
};

class HungServiceTest : public LumenTest {
  protected:
    ~HungServiceTest() override {
        for (int fd : fillers_) {
            close(fd);
        }
    }

    void boot(Service::Mode mode) {
        tree().make_board(sim::BoardOptions{});
        service_ = std::make_unique<Service>(tree().root(), mode, 1);
        leds_core_init();
        // No ramp: the backlight's push, and with it the hook's send, happens inside
        // set_led on the caller's thread.
        ASSERT_EQ(set_led_property_dim("backlight", 0, 0), 0);
    }

    // Fills the never-accepting listener's backlog with connections of our own, so that
    // the next connect finds it full.
    void fill_backlog() {
        for (int i = 0; i < 64; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof addr.sun_path, "%s", service_->socket_path().c_str());
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ASSERT_EQ(errno, EAGAIN) << strerror(errno);
                close(fd);
                return;
            }
            fillers_.push_back(fd);
        }
        FAIL() << "the backlog never filled";
    }

    // Ends the hang, whatever the library does: with the listener gone a waiting
    // connect fails at once.
    void release() { service_.reset(); }

    static light_state_t lit(uint32_t color) {
        light_state_t s{};
        s.color = color;
        return s;
    }

    std::unique_ptr<Service> service_;
    std::vector<int> fillers_;
};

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
    // The backlight on and off in turn sends with core_mutex held.
    for (int i = 0; i < 100; ++i) {
        Timed call([i] {
            light_state_t s = lit(i % 2 ? 0 : 0x00FFFFFF);
            return set_led("backlight", &s);
        });
        ASSERT_TRUE(call.wait(kHang)) << "backlight request " << i << " hangs";
        longest = std::max(longest, call.elapsed_ms());
    }
    printf("never-reading service: %d sends and 100 backlight requests, longest %.2f ms\n", kCalls,
           longest);
}

}  // namespace
}  // namespace lumen::test
