// Work queue latency: from scheduling a work to its handler running, on the real clock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "lumen/work_queue.h"

namespace {

struct Ping {
    // Must stay the first member: ping casts the work pointer straight back to a Ping.
    work item;
    std::atomic<bool> ran{false};
};

void ping(work *w) {
    reinterpret_cast<Ping *>(w)->ran.store(true, std::memory_order_release);
}

void BM_ScheduleToHandler(benchmark::State &state) {
    work_queue q{};
    work_queue_init(&q, "bench_wq", 1);
    Ping p;
    work_init(&p.item, "ping", ping);
    const uint32_t delay = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        // Cleared before scheduling; clearing afterwards could erase the handler's store and leave
        // the loop below spinning forever.
        p.ran.store(false, std::memory_order_relaxed);
        if (delay) {
            schedule_delayed_work(&q, &p.item, delay);
        } else {
            schedule_work(&q, &p.item);
        }
        // Spinning keeps this thread's own wake-up time out of the measurement. The acquire load
        // pairs with the release store in ping.
        while (!p.ran.load(std::memory_order_acquire)) {
        }
    }
    work_queue_kill(&q, 1);
}
BENCHMARK(BM_ScheduleToHandler)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
