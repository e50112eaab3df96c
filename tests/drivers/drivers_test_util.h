// Shared helpers of the driver tests: device paths as the drivers build them and the
// trace as "path=value" lines, so the order of writes can be compared in one go.
#pragma once

#include <string>
#include <vector>

#include "lumen/board_descriptor.h"
#include "lumen_test.h"

namespace lumen::test {

// The drivers pass "/sys/class/leds" as a component, so their paths begin with "//".
inline std::string led_path(const std::string &led, const std::string &attr) {
    return "//sys/class/leds/" + led + "/" + attr;
}

class DriverTest : public LumenTest {
  protected:
    static constexpr const char *kCtl = "/sys/devices/lm3533/ctl0";

    // The LED class devices the drivers' tests write, whatever the board has.
    DriverTest() {
        tree().make_board({});
        constexpr uint32_t kBank = LUMEN_BOARD_ATTR_PATTERN | LUMEN_BOARD_ATTR_ALS_ENABLE;
        for (const char *bank : {"red", "green", "blue", "lcd-backlight"}) {
            tree().make_led(bank, kBank);
        }
        for (const char *key : {"qm47-led0", "qm47-led1", "qm47-led2"}) {
            tree().make_led(key, 0);
        }
        for (const char *attr :
             {"rt_rate_ms", "start_shdn_ms", "sync_lvbanks", "power/autosuspend_delay_ms"}) {
            tree().write(std::string(kCtl) + "/" + attr, "");
        }
    }

    static std::string ctl_path(const std::string &attr) {
        return "/" + std::string(kCtl) + "/" + attr;
    }
    std::string ctl(const std::string &attr) const { return read(std::string(kCtl) + "/" + attr); }
    std::string led(const std::string &name, const std::string &attr) const {
        return read("/sys/class/leds/" + name + "/" + attr);
    }
    // Makes an attribute fail every store with ENOSPC.
    void fail(const std::string &device_path) { tree().symlink("/dev/full", device_path); }

    // Every store so far as "path=value", or "path=value!" when it failed.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const TraceLine &t : trace()) {
            out.push_back(t.path + "=" + t.value + (t.result ? "!" : ""));
        }
        return out;
    }
    size_t write_count() const { return trace().size(); }
};

}  // namespace lumen::test
