// The figures of a replay: how each output the replayed lights reach answered the
// ambient light fed in (changes, reversals, steps, settling, time dark) and how often
// the display mode was written. Pure arithmetic over the trace model; any thread.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "model/trace_model.h"

namespace lumenctl {

// How an output answered one step of the ambient light.
struct SettleFigure {
    uint64_t step_us = 0;  // when the step was fed in
    uint32_t from_lux = 0;
    uint32_t to_lux = 0;
    bool changed = false;    // the output moved at all before the next step
    bool settled = false;    // and came to rest before it
    uint64_t settle_us = 0;  // from the step to the last change before the next step
    int level = 0;           // where it stood at the next step (or the end)
};

struct OutputFigures {
    std::string name;
    std::string label;
    int level_steps = 0;  // writes that changed the level
    int changes = 0;      // moves one way: level steps no further apart than a fade's or a
                          // sensor report's period, joined
    double level_steps_per_minute = 0;
    double changes_per_minute = 0;
    int reversals = 0;  // direction flips between successive steps
    double reversals_per_minute = 0;
    uint64_t dark_us = 0;  // time at level 0
    int largest_step = 0;
    uint64_t largest_step_us = 0;
    int first = 0;
    int last = 0;
    int min = 0;
    int max = 0;
    std::vector<SettleFigure> steps;
};

// The figures of one output's levels over [start_us, end_us], against the lux steps
// fed in (absolute times). `start_level` is the level before the track's first write
// (its writes before start_us move it on). An output counts as come to rest when it
// made no change for `rest_us` before the next step.
OutputFigures replay_figures(const OutputTrack &track, int start_level,
                             const std::vector<LuxSample> &steps, uint64_t start_us,
                             uint64_t end_us, uint64_t rest_us);

// One replay run, from `start` to `end` on the run's clock.
struct ReplayReport {
    std::string sensor;
    uint64_t start = 0;
    uint64_t end = 0;
    std::vector<OutputFigures> figs;  // one per output the replayed lights reach
    int mode_writes = 0;              // display modes written to the panel
    double mode_writes_per_minute = 0;
};

// Fills rep->figs and the display-mode figures from the run between rep->start and
// rep->end; `replayed` names the outputs to count.
void fill_report(const Model &m, bool (*replayed)(const std::string &output), ReplayReport *rep);

// How long an output took to settle after the lux steps it answered: mean, longest,
// and how many steps found it still moving at the next.
struct SettleSummary {
    int answered = 0;
    int unsettled = 0;
    uint64_t mean_us = 0;
    uint64_t longest_us = 0;
};

SettleSummary settle_summary(const OutputFigures &f);

}  // namespace lumenctl
