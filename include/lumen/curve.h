/* Piecewise-linear curves loaded from small text files. No state, no lock. */
#ifndef LUMEN_CURVE_H
#define LUMEN_CURVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct curve_point {
    int32_t x;
    int32_t y;
} curve_point;

typedef struct pwl_curve {
    curve_point *points; /* allocated by pwl_curve_load(); the caller frees it */
    int32_t point_count;
} pwl_curve;

int pwl_curve_load(const char *path, pwl_curve *curve);
int pwl_curve_value_get(const pwl_curve *curve, int x);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
