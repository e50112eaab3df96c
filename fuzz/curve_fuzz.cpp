// libFuzzer target for the curve loader and evaluator.
//
// Each input is written as a curve file and loaded, and the curve is evaluated at the
// extremes of the input range and around every point. The same bytes, read as raw
// (x, y) pairs, also make a hand-filled curve, so that the evaluator meets points far
// beyond what a file can hold. Evaluation must stay defined and inside the range of the
// curve's y values; the loader must leave a consistent curve and leak nothing.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "lumen/curve.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace {

char g_dir[] = "/tmp/lumen_curve_fuzz.XXXXXX";
std::string g_path;

void drop_line(const char *, int, const char *, const char *, void *) {}

void remove_dir() {
    unlink(g_path.c_str());
    rmdir(g_dir);
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

int clamp_to_int(int64_t v) {
    return static_cast<int>(std::min<int64_t>(INT_MAX, std::max<int64_t>(INT_MIN, v)));
}

void evaluate(const pwl_curve &c) {
    if (c.point_count < 2) {
        check(pwl_curve_value_get(&c, 0) == 0);
        return;
    }
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    bool rising = true;
    for (int i = 0; i < c.point_count; ++i) {
        lo = std::min(lo, c.points[i].y);
        hi = std::max(hi, c.points[i].y);
        if (i > 0 && c.points[i].x <= c.points[i - 1].x) {
            rising = false;
        }
    }
    auto in_range = [&](int x) {
        int y = pwl_curve_value_get(&c, x);
        check(y >= lo && y <= hi);
        return y;
    };
    for (int x : {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX}) {
        in_range(x);
    }
    for (int i = 0; i < c.point_count; ++i) {
        int64_t x = c.points[i].x;
        in_range(clamp_to_int(x - 1));
        in_range(clamp_to_int(x + 1));
        int y = in_range(static_cast<int>(x));
        // On a strictly rising curve every point is met exactly.
        check(!rising || y == c.points[i].y);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Thousands of failed loads per second would otherwise flood standard error.
    lumen::log::set_sink(drop_line, nullptr, false);
    // The file below is a host path; keep it unaffected by any LUMEN_ROOT around.
    lumen::sys::set_root("");
    if (!mkdtemp(g_dir)) {
        perror("mkdtemp");
        abort();
    }
    g_path = std::string(g_dir) + "/curve";
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(g_path.c_str(), "wb");
    if (!f) {
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, f) != size) {
        abort();
    }
    fclose(f);

    pwl_curve curve = {nullptr, 0};
    int r = pwl_curve_load(g_path.c_str(), &curve);
    check(r == 0 || r == -22 || r == -12);
    if (r != 0) {
        check(curve.points == nullptr && curve.point_count == 0);
    } else if (curve.points) {
        check(curve.point_count >= 2 && curve.point_count <= 64);
    } else {
        check(curve.point_count == 0);  // no size line: the curve is as it was
    }
    evaluate(curve);
    free(curve.points);

    // The same bytes as raw points.
    curve_point raw[64];
    size_t n = std::min<size_t>(size / sizeof(curve_point), 64);
    if (n > 0) {
        memcpy(raw, data, n * sizeof(curve_point));
    }
    pwl_curve hand = {raw, static_cast<int32_t>(n)};
    evaluate(hand);
    return 0;
}
