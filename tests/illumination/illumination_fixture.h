// Fixture of the illumination tests: the common fixture plus a simulated illumination
// service under the device root, and the restore of any injected system call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumen/illumination.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "sim/illumination_service.h"

namespace lumen::test {

using Service = sim::IlluminationService;
using Mode = sim::IlluminationService::Mode;

class IlluminationTest : public LumenTest {
  protected:
    explicit IlluminationTest(bool manual_clock = true) : LumenTest(manual_clock) {}
    ~IlluminationTest() override {
        sys::reset_table();
        service_.reset();
    }

    // Replaces the service (the old one goes first: both would own the same path).
    Service &serve(Mode mode = Mode::kRead) {
        service_.reset();
        service_ = std::make_unique<Service>(tree().root(), mode);
        return *service_;
    }
    Service &service() { return *service_; }

    // Messages once `n` have arrived (fails the test if they do not).
    std::vector<sim::IlluminationMessage> received(size_t n) {
        EXPECT_TRUE(service_->wait_for_messages(n)) << "only " << service_->messages().size();
        return service_->messages();
    }

    // Trace lines of illumination messages, in order.
    std::vector<TraceLine> sends() const {
        std::vector<TraceLine> out;
        for (const TraceLine &t : trace()) {
            if (t.path.rfind("illumination:", 0) == 0) {
                out.push_back(t);
            }
        }
        return out;
    }

  private:
    std::unique_ptr<Service> service_;
};

inline light_state_t state_of(uint32_t color, int32_t flash_mode = 0, uint32_t on_ms = 0,
                              uint32_t off_ms = 0, int32_t brightness_mode = 0) {
    light_state_t s;
    s.color = color;
    s.flashMode = flash_mode;
    s.flashOnMS = on_ms;
    s.flashOffMS = off_ms;
    s.brightnessMode = brightness_mode;
    return s;
}

}  // namespace lumen::test
