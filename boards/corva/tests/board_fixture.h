// Fixture of the board's end-to-end tests: a simulated board tree, the simulated
// illumination service under it, and the whole library started with leds_core_init()
// (once per process: every test case runs in its own).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumen::test {

class BoardTest : public LumenTest {
  protected:
    explicit BoardTest(bool manual_clock = true) : LumenTest(manual_clock) {}
    // The event device's writer end stays open until the process ends: closing it would
    // leave the sensor's reader with an event device at end of file.
    ~BoardTest() override { service_.reset(); }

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

    int set(const char *id, uint32_t color, int32_t brightness_mode = 0) {
        light_state_t s = state_of(color, 0, 0, 0, brightness_mode);
        return set_led(id, &s);
    }

    static std::string led_path(const std::string &led, const std::string &attr) {
        return "/sys/class/leds/" + led + "/" + attr;
    }
    // The attribute as the device would read it now.
    std::string attr(const std::string &led, const std::string &name = "brightness") const {
        return read(led_path(led, name));
    }
    // Every value stored to an LED attribute, in order. The drivers build their paths
    // from "/sys/class/leds" with a leading slash per component, so the trace may show
    // a doubled slash; both spellings name the same file.
    std::vector<std::string> stores(const std::string &led,
                                    const std::string &name = "brightness") const {
        const std::string want = led_path(led, name);
        std::vector<std::string> out;
        for (const TraceLine &t : trace()) {
            if (t.path == want || t.path == "/" + want) {
                out.push_back(t.value);
            }
        }
        return out;
    }
    // Every trace line of an LED class device, of any attribute.
    size_t led_store_count() const {
        size_t n = 0;
        for (const TraceLine &t : trace()) {
            if (t.path.find("/sys/class/leds/") != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

    // The colours sent for "button_dark", once `n` have arrived.
    std::vector<uint32_t> button_dark_colors(size_t n) {
        EXPECT_TRUE(service_->wait_for_messages(n)) << "only " << service_->messages().size();
        std::vector<uint32_t> out;
        for (const auto &m : service_->messages()) {
            if (m.light_id == "button_dark") {
                out.push_back(m.color);
            }
        }
        return out;
    }

    sim::IlluminationService &service() { return *service_; }
    int fifo_fd() const { return fifo_fd_; }

  private:
    std::unique_ptr<sim::IlluminationService> service_;
    int fifo_fd_ = -1;
};

}  // namespace lumen::test
