// Test fixture for the lights HAL's logic: the whole library started on the board's
// simulated tree, the HAL's Lights made from the board's descriptor, and what the tests
// need to know about a listed light from the descriptor (its outputs and their devices)
// and from the library (lumen_inspect). Runs on the test's main thread; the threads
// test makes its own.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "board_boot.h"
#include "hal/lights.h"
#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "platform/clock.h"
#include "sim/device_tree.h"

namespace lumen::test {

inline const lumen_board_descriptor &board() {
    return *lumen_board_descriptor_get();
}

inline hal::HwLightState hal_state(uint32_t color, hal::FlashMode flash = hal::FlashMode::kNone,
                                   int32_t on_ms = 0, int32_t off_ms = 0,
                                   hal::BrightnessMode mode = hal::BrightnessMode::kUser) {
    return hal::HwLightState{static_cast<int32_t>(color), flash, on_ms, off_ms, mode};
}

// The descriptor's record of a light, or null.
inline const lumen_board_light *board_light(const char *name) {
    for (int32_t i = 0; i < board().light_count; ++i) {
        if (strcmp(board().lights[i].name, name) == 0) {
            return &board().lights[i];
        }
    }
    return nullptr;
}

// The outputs of the board that `mask` names.
inline std::vector<const lumen_board_output *> outputs_of(uint32_t mask) {
    std::vector<const lumen_board_output *> out;
    for (int32_t i = 0; i < board().output_count && i < 32; ++i) {
        if (mask & (1u << i)) {
            out.push_back(&board().outputs[i]);
        }
    }
    return out;
}

inline std::string led_attr(const char *device, const char *attr) {
    return std::string("/sys/class/leds/") + device + "/" + attr;
}

class HalTest : public BoardBootTest {
  protected:
    // Starts the library on the board's tree (with the board's first sensor's files when
    // `with_sensor` and the board has one), then the HAL.
    void start(bool with_sensor = false) {
        sim::BoardOptions options;
        if (with_sensor && board().sensor_count > 0) {
            options.sensor = sim::sensor_of_kind(board().sensors[0].kind);
        }
        ASSERT_NO_FATAL_FAILURE(boot(options));
        hal_ = std::make_unique<hal::Lights>();
    }

    // Work that a request left due now (a fade's first step) runs before the fixture
    // takes the trace file away.
    void TearDown() override { clock::settle(); }

    const hal::Lights &hal() const { return *hal_; }

    // The first listed light of `type`, or null.
    const hal::HwLight *listed(hal::LightType type) const {
        for (const hal::HwLight &l : hal_->lights()) {
            if (l.type == type) {
                return &l;
            }
        }
        return nullptr;
    }

    // The library's record of a light, from a fresh snapshot.
    const lumen_inspect_light *inspect(const char *name) {
        lumen_inspect(snap_.get());
        for (int i = 0; i < snap_->light_count; ++i) {
            if (strcmp(snap_->lights[i].name, name) == 0) {
                return &snap_->lights[i];
            }
        }
        return nullptr;
    }

    // Every attribute file of every LED class device of the light's outputs, with its
    // content: what the device shows.
    std::vector<std::string> device_view(const char *name) {
        std::vector<std::string> out;
        const lumen_board_light *l = board_light(name);
        if (!l) {
            return out;
        }
        for (const lumen_board_output *o : outputs_of(l->output_mask)) {
            for (int d = 0; d < o->device_count; ++d) {
                for (const char *attr : {"brightness", "pattern", "als_enable"}) {
                    std::string path = led_attr(o->devices[d], attr);
                    if (tree().exists(path)) {
                        out.push_back(path + "=" + read(path));
                    }
                }
            }
        }
        return out;
    }

  private:
    std::unique_ptr<hal::Lights> hal_;
    std::unique_ptr<lumen_inspect_snapshot> snap_ = std::make_unique<lumen_inspect_snapshot>();
};

}  // namespace lumen::test
