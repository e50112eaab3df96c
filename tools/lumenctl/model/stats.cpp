// The replay's figures. Pure functions; any thread.
#include "model/stats.h"

#include <stdlib.h>

#include <algorithm>

namespace lumenctl {
namespace {

// A fade steps every 20 ms or more and a sensor reports every 200 ms; a pause longer
// than this, or a turn, starts a new change.
constexpr uint64_t kChangeGapUs = 250000;

// The level at `start_us` and the writes from then to `end_us` that moved it.
std::vector<Level> level_changes(const OutputTrack &track, uint64_t start_us, uint64_t end_us,
                                 int *start_level) {
    // The last write before start_us wins, which relies on the track being in time order. The
    // result goes back through *start_level, so that the later figures start from the same level.
    for (const Level &l : track.brightness) {
        if (l.us < start_us) {
            *start_level = l.value;
        }
    }
    std::vector<Level> changes;
    int level = *start_level;
    for (const Level &l : track.brightness) {
        // Both ends of the window are included.
        if (l.us < start_us || l.us > end_us) {
            continue;
        }
        // Writing the same level again is no change: from 10, the writes 10, 20, 20 leave only the
        // first 20.
        if (l.value != level) {
            changes.push_back(l);
        }
        level = l.value;
    }
    return changes;
}

// Changes, reversals, the largest step and the range.
void count_moves(const std::vector<Level> &changes, int start_level, OutputFigures *f) {
    f->first = start_level;
    f->min = f->max = start_level;
    int prev = start_level;
    int prev_dir = 0;
    uint64_t prev_us = 0;
    for (const Level &c : changes) {
        int delta = c.value - prev;
        // delta is never 0, because level_changes() dropped the repeats, so anything not upward is
        // downward.
        int dir = delta > 0 ? 1 : -1;
        if (prev_dir != 0 && dir != prev_dir) {
            ++f->reversals;
        }
        // From level 0, steps to 10 at 0 ms, 20 at 100 ms and 15 at 200 ms make two changes and
        // one reversal. A further step to 10 at 600 ms goes the same way but comes 400 ms later,
        // so it starts a third change.
        if (prev_dir == 0 || dir != prev_dir || c.us - prev_us > kChangeGapUs) {
            ++f->changes;
        }
        prev_dir = dir;
        prev_us = c.us;
        // The strict comparison keeps the time of the earliest step when several are equally
        // large.
        if (abs(delta) > f->largest_step) {
            f->largest_step = abs(delta);
            f->largest_step_us = c.us;
        }
        f->min = std::min(f->min, c.value);
        f->max = std::max(f->max, c.value);
        prev = c.value;
    }
    f->last = prev;
    f->level_steps = static_cast<int>(changes.size());
}

// Adds up the stretches spent at level 0. Dark from 0 s, lit at 3 s, dark again at 8 s and ending
// at 10 s gives 3 + 2 = 5 s.
uint64_t time_dark(const std::vector<Level> &changes, int start_level, uint64_t start_us,
                   uint64_t end_us) {
    uint64_t dark = 0;
    int at = start_level;
    uint64_t since = start_us;
    for (const Level &c : changes) {
        dark += at == 0 ? c.us - since : 0;
        at = c.value;
        since = c.us;
    }
    // The last stretch has no change to close it, so it runs to end_us; the comparison keeps the
    // unsigned difference from wrapping.
    return dark + (at == 0 && end_us > since ? end_us - since : 0);
}

// The output's answer to the step steps[i], which changed the lux (or is the first).
SettleFigure settle_figure(const std::vector<Level> &changes, int start_level,
                           const std::vector<LuxSample> &steps, size_t i, uint32_t before,
                           bool first, uint64_t end_us, uint64_t rest_us) {
    const LuxSample &s = steps[i];
    // The window of this step ends at the next sample that changes the lux.
    uint64_t until = end_us;
    for (size_t k = i + 1; k < steps.size(); ++k) {
        // Samples that repeat the same lux do not end the window.
        if (steps[k].lux != s.lux) {
            until = steps[k].us;
            break;
        }
    }
    SettleFigure sf;
    sf.step_us = s.us;
    // The first step has no earlier lux, so it reports its own value on both sides.
    sf.from_lux = first ? s.lux : before;
    sf.to_lux = s.lux;
    sf.level = start_level;
    // Starting at the step itself makes settle_us 0 when the output never moves.
    uint64_t last_change = s.us;
    for (const Level &c : changes) {
        // Changes before the step only establish the level it found. One at exactly `until`
        // belongs to the next step.
        if (c.us < s.us) {
            sf.level = c.value;
        } else if (c.us < until) {
            sf.changed = true;
            last_change = c.us;
            sf.level = c.value;
        }
    }
    sf.settle_us = last_change - s.us;
    // With a step at 2 s, changes at 2.2 s and 2.6 s and the next step at 5 s, settle_us is 600000
    // and the output rested for 2.4 s, so a rest_us of one second counts it as settled.
    sf.settled = !sf.changed || until - last_change >= rest_us;
    return sf;
}

}  // namespace

OutputFigures replay_figures(const OutputTrack &track, int start_level,
                             const std::vector<LuxSample> &steps, uint64_t start_us,
                             uint64_t end_us, uint64_t rest_us) {
    OutputFigures f;
    f.name = track.info.name;
    f.label = track.info.label;
    // Updates start_level to the level at start_us, so this must come before the other figures are
    // taken.
    std::vector<Level> changes = level_changes(track, start_us, end_us, &start_level);
    count_moves(changes, start_level, &f);
    // Times are in microseconds, 60e6 to the minute; a run of no length gets rates of 0. end_us
    // must not lie before start_us, as the difference is unsigned.
    double minutes = static_cast<double>(end_us - start_us) / 60e6;
    f.level_steps_per_minute = minutes > 0 ? f.level_steps / minutes : 0;
    f.changes_per_minute = minutes > 0 ? f.changes / minutes : 0;
    f.reversals_per_minute = minutes > 0 ? f.reversals / minutes : 0;
    f.dark_us = time_dark(changes, start_level, start_us, end_us);
    uint32_t lux = 0;
    bool have_lux = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        uint32_t before = lux;
        bool first = !have_lux;
        lux = steps[i].lux;
        have_lux = true;
        // A sample that repeats the lux before it is no step, but the first one is always kept.
        if (first || steps[i].lux != before) {
            f.steps.push_back(
                settle_figure(changes, start_level, steps, i, before, first, end_us, rest_us));
        }
    }
    return f;
}

