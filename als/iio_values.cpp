// Text, sample bytes and arithmetic of the IIO light-sensor driver: pure functions, no
// lock, no thread, no message. Integer arithmetic throughout; the filters' steps are the
// two sensors' own (als/filters.h), the TSL2772's in single precision.
#include "als/iio_values.h"

#include <stdint.h>
#include <string.h>

#include "als/filters.h"

namespace lumen::als::iio {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads an unsigned decimal number of at most 3 digits at text[*at].
bool small_number(const char *text, size_t n, size_t *at, uint32_t *value) {
    // Accepts at most three digits, so the result stays at or below 999 and cannot overflow. A
    // fourth digit is left at *at, where the caller's check for the next separator or the end of
    // the text rejects it. On failure *value is untouched.
    uint32_t v = 0;
    size_t start = *at;
    while (*at < n && is_digit(text[*at]) && *at - start < 3) {
        v = v * 10 + static_cast<uint32_t>(text[*at] - '0');
        ++*at;
    }
    if (*at == start) {
        return false;
    }
    *value = v;
    return true;
}

int64_t saturated_add(int64_t a, int64_t b) {
    int64_t r;
    // The sum overflows only when both operands have the same sign, so the sign of `a` alone picks
    // the limit.
    if (__builtin_add_overflow(a, b, &r)) {
        return a < 0 ? INT64_MIN : INT64_MAX;
    }
    return r;
}

uint64_t saturated_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t saturated_sum(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t magnitude(int64_t v) {
    // Adding 1 before negating keeps INT64_MIN in range: -(INT64_MIN + 1) is INT64_MAX, and the
    // final unsigned + 1 gives 2^63.
    return v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1u : static_cast<uint64_t>(v);
}

}  // namespace

bool parse_decimal(const char *text, size_t n, int64_t *nano) {
    size_t at = 0;
    while (at < n && is_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < n && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    uint64_t whole = 0;
    size_t digits = 0;
    while (at < n && is_digit(text[at])) {
        whole = whole * 10 + static_cast<uint64_t>(text[at] - '0');
        // Checked after each digit, so `whole` never passes 9223372036 before the next
        // multiplication by ten, and neither that nor the product with kNano below can wrap.
        if (whole > static_cast<uint64_t>(INT64_MAX / kNano)) {
            return false;
        }
        ++at;
        ++digits;
    }
    uint64_t fraction = 0;
    if (at < n && text[at] == '.') {
        ++at;
        int kept = 0;
        while (at < n && is_digit(text[at])) {
            if (kept < 9) {
                fraction = fraction * 10 + static_cast<uint64_t>(text[at] - '0');
                ++kept;
            }
            ++at;
            ++digits;
        }
        // Pads the fraction to nine digits so that it counts billionths: ".25" gives 25 with two
        // digits kept, then seven more zeros make 250000000.
        for (; kept < 9; ++kept) {
            fraction *= 10;
        }
    }
    // Digits on either side of the point count, so "5." and ".5" pass while "", "-" and "." fail.
    if (digits == 0) {
        return false;
    }
    while (at < n && is_space(text[at])) {
        ++at;
    }
    if (at != n) {
        return false;
    }
    uint64_t total = whole * static_cast<uint64_t>(kNano) + fraction;
    // The whole part may sit exactly at its limit, where the fraction decides: 9223372036.9 fits
    // 64 unsigned bits but not int64_t.
    if (total > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    *nano = negative ? -static_cast<int64_t>(total) : static_cast<int64_t>(total);
    return true;
}

bool parse_scan_type(const char *text, size_t n, ScanType *out) {
    // The text is parsed strictly to its end, so the newline that ends an attribute has to go
    // first.
    while (n > 0 && is_space(text[n - 1])) {
        --n;
    }
    if (n < 3 || text[2] != ':' || (text[1] != 'e')) {
        return false;
    }
    ScanType t = {};
    if (text[0] == 'b') {
        t.big_endian = true;
    } else if (text[0] != 'l') {
        return false;
    }
    size_t at = 3;
    if (at >= n || (text[at] != 's' && text[at] != 'u')) {
        return false;
    }
    t.is_signed = text[at] == 's';
    ++at;
    uint32_t bits, storage, shift, repeat = 1;
    if (!small_number(text, n, &at, &bits) || at >= n || text[at] != '/') {
        return false;
    }
    ++at;
    if (!small_number(text, n, &at, &storage)) {
        return false;
    }
    if (at < n && text[at] == 'X') {
        ++at;
        if (!small_number(text, n, &at, &repeat)) {
            return false;
        }
    }
    if (at + 2 > n || text[at] != '>' || text[at + 1] != '>') {
        return false;
    }
    at += 2;
    if (!small_number(text, n, &at, &shift) || at != n) {
        return false;
    }
    if (storage != 8 && storage != 16 && storage != 32 && storage != 64) {
        return false;
    }
    // These bounds are what sample_value() and compute_layout() rely on: at least one bit for the
    // sign test, a shift smaller than the storage, and a repeat that is never 0, since
    // compute_layout() divides by the element's length. They also make the uint8_t casts below
    // lossless.
    if (bits == 0 || bits + shift > storage || repeat == 0 || repeat > 64) {
        return false;
    }
    t.bits = static_cast<uint8_t>(bits);
    t.storage_bits = static_cast<uint8_t>(storage);
    t.shift = static_cast<uint8_t>(shift);
    t.repeat = static_cast<uint8_t>(repeat);
    *out = t;
    return true;
}

bool compute_layout(ScanElement *elements, size_t count, Layout *out) {
    // Insertion sort: a handful of elements, and no allocation.
    for (size_t i = 1; i < count; ++i) {
        ScanElement e = elements[i];
        size_t j = i;
        while (j > 0 && elements[j - 1].index > e.index) {
            elements[j] = elements[j - 1];
            --j;
        }
        elements[j] = e;
    }
    size_t at = 0;
    size_t largest = 1;
    bool found = false;
    Layout layout = {};
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && elements[i].index == elements[i - 1].index) {
            return false;
        }
        size_t length =
            static_cast<size_t>(elements[i].type.storage_bits / 8) * elements[i].type.repeat;
        // Rounds up to the next multiple of the element's length. With an s32 value at index 0 and
        // an s64 at index 1, the value takes bytes 0 to 3, the second element moves from 4 to 8,
        // and the sample is 16 bytes.
        at = (at + length - 1) / length * length;
        if (elements[i].is_value && !found) {
            found = true;
            layout.value_offset = at;
            layout.value_type = elements[i].type;
        }
        at += length;
        if (length > largest) {
            largest = length;
        }
        if (at > kMaxSampleSize) {
            return false;
        }
    }
    // Tail padding keeps the next sample's elements aligned too: a 64-bit element followed by a
    // 16-bit one ends at 10 and is rounded up to 16. The rounding can pass kMaxSampleSize, hence
    // the second size check.
    at = (at + largest - 1) / largest * largest;
    if (!found || at == 0 || at > kMaxSampleSize) {
        return false;
    }
    layout.size = at;
    *out = layout;
    return true;
}

int64_t sample_value(const uint8_t *sample, const Layout &layout) {
    const ScanType &t = layout.value_type;
    const size_t bytes = t.storage_bits / 8u;
    const uint8_t *p = sample + layout.value_offset;
    uint64_t word = 0;
    for (size_t i = 0; i < bytes; ++i) {
        // Takes the bytes most significant first, whatever their order in the sample, so the
        // result doesn't depend on the host's byte order.
        size_t k = t.big_endian ? i : bytes - 1 - i;
        word = (word << 8) | p[k];
    }
    word >>= t.shift;
    // A full 64-bit value skips this, as shifting by 64 is undefined. Otherwise the mask drops
    // bits above the value, and a set top bit is extended: for "le:s12/16>>4", bytes F0 FF make
    // 0xFFF0, then 0xFFF, then -1.
    if (t.bits < 64) {
        uint64_t mask = (uint64_t{1} << t.bits) - 1u;
        word &= mask;
        if (t.is_signed && (word >> (t.bits - 1)) != 0) {
            word |= ~mask;
        }
    }
    return static_cast<int64_t>(word);
}

uint64_t lux_of_input(int64_t nano) {
    return nano <= 0 ? 0u : static_cast<uint64_t>(nano / kNano);
}

uint64_t lux_of_raw(int64_t raw_nano, int64_t offset_nano, int64_t scale_nano) {
    int64_t sum = saturated_add(raw_nano, offset_nano);
    // The product is positive only when both signs agree, so two negatives still give lux. From
    // here on magnitudes are enough.
    if (sum == 0 || scale_nano == 0 || ((sum < 0) != (scale_nano < 0))) {
        return 0;
    }
    // |sum| x |scale| / 10^18 in parts, so that no product needs more than 64 bits.
    const uint64_t n = static_cast<uint64_t>(kNano);
    uint64_t a = magnitude(sum), s = magnitude(scale_nano);
    // Splits each factor into whole units (a1, s1) and billionths (a0, s0). For 1.5 x 1.5, high is
    // 1, middle is 10^9 and low is 25 x 10^16; middle adds 1 and carry / n adds 0, giving 2, the
    // truncated 2.25.
    uint64_t a1 = a / n, a0 = a % n, s1 = s / n, s0 = s % n;
    uint64_t high = saturated_mul(a1, s1);
    uint64_t middle = saturated_sum(saturated_mul(a1, s0), saturated_mul(a0, s1));
    uint64_t low = a0 * s0;  // both below 10^9
    // Both terms are below 10^9, so the carry adds at most 1 to the result.
    uint64_t carry = (middle % n) + low / n;
    return saturated_sum(saturated_sum(high, middle / n), carry / n);
}

uint64_t board_scale(uint64_t lux, uint32_t mul, uint32_t div, uint32_t offset) {
    uint64_t scaled = saturated_mul(lux, mul);
    // Tested before subtracting, because the unsigned difference would wrap to a huge value. With
    // lux 100, mul 3, offset 50 and div 2, the result is (300 - 50) / 2 = 125.
    if (scaled <= offset) {
        return 0;
    }
    scaled -= offset;
    return scaled / (div == 0 ? 1u : div);
}

void filter_start(Filter *f, FilterKind kind) {
    memset(f, 0, sizeof *f);
    f->kind = kind;
}

void filter_feed(Filter *f, uint32_t reading) {
    // `have_reading` makes a first reading of 0 count as new although `reading` already holds 0. A
    // repeated reading leaves `active` alone: a filter at rest stays at rest, and one still moving
    // goes on.
    if (!f->have_reading || reading != f->reading) {
        f->reading = reading;
        f->have_reading = true;
        f->active = true;
    }
}

bool filter_step(Filter *f, uint32_t *value) {
    if (!f->have_reading) {
        f->active = false;
        return false;
    }
    uint32_t next;
    bool report;
    switch (f->kind) {
        case FilterKind::kNoa3402:
            next = noa_step<uint64_t>(f->noa, f->reading);
            // Compared before `noa` is overwritten: a step that changes nothing means that further
            // steps on this reading would change nothing either.
            f->active = next != f->noa;
            f->noa = next;
            // `reported` lets the first value out even when it is 0 and so equals the cleared
            // `last`.
            report = !f->reported || next != f->last;
            break;
        case FilterKind::kTsl2772: {
            TslStep step = tsl_step(f->tsl, f->reading);
            f->tsl = step.filtered;
            f->active = !step.at_rest;
            next = step.value;
            // Unlike the other two kinds, this one reports on every step, even when the value
            // repeats.
            report = true;
            break;
        }
        case FilterKind::kNone:
        default:
            next = f->reading;
            // The reading passes straight through, so one step is enough until filter_feed()
            // brings a different one.
            f->active = false;
            report = !f->reported || next != f->last;
            break;
    }
    if (report) {
        f->reported = true;
        f->last = next;
        *value = next;
    }
    return report;
}

}  // namespace lumen::als::iio
