// The runner: it checks a whole list of light commands against the running board before
// it carries any out, then carries them out in order, printing what the device saw.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "inputs/tune.h"
#include "run/session.h"

namespace lumenctl {

struct RunOptions {
    std::vector<Tune> tunes;  // set before the run (--tune): replay --compare's first run
    bool quiet = false;       // no timeline on standard output
    bool markers = true;      // commands appear as markers in the trace views
    bool echo = false;        // and as "> command" lines in the timeline
};

// Sets the tunables in the board's order (a threshold before its return point,
// whatever order they were given in). False with `*error` naming the one the library
// refused.
bool apply_tunes(const std::vector<Tune> &tunes, std::string *error);

class Runner {
  public:
    Runner(Session &session, const RunOptions &options) : s_(session), opt_(options) {}

    // Checks every command against the board (lights, themes, sensor, curve files)
    // without changing anything.
    Problem validate(const std::vector<Command> &cmds);
    // Carries the commands out in order; stops at the first the library refuses.
    Problem run(const std::vector<Command> &cmds);
    // Prints what the device saw since the last flush (unless quiet).
    void flush_timeline();
    // Counts what the device saw so far as printed, without printing it.
    void skip_timeline();
    // The command's failure as the library gave it: `result`, its errno text and the
    // library's last error logged since `log_from`.
    Problem refused(const Command &c, const std::string &what, int result, size_t log_from);

    // ---- Handlers of the command table (validate_*: before the run; run_*) ----
    Problem validate_light(Validation &v, const Command &c);
    Problem validate_theme(Validation &v, const Command &c);
    Problem validate_assign_theme(Validation &v, const Command &c);
    Problem validate_wait(Validation &v, const Command &c);
    Problem validate_lux(Validation &v, const Command &c);
    Problem validate_replay(Validation &v, const Command &c);
    Problem validate_curve(Validation &v, const Command &c);
    Problem run_set(const Command &c);
    Problem run_disable(const Command &c);
    Problem run_enable(const Command &c);
    Problem run_theme(const Command &c);
    Problem run_assign_theme(const Command &c);
    Problem run_dim(const Command &c);
    Problem run_alpha(const Command &c);
    Problem run_debug(const Command &c);
    Problem run_lux(const Command &c);
    Problem run_wait(const Command &c);
    Problem run_show(const Command &c);
    Problem run_messages(const Command &c);
    Problem run_scenario(const Command &c);
    Problem run_curve(const Command &c);
    Problem run_replay(const Command &c);
    Problem run_hal(const Command &c);

  private:
    Problem check_light(const Validation &v, const Command &c, const std::string &name);
    Problem set_prefixed(const Command &c, const char *prefix);
    void print_show(bool json);
    void print_messages(bool json);

    // The lights HAL, made at its first command, once the library has started.
    std::unique_ptr<lumen::hal::Lights> hal_;
    Session &s_;
    RunOptions opt_;
    bool started_ = false;
    size_t lines_printed_ = 0;
    size_t markers_printed_ = 0;
};

}  // namespace lumenctl
