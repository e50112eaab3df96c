// lumenctl's commands: the table of commands (words, help texts, parsing, checking and
// running), and the runner that checks a whole list of them against the running board
// before it carries any out.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files.h"
#include "lumen/leds.h"
#include "session.h"

namespace lumenctl {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the library (or the system) refused
constexpr int kExitUsage = 2;    // bad usage: nothing was carried out

struct Problem {
    int code = kExitOk;
    std::string message;  // one line, without the "lumenctl: " prefix
    bool failed() const { return code != kExitOk; }
};

// One board tunable given on the line: NAME=VALUE (lumen/board_tune.h).
struct Tune {
    std::string name;
    int32_t value = 0;
};

// Parses NAME=VALUE against the board's tunables (name known, value in its range);
// false with `*error`.
bool parse_tune(const std::string &text, Tune *out, std::string *error);
// "keys_on_below=540 display_normal_below=10000", or "the board's defaults".
std::string tunes_text(const std::vector<Tune> &tunes);

struct Command;
class Runner;
struct ReplayReport;
// What validation remembers from one command to the next: the themes there will be.
struct Validation {
    std::vector<std::string> themes;
};

struct GlobalOptions;

// One command of lumenctl: its words, help texts and how it runs. A light command (one
// that runs on the board, one per invocation or many from a script) is parsed, checked
// against the board before anything runs, and carried out by its three functions; a
// command that runs only on its own (run, sim, demo, render) has its `main`. A new
// command is one entry of this table and its functions.
struct CommandEntry {
    const char *name;
    const char *usage;
    const char *summary;
    const char *details;
    const char *example;
    // Fills `c` from the words after the command's name; null for the other commands.
    Problem (*parse)(const std::string &where, const std::string &cmd,
                     const std::vector<std::string> &args, Command *c);
    // Null: nothing to check before the run.
    Problem (Runner::*validate)(Validation &v, const Command &c);
    Problem (Runner::*run)(const Command &c);
    bool marker;  // the command appears as a marker in the timeline and the views
    // A command that runs only on its own: the whole command line after the options
    // (its name first); the process's exit code. Null for the light commands.
    int (*main)(const std::vector<std::string> &args, const GlobalOptions &g);
};

// Every command, in the order the help lists them.
const std::vector<CommandEntry> &command_table();
// The command of that name, or null.
const CommandEntry *find_command(const std::string &name);

// One parsed light command.
struct Command {
    const CommandEntry *entry = nullptr;
    std::string text;   // as written, for messages and markers
    std::string where;  // "script:3: " or ""
    std::string light;  // set, disable, enable, assign-theme, dim, alpha
    std::string theme;  // theme, assign-theme
    light_state_t state{};
    uint32_t up_ms = 0;    // dim
    uint32_t down_ms = 0;  // dim
    uint32_t flags = 0;    // assign-theme
    bool on = false;       // alpha
    int32_t level = 0;     // debug
    uint32_t value = 0;    // lux, wait
    bool raw = false;      // lux
    bool json = false;     // show, messages, replay
    std::string file;      // scenario, curve, replay
    ScenarioFile scenario;
    std::vector<int> xs;  // curve
    std::vector<LuxPoint> lux_points;
    uint32_t replay_color = 0xFFFFFFFFu;
    std::vector<Tune> compare;  // replay --compare: the second run's tunables
};

// The commands that run on the board (one per invocation or many from a script).
bool is_light_command(const std::string &word);

// Parses the words of one command; reads the files a command names (scenario, replay)
// so that a bad file stops a script before it runs.
Problem parse_command(const std::vector<std::string> &words, const std::string &where,
                      Command *out);

// Splits a script into commands: one per line, blank lines and lines starting with "#"
// skipped, " # " starting a comment. Messages count its lines from `first_line` (a
// script cut out of a longer text).
Problem parse_script(const std::string &text, const std::string &name, std::vector<Command> *out,
                     int first_line = 1);

// ---- Help ----
std::string general_help();
// Empty when `command` is unknown.
std::string command_help(const std::string &command);

// ---- Running ----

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

  private:
    Problem check_light(const Validation &v, const Command &c, const std::string &name);
    Problem set_prefixed(const Command &c, const char *prefix);
    Problem play_replay(const Command &c, uint64_t *start_us, uint64_t *end_us);
    // replay --compare's second run, after the first.
    Problem replay_again(const Command &c, ReplayReport *tuned);
    void take_report(ReplayReport *rep);
    // Waits (at most 5 minutes) until the replayed lights' readings and outputs have
    // not changed for 2 s.
    void wait_for_rest(uint64_t since_us);
    void print_show(bool json);
    void print_messages(bool json);
    Problem refused(const Command &c, const std::string &what, int result, size_t log_from);

    Session &s_;
    RunOptions opt_;
    bool started_ = false;
    size_t lines_printed_ = 0;
    size_t markers_printed_ = 0;
};

}  // namespace lumenctl
