// The TSL2772 reader under device faults, on the real clock (docs/reliability.md, "Device
// faults: the TSL2772 reader"). Each is one measured run reported through counters:
//
//   BM_TslLostDeviceCpu      the reader's CPU per second after its event stream ended
//   BM_TslBurstCatchUp       1,000 enable/disable pairs and an enable, then the time and
//                            the settles and filter starts the reader needs to catch up
//   BM_TslBurstSetLed        the longest set_led of another light while a light that
//                            follows the sensor is switched on and off 10,000 times
//                            (more codes than a pipe holds) under core_mutex, as clients
//                            do, for at most 10 s; boots the whole library, so run it
//                            alone, with LUMEN_BENCH_TSL_CORE=1; it prints its figures
//                            and ends the process without waiting for the reader
//
// Run each in a process of its own: lumen_bench --benchmark_filter=BM_TslLostDeviceCpu.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "sensor_board.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"
#include "sim/thread_ticks.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumen::bench::SensorBoard;
using lumen::sim::thread_ticks;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()> &pred, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void ignore_value(als_client *, uint32_t) {}

// The TSL2772 sensor of the board, and `client` made ready to subscribe to it; null, with
// the benchmark marked as failed, if the sensor cannot be added.
light_sensor *add_sensor(benchmark::State &state, als_client *client) {
    light_sensor *sensor = add_tsl2772_als("tsl_als");
    if (!sensor) {
        state.SkipWithError("no sensor");
        return nullptr;
    }
    als_client_init(client, ignore_value);
    return sensor;
}

void BM_TslLostDeviceCpu(benchmark::State &state) {
    for (auto _ : state) {
        SensorBoard board(lumen::sim::Sensor::kTsl2772);
        als_client client;
        light_sensor *sensor = add_sensor(state, &client);
        if (!sensor) {
            return;
        }
        uint32_t done = lumen::als::tsl_commands_done();
        light_sensor_subscribe(sensor, &client);
        wait_until([&] { return lumen::als::tsl_commands_done() > done; }, 10s);
        close(board.writer);  // the input device goes away
        board.writer = -1;
        std::this_thread::sleep_for(200ms);
        long t0 = thread_ticks("tsl_thread");
        auto c0 = Clock::now();
        std::this_thread::sleep_for(2s);
        long t1 = thread_ticks("tsl_thread");
        double s = std::chrono::duration<double>(Clock::now() - c0).count();
        state.counters["reader_cpu_pct"] =
            100.0 * static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / s;
        light_sensor_unsubscribe(sensor, &client);
        remove_tsl2772_als(sensor);
    }
}
BENCHMARK(BM_TslLostDeviceCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TslBurstCatchUp(benchmark::State &state) {
    const int pairs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SensorBoard board(lumen::sim::Sensor::kTsl2772);
        als_client client;
        light_sensor *sensor = add_sensor(state, &client);
        if (!sensor) {
            return;
        }
        uint32_t base = lumen::als::tsl_commands_done();
        auto t0 = Clock::now();
        for (int i = 0; i < pairs; ++i) {
            light_sensor_subscribe(sensor, &client);
            light_sensor_unsubscribe(sensor, &client);
        }
        light_sensor_subscribe(sensor, &client);
        auto t1 = Clock::now();
        uint32_t settles = lumen::als::tsl_settles();
        uint32_t starts = lumen::als::tsl_filter_starts();
        uint32_t want = base + 2 * static_cast<uint32_t>(pairs) + 1;
        bool ok = wait_until([&] { return lumen::als::tsl_commands_done() >= want; }, 300s);
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("the reader did not catch up in 300 s");
        }
        state.counters["burst_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters["catchup_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.counters["settles_after_burst"] = lumen::als::tsl_settles() - settles;
        state.counters["filter_starts_after_burst"] = lumen::als::tsl_filter_starts() - starts;
        state.counters["settles_in_all"] = lumen::als::tsl_settles();
        light_sensor_unsubscribe(sensor, &client);
        remove_tsl2772_als(sensor);
    }
}
BENCHMARK(BM_TslBurstCatchUp)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

light_state_t state_of(uint32_t color, int32_t brightness_mode = 0) {
    light_state_t s{};
    s.color = color;
    s.brightnessMode = brightness_mode;
    return s;
}

void BM_TslBurstSetLed(benchmark::State &state) {
    if (!getenv("LUMEN_BENCH_TSL_CORE")) {
        state.SkipWithError("boots the library: run alone with LUMEN_BENCH_TSL_CORE=1");
        return;
    }
    const int pairs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SensorBoard board(lumen::sim::Sensor::kTsl2772);
        lumen::sim::IlluminationService service(board.root);
        leds_core_init();
        set_led_property_dim("notifications", 0, 0);
        std::atomic<bool> stop{false};
        std::atomic<long> longest_ns{0};
        std::atomic<long> calls{0};
        std::thread other([&] {
            bool flip = false;
            while (!stop.load()) {
                light_state_t s = state_of(flip ? 0xFF00FF00u : 0xFF0000FFu);
                auto a = Clock::now();
                set_led("notifications", &s);
                long ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - a).count();
                longest_ns = std::max(longest_ns.load(), ns);
                calls++;
                flip = !flip;
            }
        });
        // "buttons" follows the sensor: each switch on subscribes it, each switch off
        // unsubscribes it, with core_mutex held.
        light_state_t on = state_of(0xFFFFFFFFu, 1);
        light_state_t off = state_of(0);
        auto t0 = Clock::now();
        int done = 0;
        while (done < pairs && Clock::now() - t0 < 10s) {
            set_led("buttons", &on);
            set_led("buttons", &off);
            ++done;
        }
        auto t1 = Clock::now();
        std::this_thread::sleep_for(100ms);
        stop = true;
        other.join();
        // A reader that carries every code out in turn would keep the process for
        // minutes: print and leave.
        printf(
            "BM_TslBurstSetLed: pairs=%d of %d burst_ms=%.1f set_led_calls=%ld "
            "set_led_max_us=%.1f commands_done=%u\n",
            done, pairs, std::chrono::duration<double, std::milli>(t1 - t0).count(), calls.load(),
            static_cast<double>(longest_ns.load()) / 1000.0, lumen::als::tsl_commands_done());
        fflush(stdout);
        _exit(0);
    }
}
BENCHMARK(BM_TslBurstSetLed)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
