// set_led on the board's real path: from the call through the software LED pipeline,
// arbitration, the board's hooks and the drivers to the attribute stores of a simulated
// board tree on tmpfs, on the real clock, with tracing off as on a device.
//
// Ramps are switched off for the lights measured, so every change is pushed inside the
// call instead of being left to fade steps on common_wq.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "lumen/leds.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace {

// One board for the whole run: the library may be started only once per process.
struct BenchBoard {
    BenchBoard() {
        char templ[] = "/dev/shm/lumen-board.XXXXXX";
        const char *dir = mkdtemp(templ);
        root = dir ? dir : "/tmp/lumen-board";
        tree = std::make_unique<lumen::sim::DeviceTree>(root);
        tree->make_board({lumen::sim::Sensor::kNone});
        service = std::make_unique<lumen::sim::IlluminationService>(root);
        use();
        lumen::log::set_sink(nullptr, nullptr, false);  // keep start-up lines off the report
        leds_core_init();
        set_led_property_dim("notifications", 0, 0);
        set_led_property_dim("backlight", 0, 0);
    }
    ~BenchBoard() {
        service.reset();
        tree.reset();
        lumen::sim::remove_tree(root);
    }
    // Other benchmarks of this binary point the device root elsewhere.
    void use() {
        setenv("LUMEN_ROOT", root.c_str(), 1);
        lumen::sys::set_root(root.c_str());
        lumen::trace::set_file(nullptr);
    }
    std::string root;
    std::unique_ptr<lumen::sim::DeviceTree> tree;
    std::unique_ptr<lumen::sim::IlluminationService> service;
};

BenchBoard &board() {
    static BenchBoard b;
    b.use();
    return b;
}

light_state_t steady(uint32_t color) {
    light_state_t s{};
    s.color = color;
    return s;
}

// Alternates two states of one light; each call is a real change.
void alternate(benchmark::State &state, const char *id, uint32_t a, uint32_t b) {
    board();
    light_state_t sa = steady(a);
    light_state_t sb = steady(b);
    set_led(id, &sa);
    bool flip = false;
    for (auto _ : state) {
        light_state_t s = flip ? sa : sb;
        benchmark::DoNotOptimize(set_led(id, &s));
        flip = !flip;
    }
    light_state_t off = steady(0);
    set_led(id, &off);
}

// Red to green on the notification LED: two banks' brightness and ambient-light
// attributes change with each call.
void BM_SetLedRgbChange(benchmark::State &state) {
    alternate(state, "notifications", 0xFFFF0000u, 0xFF00FF00u);
}
BENCHMARK(BM_SetLedRgbChange);

// The same state again: the pipeline stops at its equality test.
void BM_SetLedRgbUnchanged(benchmark::State &state) {
    board();
    light_state_t s = steady(0xFFFF0000u);
    set_led("notifications", &s);
    for (auto _ : state) {
        light_state_t again = steady(0xFFFF0000u);
        benchmark::DoNotOptimize(set_led("notifications", &again));
    }
    light_state_t off = steady(0);
    set_led("notifications", &off);
}
BENCHMARK(BM_SetLedRgbUnchanged);

// Manual backlight 100 <-> 101: the panel curve, one brightness store, same mode.
void BM_SetLedBacklightChange(benchmark::State &state) {
    alternate(state, "backlight", 0xFF646464u, 0xFF656565u);
}
BENCHMARK(BM_SetLedBacklightChange);

// Manual backlight 183 <-> 184: also rewrites the display-mode file (1 <-> 4) each call.
void BM_SetLedBacklightModeChange(benchmark::State &state) {
    alternate(state, "backlight", 0xFFB7B7B7u, 0xFFB8B8B8u);
}
BENCHMARK(BM_SetLedBacklightModeChange);

}  // namespace
