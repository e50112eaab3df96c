// Test fixture: a fresh simulated device tree as the device root, the write trace in
// it, every log line captured, and the manual work-queue clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumen/leds.h"
#include "platform/clock.h"
#include "sim/device_tree.h"

namespace lumen::test {

// A light state from its five fields, in their order.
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

struct LogLine {
    int priority;
    std::string tag;
    std::string message;
    std::string line;  // "<letter>/<tag>: <message>"
};

// Captures the library's log lines from installation until destruction.
class LogCapture {
  public:
    explicit LogCapture(bool to_stderr = false);
    ~LogCapture();
    std::vector<LogLine> lines() const;
    // Lines whose message contains `text` (and whose tag is `tag`, when given).
    int count(const std::string &text, const std::string &tag = "") const;
    bool contains(const std::string &text, const std::string &tag = "") const {
        return count(text, tag) > 0;
    }
    void clear();
    std::string dump() const;
};

struct TraceLine {
    uint64_t us;
    std::string path;
    std::string value;
    int result;
};

class LumenTest : public ::testing::Test {
  protected:
    // `manual_clock` false leaves the queues on real time.
    explicit LumenTest(bool manual_clock = true);
    ~LumenTest() override;

    sim::DeviceTree &tree() { return *tree_; }
    LogCapture &log() { return *log_; }

    std::string read(const std::string &device_path) const { return tree_->read(device_path); }
    std::vector<TraceLine> trace() const;
    // Trace lines for one device path, in order.
    std::vector<std::string> trace_values(const std::string &path) const;

    void advance_ms(uint64_t ms) { clock::advance_ms(ms); }

    // Polls `pred` (every millisecond) until it holds or `timeout` passes; for effects of
    // real threads such as the TSL2772 reader.
    static bool wait_for(const std::function<bool()> &pred,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  private:
    std::unique_ptr<sim::DeviceTree> tree_;
    std::unique_ptr<LogCapture> log_;
    std::string trace_path_;
};

}  // namespace lumen::test
