// Scenario and lux trace files, colours and numbers. Pure functions; any thread.
#include "files.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lumenctl {
namespace {

// Splits on runs of whitespace and knows no quoting. Leading and trailing blanks leave no empty
// words, and a "#" further along the line comes back as an ordinary word.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream ss(line);
    std::string w;
    while (ss >> w) {
        out.push_back(w);
    }
    return out;
}

// The first non-blank character decides, so an indented "#" still marks a comment. Both loaders
// skip such lines before splitting them, which is why load_scenario can read w[0] without checking
// for an empty list.
bool is_comment_or_blank(const std::string &line) {
    for (char c : line) {
        if (!isspace(static_cast<unsigned char>(c))) {
            return c == '#';
        }
    }
    return true;
}

std::string where(const std::string &path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

// Blank and comment lines stay in `lines`, so that index + 1 is the line number the loaders put in
// their messages.
bool read_lines(const std::string &path, std::vector<std::string> *lines, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the line feed. With CRLF endings a carriage return would stay on
        // the line and turn up in messages that quote it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines->push_back(line);
    }
    return true;
}

// One step line of a scenario, its words `w`.
bool parse_step(const std::string &path, int n, const std::vector<std::string> &w,
                ScenarioStep *out, std::string *error) {
    // `w` must hold at least three words, which load_scenario checks before the call. On failure
    // `*out` may be partly filled; the caller then drops it.
    ScenarioStep &st = *out;
    st.line = n;
    st.light_id = w[0];
    if (st.light_id.size() > LIGHT_ID_MAX) {
        *error = where(path, n) + "light id '" + w[0] + "' is longer than 31 characters";
        return false;
    }
    if (!parse_color(w[1], &st.state.color)) {
        *error = where(path, n) + "bad colour '" + w[1] + "' (use 0xAARRGGBB or #RRGGBB)";
        return false;
    }
    // `delay_ms` is a signed 32-bit field, so the limit here is 2147483647, tighter than
    // parse_uint's own.
    uint32_t delay = 0;
    if (!parse_uint(w[2], &delay) || delay > 0x7FFFFFFFu) {
        *error = where(path, n) + "bad delay '" + w[2] + "' (milliseconds)";
        return false;
    }
    st.delay_ms = static_cast<int32_t>(delay);
    bool hw = false;
    bool flash = false;
    for (size_t k = 3; k < w.size(); ++k) {
        // "flash" takes the word after it as its times, and ++k steps over that word. When it is
        // absent or malformed, as in "flash 500", control falls to the last branch and the message
        // names 'flash' itself.
        if (w[k] == "flash" && k + 1 < w.size() &&
            parse_on_off(w[k + 1], &st.state.flashOnMS, &st.state.flashOffMS)) {
            flash = true;
            ++k;
        } else if (w[k] == "hw") {
            hw = true;
        } else if (w[k] == "als") {
            st.state.brightnessMode = 1;
        } else {
            *error = where(path, n) + "unexpected '" + w[k] +
                     "' (after the delay: flash ON,OFF, hw, als)";
            return false;
        }
    }
    // Tested only after the loop because the words may come in any order: "hw flash 500,500" is
    // accepted.
    if (hw && !flash) {
        *error = where(path, n) + "'hw' needs 'flash ON,OFF'";
        return false;
    }
    st.state.flashMode = flash ? (hw ? 2 : 1) : 0;
    return true;
}

}  // namespace

// `*out` is written only on success. strtoull by itself would skip leading blanks and take a sign,
// so the test of the first character is what refuses " 5" and "+5".
bool parse_uint(const std::string &text, uint32_t *out) {
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    // strtoull reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_color(const std::string &text, uint32_t *out) {
    auto hex = [](const std::string &digits, uint32_t *v) {
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        // Each digit is checked first because strtoul stops quietly at the first bad character:
        // "12G4" would pass as 0x12.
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
    // Short forms get no opaque alpha: "0xFF00" becomes 0x0000FF00. A bare "0x" fails the length
    // test and is refused at the end.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!hex(text.substr(2), &v)) {
            return false;
        }
        *out = v;
        return true;
    }
    if (text.size() == 7 && text[0] == '#' && hex(text.substr(1), &v)) {
        *out = 0xFF000000u | v;
        return true;
    }
    return false;
}

