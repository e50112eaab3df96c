// The two sensors' low-pass filters, one step each, for their own drivers and for the
// IIO driver that can filter like either. Plain functions on plain values: no lock, no
// thread, any caller.
#pragma once

#include <stdint.h>

namespace lumen::als {

// The NOA3402's step: nine tenths of the filter's value and a tenth of the reading,
// truncated. `Word` is the width the sum is made in: the NOA3402's own driver makes it
// in 32 bits, so that a garbage reading wraps (unsigned, never overflowing); readings of
// up to 2^31 - 1 need 64.
template <typename Word>
uint32_t noa_step(uint32_t filtered, uint32_t reading) {
    return static_cast<uint32_t>((Word{filtered} * 90u + Word{reading} * 10u) / 100u);
}

struct TslStep {
    float filtered;  // the filter's new value
    uint32_t value;  // what it reports
    bool at_rest;    // within a twentieth of the target (at least 1): no further step
};

// The TSL2772's step towards `target` (0 .. 2^32 - 1), rounded to single precision
// after each operation: the build contracts nothing, and the named float temporaries
// keep every step in float. The product is made in 64 bits, so the largest targets are
// not wrapped into others.
inline TslStep tsl_step(float filtered, int64_t target) {
    float part_raw = static_cast<float>(target * 10);
    float part_old = filtered * 90.0f;
    float sum = part_raw + part_old;
    float next = sum / 100.0f;
    // 0 <= next: the filter only averages values that are not negative.
    int64_t whole = static_cast<int64_t>(next);
    int64_t d = whole - target;
    if (d < 0) {
        d = -d;
    }
    // Not negative, as the target is not, so the filter always comes to rest.
    int64_t near = target / 20;
    if (near == 0) {
        near = 1;
    }
    return {next, next > 0.0f ? static_cast<uint32_t>(next) : 0u, d <= near};
}

}  // namespace lumen::als
