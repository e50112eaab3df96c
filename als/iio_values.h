// What the IIO light-sensor driver makes of the text and bytes an IIO device gives:
// decimal attributes, scan element types, the layout of a sample, lux from raw, offset
// and scale, and the three filters. Plain functions on plain data: no lock, no thread,
// no allocation, no message; any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace lumen::als::iio {

constexpr int64_t kNano = 1000000000;

// A decimal attribute ("1.000000000\n", "-5", "+0.25", "188") as a count of
// billionths, without the C library's locale-dependent parsing. Leading blanks and
// trailing white space are allowed; digits past the ninth after the point are dropped.
// False for anything else (no digit, a stray character, a value beyond +-9.2e9).
bool parse_decimal(const char *text, size_t n, int64_t *nano);

// A scan element's "_type": "le:s32/32>>0", "be:u12/16X2>>4" (endianness, sign, value
// bits / storage bits, an optional repeat count, the shift).
struct ScanType {
    bool big_endian;
    bool is_signed;
    uint8_t bits;          // 1..64
    uint8_t storage_bits;  // 8, 16, 32 or 64
    uint8_t shift;         // bits + shift <= storage_bits
    uint8_t repeat;        // 1.. (values stored one after another)
};
bool parse_scan_type(const char *text, size_t n, ScanType *out);

// One enabled scan element. `index` is its "_index".
struct ScanElement {
    uint32_t index;
    ScanType type;
    bool is_value;  // the illuminance channel
};

struct Layout {
    size_t size;          // bytes per sample
    size_t value_offset;  // where the illuminance value starts
    ScanType value_type;
};

constexpr size_t kMaxScanElements = 32;
constexpr size_t kMaxSampleSize = 512;

// The kernel's layout of a scan: elements in index order, each aligned to its own
// length (storage bytes times repeat), the whole rounded up to the largest. Sorts
// `elements`. False when there is no value element, two share an index, or the sample
// would exceed kMaxSampleSize.
bool compute_layout(ScanElement *elements, size_t count, Layout *out);

// The illuminance value of one sample of `layout.size` bytes (the first of a repeat).
int64_t sample_value(const uint8_t *sample, const Layout &layout);

// Lux from a "_input" value (billionths), truncated; below 0 is 0.
uint64_t lux_of_input(int64_t nano);
// Lux as (raw + offset) x scale, truncated, saturating at UINT64_MAX; below 0 is 0.
// `raw_nano`, `offset_nano` and `scale_nano` are billionths.
uint64_t lux_of_raw(int64_t raw_nano, int64_t offset_nano, int64_t scale_nano);
// The board's scaling, max(0, mul * lux - offset) / div, saturating; div 0 is 1.
uint64_t board_scale(uint64_t lux, uint32_t mul, uint32_t div, uint32_t offset);

enum class FilterKind { kNone = 0, kNoa3402 = 1, kTsl2772 = 2 };

// A filter fed the latest reading. `active` says it has a step to take.
struct Filter {
    FilterKind kind;
    uint32_t reading;  // the latest reading
    bool have_reading;
    bool active;
    bool reported;  // a value went out since the start
    uint32_t last;  // the last value that went out
    uint32_t noa;   // the NOA3402 filter's value
    float tsl;      // the TSL2772 filter's value
};

// Starts from 0 with nothing read.
void filter_start(Filter *f, FilterKind kind);
// Takes a reading; a new one (the first, or one that differs) makes the filter active.
void filter_feed(Filter *f, uint32_t reading);
// One step on the latest reading. True when `*value` is to be reported. The filter
// rests (active false) once it has come to the reading: NONE at once, NOA3402 when a
// step no longer moves it, TSL2772 within reading/20 (at least 1).
bool filter_step(Filter *f, uint32_t *value);

}  // namespace lumen::als::iio
