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

}  // namespace lumen::test
