// Helpers for the library's users: curve evaluation, the colour map search and a
// notification round through a handful of clients.
#include <benchmark/benchmark.h>

#include <vector>

#include "lumen/color_map.h"
#include "lumen/curve.h"
#include "lumen/notifier.h"

namespace {

// The points lie at x = 0, 100, 200 and so on, in ascending order. The curve borrows the vector's
// buffer, so pts must stay alive and must not grow once c is built.
void BM_CurveValueGet(benchmark::State &state) {
    std::vector<curve_point> pts;
    for (int i = 0; i < state.range(0); ++i) {
        pts.push_back({i * 100, i * 3});
    }
    pwl_curve c = {pts.data(), static_cast<int32_t>(pts.size())};
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pwl_curve_value_get(&c, x));
        // 37 shares no factor with 200, 1600 or 6400, so x visits each value in the range before
        // repeating; the last 100 values lie at or beyond the final point.
        x = (x + 37) % (static_cast<int>(state.range(0)) * 100);
    }
}
BENCHMARK(BM_CurveValueGet)->Arg(2)->Arg(16)->Arg(64);

void BM_MapBrightness(benchmark::State &state) {
    std::vector<color_map_entry> entries;
    // Entries go in from the highest input down: Arg(3) gives {32, 8}, {16, 4}, {0, 0}. The signed
    // index lets the loop end after 0.
    for (int64_t g = state.range(0) - 1; g >= 0; --g) {
        entries.push_back({static_cast<uint32_t>(g * 16), static_cast<uint32_t>(g * 4)});
    }
    color_map map = {entries.data(), static_cast<uint32_t>(entries.size())};
    uint32_t input = 0;
    const uint32_t top = static_cast<uint32_t>(state.range(0)) * 16;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map_brightness(&map, input));
        input = (input + 7) % top;
    }
}
BENCHMARK(BM_MapBrightness)->Arg(3)->Arg(256);

void BM_NotifierNotify(benchmark::State &state) {
    // The library may call this function several times, so the notifier is static and its name is
    // added only once.
    static notifier n;
    static bool added = false;
    if (!added) {
        add_notifier(&n, "bench");
        added = true;
    }
    std::vector<notifier_client> clients(static_cast<size_t>(state.range(0)));
    int sink = 0;
    for (notifier_client &c : clients) {
        notifier_client_init(&c);
        notifier_subscribe(
            &n, &c, [](void *user, int v) { *static_cast<int *>(user) += v; }, &sink);
    }
    for (auto _ : state) {
        notifier_notify(&n, 1);
    }
    benchmark::DoNotOptimize(sink);
    // n outlives this call but clients and sink do not, so each client leaves before they are
    // destroyed.
    for (notifier_client &c : clients) {
        notifier_unsubscribe(&c);
    }
}
BENCHMARK(BM_NotifierNotify)->Arg(1)->Arg(8);

}  // namespace
