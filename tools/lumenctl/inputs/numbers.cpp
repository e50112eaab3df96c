// Colours and numbers as lumenctl's commands and files write them. Pure functions; any
// thread.
#include "inputs/numbers.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

namespace lumenctl {

bool parse_uint(const std::string &text, uint32_t *out) {
    // strtoull would skip leading spaces and take a sign, turning "-1" into a huge number, so the
    // first character has to be a digit.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    // The text must be used up to its end, which refuses "0x10" and "5ms". 4294967295 is the
    // largest value accepted.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_color(const std::string &text, uint32_t *out) {
    auto hex = [](const std::string &digits, uint32_t *v) {
        // At most eight digits always fit 32 bits, and each one is checked below, so strtoul needs
        // no error handling.
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        for (char c : digits) {
            if (!isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        *v = static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16));
        return true;
    };
    uint32_t v = 0;
    if (text == "0" || text == "off") {
        *out = 0;
        return true;
    }
    // Missing digits count as zeros on the left, so "0xFF" is 0x000000FF, with alpha 0. A bare
    // "0x" falls through and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!hex(text.substr(2), &v)) {
            return false;
        }
        *out = v;
        return true;
    }
    // Exactly six digits follow the '#', which leaves the top byte free for the alpha: "#00FF00"
    // becomes 0xFF00FF00.
    if (text.size() == 7 && text[0] == '#' && hex(text.substr(1), &v)) {
        *out = 0xFF000000u | v;
        return true;
    }
    return false;
}

bool parse_on_off(const std::string &text, uint32_t *on, uint32_t *off) {
    size_t comma = text.find(',');
    // The split is at the first comma, so "1,2,3" fails on "2,3". With a bad second half `*on` has
    // already been written, so callers should use the values only on true.
    return comma != std::string::npos && parse_uint(text.substr(0, comma), on) &&
           parse_uint(text.substr(comma + 1), off);
}

bool parse_int(const std::string &text, int *out) {
    // For empty text strtol would leave `end` on the terminating zero, which the test below takes
    // for success. Text without digits, such as "-", leaves `end` at its start and is refused
    // there.
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

}  // namespace lumenctl
