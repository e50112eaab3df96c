// Chrome trace event JSON of a run, for the Perfetto UI and chrome://tracing. Pure
// function of a Model; any thread.
//
// One process, "lumen board". Counters (one track per output, plus the ambient light
// fed in) belong to the process; each output also has a thread row carrying its
// hardware blink patterns and hardware ALS as slices; display modes, illumination
// messages and lumenctl's commands have rows of their own.
#include <stdio.h>

#include "json/json.h"
#include "views/chrome_trace.h"

namespace lumenctl {
namespace {

constexpr int kPid = 1;

// Every event is an object of its own line in "traceEvents". An event's helper opens it
// and its "args" object; end_event() closes both once the caller has written the args.
void end_event(JsonWriter &j) {
    j.end_object().end_object();
}

void thread_name(JsonWriter &j, int tid, const std::string &name, int sort) {
    j.begin_object();
    j.key("name").string("thread_name").key("ph").string("M");
    j.key("pid").number(kPid).key("tid").number(tid);
    j.key("args").begin_object().key("name").string(name);
    end_event(j);
    j.same_line().begin_object();
    j.key("name").string("thread_sort_index").key("ph").string("M");
    j.key("pid").number(kPid).key("tid").number(tid);
    j.key("args").begin_object().key("sort_index").number(sort);
    end_event(j);
}

void counter(JsonWriter &j, const std::string &name, uint64_t us, const std::string &key,
             long value) {
    j.begin_object();
    j.key("name").string(name).key("ph").string("C");
    j.key("ts").number(static_cast<int64_t>(us)).key("pid").number(kPid);
    j.key("args").begin_object().key(key).number(value);
    end_event(j);
}

void slice(JsonWriter &j, const std::string &name, int tid, uint64_t from, uint64_t to) {
    j.begin_object();
    j.key("name").string(name).key("ph").string("X");
    j.key("ts").number(static_cast<int64_t>(from));
    j.key("dur").number(static_cast<int64_t>(to > from ? to - from : 1));
    j.key("pid").number(kPid).key("tid").number(tid);
    j.key("args").begin_object();
}

void instant(JsonWriter &j, const std::string &name, int tid, uint64_t us, const char *scope) {
    j.begin_object();
    j.key("name").string(name).key("ph").string("i").key("s").string(scope);
    j.key("ts").number(static_cast<int64_t>(us));
    j.key("pid").number(kPid).key("tid").number(tid);
    j.key("args").begin_object();
}

// The slices of an output's hardware blink patterns and hardware ALS, up to `end`.
void hardware_slices(JsonWriter &j, const OutputTrack &t, int tid, uint64_t end) {
    for (size_t p = 0; p < t.patterns.size(); ++p) {
        const Pattern &pat = t.patterns[p];
        if (!pat.active()) {
            continue;
        }
        uint64_t to = p + 1 < t.patterns.size() ? t.patterns[p + 1].us : end;
        char name[96];
        snprintf(name, sizeof name, "hardware blink %d on / %d off ms", pat.rise + pat.high,
                 pat.fall + pat.low);
        slice(j, name, tid, pat.us, to);
        j.key("high_ms").number(pat.high).key("low_ms").number(pat.low);
        j.key("rise_ms").number(pat.rise).key("fall_ms").number(pat.fall);
        end_event(j);
    }
    for (size_t a = 0; a < t.als.size(); ++a) {
        if (t.als[a].value == 0) {
            continue;
        }
        uint64_t to = a + 1 < t.als.size() ? t.als[a + 1].us : end;
        slice(j, "hardware ALS", tid, t.als[a].us, to);
        j.key("als_enable").number(1);
        end_event(j);
    }
}

void output_events(JsonWriter &j, const OutputTrack &t, int tid, uint64_t end) {
    thread_name(j, tid, t.info.name + " (" + t.info.label + ")", tid);
    // The track starts at the level the run began with, so that every output has its
    // counter even when the run never wrote it.
    if (t.brightness.empty() || t.brightness.front().us > 0) {
        counter(j, t.info.name, 0, "brightness", t.info.initial);
    }
    for (const Level &l : t.brightness) {
        counter(j, t.info.name, l.us, "brightness", l.value);
    }
    hardware_slices(j, t, tid, end);
    for (uint64_t f : t.failed) {
        instant(j, "write failed", tid, f, "t");
        end_event(j);
    }
}

void mode_events(JsonWriter &j, const Model &model, int tid) {
    thread_name(j, tid, "display mode", tid);
    for (size_t i = 0; i < model.modes.size(); ++i) {
        const ModeChange &m = model.modes[i];
        auto args = [&] {
            j.key("mode").number(m.mode).key("result").number(m.result);
            j.key("path").string(m.path);
            end_event(j);
        };
        instant(j, "display mode " + std::to_string(m.mode) + " (" + mode_name(m.mode) + ")", tid,
                m.us, "g");
        args();
        uint64_t to = i + 1 < model.modes.size() ? model.modes[i + 1].us : model.end_us;
        slice(j, "mode " + std::to_string(m.mode) + " " + mode_name(m.mode), tid, m.us, to);
        args();
    }
}

void message_events(JsonWriter &j, const Model &model, int tid) {
    thread_name(j, tid, "illumination messages", tid);
    for (const Message &m : model.messages) {
        char color[16];
        snprintf(color, sizeof color, "0x%08x", m.color);
        instant(j, "illumination " + m.light_id + " " + color, tid, m.us, "t");
        j.key("light_id").string(m.light_id).key("color").string(color);
        j.key("flashMode").number(m.flash_mode);
        j.key("flashOnMS").number(m.on_ms).key("flashOffMS").number(m.off_ms);
        j.key("brightnessMode").number(m.brightness_mode).key("result").number(m.result);
        end_event(j);
    }
}

}  // namespace

std::string render_chrome_trace(const Model &model) {
    JsonWriter j;
    j.begin_object().key("displayTimeUnit").string("ms");
    j.key("traceEvents").begin_array(JsonWriter::kLines);
    j.begin_object().key("name").string("process_name").key("ph").string("M");
    j.key("pid").number(kPid).key("args").begin_object();
    j.key("name").string(model.title.empty() ? "lumen board" : "lumen board: " + model.title);
    end_event(j);
    const int n = static_cast<int>(model.outputs.size());
    for (int i = 0; i < n; ++i) {
        output_events(j, model.outputs[static_cast<size_t>(i)], i + 1, model.end_us);
    }
    mode_events(j, model, n + 1);
    message_events(j, model, n + 2);
    if (!model.markers.empty()) {
        thread_name(j, n + 3, "lumenctl", n + 3);
        for (const Marker &m : model.markers) {
            bool phase = m.kind == Marker::kPhase;
            instant(j, m.label, n + 3, m.us, phase ? "p" : "t");
            j.key("kind").string(phase ? "phase" : "command");
            end_event(j);
        }
    }
    for (const LuxSample &l : model.lux) {
        counter(j, "ambient light fed in", l.us, "lux", static_cast<long>(l.lux));
    }
    return j.end_array().end_object().finish();
}

}  // namespace lumenctl
