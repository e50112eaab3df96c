// Light requests end to end (set_led on the simulated board down to the attribute
// stores of liblumen.so), against the floor (the same stores on descriptors opened
// once) and the naive way (open, store, close per attribute), on the same files in the
// same process. Also the sensor fan-out, a report to its subscribers' callbacks.
//
//   lumen_perf [--files=regular|devnull] [Google Benchmark flags]
//
// "light/<files>/<request>/<way>" are plain Google Benchmark loops, one way at a time.
// "side_by_side/<files>/<request>" runs the three ways in turns of short batches, so
// that the machine's drift hits all three alike; its counters are the medians over the
// batches (ns per request and the ratios), and the heap calls per library request.
//
// Single-threaded: the benchmarks run on the main thread; the library's queue threads
// run the sensor callbacks.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bench/perf/rig.h"
#include "lumen/light_sensor.h"
#include "lumen/work_queue.h"

namespace {

using lumen::perf::DirectStores;
using lumen::perf::Request;
using lumen::perf::Rig;

Rig *g_rig = nullptr;

// Both states once, so that the first timed request is a real change.
void prime(const Request &r) {
    lumen::perf::make_request(r, 0);
    lumen::perf::make_request(r, 1);
}

void bm_library(benchmark::State &state, const Request *r) {
    prime(*r);
    uint64_t i = 0;
    uint64_t heap0 = lumen::perf::heap_calls();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumen::perf::make_request(*r, i++));
    }
    uint64_t heap = lumen::perf::heap_calls() - heap0;
    state.counters["heap_calls_per_req"] =
        benchmark::Counter(static_cast<double>(heap) / static_cast<double>(i ? i : 1));
    state.counters["stores_per_req"] = benchmark::Counter(static_cast<double>(r->stores.size()));
}

void bm_floor(benchmark::State &state, const Request *r) {
    DirectStores d(*g_rig, *r);
    uint64_t i = 0;
    for (auto _ : state) {
        d.floor(i++);
        benchmark::ClobberMemory();
    }
}

