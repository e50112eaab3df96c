// Ambient light sensing on the real clock.
//
// BM_AlsSettledWakeups: how often the library's threads wake while a subscribed sensor
// has settled at a steady light level, from the voluntary context switches of
// /proc/self/task/*/status over a window (each wake-up of a sleeping thread ends in
// one). Counted are the threads the sensor started and common_wq ("shared_lights_w" in
// /proc: thread names keep 15 characters). The light level is 1000 lux; the window
// opens once the filter has stopped reporting. The NOA3402 polls every 200 ms by
// design, so about 5 per second is its floor; a settled TSL2772 should show none.
//
// BM_LightSensorReport: the cost of one report's fan-out to N subscribers (storing the
// value and scheduling each client's work), the callbacks running on their queue.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lumen/light_sensor.h"
#include "sensor_board.h"
#include "sim/device_tree.h"

namespace {

using lumen::bench::SensorBoard;

struct TaskInfo {
    std::string name;
    uint64_t voluntary = 0;
};

std::map<int, TaskInfo> sample_tasks() {
    std::map<int, TaskInfo> out;
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        TaskInfo info;
        std::ifstream comm(dir + "/comm");
        std::getline(comm, info.name);
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                info.voluntary = std::stoull(line.substr(line.find(':') + 1));
            }
        }
        out[atoi(e->d_name)] = info;
    }
    closedir(d);
    return out;
}

void sleep_ms(long ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::atomic<uint32_t> g_reports{0};
void count_report(als_client *, uint32_t) {
    g_reports.fetch_add(1, std::memory_order_relaxed);
}
void ignore_report(als_client *, uint32_t) {}

void BM_AlsSettledWakeups(benchmark::State &state) {
    const bool tsl = state.range(0) == 1;
    const long window_ms = state.range(1);
    SensorBoard board(tsl ? lumen::sim::Sensor::kTsl2772 : lumen::sim::Sensor::kNoa3402);
    std::map<int, TaskInfo> before = sample_tasks();

    light_sensor *sensor =
        tsl ? add_tsl2772_als("tsl_als")
            : add_noa3402_als("noa_als", lumen::sim::DeviceTree::noa_value_path());
    if (!sensor) {
        state.SkipWithError("no sensor");
        return;
    }
    als_client client;
    als_client_init(&client, count_report);
    g_reports.store(0);
    light_sensor_subscribe(sensor, &client);
    // Settled: no report for 600 ms (the filters step every 200 ms while they move).
    uint32_t seen = 0;
    for (int quiet_ms = 0, waited_ms = 0; quiet_ms < 600 && waited_ms < 30000;) {
        sleep_ms(50);
        waited_ms += 50;
        uint32_t now = g_reports.load();
        quiet_ms = (now == seen && now > 0) ? quiet_ms + 50 : 0;
        seen = now;
    }

    std::set<int> watched;
    for (const auto &t : sample_tasks()) {
        if (!before.count(t.first) || t.second.name.rfind("shared_lights", 0) == 0) {
            watched.insert(t.first);
        }
    }
    uint64_t wakeups = 0;
    uint32_t reports = 0;
    for (auto _ : state) {
        std::map<int, TaskInfo> s0 = sample_tasks();
        uint32_t r0 = g_reports.load();
        sleep_ms(window_ms);
        std::map<int, TaskInfo> s1 = sample_tasks();
        reports += g_reports.load() - r0;
        for (int tid : watched) {
            if (s0.count(tid) && s1.count(tid)) {
                wakeups += s1[tid].voluntary - s0[tid].voluntary;
            }
        }
    }
    double seconds =
        static_cast<double>(window_ms) * static_cast<double>(state.iterations()) / 1000.0;
    state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / seconds;
    state.counters["reports_per_s"] = static_cast<double>(reports) / seconds;
    state.counters["threads"] = static_cast<double>(watched.size());

    light_sensor_unsubscribe(sensor, &client);
    if (tsl) {
        remove_tsl2772_als(sensor);
    } else {
        remove_noa3402_als(sensor);
    }
}
// Args: sensor (0 NOA3402, 1 TSL2772), window in ms.
BENCHMARK(BM_AlsSettledWakeups)
    ->ArgNames({"tsl", "window_ms"})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LightSensorReport(benchmark::State &state) {
    work_queue queue{};
    work_queue_init(&queue, "bench_als_wq", 1);
    light_sensor sensor;
    light_sensor_init(&sensor, &queue, "bench_als");
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<als_client[]> clients(new als_client[n]);
    for (int i = 0; i < n; ++i) {
        als_client_init(&clients[i], ignore_report);
        light_sensor_subscribe(&sensor, &clients[i]);
    }
    uint32_t v = 0;
    for (auto _ : state) {
        light_sensor_report(&sensor, ++v);
    }
    for (int i = 0; i < n; ++i) {
        light_sensor_unsubscribe(&sensor, &clients[i]);
    }
    work_queue_kill(&queue, 1);
}
BENCHMARK(BM_LightSensorReport)->Arg(1)->Arg(3);

}  // namespace
