// A light request from set_led to the driver's set: a steady colour change (no fade, no
// blink) on a fake output, for a single-colour LED on one output and an RGB LED on
// three. The LEDs and outputs are the benchmark's own, linked by hand, so the board's
// start-up (sensors, hooks) stays out of the figure.
#include <benchmark/benchmark.h>

#include "core/core.h"
#include "lumen/leds.h"

namespace {

struct CountingOut {
    hw_api api;
    uint64_t sets;
};

int32_t count_set(hw_api *api, hw_state *) {
    ++reinterpret_cast<CountingOut *>(api)->sets;
    return 0;
}

CountingOut g_outs[4];
sw_led g_white;
sw_led g_rgb;

void prepare(CountingOut *out, const char *name) {
    out->api.name = name;
    out->api.set = count_set;
    out->api.active_prio = PRIO_NONE;
    out->api.pending_prio = PRIO_NONE;
    work_init(&out->api.fade_work, name, lumen::core::sw_fade_work);
}

void bind(sw_led *led, int channel, CountingOut *out) {
    led->channels[channel].hw[0] = {&out->api, 0};
    out->api.slots[0].owner = &led->common;
}

void set_up() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    g_white.common.name = "bench_white";
    g_rgb.common.name = "bench_rgb";
    add_sw_led(&g_white);
    add_sw_led(&g_rgb);
    prepare(&g_outs[0], "bench_w");
    prepare(&g_outs[1], "bench_r");
    prepare(&g_outs[2], "bench_g");
    prepare(&g_outs[3], "bench_b");
    bind(&g_white, LED_CHANNEL_WHITE, &g_outs[0]);
    bind(&g_rgb, LED_CHANNEL_RED, &g_outs[1]);
    bind(&g_rgb, LED_CHANNEL_GREEN, &g_outs[2]);
    bind(&g_rgb, LED_CHANNEL_BLUE, &g_outs[3]);
    // Linked: what leds_core_init would have marked.
    lumen::core::CoreLock lock;
    lumen::core::core_started = true;
}

void BM_SetLedSteadyWhite(benchmark::State &state) {
    set_up();
    uint32_t i = 0;
    const uint64_t before = g_outs[0].sets;
    for (auto _ : state) {
        light_state_t s = {0x00000040u + (i++ & 0x7F), 0, 0, 0, 0};
        benchmark::DoNotOptimize(set_led("bench_white", &s));
    }
    state.counters["sets/call"] =
        static_cast<double>(g_outs[0].sets - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetLedSteadyWhite);

void BM_SetLedSteadyRgb(benchmark::State &state) {
    set_up();
    uint32_t i = 0;
    uint64_t before = 0;
    for (const CountingOut &o : g_outs) {
        before += o.sets;
    }
    for (auto _ : state) {
        uint32_t v = 0x40u + (i++ & 0x7F);
        light_state_t s = {(v << 16) | (v << 8) | v, 0, 0, 0, 0};
        benchmark::DoNotOptimize(set_led("bench_rgb", &s));
    }
    uint64_t after = 0;
    for (const CountingOut &o : g_outs) {
        after += o.sets;
    }
    state.counters["sets/call"] =
        static_cast<double>(after - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetLedSteadyRgb);

}  // namespace
