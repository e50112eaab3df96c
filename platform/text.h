// Number texts for attribute values, built by hand: formatting them with snprintf was
// most of the instructions of a light request.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace lumen::text {

// Appends what "%d" (or "%u" with `as_unsigned`) makes of `v`, at most 11 characters,
// without a terminator; returns the new end.
inline char *append_decimal(char *out, int32_t v, bool as_unsigned = false) {
    uint32_t u = static_cast<uint32_t>(v);
    if (!as_unsigned && v < 0) {
        *out++ = '-';
        u = 0u - u;
    }
    // Levels (0-255) are most of what is written: up to three digits without the loop.
    if (u < 1000u) {
        if (u >= 100u) {
            *out++ = static_cast<char>('0' + u / 100u);
            u %= 100u;
            *out++ = static_cast<char>('0' + u / 10u);
        } else if (u >= 10u) {
            *out++ = static_cast<char>('0' + u / 10u);
        }
        *out++ = static_cast<char>('0' + u % 10u);
        return out;
    }
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10u);
        u /= 10u;
    } while (u != 0);
    while (n > 0) {
        *out++ = digits[--n];
    }
    return out;
}

// strcmp(a, b) == 0, within the first `bound` characters (strncmp's), inline: the names
// a request compares (light ids, LED names) are short and mostly differ in their first
// letter, and a call into the C library cost more than the comparison.
inline bool same_text(const char *a, const char *b, size_t bound) {
    for (size_t i = 0; i < bound; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
        if (a[i] == '\0') {
            return true;
        }
    }
    return true;
}

// The same for a `b` whose length is known: compares up to and including b's
// terminator, and reads no byte of `a` past the first that differs.
inline bool same_text_as(const char *a, const char *b, size_t b_len) {
    for (size_t i = 0; i <= b_len; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace lumen::text
