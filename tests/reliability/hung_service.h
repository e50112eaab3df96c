// The fixture of the hung illumination service tests: a listener whose backlog is full
// and that never accepts, or one that accepts and never reads, under a simulated board
// started with leds_core_init; and a call on a thread of its own, timed, so that a test
// tells a hang from a slow return. Used by tests/reliability/ and by the boards' tests
// whose output hooks talk to the service. The test's main thread sets up and checks;
// each timed call runs on a thread of its own and takes what the library's calls take
// (core_mutex inside set_led); the service runs on the simulated service's thread.
#pragma once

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

#include "lumen/board_descriptor.h"
#include "lumen/illumination.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/illumination_service.h"

namespace lumen::test {

using Clock = std::chrono::steady_clock;
using Service = sim::IlluminationService;

// Long enough that only a hang exceeds it.
constexpr auto kHang = std::chrono::seconds(5);

inline double ms_since(Clock::time_point start) {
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

    // Skips on a board without a display backlight (the light whose hook sends).
    void SetUp() override {
        if (!backlight()) {
            GTEST_SKIP() << "the board has no display backlight";
        }
    }

    void boot(Service::Mode mode) {
        tree().make_board(sim::BoardOptions{});
        service_ = std::make_unique<Service>(tree().root(), mode, 1);
        leds_core_init();
        // No ramp: the backlight's push, and with it the hook's send, happens inside
        // set_led on the caller's thread.
        ASSERT_EQ(set_led_property_dim(backlight(), 0, 0), 0);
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

    // The board's display backlight, from its descriptor.
    static const char *backlight() { return lumen_board_descriptor_get()->roles.backlight; }

    static light_state_t lit(uint32_t color) {
        light_state_t s{};
        s.color = color;
        return s;
    }

    std::unique_ptr<Service> service_;
    std::vector<int> fillers_;
};

}  // namespace lumen::test
