// `replay`: recorded ambient light fed through the simulated sensor with the board's
// display backlight and keys on, once or (with --compare) twice, and the figures of what
// they did. Main thread; the library's queues run the sensor's filter and the fades on
// the session's clock.
#include "run/replay.h"

#include <string.h>

#include <algorithm>

#include "lumen/lumen.h"
#include "reports/report_json.h"
#include "reports/report_text.h"

namespace lumenctl {
namespace {

// The lights a replay turns on, as the board names them: the display backlight under
// ambient-light control and the keys (null on a board without keys).
const lumen_board_roles &replay_lights() {
    return lumen_board_descriptor_get()->roles;
}

bool is_replay_light(const char *name) {
    const lumen_board_roles &r = replay_lights();
    return (r.backlight && strcmp(name, r.backlight) == 0) || (r.keys && strcmp(name, r.keys) == 0);
}

// Sets the replay's lights: the backlight to `bl`, the keys to `keys`.
int set_replay_lights(const light_state_t &bl, const light_state_t &keys) {
    light_state_t b = bl;
    light_state_t k = keys;
    int r = set_led(replay_lights().backlight, &b);
    if (r >= 0 && replay_lights().keys) {
        r = set_led(replay_lights().keys, &k);
    }
    return r;
}

// The outputs that the replay's lights reach.
bool replayed_output(const std::string &output) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    for (int i = 0; i < board->light_count; ++i) {
        const lumen_board_light &l = board->lights[i];
        if (!is_replay_light(l.name)) {
            continue;
        }
        for (int o = 0; o < board->output_count; ++o) {
            if ((l.output_mask & (1u << o)) && output == board->outputs[o].name) {
                return true;
            }
        }
    }
    return false;
}

bool given(const std::vector<Tune> &tunes, const char *name, int32_t *value) {
    bool found = false;
    for (const Tune &tune : tunes) {
        if (tune.name == name) {
            *value = tune.value;
            found = true;
        }
    }
    return found;
}

// The second run's tunables are set only after the first run: a pair the library would
// refuse stops the replay before it starts. `first` are the first run's.
Problem check_compare_tunes(const Command &c, const std::vector<Tune> &first) {
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    for (int32_t i = 0; i < n; ++i) {
        if (!t[i].follows) {
            continue;
        }
        int32_t threshold = 0;
        int32_t back = 0;
        lumen_board_tune_get(t[i].follows, &threshold);
        given(c.compare, t[i].follows, &threshold);
        if (given(c.compare, t[i].name, &back) ||
            (given(first, t[i].name, &back) && given(c.compare, t[i].follows, &threshold))) {
            if (back > threshold) {
                return Problem{kExitUsage, c.where + "replay: --compare: " + t[i].name + " (" +
                                               std::to_string(back) + ") would lie above " +
                                               t[i].follows + " (" + std::to_string(threshold) +
                                               "); the library would refuse with -22"};
            }
        }
    }
    return Problem{};
}

}  // namespace

Problem Replay::validate(const Command &c) {
    if (lumen_board_descriptor_get()->sensor_count == 0 || !replay_lights().backlight) {
        return Problem{kExitUsage,
                       c.where + "replay: the board has no light sensor: nothing to replay"};
    }
    std::string err;
    for (const LuxPoint &pt : c.lux_points) {
        if (!s_.check_lux(pt.lux, false, &err)) {
            return Problem{kExitUsage, c.where + "replay: " + c.file + ":" +
                                           std::to_string(pt.line) + ": " + err};
        }
    }
    return check_compare_tunes(c, opt_.tunes);
}

// Feeds the replay's lux levels on their times with the lights on, then waits for the
// sensor and the outputs to come to rest. Sets `*start` and `*end`.
Problem Replay::play(const Command &c, uint64_t *start_us, uint64_t *end_us) {
    size_t from = s_.log_mark();
    const std::vector<LuxPoint> &pts = c.lux_points;
    size_t next = 0;
    uint64_t start = s_.now_us();
    *start_us = start;
    std::string err;
    // The levels at 0 ms are there before the lights come on, as a sensor would have
    // them.
    while (next < pts.size() && pts[next].ms == 0) {
        if (!s_.feed_lux(pts[next].lux, false, &err)) {
            return Problem{kExitRefused, c.where + "replay: " + err};
        }
        ++next;
    }
    int r = set_replay_lights(light_state_t{c.replay_color, 0, 0, 0, 1},
                              light_state_t{0xFFFFFFFFu, 0, 0, 0, 0});
    if (r < 0) {
        return runner_.refused(c, "replay", r, from);
    }
    s_.settle();
    for (; next < pts.size(); ++next) {
        uint64_t due = start + pts[next].ms * 1000;
        if (due > s_.now_us()) {
            s_.wait_ms((due - s_.now_us() + 999) / 1000);
        }
        if (!s_.feed_lux(pts[next].lux, false, &err)) {
            return Problem{kExitRefused, c.where + "replay: " + err};
        }
    }
    wait_for_rest(start);
    *end_us = s_.now_us();
    return Problem{};
}

