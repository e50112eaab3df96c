// Scenario files. Pure functions; any thread.
#include "inputs/scenario.h"

#include <string.h>

#include "inputs/numbers.h"
#include "inputs/text_file.h"

namespace lumenctl {
namespace {

// One step line of a scenario, its words `w`.
bool parse_step(const std::string &path, int n, const std::vector<std::string> &w,
                ScenarioStep *out, std::string *error) {
    ScenarioStep &st = *out;
    // The caller has made sure that `w` holds at least three words, so w[0] to w[2] can be read
    // without a check.
    st.line = n;
    st.light_id = w[0];
    // An id of exactly LIGHT_ID_MAX characters is accepted. The message spells the limit out as a
    // number, so the two have to be kept in step.
    if (st.light_id.size() > LIGHT_ID_MAX) {
        *error = where(path, n) + "light id '" + w[0] + "' is longer than 31 characters";
        return false;
    }
    if (!parse_color(w[1], &st.state.color)) {
        *error = where(path, n) + "bad colour '" + w[1] + "' (use 0xAARRGGBB or #RRGGBB)";
        return false;
    }
    uint32_t delay = 0;
    // The bound is the largest int32_t, so the cast below can't turn a long delay negative.
    if (!parse_uint(w[2], &delay) || delay > 0x7FFFFFFFu) {
        *error = where(path, n) + "bad delay '" + w[2] + "' (milliseconds)";
        return false;
    }
    st.delay_ms = static_cast<int32_t>(delay);
    bool hw = false;
    bool flash = false;
    // The optional words may come in any order. "flash" takes the word after it, which the extra
    // ++k skips; when that word is missing or isn't ON,OFF, "flash" itself is reported as
    // unexpected.
    for (size_t k = 3; k < w.size(); ++k) {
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
    // This has to wait until all words are read, because "hw flash 500,500" is as good as "flash
    // 500,500 hw".
    if (hw && !flash) {
        *error = where(path, n) + "'hw' needs 'flash ON,OFF'";
        return false;
    }
    // Without "flash" the mode is 0, with it 1, and with "hw" as well 2.
    st.state.flashMode = flash ? (hw ? 2 : 1) : 0;
    return true;
}

}  // namespace

// The file is gathered in `sc` and copied to `*out` only at the end, so a bad line leaves the
// caller's scenario untouched.
bool load_scenario(const std::string &path, ScenarioFile *out, std::string *error) {
    std::vector<std::string> lines;
    if (!read_lines(path, &lines, error)) {
        return false;
    }
    ScenarioFile sc;
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = static_cast<int>(i) + 1;
        if (is_comment_or_blank(lines[i])) {
            continue;
        }
        std::vector<std::string> w = words_of(lines[i]);
        // "name" as the first word is always this directive, so a step can't address a light of
        // that name. The line may stand anywhere in the file, and the last one counts.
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
    // The fallback is the path's last part with its extension: "demos/blink.txt" gives
    // "blink.txt".
    if (sc.name.empty()) {
        size_t slash = path.rfind('/');
        sc.name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    *out = sc;
    return true;
}

}  // namespace lumenctl
