// The write trace as lumenctl reads it, and the picture of a run that the three
// renderers (text timeline, Chrome trace events, SVG plot) draw from.
//
// Everything here is plain data and pure functions: no library state, no threads; the
// board's display modes come from its descriptor. The trace may come from this
// process's run or from a file that another run left.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace lumenctl {

// One line of the trace: "<us> <device path> <value> <result>".
struct TraceLine {
    uint64_t us = 0;
    std::string path;
    std::string value;
    int result = 0;
};

// False for a line that is not of that form.
bool parse_trace_line(const std::string &text, TraceLine *out);

// Reads the whole lines of `host_path` from byte `*offset` on and moves `*offset` past
// them; a partial last line is left for the next call. Empty when the file is missing.
std::vector<TraceLine> read_trace(const std::string &host_path, uint64_t *offset);

// What a trace line is about.
enum class LineKind { kAttribute, kDisplayMode, kIllumination, kOther };

struct LineInfo {
    LineKind kind = LineKind::kOther;
    std::string device;    // LED class device ("red") of an attribute
    std::string attr;      // "brightness", "pattern", "als_enable", ...
    std::string light_id;  // of an illumination message
};

// Classifies by the device path; repeated slashes count as one. A display-mode write is
// one to a file of the board descriptor's display_mode_paths.
LineInfo classify(const TraceLine &line);

// A hardware output of the board as the renderers show it: one lane, one counter track.
struct OutputInfo {
    std::string name;                  // the output's hw_api name
    std::string label;                 // "notification LED, red"
    std::vector<std::string> devices;  // LED class devices; the first one is drawn
    std::string colour;                // SVG colour of the lane
    int initial = 0;                   // brightness of the first device before the run
};

// Something lumenctl did, shown beside what the device saw.
struct Marker {
    enum Kind { kCommand, kPhase };
    uint64_t us = 0;
    std::string label;
    Kind kind = kCommand;
    uint64_t line_index = 0;  // trace lines of the run that came before it
};

// An ambient light level that lumenctl fed into the simulated sensor.
struct LuxSample {
    uint64_t us = 0;
    uint32_t lux = 0;
};

// A stretch of a run that is drawn as a plot of its own (the two runs of a replay with
// --compare).
struct RecordingPart {
    std::string title;
    uint64_t from_us = 0;
    uint64_t to_us = 0;
};

// A run: what the device saw and what lumenctl did, from time 0 to end_us.
struct Recording {
    std::string title;
    std::vector<OutputInfo> outputs;
    std::vector<TraceLine> lines;
    std::vector<Marker> markers;
    std::vector<LuxSample> lux;
    uint64_t end_us = 0;
    // Empty: the SVG plot shows the whole run; else one plot per part, one above the
    // other, each from its own time 0.
    std::vector<RecordingPart> parts;
};

// ---- The model the renderers draw ----

struct Level {
    uint64_t us = 0;
    int value = 0;
};

// A hardware blink pattern written to an LED: rise, high, fall, low times in ms.
struct Pattern {
    uint64_t us = 0;
    int high = 0;
    int low = 0;
    int rise = 0;
    int fall = 0;
    bool active() const { return high + low + rise + fall > 0; }
    int period() const { return high + low + rise + fall; }
};

struct OutputTrack {
    OutputInfo info;
    std::vector<Level> brightness;  // successful writes of the first device
    std::vector<Pattern> patterns;  // successful pattern writes
    std::vector<Level> als;         // successful als_enable writes
    std::vector<uint64_t> failed;   // times of failed writes to any of its devices
    int writes = 0;                 // attribute writes to any of its devices
};

struct ModeChange {
    uint64_t us = 0;
    int mode = 0;
    int result = 0;
    std::string path;
};

struct Message {
    uint64_t us = 0;
    std::string light_id;
    uint32_t color = 0;
    int flash_mode = 0;
    uint32_t on_ms = 0;
    uint32_t off_ms = 0;
    int brightness_mode = 0;
    int result = 0;
};

// Parses an illumination trace value "0x<colour>,<flash>,<on>,<off>,<brightnessMode>".
bool parse_message_value(const std::string &value, Message *out);

struct Model {
    std::string title;
    std::vector<OutputTrack> outputs;
    std::vector<ModeChange> modes;
    std::vector<Message> messages;
    std::vector<Marker> markers;
    std::vector<LuxSample> lux;
    uint64_t end_us = 0;
};

// Sorts the run's lines onto its outputs. Devices that no output names get an output
// of their own, after the given ones.
Model build_model(const Recording &rec);

// A display mode of the board as its descriptor names it ("bright"), "other" for a mode
// it does not list; and its plot colour ("#rrggbb"), a light grey for such a mode.
const char *mode_name(int mode);
const char *mode_colour(int mode);

}  // namespace lumenctl