void Replay::wait_for_rest(uint64_t since_us) {
    const uint64_t start = since_us;
    // Let the sensor and the outputs come to rest: no new reading for the replayed
    // lights and no change of their outputs for 2 s (at most 5 minutes more).
    const uint64_t rest_us = 2000000;
    auto readings = [&] {
        std::vector<uint32_t> v;
        for (const LightSnapshot &l : s_.snapshot().lights) {
            if (is_replay_light(l.name.c_str())) {
                v.push_back(l.als_value);
            }
        }
        return v;
    };
    auto last_change = [&] {
        uint64_t last = start;
        for (const OutputTrack &t : build_model(s_.recording()).outputs) {
            if (replayed_output(t.info.name)) {
                for (const Level &l : t.brightness) {
                    last = std::max(last, l.us);
                }
            }
        }
        return last;
    };
    std::vector<uint32_t> seen = readings();
    uint64_t reading_changed = s_.now_us();
    for (int i = 0; i < 1500; ++i) {
        s_.wait_ms(200);
        std::vector<uint32_t> now = readings();
        if (now != seen) {
            seen = now;
            reading_changed = s_.now_us();
        }
        if (s_.now_us() - std::max(reading_changed, last_change()) >= rest_us) {
            break;
        }
    }
}

// What a replay run gives: its figures, and the trace lines it wrote counted as printed
// (its thousands of writes are in the trace views; the summary is what is printed).
void Replay::take_report(ReplayReport *rep) {
    fill_report(build_model(s_.recording()), replayed_output, rep);
    rep->sensor = s_.sensor_name();
    runner_.skip_timeline();
}

// The second run starts as the first did: the lights' last readings back at 0 (a light
// switched on again starts from its last reading), the lights off and at rest, the
// sensor disabled (so its filter starts again from nothing), the tunables' bands afresh.
Problem Replay::again(const Command &c, ReplayReport *tuned) {
    size_t from = s_.log_mark();
    std::string err;
    if (!s_.feed_lux(0, false, &err)) {
        return Problem{kExitRefused, c.where + "replay: " + err};
    }
    wait_for_rest(s_.now_us());
    int r = set_replay_lights(light_state_t{}, light_state_t{});
    if (r < 0) {
        return runner_.refused(c, "replay", r, from);
    }
    s_.settle();
    wait_for_rest(s_.now_us());
    if (!apply_tunes(c.compare, &err)) {
        return Problem{kExitRefused, c.where + "replay --compare " + err};
    }
    Problem p = play(c, &tuned->start, &tuned->end);
    if (!p.failed()) {
        take_report(tuned);
    }
    return p;
}

Problem Replay::run(const Command &c) {
    runner_.flush_timeline();
    ReplayReport rep;
    Problem p = play(c, &rep.start, &rep.end);
    if (p.failed()) {
        return p;
    }
    take_report(&rep);
    if (c.compare.empty()) {
        if (c.json) {
            fputs(replay_json(c, rep).c_str(), stdout);
        } else {
            print_replay_text(c, rep);
        }
        fflush(stdout);
        return Problem{};
    }
    ReplayReport tuned = rep;
    p = again(c, &tuned);
    if (p.failed()) {
        return p;
    }
    std::vector<Tune> both = opt_.tunes;
    both.insert(both.end(), c.compare.begin(), c.compare.end());
    s_.add_part(RecordingPart{"A: " + c.file + ", " + tunes_text(opt_.tunes), rep.start, rep.end});
    s_.add_part(RecordingPart{"B: " + c.file + ", " + tunes_text(both), tuned.start, tuned.end});
    if (c.json) {
        fputs(compare_json(c, rep, tuned, opt_.tunes).c_str(), stdout);
    } else {
        print_compare_text(c, rep, tuned, opt_.tunes);
    }
    fflush(stdout);
    return Problem{};
}

}  // namespace lumenctl