void bm_naive(benchmark::State &state, const Request *r) {
    DirectStores d(*g_rig, *r);
    uint64_t i = 0;
    for (auto _ : state) {
        d.naive(i++);
        benchmark::ClobberMemory();
    }
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// One Google Benchmark iteration is one turn: a batch of each way, in an order that
// rotates from turn to turn.
void bm_side_by_side(benchmark::State &state, const Request *r) {
    constexpr int kBatch = 32;
    DirectStores d(*g_rig, *r);
    prime(*r);
    uint64_t i_lib = 0;
    uint64_t i_floor = 0;
    uint64_t i_naive = 0;
    uint64_t heap = 0;
    std::vector<double> lib, flo, nai, lib_floor, naive_lib, naive_floor;
    int turn = 0;
    for (auto _ : state) {
        double ns[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            int way = (k + turn) % 3;
            uint64_t h0 = lumen::perf::heap_calls();
            uint64_t t0 = lumen::perf::mono_ns();
            for (int j = 0; j < kBatch; ++j) {
                if (way == 0) {
                    benchmark::DoNotOptimize(lumen::perf::make_request(*r, i_lib++));
                } else if (way == 1) {
                    d.floor(i_floor++);
                } else {
                    d.naive(i_naive++);
                }
                benchmark::ClobberMemory();
            }
            uint64_t t1 = lumen::perf::mono_ns();
            if (way == 0) {
                heap += lumen::perf::heap_calls() - h0;
            }
            ns[way] = static_cast<double>(t1 - t0) / kBatch;
        }
        ++turn;
        lib.push_back(ns[0]);
        flo.push_back(ns[1]);
        nai.push_back(ns[2]);
        if (ns[1] > 0) {
            lib_floor.push_back(ns[0] / ns[1]);
            naive_floor.push_back(ns[2] / ns[1]);
        }
        if (ns[0] > 0) {
            naive_lib.push_back(ns[2] / ns[0]);
        }
    }
    state.counters["lib_ns"] = median(lib);
    state.counters["floor_ns"] = median(flo);
    state.counters["naive_ns"] = median(nai);
    state.counters["lib_over_floor"] = median(lib_floor);
    state.counters["naive_over_lib"] = median(naive_lib);
    state.counters["naive_over_floor"] = median(naive_floor);
    state.counters["heap_calls_per_req"] =
        static_cast<double>(heap) / static_cast<double>(i_lib ? i_lib : 1);
    state.counters["stores_per_req"] = static_cast<double>(r->stores.size());
    state.counters["turns"] = static_cast<double>(turn);
}

// ---- Sensor fan-out ----

std::atomic<uint64_t> g_delivered{0};

void count_delivery(als_client *, uint32_t) {
    g_delivered.fetch_add(1, std::memory_order_release);
}

struct FanoutSensor {
    light_sensor sensor;
    std::vector<als_client> clients;

    explicit FanoutSensor(int n) : clients(static_cast<size_t>(n)) {
        memset(&sensor, 0, sizeof sensor);
        // The shared queue stands for the driver's own: one thread runs the callbacks.
        light_sensor_init(&sensor, &common_wq, "bench_als");
        for (als_client &c : clients) {
            als_client_init(&c, count_delivery);
            light_sensor_subscribe(&sensor, &c);
        }
    }
    ~FanoutSensor() {
        for (als_client &c : clients) {
            light_sensor_unsubscribe(&sensor, &c);
        }
        pthread_mutex_destroy(&sensor.lock);
    }
};

void wait_delivered(uint64_t target) {
    while (g_delivered.load(std::memory_order_acquire) < target) {
        __builtin_ia32_pause();
    }
}

// From light_sensor_report() to the last subscriber's callback.
void bm_fanout(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    FanoutSensor s(n);
    uint32_t value = 0;
    for (auto _ : state) {
        uint64_t target = g_delivered.load(std::memory_order_acquire) + static_cast<uint64_t>(n);
        light_sensor_report(&s.sensor, ++value);
        wait_delivered(target);
    }
    state.counters["subscribers"] = n;
}

// The reporting thread's own cost: the report call alone. The callbacks run afterwards,
// outside the timed region.
void bm_report_call(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    FanoutSensor s(n);
    uint32_t value = 0;
    for (auto _ : state) {
        uint64_t target = g_delivered.load(std::memory_order_acquire) + static_cast<uint64_t>(n);
        uint64_t t0 = lumen::perf::mono_ns();
        light_sensor_report(&s.sensor, ++value);
        uint64_t t1 = lumen::perf::mono_ns();
        state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
        wait_delivered(target);
    }
    state.counters["subscribers"] = n;
}

}  // namespace

int main(int argc, char **argv) {
    lumen::perf::RigOptions options;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--files=", 8) == 0) {
            if (!lumen::perf::parse_files(argv[i] + 8, &options.files)) {
                fprintf(stderr, "--files= takes regular or devnull\n");
                return 2;
            }
            continue;
        }
        rest.push_back(argv[i]);
    }
    int rest_argc = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());

    std::unique_ptr<Rig> rig(new Rig(options));
    g_rig = rig.get();
    rig->start();
    rig->warm_up();

    const std::string files = lumen::perf::files_name(options.files);
    for (const Request &r : lumen::perf::requests()) {
        std::string base = "light/" + files + "/" + r.name;
        benchmark::RegisterBenchmark((base + "/library").c_str(), bm_library, &r);
        if (!r.stores.empty()) {
            benchmark::RegisterBenchmark((base + "/floor").c_str(), bm_floor, &r);
            benchmark::RegisterBenchmark((base + "/naive").c_str(), bm_naive, &r);
            benchmark::RegisterBenchmark(("side_by_side/" + files + "/" + r.name).c_str(),
                                         bm_side_by_side, &r)
                ->Iterations(600);
        }
    }
    benchmark::RegisterBenchmark("sensor_fanout/report_to_last_callback", bm_fanout)
        ->Arg(1)
        ->Arg(3)
        ->Arg(16);
    benchmark::RegisterBenchmark("sensor_fanout/report_call", bm_report_call)
        ->Arg(1)
        ->Arg(3)
        ->Arg(16)
        ->UseManualTime();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
