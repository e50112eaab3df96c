/*
 * Piecewise-linear curves loaded from small text files, for the library's users.
 *
 * Curve file: read in pieces of at most 31 characters (a line, or 31 characters of a
 * longer one, the rest of which is a piece of its own). A piece beginning with "#" is a
 * comment. Until the size is known, a piece starting "size:" gives the number of points
 * (at most 3 digits; 2 to 64; "size:" alone counts as 0). After it, each piece that
 * reads as "<x>,<y>" (signed decimals of at most 6 characters each, blanks allowed
 * before a number, none before the comma) is the next point; other pieces, and all
 * pieces after the last point, are ignored. For example:
 *
 *     # backlight
 *     size:3
 *     0,10
 *     100,50
 *     1000,255
 *
 * No state and no lock: both calls run on the caller's thread, and a curve may be
 * evaluated from several threads at once. Loading into a curve that another thread
 * evaluates is the caller's to prevent. Messages go to the log at priority 6 (E) with
 * the tag "light_curve".
 */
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
    curve_point *points; /* allocated by pwl_curve_load(); the caller frees it (free()) */
    int32_t point_count; /* 2-64 after a successful load */
} pwl_curve;

/* Loads the curve file at `path` (a device path: on a host, under $LUMEN_ROOT) into
 * `curve`. The points are stored in file order; their order in x is not checked (the
 * evaluation expects it rising). A curve that already holds points gets a new array
 * without the old one being freed: free it first.
 * Result: 0; also 0, with the curve unchanged, for a file without a size line. Minus
 * errno when the file cannot be opened ("%s: failed to open '%s' (%d)", path, errno;
 * curve unchanged). -22 for a size outside 2 to 64 ("%s: bad curve size %d"; curve
 * unchanged) or fewer points than the size ("%s: not complete, %d points of %d
 * defined"; curve emptied). -12 when no memory is left ("%s: malloc error %d"; curve
 * emptied). Emptied means points null and point_count 0. Messages begin with
 * "pwl_curve_load". */
int pwl_curve_load(const char *path, pwl_curve *curve);
/* The curve's value at x: the first point's y at or before it, the last point's y
 * beyond it, else the linear interpolation between the neighbouring points
 * x0 < x <= x1, y0 + (y1 - y0) * (x - x0) / (x1 - x0), truncated toward zero (so
 * rounded toward y0) and exact at the points. The product is formed in 64 bits, so any
 * points a file can hold give a defined result. A curve of fewer than 2 points gives 0
 * and "%s: wrong curve data" ("pwl_curve_value_get"). */
int pwl_curve_value_get(const pwl_curve *curve, int x);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
