// Piecewise-linear curves: the curve file loader and the evaluator.
//
// No state and no lock: both run on the caller's thread. Loading into a curve that
// another thread is evaluating is the caller's to prevent.
//
// A curve file comes from outside the library, so evaluation must stay defined for any
// points a file can hold (and for any a caller fills in by hand): the interpolation
// product is formed in 64 bits rather than 32. Wherever the 32-bit product fits, the
// result is the same.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>

#include "lumen/curve.h"
#include "platform/log.h"
#include "platform/sys.h"

#define CURVE_TAG "light_curve"

namespace {

constexpr unsigned kMinPoints = 2;
constexpr unsigned kMaxPoints = 64;
// One piece of the file: a line, or 31 characters of a longer one.
constexpr int kPieceSize = 32;

// y0 + (y1 - y0) * (x - x0) / (x1 - x0) for x0 < x <= x1, truncated toward zero.
// The magnitudes of both differences are below 2^32, so their product fits an unsigned
// 64-bit word; the quotient is at most |y1 - y0|, so the sum lies between y0 and y1.
int32_t interpolate(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x) {
    int64_t dy = static_cast<int64_t>(y1) - y0;
    uint64_t dx = static_cast<uint64_t>(static_cast<int64_t>(x) - x0);
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(x1) - x0);
    uint64_t mag = static_cast<uint64_t>(dy < 0 ? -dy : dy);
    int64_t step = static_cast<int64_t>(mag * dx / span);
    return static_cast<int32_t>(y0 + (dy < 0 ? -step : step));
}

}  // namespace

extern "C" int pwl_curve_load(const char *path, pwl_curve *curve) {
    FILE *f = lumen::sys::fopen(path, "r");
    if (!f) {
        int err = errno;
        __android_log_print(LOG_PRIO_ERROR, CURVE_TAG, "%s: failed to open '%s' (%d)",
                            "pwl_curve_load", path, err);
        return -err;
    }

    char piece[kPieceSize];
    bool have_size = false;
    unsigned size = 0;
    unsigned points_read = 0;
    while (fgets(piece, sizeof piece, f)) {
        if (piece[0] == '#') {
            continue;
        }
        if (!have_size) {
            // EOF from the scan ("size:" with nothing after it) still makes this the size
            // line; the size then stays 0 and is refused below.
            if (sscanf(piece, "size:%3u", &size) == 0) {
                continue;
            }
            have_size = true;
            if (size < kMinPoints || size > kMaxPoints) {
                __android_log_print(LOG_PRIO_ERROR, CURVE_TAG, "%s: bad curve size %d",
                                    "pwl_curve_load", static_cast<int>(size));
                lumen::sys::fclose(f);
                return -EINVAL;
            }
            curve->point_count = static_cast<int32_t>(size);
            curve->points =
                static_cast<curve_point *>(lumen::sys::malloc(size * sizeof(curve_point)));
            if (!curve->points) {
                int err = errno;
                __android_log_print(LOG_PRIO_ERROR, CURVE_TAG, "%s: malloc error %d",
                                    "pwl_curve_load", err);
                curve->point_count = 0;
                lumen::sys::fclose(f);
                return -ENOMEM;
            }
            continue;
        }
        if (points_read == size) {
            continue;  // whatever follows the last point is not part of the curve
        }
        int x;
        int y;
        if (sscanf(piece, "%6d,%6d", &x, &y) == 2) {
            curve->points[points_read].x = x;
            curve->points[points_read].y = y;
            ++points_read;
        }
    }
    lumen::sys::fclose(f);

    if (have_size && points_read < size) {
        __android_log_print(LOG_PRIO_ERROR, CURVE_TAG, "%s: not complete, %d points of %d defined",
                            "pwl_curve_load", static_cast<int>(points_read),
                            static_cast<int>(size));
        lumen::sys::free(curve->points);
        curve->points = nullptr;
        curve->point_count = 0;
        return -EINVAL;
    }
    return 0;
}

extern "C" int pwl_curve_value_get(const pwl_curve *curve, int x) {
    if (curve->point_count < static_cast<int32_t>(kMinPoints)) {
        __android_log_print(LOG_PRIO_ERROR, CURVE_TAG, "%s: wrong curve data",
                            "pwl_curve_value_get");
        return 0;
    }
    const curve_point *p = curve->points;
    int32_t n = curve->point_count;
    int32_t i = 0;
    while (i < n && p[i].x < x) {
        ++i;
    }
    if (i == n) {
        return p[n - 1].y;
    }
    if (i == 0) {
        return p[0].y;
    }
    // p[i - 1].x < x <= p[i].x holds whatever order the points are in, because i is the
    // first point at or beyond x: the span is never zero.
    return interpolate(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, x);
}