void fill_report(const Model &m, bool (*replayed)(const std::string &output), ReplayReport *rep) {
    std::vector<LuxSample> steps;
    for (const LuxSample &l : m.lux) {
        // Samples fed in before the start are dropped, so the first one from there on counts as
        // the first step.
        if (l.us >= rep->start) {
            steps.push_back(l);
        }
    }
    rep->figs.clear();
    for (const OutputTrack &t : m.outputs) {
        if (replayed(t.info.name)) {
            // An output must rest for one second to count as settled.
            rep->figs.push_back(
                replay_figures(t, t.info.initial, steps, rep->start, rep->end, 1000000));
        }
    }
    rep->mode_writes = 0;
    for (const ModeChange &mc : m.modes) {
        // Only successful writes count, and one at exactly rep->end is left out, unlike the level
        // changes, which include the end.
        rep->mode_writes += mc.us >= rep->start && mc.us < rep->end && mc.result == 0 ? 1 : 0;
    }
    double minutes = static_cast<double>(rep->end - rep->start) / 60e6;
    rep->mode_writes_per_minute = minutes > 0 ? rep->mode_writes / minutes : 0;
}

SettleSummary settle_summary(const OutputFigures &f) {
    SettleSummary s;
    uint64_t total = 0;
    for (const SettleFigure &sf : f.steps) {
        if (!sf.changed) {
            // Steps the output did not answer would add zeros and pull the mean down.
            continue;
        }
        ++s.answered;
        s.unsettled += sf.settled ? 0 : 1;
        total += sf.settle_us;
        s.longest_us = std::max(s.longest_us, sf.settle_us);
    }
    // Guards against dividing by zero; the division drops the fraction of a microsecond.
    s.mean_us = s.answered ? total / static_cast<uint64_t>(s.answered) : 0;
    return s;
}

}  // namespace lumenctl