// Splits at the first comma: "500,1500" gives 500 and 1500, while "1,2,3" fails because "2,3" is
// not a number. `*on` may already be set when the second half fails.
bool parse_on_off(const std::string &text, uint32_t *on, uint32_t *off) {
    size_t comma = text.find(',');
    return comma != std::string::npos && parse_uint(text.substr(0, comma), on) &&
           parse_uint(text.substr(comma + 1), off);
}

bool load_scenario(const std::string &path, ScenarioFile *out, std::string *error) {
    std::vector<std::string> lines;
    if (!read_lines(path, &lines, error)) {
        return false;
    }
    // Collected in a local, so `*out` keeps its old content when a later line is refused.
    ScenarioFile sc;
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = static_cast<int>(i) + 1;
        if (is_comment_or_blank(lines[i])) {
            continue;
        }
        std::vector<std::string> w = words_of(lines[i]);
        // "name" is reserved as a first word, so a step cannot address a light with that id. When
        // several such lines occur, the last one wins.
        if (w[0] == "name") {
            if (w.size() != 2) {
                *error = where(path, n) + "'name' takes one word";
                return false;
            }
            sc.name = w[1];
            continue;
        }
        if (w.size() < 3) {
            *error = where(path, n) + "a step is LIGHT COLOUR DELAY_MS [flash ON,OFF] [hw] [als]";
            return false;
        }
        ScenarioStep st;
        if (!parse_step(path, n, w, &st, error)) {
            return false;
        }
        sc.steps.push_back(st);
    }
    if (sc.steps.empty()) {
        *error = path + ": the scenario has no steps";
        return false;
    }
    // The fallback is the last path component with its extension: "tests/sunrise.txt" gives
    // "sunrise.txt".
    if (sc.name.empty()) {
        size_t slash = path.rfind('/');
        sc.name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    *out = sc;
    return true;
}

bool load_lux_trace(const std::string &path, std::vector<LuxPoint> *out, std::string *error) {
    std::vector<std::string> lines;
    if (!read_lines(path, &lines, error)) {
        return false;
    }
    std::vector<LuxPoint> pts;
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = static_cast<int>(i) + 1;
        if (is_comment_or_blank(lines[i])) {
            continue;
        }
        std::string line = lines[i];
        // Replaced in a copy, so the message below can quote the line as written. "0,1200" and
        // "0;1200" read alike, but a decimal comma, as in "10 12,5", makes three words and is
        // refused.
        for (char &c : line) {
            if (c == ',' || c == ';' || c == '\t') {
                c = ' ';
            }
        }
        std::vector<std::string> w = words_of(line);
        uint32_t ms = 0;
        if (w.size() != 2 || !parse_uint(w[0], &ms)) {
            *error = where(path, n) + "expected 'MS LUX', got '" + lines[i] + "'";
            return false;
        }
        // Lux meters write fractions; the sensor reports whole lux.
        char *end = nullptr;
        errno = 0;
        double lux = strtod(w[1].c_str(), &end);
        // Written as !(lux >= 0) so that NaN, which strtod accepts, is refused too. The upper
        // limit stops infinity and keeps the rounded value within uint32_t.
        if (errno != 0 || *end != '\0' || !(lux >= 0) || lux > 4e9) {
            *error = where(path, n) + "bad lux value '" + w[1] + "'";
            return false;
        }
        // Equal times pass; only a step backwards is refused.
        if (!pts.empty() && ms < pts.back().ms) {
            *error = where(path, n) + "time " + w[0] + " ms is before the line above it";
            return false;
        }
        // Rounds to the nearest whole lux: 12.4 becomes 12 and 12.5 becomes 13.
        pts.push_back(LuxPoint{ms, static_cast<uint32_t>(lux + 0.5), n});
    }
    if (pts.empty()) {
        *error = path + ": no 'MS LUX' lines";
        return false;
    }
    *out = pts;
    return true;
}

}  // namespace lumenctl
