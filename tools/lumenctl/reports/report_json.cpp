// The JSON documents of show, messages and replay, through the one writer. Pure; any
// thread.
#include <stdio.h>
#include <string.h>

#include "json/json.h"
#include "reports/report_json.h"
#include "reports/report_text.h"
#include "views/timeline.h"

namespace lumenctl {
namespace {

// One entry of the array that messages() writes. The time goes through number_text because
// format_ms returns text; the text reports print the same formatted value.
void message(JsonWriter &j, const Message &m) {
    j.begin_object();
    j.key("time_ms").number_text(format_ms(m.us));
    j.key("light_id").string(m.light_id);
    j.key("color").string(hex32(m.color));
    j.key("flashMode").number(m.flash_mode);
    j.key("flashOnMS").number(m.on_ms);
    j.key("flashOffMS").number(m.off_ms);
    j.key("brightnessMode").number(m.brightness_mode);
    j.key("result").number(m.result);
    j.end_object();
}

// Writes no key of its own, so the caller decides where the array stands: show_json writes the key
// "messages" first, while messages_json makes the array the whole document. No messages gives an
// empty array.
void messages(JsonWriter &j, const std::vector<Message> &msgs) {
    j.begin_array();
    for (const Message &m : msgs) {
        message(j, m);
    }
    j.end_array();
}

// Unlike messages(), this writes its own key, so an object must be open when it is called. Unlit
// owners are listed too, with "lit" false.
void owners(JsonWriter &j, const OutputSnapshot &o) {
    j.key("owners").begin_array();
    for (const OutputSnapshot::Owner &ow : o.owners) {
        j.begin_object();
        j.key("light").string(ow.light);
        j.key("prio").number(ow.prio);
        j.key("lit").boolean(ow.lit);
        j.key("brightness").number(ow.brightness);
        j.key("on_ms").number(ow.on_ms);
        j.key("off_ms").number(ow.off_ms);
        j.key("als").boolean(ow.als);
        j.end_object();
    }
    j.end_array();
}

// Some keys appear only under a condition, so a reader must take a missing "unknown", "refused" or
// "device_fade" as not applying. The owner keys, by contrast, are there in every case.
void output(JsonWriter &j, const OutputSnapshot &o) {
    j.begin_object();
    j.key("name").string(o.name);
    j.key("label").string(o.label);
    j.key("brightness").number(o.brightness);
    j.key("on_ms").number(o.on_ms);
    j.key("off_ms").number(o.off_ms);
    j.key("fading").boolean(o.fading);
    if (o.not_shown) {
        // Only then, so that the output of a healthy board reads as it always has.
        j.key("unknown").boolean(true);
    }
    // Zero means no refusal; any other value is an error number that strerror turns into words.
    // This is tested apart from not_shown, so one output can carry both "unknown" and "refused".
    if (o.refused) {
        j.key("refused").string(strerror(o.refused));
    }
    if (o.device_fade) {
        // Likewise: only on outputs whose fades a device runs.
        j.key("device_fade").boolean(true);
        // Written only beside "device_fade", so its absence says that no device runs this output's
        // fades, not that a fade has ended.
        j.key("kernel_fading").boolean(o.kernel_fading);
    }
    const OutputSnapshot::Owner *active = nullptr;
    // The active owner is found by its priority alone, lit or not. The pointer refers into
    // o.owners, which stays unchanged during this call.
    for (const OutputSnapshot::Owner &ow : o.owners) {
        if (ow.prio == o.active_prio) {
            active = &ow;
        }
    }
    if (active) {
        j.key("owner").string(active->light);
        j.key("prio").number(active->prio);
    } else {
        // With no owner at the active priority, both keys are still written, as null, so the
        // object keeps its shape.
        j.key("owner").null();
        j.key("prio").null();
    }
    owners(j, o);
    j.key("leds").begin_array();
    for (const OutputSnapshot::Led &l : o.leds) {
        j.begin_object();
        j.key("device").string(l.device);
        // The LED's values are strings in the snapshot and stay so here: this brightness is
        // quoted, while the output's own brightness above is a number.
        j.key("brightness").string(l.brightness);
        j.key("pattern").string(l.pattern);
        j.key("als_enable").string(l.als);
        j.end_object();
    }
    j.end_array().end_object();
}

// show_json calls this for every light, dark ones included; the text report lists only those with
// a colour. "als_value" is written even when the light is not subscribed, so read it together with
// "als_subscribed".
void light(JsonWriter &j, const LightSnapshot &l) {
    j.begin_object();
    j.key("name").string(l.name);
    j.key("color").string(hex32(l.state.color));
    j.key("flashMode").number(l.state.flashMode);
    j.key("flashOnMS").number(l.state.flashOnMS);
    j.key("flashOffMS").number(l.state.flashOffMS);
    j.key("brightnessMode").number(l.state.brightnessMode);
    j.key("disabled").boolean(l.disabled);
    j.key("theme").string_or_null(l.theme);
    j.key("linked").boolean(l.linked);
    j.key("software_blink").boolean(l.blinking);
    j.key("als_subscribed").boolean(l.als_subscribed);
    j.key("als_value").number(l.als_value);
    j.end_object();
}

// Adds two keys to the object that show_json has open. "sensor" is null when the snapshot names no
// sensor and an object otherwise, so readers must allow for both.
void board_state(JsonWriter &j, const Snapshot &snap) {
    j.key("display_mode").begin_object();
    j.key("path").string_or_null(snap.mode_path);
    j.key("file").string(snap.mode_file);
    j.key("mode").number(snap.mode);
    j.end_object();
    j.key("sensor");
    if (snap.sensor.empty()) {
        j.null();
    } else {
        j.begin_object();
        j.key("name").string(snap.sensor);
        j.key("kind").string(snap.sensor_kind);
        j.key("lux_fed");
        // The key is already written, so exactly one value must follow it. Null keeps "no reading
        // fed" apart from a reading of 0 lux.
        snap.have_lux ? j.number(snap.lux) : j.null();
        j.end_object();
    }
}

// Times count from `start`, the run's beginning, in whole milliseconds: with start 1,000,000 us, a
// step at 3,500,900 us gives 2500. The subtraction is unsigned, so no step may lie before `start`.
void settle_steps(JsonWriter &j, const OutputFigures &f, uint64_t start) {
    j.key("lux_steps").begin_array();
    for (const SettleFigure &sf : f.steps) {
        j.begin_object();
        j.key("at_ms").number(static_cast<int64_t>((sf.step_us - start) / 1000));
        j.key("from_lux").number(sf.from_lux);
        j.key("to_lux").number(sf.to_lux);
        j.key("changed").boolean(sf.changed);
        j.key("settled").boolean(sf.settled);
        // Written whatever the two flags above say; it is a settling time only where "changed" and
        // "settled" are both true, the one case in which the text report prints it.
        j.key("settle_ms").number(static_cast<int64_t>(sf.settle_us / 1000));
        j.key("level").number(sf.level);
        j.end_object();
    }
    j.end_array();
}

// The "outputs" array of a replay's JSON.
void figures(JsonWriter &j, const ReplayReport &rep) {
    j.key("outputs").begin_array();
    for (const OutputFigures &f : rep.figs) {
        j.begin_object();
        j.key("name").string(f.name);
        j.key("label").string(f.label);
        j.key("changes").number(f.changes);
        j.key("changes_per_minute").number(f.changes_per_minute, 2);
        j.key("level_steps").number(f.level_steps);
        j.key("level_steps_per_minute").number(f.level_steps_per_minute, 2);
        j.key("reversals").number(f.reversals);
        j.key("reversals_per_minute").number(f.reversals_per_minute, 2);
        j.key("largest_step").number(f.largest_step);
        // A largest step of 0 means the level never stepped, so there is no time to convert and 0
        // is written. Otherwise, with the run starting at 2,000,000 us, a step at 5,250,400 us
        // gives 3250. Read "largest_step" first: a 0 here can also be a step at the very start.
        uint64_t at = f.largest_step ? (f.largest_step_us - rep.start) / 1000 : 0;
        j.key("largest_step_at_ms").number(static_cast<int64_t>(at));
        j.key("dark_ms").number(static_cast<int64_t>(f.dark_us / 1000));
        j.key("first").number(f.first);
        j.key("last").number(f.last);
        j.key("min").number(f.min);
        j.key("max").number(f.max);
        settle_steps(j, f, rep.start);
        j.end_object();
    }
    j.end_array();
}

// Leaves its object open for the caller to add to; replay_json and compare_json each close it just
// before finish().
void replay_head(JsonWriter &j, const Command &c) {
    j.begin_object();
    j.key("file").string(c.file);
    j.key("samples").number(static_cast<int64_t>(c.lux_points.size()));
}

// The part of a run's figures that compare_json repeats inside each entry of "runs". replay_json
// writes the same keys itself, with "sensor" between them.
void run_figures(JsonWriter &j, const ReplayReport &r) {
    j.key("duration_ms").number(static_cast<int64_t>((r.end - r.start) / 1000));
    j.key("display_mode_writes").number(r.mode_writes);
    figures(j, r);
}

}  // namespace

std::string show_json(const Snapshot &snap) {
    JsonWriter j;
    j.begin_object();
    j.key("time_ms").number_text(format_ms(snap.now_us));
    j.key("outputs").begin_array();
    for (const OutputSnapshot &o : snap.outputs) {
        output(j, o);
    }
    j.end_array();
    board_state(j, snap);
    j.key("lights").begin_array();
    for (const LightSnapshot &l : snap.lights) {
        light(j, l);
    }
    j.end_array();
    j.key("themes").begin_array();
    for (const ThemeSnapshot &t : snap.themes) {
        j.begin_object();
        j.key("name").string(t.name);
        j.key("color").string(hex32(t.color));
        j.key("flags").number(t.flags);
        j.end_object();
    }
    j.end_array();
    // messages() writes only the array, so its key has to come first.
    j.key("messages");
    messages(j, snap.messages);
    return j.end_object().finish();
}

std::string messages_json(const std::vector<Message> &msgs) {
    JsonWriter j;
    messages(j, msgs);
    return j.finish();
}

std::string replay_json(const Command &c, const ReplayReport &rep) {
    JsonWriter j;
    replay_head(j, c);
    j.key("duration_ms").number(static_cast<int64_t>((rep.end - rep.start) / 1000));
    j.key("sensor").string(rep.sensor);
    j.key("display_mode_writes").number(rep.mode_writes);
    figures(j, rep);
    return j.end_object().finish();
}

std::string compare_json(const Command &c, const ReplayReport &a, const ReplayReport &b,
                         const std::vector<Tune> &base) {
    std::vector<Tune> both = base;
    both.insert(both.end(), c.compare.begin(), c.compare.end());
    JsonWriter j;
    replay_head(j, c);
    // One sensor stands for both runs: Replay::take_report fills it in from the same session each
    // time.
    j.key("sensor").string(a.sensor);
    j.key("runs").begin_array();
    const ReplayReport *runs[] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        j.begin_object();
        j.key("run").string(k ? "tuned" : "defaults");
        j.key("tunes").begin_object();
        // Run 0 lists the base tunables alone; run 1 lists those followed by the ones given to
        // --compare, the order in which they were applied.
        for (const Tune &t : k ? both : base) {
            j.key(t.name).number(t.value);
        }
        j.end_object();
        run_figures(j, *runs[k]);
        j.end_object();
    }
    return j.end_array().end_object().finish();
}

}  // namespace lumenctl
