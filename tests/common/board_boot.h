// Test fixture that starts the whole library on the board's simulated tree: the tree
// made from the board's descriptor, the simulated illumination service under it, then
// leds_core_init() (once per process: every test case runs in its own). Boards' tests
// and the suite's tests that need the board started derive from it. The test's main
// thread boots; the service and the sensor's reader run on threads of their own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumen::test {

class BoardBootTest : public LumenTest {
  protected:
    explicit BoardBootTest(bool manual_clock = true) : LumenTest(manual_clock) {}
    // The event device's writer end stays open until the process ends: closing it would
    // leave the sensor's reader with an event device at end of file.
    ~BoardBootTest() override { service_.reset(); }

    // Makes the board's tree and starts the library on it.
    void boot(const sim::BoardOptions &options = {}) {
        tree().make_board(options);
        if (options.sensor == sim::Sensor::kTsl2772) {
            // Held open for writing, so that the reader's blocking open of the event
            // device returns at once and the test can feed it events.
            std::string fifo = tree().host(sim::DeviceTree::tsl_event_path(options.tsl_input));
            fifo_fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fifo_fd_, 0) << fifo;
        }
        service_ = std::make_unique<sim::IlluminationService>(tree().root());
        leds_core_init();
    }

    sim::IlluminationService &service() { return *service_; }
    int fifo_fd() const { return fifo_fd_; }

  private:
    std::unique_ptr<sim::IlluminationService> service_;
    int fifo_fd_ = -1;
};

}  // namespace lumen::test
