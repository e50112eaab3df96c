// lumenctl's commands: the table of commands (words, help texts, parsing, checking and
// running), one parsed light command, and parsing them from a line or a script.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hal/lights.h"
#include "inputs/lux_trace.h"
#include "inputs/scenario.h"
#include "inputs/tune.h"
#include "lumen/leds.h"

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

// Prints "lumenctl: MESSAGE" on standard error; returns `code`.
int fail(int code, const std::string &message);

struct Command;
class Runner;
// What validation remembers from one command to the next: the themes there will be.
struct Validation {
    std::vector<std::string> themes;
};

struct GlobalOptions;

// One command of lumenctl: its words, help texts and how it runs. A light command (one
// that runs on the board, one per invocation or many from a script) is parsed, checked
// against the board before anything runs, and carried out by its three functions; a
// command that runs only on its own (run, sim, demo, render) has its `main`. The top of
// commands.cpp says where a new command goes.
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
    bool hal_list = false;      // hal list; else hal set with the two below
    int32_t hal_id = 0;
    lumen::hal::HwLightState hal_state{};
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

}  // namespace lumenctl
