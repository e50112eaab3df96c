// JSON string quoting for every JSON text of lumenctl. No state.
#include "json.h"

#include <stdio.h>

namespace lumenctl {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8_length(const std::string &s, size_t i) {
    // Plain char may be signed, and 0xC3 would then compare as -61 and miss every range below;
    // hence the cast.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Tested before any further byte is read, so a sequence cut off by the end of the string is
    // refused without reading past it.
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        // A continuation byte has the bits 10xxxxxx.
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // `n` is at least 2 here, so this byte exists.
    unsigned char c1 = byte(i + 1);
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
        return 0;
    }
    return n;
}

}  // namespace

std::string json_quote(const std::string &s) {
    std::string out = "\"";
    // No step in the loop head: a character may take several bytes.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8_length(s, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace lumenctl
