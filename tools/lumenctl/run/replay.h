// `replay`: recorded ambient light fed through the simulated sensor with the board's
// display backlight and keys on, once or (with --compare) twice, and the figures of what
// they did. The runner hands its replay commands here; main thread.
#pragma once

#include <stdint.h>

#include "commands/commands.h"
#include "model/stats.h"
#include "run/runner.h"
#include "run/session.h"

namespace lumenctl {

class Replay {
  public:
    // `runner` prints the timeline around the replay, which counts its own lines as
    // printed (its summary is what it prints).
    Replay(Runner &runner, Session &session, const RunOptions &options)
        : runner_(runner), s_(session), opt_(options) {}

    // Checks the board, the lux levels and the --compare tunables before the run.
    Problem validate(const Command &c);
    // Plays the replay (twice with --compare) and prints its figures.
    Problem run(const Command &c);

  private:
    Problem play(const Command &c, uint64_t *start_us, uint64_t *end_us);
    // replay --compare's second run, after the first.
    Problem again(const Command &c, ReplayReport *tuned);
    void take_report(ReplayReport *rep);
    // Waits (at most 5 minutes) until the replayed lights' readings and outputs have
    // not changed for 2 s.
    void wait_for_rest(uint64_t since_us);

    Runner &runner_;
    Session &s_;
    const RunOptions &opt_;
};

}  // namespace lumenctl
