// Recorded ambient light (lux traces). Pure functions; any thread.
#include "inputs/lux_trace.h"

#include <errno.h>
#include <stdlib.h>

#include "inputs/numbers.h"
#include "inputs/text_file.h"

namespace lumenctl {

// Points are gathered in `pts` and copied to `*out` only when the whole file is good, so a failure
// leaves the caller's list as it was.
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
        // The separators are replaced in a copy, so "1000,250" splits into two words while the
        // error message can still quote the line as written.
        std::string line = lines[i];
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
        // Written as !(lux >= 0), the test also refuses NaN, which strtod accepts as text. The
        // limit of 4e9 refuses infinity and keeps the rounded value within 32 bits.
        if (errno != 0 || *end != '\0' || !(lux >= 0) || lux > 4e9) {
            *error = where(path, n) + "bad lux value '" + w[1] + "'";
            return false;
        }
        // Equal times are accepted; only a step back is an error.
        if (!pts.empty() && ms < pts.back().ms) {
            *error = where(path, n) + "time " + w[0] + " ms is before the line above it";
            return false;
        }
        // Adding 0.5 before the cast rounds to the nearest whole number: 12.4 gives 12 and 12.5
        // gives 13.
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
