// Chrome trace event JSON of a run, for the Perfetto UI and chrome://tracing. Pure
// function of a Model; any thread.
//
// One process, "lumen board". Counters (one track per output, plus the ambient light
// fed in) belong to the process; each output also has a thread row carrying its
// hardware blink patterns and hardware ALS as slices; display modes, illumination
// messages and lumenctl's commands have rows of their own.
#include <stdio.h>

#include "json.h"
#include "render.h"

namespace lumenctl {
namespace {

// Must stay equal to the 1 written out in the "pid" members of the helpers below; otherwise the
// process name would attach to a process that has no rows or counters.
constexpr int kPid = 1;

class Events {
  public:
    // Puts the separator before each event but the first, as JSON allows no comma after the last
    // one. `event` may hold several objects already joined by commas, as thread_name returns.
    void add(const std::string &event) {
        out_ += first_ ? "\n  " : ",\n  ";
        out_ += event;
        first_ = false;
    }
    std::string finish() {
        return "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [" + out_ + "\n]}\n";
    }

  private:
    std::string out_;
    bool first_ = true;
};

// The trace event format counts in microseconds, so the time goes out unscaled; displayTimeUnit in
// finish() changes only how a viewer shows it.
std::string ts(uint64_t us) {
    return std::to_string(us);
}

// Returns two metadata events in one string: the row's name, and its place among the rows, which a
// viewer would otherwise choose itself.
std::string thread_name(int tid, const std::string &name, int sort) {
    return "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": " +
           std::to_string(tid) + ", \"args\": {\"name\": " + json_quote(name) + "}}, " +
           "{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"pid\": 1, \"tid\": " +
           std::to_string(tid) + ", \"args\": {\"sort_index\": " + std::to_string(sort) + "}}";
}

// A counter has no tid, so its name alone tells its track from the others; two outputs of the same
// name would share one track.
std::string counter(const std::string &name, uint64_t us, const std::string &key, long value) {
    return "{\"name\": " + json_quote(name) + ", \"ph\": \"C\", \"ts\": " + ts(us) +
           ", \"pid\": 1, \"args\": {" + json_quote(key) + ": " + std::to_string(value) + "}}";
}

// `args` is the inside of a JSON object, already quoted and without braces. A slice that would
// have no length, or would end before it starts, gets 1 us so that it still shows: from 500 to 500
// gives a dur of 1.
std::string slice(const std::string &name, int tid, uint64_t from, uint64_t to,
                  const std::string &args) {
    return "{\"name\": " + json_quote(name) + ", \"ph\": \"X\", \"ts\": " + ts(from) +
           ", \"dur\": " + ts(to > from ? to - from : 1) +
           ", \"pid\": 1, \"tid\": " + std::to_string(tid) + ", \"args\": {" + args + "}}";
}

// `scope` sets how far the mark reaches: "t" its own row, "p" the process, "g" the whole trace.
// `args` may be empty, which gives an empty object.
std::string instant(const std::string &name, int tid, uint64_t us, const char *scope,
                    const std::string &args) {
    return "{\"name\": " + json_quote(name) + ", \"ph\": \"i\", \"s\": \"" + scope +
           "\", \"ts\": " + ts(us) + ", \"pid\": 1, \"tid\": " + std::to_string(tid) +
           ", \"args\": {" + args + "}}";
}

}  // namespace

std::string render_chrome_trace(const Model &model) {
    Events ev;
    ev.add("{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": " + std::to_string(kPid) +
           ", \"args\": {\"name\": " +
           json_quote(model.title.empty() ? "lumen board" : "lumen board: " + model.title) + "}}");
    // Rows are numbered from 1 in the order of the outputs, and the shared rows follow. With five
    // outputs they take 1 to 5, the modes 6, the messages 7 and the commands 8.
    const int n = static_cast<int>(model.outputs.size());
    const int tid_modes = n + 1;
    const int tid_messages = n + 2;
    const int tid_commands = n + 3;
    // Closes the slices of whatever is still in force when the run ends.
    uint64_t end = model.end_us;

    for (int i = 0; i < n; ++i) {
        const OutputTrack &t = model.outputs[static_cast<size_t>(i)];
        int tid = i + 1;
        ev.add(thread_name(tid, t.info.name + " (" + t.info.label + ")", tid));
        // The track starts at the level the run began with, so that every output has
        // its counter even when the run never wrote it.
        if (t.brightness.empty() || t.brightness.front().us > 0) {
            ev.add(counter(t.info.name, 0, "brightness", t.info.initial));
        }
        for (const Level &l : t.brightness) {
            ev.add(counter(t.info.name, l.us, "brightness", l.value));
        }
        for (size_t p = 0; p < t.patterns.size(); ++p) {
            const Pattern &pat = t.patterns[p];
            if (!pat.active()) {
                continue;
            }
            // A pattern lasts until the next pattern record, active or not. An active one at 1000
            // us followed by an inactive one at 4000 us gives a single slice of 3000 us.
            uint64_t to = p + 1 < t.patterns.size() ? t.patterns[p + 1].us : end;
            char name[96];
            // The ramps count towards the phase they lead into: rise 100 and high 400 read as 500
            // on.
            snprintf(name, sizeof name, "hardware blink %d on / %d off ms", pat.rise + pat.high,
                     pat.fall + pat.low);
            char args[160];
            snprintf(args, sizeof args,
                     "\"high_ms\": %d, \"low_ms\": %d, \"rise_ms\": %d, \"fall_ms\": %d", pat.high,
                     pat.low, pat.rise, pat.fall);
            ev.add(slice(name, tid, pat.us, to, args));
        }
        for (size_t a = 0; a < t.als.size(); ++a) {
            // A 0 draws nothing itself, but its time still ends the slice of the record before it.
            if (t.als[a].value == 0) {
                continue;
            }
            uint64_t to = a + 1 < t.als.size() ? t.als[a + 1].us : end;
            ev.add(slice("hardware ALS", tid, t.als[a].us, to, "\"als_enable\": 1"));
        }
        for (uint64_t f : t.failed) {
            ev.add(instant("write failed", tid, f, "t", ""));
        }
    }

    ev.add(thread_name(tid_modes, "display mode", n + 1));
    for (size_t i = 0; i < model.modes.size(); ++i) {
        const ModeChange &m = model.modes[i];
        std::string name =
            "display mode " + std::to_string(m.mode) + " (" + mode_name(m.mode) + ")";
        std::string args = "\"mode\": " + std::to_string(m.mode) +
                           ", \"result\": " + std::to_string(m.result) +
                           ", \"path\": " + json_quote(m.path);
        // Each change is drawn twice: a mark across the whole trace at the moment of the change,
        // and a slice for as long as the mode stays in force.
        ev.add(instant(name, tid_modes, m.us, "g", args));
        uint64_t to = i + 1 < model.modes.size() ? model.modes[i + 1].us : end;
        ev.add(slice("mode " + std::to_string(m.mode) + " " + mode_name(m.mode), tid_modes, m.us,
                     to, args));
    }

    ev.add(thread_name(tid_messages, "illumination messages", n + 2));
    for (const Message &m : model.messages) {
        char color[16];
        // JSON has no hexadecimal numbers, so the colour goes out as a quoted string.
        snprintf(color, sizeof color, "0x%08x", m.color);
        std::string args = "\"light_id\": " + json_quote(m.light_id) +
                           ", \"color\": " + json_quote(color) +
                           ", \"flashMode\": " + std::to_string(m.flash_mode) +
                           ", \"flashOnMS\": " + std::to_string(m.on_ms) +
                           ", \"flashOffMS\": " + std::to_string(m.off_ms) +
                           ", \"brightnessMode\": " + std::to_string(m.brightness_mode) +
                           ", \"result\": " + std::to_string(m.result);
        ev.add(instant("illumination " + m.light_id + " " + color, tid_messages, m.us, "t", args));
    }

    // Without markers the row is left out, while the mode and message rows are named even when
    // empty.
    if (!model.markers.empty()) {
        ev.add(thread_name(tid_commands, "lumenctl", n + 3));
        for (const Marker &m : model.markers) {
            // A phase is marked across the whole process, a single command only on its own row.
            ev.add(
                instant(m.label, tid_commands, m.us, m.kind == Marker::kPhase ? "p" : "t",
                        "\"kind\": " + json_quote(m.kind == Marker::kPhase ? "phase" : "command")));
        }
    }
    for (const LuxSample &l : model.lux) {
        ev.add(counter("ambient light fed in", l.us, "lux", static_cast<long>(l.lux)));
    }
    return ev.finish();
}

}  // namespace lumenctl
