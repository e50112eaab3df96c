// JSON quoting and the writer of every JSON text of lumenctl. No state beyond a
// writer's own text.
#include "json/json.h"

#include <stdio.h>

namespace lumenctl {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8_length(const std::string &s, size_t i) {
    // Read as unsigned, since char may be signed and bytes from 0x80 up would then compare as
    // negative.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the string counts as none, which also keeps the reads below
    // inside s.
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        // Every byte after the lead must have the form 10xxxxxx.
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // n is at least 2 here, so this byte exists.
    unsigned char c1 = byte(i + 1);
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
        return 0;
    }
    return n;
}

}  // namespace

// The loop has no step of its own, because an escape consumes one byte and a kept UTF-8 sequence
// consumes n.
std::string json_quote(const std::string &s) {
    std::string out = "\"";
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

// Every value and every key passes through here before it is written. key() runs it for the
// member's separator and then sets after_key_, so the value that follows adds none.
void JsonWriter::next() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // The outermost value has nothing before it to be separated from.
    if (open_.empty()) {
        return;
    }
    Level &l = open_.back();
    // In a kLines array the elements 1 and 2 come out as "[", "  1,", "  2" and "]" on four lines;
    // with same_line() before the 2, the middle becomes "  1, 2".
    if (l.layout == kLines && !same_line_) {
        out_ += l.first ? "\n  " : ",\n  ";
    } else if (!l.first) {
        out_ += ", ";
    }
    l.first = false;
    // same_line() holds for one element only.
    same_line_ = false;
}

JsonWriter &JsonWriter::same_line() {
    same_line_ = true;
    return *this;
}

JsonWriter &JsonWriter::begin_object() {
    // The separator belongs to the enclosing level, so next() has to run before the new level is
    // pushed.
    next();
    out_ += "{";
    open_.push_back(Level{kInline, true});
    return *this;
}

JsonWriter &JsonWriter::end_object() {
    // Needs an open level: each end call must match a begin call.
    open_.pop_back();
    out_ += "}";
    return *this;
}

JsonWriter &JsonWriter::begin_array(Layout layout) {
    next();
    out_ += "[";
    open_.push_back(Level{layout, true});
    return *this;
}

JsonWriter &JsonWriter::end_array() {
    // The layout is read before the pop removes it.
    out_ += open_.back().layout == kLines ? "\n]" : "]";
    open_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(const std::string &name) {
    next();
    out_ += json_quote(name) + ": ";
    after_key_ = true;
    return *this;
}

JsonWriter &JsonWriter::string(const std::string &s) {
    next();
    out_ += json_quote(s);
    return *this;
}

JsonWriter &JsonWriter::string_or_null(const std::string &s) {
    return s.empty() ? null() : string(s);
}

JsonWriter &JsonWriter::number(int64_t v) {
    return number_text(std::to_string(v));
}

JsonWriter &JsonWriter::number(double v, int decimals) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return number_text(buf);
}

JsonWriter &JsonWriter::number_text(const std::string &digits) {
    // The text goes out unquoted and unchecked, so the caller must pass a valid JSON token;
    // boolean() and null() use this too.
    next();
    out_ += digits;
    return *this;
}

JsonWriter &JsonWriter::boolean(bool v) {
    return number_text(v ? "true" : "false");
}

JsonWriter &JsonWriter::null() {
    return number_text("null");
}

}  // namespace lumenctl
