// One client that sets a light back to back beside another that sets a light every
// millisecond: the second must not wait behind the first, nor be overtaken by it again
// and again while it waits. The busy client's output takes
// 200 us per store, as an LED behind an I2C bus does on the phone, so core_mutex is
// held most of the time and is free only for the instant between two of its requests.
//
// This runs on the real clock: it bounds what it asserts generously (a loaded two-core
// machine, the sanitizers, an emulator) and its length by a request count and a deadline.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core_test.h"

// In the core tests' namespace: CoreTest, FakeOut and their helpers go by their names.
namespace lumen::test {
namespace {

int32_t slow_store(hw_api *, hw_state *) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 0;
}

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

class LockFairnessTest : public CoreTest {};

TEST_F(LockFairnessTest, PeriodicClientIsNotStarvedByABusyOne) {
    ASSERT_EQ(0, add_sw_led(make_led("busy")));
    ASSERT_EQ(0, add_sw_led(make_led("periodic")));
    FakeOut *busy_out = make_out("busy_out", 0);
    busy_out->api.set = slow_store;
    FakeOut *periodic_out = make_out("periodic_out", 0);
    start(
        {{&busy_out->api, "busy", "white", 0, 0}, {&periodic_out->api, "periodic", "white", 0, 0}});

    std::atomic<bool> stop{false};
    std::atomic<long> busy_requests{0};
    std::thread busy([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            light_state_t s = state_of(i % 2 ? 0x00101010 : 0x00202020);
            set_led("busy", &s);
            busy_requests.fetch_add(1);
        }
    });
    // The busy client is under way before the periodic one starts.
    while (busy_requests.load() < 10) {
        std::this_thread::yield();
    }

    // 300 requests, each due a millisecond after the one before was due (or at once when
    // that one returned later), within 20 s at most.
    constexpr int kRequests = 300;
    constexpr uint64_t kPeriodNs = 1000000;
    const uint64_t deadline = now_ns() + 20000000000u;
    std::vector<double> waits_ms;
    std::vector<long> passes;
    uint64_t due = now_ns();
    for (int i = 0; i < kRequests && now_ns() < deadline; ++i) {
        due += kPeriodNs;
        timespec ts = {static_cast<time_t>(due / 1000000000u),
                       static_cast<long>(due % 1000000000u)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        light_state_t s = state_of(i % 2 ? 0x00303030 : 0x00404040);
        const long b0 = busy_requests.load();
        const uint64_t t0 = now_ns();
        set_led("periodic", &s);
        const uint64_t t1 = now_ns();
        passes.push_back(busy_requests.load() - b0);
        waits_ms.push_back(static_cast<double>(t1 - t0) / 1e6);
        due = std::max(due, t1);
    }
    stop = true;
    busy.join();

    ASSERT_EQ(static_cast<size_t>(kRequests), waits_ms.size())
        << "only " << waits_ms.size() << " of " << kRequests
        << " periodic requests got through in 20 s";
    EXPECT_EQ(kRequests, periodic_out->count) << "each request reached its output";
    std::vector<double> sorted = waits_ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // A frame is 16 ms; a fair lock keeps the wait near one store of the busy client.
    EXPECT_LT(median, 4.0) << "median wait " << median << " ms, longest " << sorted.back()
                           << " ms, beside " << busy_requests.load() << " busy requests";
    // While it waits, the busy client gets a request or two through, a few if the
    // periodic one woke late; the 90th percentile leaves room for a loaded machine that
    // wakes it late more often, and the count does not depend on how fast either runs.
    std::sort(passes.begin(), passes.end());
    EXPECT_LE(passes[passes.size() * 9 / 10], 8)
        << "busy requests made while one periodic request waited: median "
        << passes[passes.size() / 2] << ", most " << passes.back();
}

}  // namespace
}  // namespace lumen::test
