// Fixture of the board's end-to-end tests: the library started on the board's simulated
// tree (board_boot.h), with helpers for the board's attribute files and the messages
// its backlight hook sends.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "board_boot.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumen::test {

class BoardTest : public BoardBootTest {
  protected:
    explicit BoardTest(bool manual_clock = true) : BoardBootTest(manual_clock) {}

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
        EXPECT_TRUE(service().wait_for_messages(n)) << "only " << service().messages().size();
        std::vector<uint32_t> out;
        for (const auto &m : service().messages()) {
            if (m.light_id == "button_dark") {
                out.push_back(m.color);
            }
        }
        return out;
    }
};

}  // namespace lumen::test
