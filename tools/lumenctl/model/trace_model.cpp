// Reading the write trace and sorting it onto the board's outputs. Pure functions over
// strings and vectors and the board descriptor's constant data; any thread, no shared
// state.
#include "model/trace_model.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "lumen/board_descriptor.h"
#include "sim/board_lookup.h"

namespace lumenctl {
namespace {

bool parse_u64(const std::string &s, uint64_t *out) {
    // strtoull would also take leading blanks and a sign, and turn "-1" into a huge number, so the
    // first character must be a digit.
    if (s.empty() || s[0] < '0' || s[0] > '9') {
        return false;
    }
    // strtoull reports overflow through errno but does not clear it on success, so an older error
    // would look like a failure here.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    // Anything left after the digits, as in "12x", rejects the text.
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

bool parse_int(const std::string &s, int *out) {
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    // Where long has 64 bits, a value can fit it and still not fit an int, so errno alone is not
    // enough.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Empty fields are kept: "a  b" split at a blank gives "a", "" and "b", and an empty string gives
// one empty field. The callers' field counts depend on this.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return out;
        }
        start = at + 1;
    }
}

// The LED drivers hand "/sys/class/leds" to a writer that puts a slash before every
// component, so their paths begin "//sys"; one slash means the same.
std::string squeeze_slashes(const std::string &path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += c;
    }
    return out;
}

// On failure *p may already hold some of the numbers; add_attribute() then throws it away.
bool parse_pattern(const std::string &value, Pattern *p) {
    std::vector<std::string> f = split(value, ',');
    return f.size() == 4 && parse_int(f[0], &p->high) && parse_int(f[1], &p->low) &&
           parse_int(f[2], &p->rise) && parse_int(f[3], &p->fall);
}

}  // namespace

bool parse_trace_line(const std::string &text, TraceLine *out) {
    // Fields separated by single blanks: the time, the path, the value and the result.
    // An LED class value may hold blanks ("pattern" "0 300 128 0", "multi_intensity"
    // "255 0 0"): the value is everything between the path and the last field.
    std::vector<std::string> f = split(text, ' ');
    // An empty path means two blanks after the time. An empty value is accepted, since it still
    // leaves four fields.
    if (f.size() < 4 || f[1].empty()) {
        return false;
    }
    // Filled locally, so *out stays untouched when the line is rejected.
    TraceLine t;
    if (!parse_u64(f[0], &t.us) || !parse_int(f.back(), &t.result)) {
        return false;
    }
    t.path = f[1];
    t.value = f[2];
    // Puts back the blanks that split() took out: "1500 /p 255 0 0 0" gives the value "255 0 0"
    // and the result 0.
    for (size_t i = 3; i + 1 < f.size(); ++i) {
        t.value += " " + f[i];
    }
    *out = t;
    return true;
}

std::vector<TraceLine> read_trace(const std::string &host_path, uint64_t *offset) {
    std::vector<TraceLine> out;
    // Binary mode keeps the characters read equal to bytes in the file, which *offset counts.
    std::ifstream in(host_path, std::ios::binary);
    if (!in) {
        // *offset stays as it is, so a later call can still read the file from there once it
        // exists.
        return out;
    }
    in.seekg(static_cast<std::streamoff>(*offset));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        // A tail without its line feed may still be being written. If 20 bytes of whole lines are
        // followed by 5 more bytes, *offset moves on by 20 and the next call reads those 5 again.
        if (nl == std::string::npos) {
            break;
        }
        TraceLine t;
        // A malformed line is dropped, yet the offset still moves past it, so it is not read
        // again.
        if (parse_trace_line(text.substr(start, nl - start), &t)) {
            out.push_back(t);
        }
        start = nl + 1;
    }
    *offset += start;
    return out;
}

LineInfo classify(const TraceLine &line) {
    LineInfo info;
    static const std::string kIllum = "illumination:";
    // Tested on the raw path, before slashes are squeezed, so the light id is kept exactly as
    // written.
    if (line.path.compare(0, kIllum.size(), kIllum) == 0) {
        info.kind = LineKind::kIllumination;
        info.light_id = line.path.substr(kIllum.size());
        return info;
    }
    std::string path = squeeze_slashes(line.path);
    static const std::string kLeds = "/sys/class/leds/";
    if (path.compare(0, kLeds.size(), kLeds) == 0) {
        std::string rest = path.substr(kLeds.size());
        size_t slash = rest.find('/');
        // Needs a device name that is not empty and an attribute after it; other paths go on to
        // the display-mode test. The attribute is everything after the first slash, further
        // slashes included.
        if (slash != std::string::npos && slash > 0) {
            info.kind = LineKind::kAttribute;
            info.device = rest.substr(0, slash);
            info.attr = rest.substr(slash + 1);
            return info;
        }
    }
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    for (int i = 0; i < board->display_mode_path_count; ++i) {
        // The descriptor's path is squeezed as well, so both sides are compared in the same form.
        if (path == squeeze_slashes(board->display_mode_paths[i])) {
            info.kind = LineKind::kDisplayMode;
        }
    }
    return info;
}

