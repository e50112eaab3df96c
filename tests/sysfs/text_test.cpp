// Number texts of attribute values: the hand-built decimal text must be what "%d" and
// "%u" make of every value, around each digit-count boundary and at the edges.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

std::string decimal(int32_t v, bool as_unsigned) {
    char buf[16];
    char *end = lumen::text::append_decimal(buf, v, as_unsigned);
    return std::string(buf, end);
}

std::string formatted(int32_t v, bool as_unsigned) {
    char buf[16];
    if (as_unsigned) {
        snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
    } else {
        snprintf(buf, sizeof buf, "%d", v);
    }
    return buf;
}

TEST(DecimalText, MatchesPrintfOnBothSidesOfEveryDigitCount) {
    std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1};
    for (int32_t v = -2000; v <= 2000; ++v) {
        values.push_back(v);
    }
    for (int64_t p = 10; p <= 1000000000; p *= 10) {
        for (int64_t d = -2; d <= 2; ++d) {
            values.push_back(static_cast<int32_t>(p + d));
            values.push_back(static_cast<int32_t>(-p + d));
        }
    }
    for (int32_t v : values) {
        for (bool u : {false, true}) {
            ASSERT_EQ(formatted(v, u), decimal(v, u)) << v << (u ? " as %u" : " as %d");
        }
    }
}

}  // namespace