bool parse_message_value(const std::string &value, Message *out) {
    std::vector<std::string> f = split(value, ',');
    // The size check asks for at least one character after "0x".
    if (f.size() != 5 || f[0].size() < 3 || f[0].compare(0, 2, "0x") != 0) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long color = strtoul(f[0].c_str() + 2, &end, 16);
    // Where unsigned long has 64 bits, strtoul accepts more than 32 bits without an error, hence
    // the explicit limit.
    if (errno != 0 || *end != '\0' || color > 0xFFFFFFFFul) {
        return false;
    }
    int on = 0;
    int off = 0;
    // "0xffff0000,1,500,250,0" gives flash mode 1, 500 ms on, 250 ms off and brightness mode 0.
    // When a later field fails, *out may already hold the earlier ones, so the caller must discard
    // it on false.
    if (!parse_int(f[1], &out->flash_mode) || !parse_int(f[2], &on) || !parse_int(f[3], &off) ||
        !parse_int(f[4], &out->brightness_mode)) {
        return false;
    }
    out->color = static_cast<uint32_t>(color);
    out->on_ms = static_cast<uint32_t>(on);
    out->off_ms = static_cast<uint32_t>(off);
    return true;
}

namespace {

// The track of the output that names `device`; a device that no output names gets one
// of its own, after the board's.
OutputTrack &track_of(Model &m, const std::string &device) {
    // The reference points into m.outputs, and adding another track may move the elements, so it
    // must not be kept across a later call.
    for (OutputTrack &t : m.outputs) {
        if (std::find(t.info.devices.begin(), t.info.devices.end(), device) !=
            t.info.devices.end()) {
            return t;
        }
    }
    OutputTrack t;
    t.info.name = device;
    t.info.label = "LED " + device;
    // The device is first in its own list, so add_attribute() treats it as the primary one.
    t.info.devices = {device};
    t.info.colour = "#757575";
    m.outputs.push_back(t);
    return m.outputs.back();
}

void add_attribute(OutputTrack &t, const LineInfo &info, const TraceLine &line) {
    // Failed writes are counted here too; they leave a time in `failed` but no level or pattern.
    ++t.writes;
    if (line.result != 0) {
        t.failed.push_back(line.us);
        return;
    }
    // The list cannot be empty here: track_of() either found the device in it or put it there.
    // Writes to an output's other devices only add to its counts.
    bool primary = info.device == t.info.devices.front();
    int v = 0;
    // A value that is not a whole number still counts as a write but adds no level.
    if (info.attr == "brightness" && primary && parse_int(line.value, &v)) {
        t.brightness.push_back(Level{line.us, v});
    } else if (info.attr == "pattern" && primary) {
        Pattern p;
        if (parse_pattern(line.value, &p)) {
            p.us = line.us;
            t.patterns.push_back(p);
        }
    } else if (info.attr == "als_enable" && primary && parse_int(line.value, &v)) {
        t.als.push_back(Level{line.us, v});
    }
}

void add_mode(Model &m, const TraceLine &line) {
    ModeChange mc;
    mc.us = line.us;
    mc.result = line.result;
    mc.path = line.path;
    char *end = nullptr;
    long mode = strtol(line.value.c_str(), &end, 16);  // the panel takes "%x"
    // The first test rejects a value with no digits, the second one with trailing text; "1f" gives
    // mode 31. Failed writes are kept along with their result, and fill_report() leaves them out
    // of its count.
    if (end != line.value.c_str() && *end == '\0') {
        mc.mode = static_cast<int>(mode);
        m.modes.push_back(mc);
    }
}

}  // namespace

Model build_model(const Recording &rec) {
    Model m;
    m.title = rec.title;
    m.markers = rec.markers;
    m.lux = rec.lux;
    m.end_us = rec.end_us;
    // The given outputs get their tracks before any line is sorted, so that track_of() finds them
    // and appends only devices none of them names.
    for (const OutputInfo &o : rec.outputs) {
        OutputTrack t;
        t.info = o;
        m.outputs.push_back(t);
    }
    for (const TraceLine &line : rec.lines) {
        // Lines of every kind extend the run, even those that end up on no track.
        m.end_us = std::max(m.end_us, line.us);
        LineInfo info = classify(line);
        if (info.kind == LineKind::kIllumination) {
            Message msg;
            msg.us = line.us;
            msg.light_id = info.light_id;
            msg.result = line.result;
            // An illumination line whose value does not parse is dropped, with no message in its
            // place.
            if (parse_message_value(line.value, &msg)) {
                m.messages.push_back(msg);
            }
        } else if (info.kind == LineKind::kDisplayMode) {
            add_mode(m, line);
        } else if (info.kind == LineKind::kAttribute) {
            add_attribute(track_of(m, info.device), info, line);
        }
    }
    // Markers and lux samples may come after the last trace line, so the end is moved to cover
    // them as well; it never falls below rec.end_us.
    for (const Marker &mk : m.markers) {
        m.end_us = std::max(m.end_us, mk.us);
    }
    for (const LuxSample &l : m.lux) {
        m.end_us = std::max(m.end_us, l.us);
    }
    return m;
}

namespace {

// Gives null for a mode the board does not list; mode_name() and mode_colour() turn that into
// their fallbacks.
const lumen_board_display_mode *find_mode(int mode) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    return lumen::sim::find_entry(
        board->display_modes, board->display_mode_count,
        [mode](const lumen_board_display_mode &m) { return m.value == mode; });
}

}  // namespace

const char *mode_name(int mode) {
    const lumen_board_display_mode *m = find_mode(mode);
    return m ? m->name : "other";
}

const char *mode_colour(int mode) {
    const lumen_board_display_mode *m = find_mode(mode);
    return m ? m->plot_colour : "#eeeeee";
}

}  // namespace lumenctl
