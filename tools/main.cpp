// lumenctl's entry: the options given anywhere on the line (board tunables among them),
// help, and the command of the command table that the line names; the commands that
// run on their own (sim, render, run) and running light commands. Main thread; results
// on standard output, errors on standard error as one line each.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "render.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"
#include "tool.h"

namespace lumenctl {
namespace {

// Written by the signal handler and polled by the loop in serve_illumination. volatile
// sig_atomic_t is a type the standard lets a handler write.
volatile sig_atomic_t g_stop = 0;

// Just sets the flag: printf and most library calls must not run inside a handler, so the loop
// does the ending.
void on_signal(int) {
    g_stop = 1;
}

// Hands `code` back so that a caller can report and leave in one `return fail(...)`. run_commands
// also calls it without returning, to report a second failure.
int fail(int code, const std::string &message) {
    fprintf(stderr, "lumenctl: %s\n", message.c_str());
    return code;
}

// The words are matched exactly. On an unknown word `*out` keeps its value, so the default in
// GlobalOptions is not disturbed.
bool parse_sensor(const std::string &v, lumen::sim::Sensor *out) {
    if (v == "noa") {
        *out = lumen::sim::Sensor::kNoa3402;
    } else if (v == "tsl") {
        *out = lumen::sim::Sensor::kTsl2772;
    } else if (v == "none") {
        *out = lumen::sim::Sensor::kNone;
    } else {
        return false;
    }
    return true;
}

// An option that takes a value: --sensor, --clock and --tune are checked here. False
// with `*error` for a bad value.
bool take_value(const std::string &a, const std::string &v, GlobalOptions *g, std::string *error) {
    if (a == "--root") {
        g->root = v;
    } else if (a == "--sensor") {
        if (!parse_sensor(v, &g->sensor)) {
            *error = "--sensor takes noa, tsl or none, not '" + v + "'";
            return false;
        }
        // Keeps a sensor that was asked for apart from the default one; run_commands refuses the
        // first together with --root.
        g->sensor_given = true;
    } else if (a == "--clock") {
        if (v != "manual" && v != "real") {
            *error = "--clock takes manual or real, not '" + v + "'";
            return false;
        }
        // 0 is manual and 1 is real. session_options takes -1 for "not given" and then chooses by
        // whether there is a root.
        g->clock = v == "manual" ? 0 : 1;
    } else if (a == "--trace") {
        g->trace_json = v;
    } else if (a == "--plot") {
        g->plot_svg = v;
    } else {
        // What is left is --tune, because take_globals passes on just the names in kWithValue. A
        // name added there without a branch here would be parsed as a tune.
        Tune t;
        if (!parse_tune(v, &t, error)) {
            *error = "--tune: " + *error;
            return false;
        }
        // Tunes add up in the order given, while a repeated --root, --sensor or --clock replaces
        // the earlier value.
        g->tunes.push_back(t);
    }
    return true;
}

// Takes the global options out of `args`, wherever they are.
bool take_globals(std::vector<std::string> *args, GlobalOptions *g, bool *help,
                  std::string *error) {
    static const char *const kWithValue[] = {"--root",  "--sensor", "--clock",
                                             "--trace", "--plot",   "--tune"};
    std::vector<std::string> rest;
    for (size_t i = 0; i < args->size(); ++i) {
        // A reference into `*args`, which stays valid because the vector is not changed until the
        // swap after the loop.
        const std::string &a = (*args)[i];
        bool with_value = false;
        for (const char *o : kWithValue) {
            with_value = with_value || a == o;
        }
        if (with_value) {
            // The next word is the value whatever it looks like: `--root --log` makes "--log" the
            // root. An option at the end of the line has none and is an error.
            if (i + 1 >= args->size()) {
                *error = a + " needs a value";
                return false;
            }
            // The increment steps over the value, so it is not looked at again as an option or a
            // command word.
            if (!take_value(a, (*args)[++i], g, error)) {
                return false;
            }
        } else if (a == "-q" || a == "--quiet") {
            g->quiet = true;
        } else if (a == "--log") {
            g->log = true;
        } else if (a == "-h" || a == "--help") {
            *help = true;
        } else {
            // Words not known here stay, in their order, for the command to judge; sim's --serve
            // comes through this way.
            rest.push_back(a);
        }
    }
    // Done at the end, so after a failure `*args` is still the full line.
    args->swap(rest);
    return true;
}

// `help [COMMAND]`, no command at all, or --help with a command: the help asked for.
int print_help(const std::vector<std::string> &args, bool help) {
    // Reached for a line such as `render --help`: the first word is a command and the flag brought
    // it here.
    if (!args.empty() && args[0] != "help") {
        std::string h = command_help(args[0]);
        // An empty text from command_help is how an unknown command shows.
        if (h.empty()) {
            return fail(kExitUsage,
                        "unknown command '" + args[0] + "' (lumenctl --help lists them)");
        }
        fputs(h.c_str(), stdout);
        return kExitOk;
    }
    if (args.size() > 1) {
        std::string h = command_help(args[1]);
        if (h.empty()) {
            return fail(kExitUsage, "help: unknown command '" + args[1] + "'");
        }
        fputs(h.c_str(), stdout);
        return kExitOk;
    }
    // With nothing on the line this is a usage error: the help goes to standard error and the code
    // is kExitUsage. `help` or --help asked for it, so it goes to standard output with kExitOk.
    fputs(general_help().c_str(), args.empty() && !help ? stderr : stdout);
    return args.empty() && !help ? kExitUsage : kExitOk;
}

// The order matters: global options come out first, so that args[0] is the command wherever they
// stood; help is answered before tunes are applied or a command is looked up.
int run_main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    GlobalOptions g;
    bool help = false;
    std::string err;
    if (!take_globals(&args, &g, &help, &err)) {
        return fail(kExitUsage, err);
    }
    if (args.empty() || args[0] == "help" || help) {
        return print_help(args, help);
    }
    // As a system service would: before the library starts.
    if (!apply_tunes(g.tunes, &err)) {
        return fail(kExitUsage, "--tune " + err);
    }
    const CommandEntry *entry = find_command(args[0]);
    if (!entry) {
        return fail(kExitUsage, "unknown command '" + args[0] + "' (lumenctl --help lists them)");
    }
    // An entry with its own main gets the words as they are and checks them itself. The others are
    // parsed into a Command and run as a list of one.
    if (entry->main) {
        return entry->main(args, g);
    }
    Command c;
    Problem p = parse_command(args, "", &c);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    return run_commands({c}, g, "lumenctl " + c.text, false);
}

// sim --serve: the simulated illumination service in `dir`, printing what it receives
// until SIGINT or SIGTERM.
int serve_illumination(const std::string &dir) {
    // The braces zero the structure, so no flags are set, SA_RESTART among them.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    try {
        lumen::sim::IlluminationService service(dir);
        printf("the simulated illumination service listens on %s; Ctrl-C ends it\n",
               service.socket_path().c_str());
        // Standard output is fully buffered when it is not a terminal; without the flush a program
        // reading it through a pipe would not see the line yet.
        fflush(stdout);
        // Counts the messages already printed. messages() gives the list from its start, so with
        // `seen` at 3 and five messages the loop prints indexes 3 and 4 and leaves `seen` at 5.
        size_t seen = 0;
        while (!g_stop) {
            // The wait is limited to 200 ms so that g_stop is looked at again even when nothing
            // arrives.
            service.wait_for_messages(seen + 1, std::chrono::milliseconds(200));
            std::vector<lumen::sim::IlluminationMessage> msgs = service.messages();
            for (; seen < msgs.size(); ++seen) {
                const auto &m = msgs[seen];
                printf("illumination %-16s 0x%08x flash %d %u/%u brightnessMode %d\n",
                       m.light_id.c_str(), m.color, m.flash_mode, m.flash_on_ms, m.flash_off_ms,
                       m.brightness_mode);
            }
            fflush(stdout);
        }
    } catch (const std::exception &e) {
        return fail(kExitRefused, std::string("sim: ") + e.what());
    }
    // A signal is the normal way to end, so it counts as success.
    return kExitOk;
}

}  // namespace

int cmd_sim(const std::vector<std::string> &args, const GlobalOptions &g) {
    std::string dir;
    bool serve = false;
    // Starts at 1 because args[0] is the command's own name.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--serve") {
            serve = true;
        } else if (dir.empty() && args[i][0] != '-') {
            // The first word without a leading dash is DIR. A second one, or an unknown option,
            // falls through to the usage error.
            dir = args[i];
        } else {
            return fail(kExitUsage, "sim: unexpected '" + args[i] +
                                        "' (usage: sim DIR [--sensor noa|tsl|none] [--serve])");
        }
    }
    if (dir.empty()) {
        return fail(kExitUsage,
                    "sim: needs DIR (usage: sim DIR [--sensor noa|tsl|none] [--serve])");
    }
    // Made absolute so that the LUMEN_ROOT line printed below also works from another directory.
    // If getcwd fails, the path stays as given.
    if (dir[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            dir = std::string(cwd) + "/" + dir;
        }
    }
    lumen::sim::BoardOptions board;
    board.sensor = g.sensor;
    try {
        lumen::sim::DeviceTree tree(dir);
        tree.make_board(board);
    } catch (const std::exception &e) {
        return fail(kExitRefused, std::string("sim: ") + e.what());
    }
    const char *sensor = g.sensor == lumen::sim::Sensor::kNoa3402   ? "NOA3402 (value file)"
                         : g.sensor == lumen::sim::Sensor::kTsl2772 ? "TSL2772 (input device)"
                                                                    : "none";
    printf("made the board's device tree in %s (light sensor: %s)\n", dir.c_str(), sensor);
    printf("  run a program with LUMEN_ROOT=%s, or: lumenctl --root %s COMMAND\n", dir.c_str(),
           dir.c_str());
    // Puts the lines out before the service starts, and so before an error it may report on
    // standard error.
    fflush(stdout);
    return serve ? serve_illumination(dir) : kExitOk;
}

int cmd_render(const std::vector<std::string> &args, const GlobalOptions &g) {
    if (args.size() != 2) {
        return fail(kExitUsage, "render: needs TRACE_FILE (usage: render TRACE_FILE)");
    }
    // Opened just to report a file that cannot be opened, with the reason, before read_trace is
    // called.
    std::ifstream probe(args[1]);
    if (!probe) {
        return fail(kExitUsage, "render: cannot open '" + args[1] + "': " + strerror(errno));
    }
    Recording rec;
    rec.title = args[1];
    rec.outputs = board_outputs();
    uint64_t offset = 0;
    rec.lines = read_trace(args[1], &offset);
    for (const TraceLine &l : rec.lines) {
        // The latest time among the lines, so it does not depend on their order.
        rec.end_us = std::max(rec.end_us, l.us);
    }
    // --quiet drops the timeline only; the files asked for with --trace and --plot are still
    // written.
    if (!g.quiet) {
        fputs(render_timeline(rec, TimelineOptions{}).c_str(), stdout);
    }
    std::string err;
    if (!write_views(rec, g.trace_json, g.plot_svg, stderr, &err)) {
        return fail(kExitRefused, err);
    }
    return kExitOk;
}

int cmd_run(const std::vector<std::string> &args, const GlobalOptions &g) {
    if (args.size() != 2) {
        return fail(kExitUsage, "run: needs SCRIPT or - (usage: run SCRIPT|-)");
    }
    std::string name = args[1];
    std::stringstream text;
    if (name == "-") {
        // Copies up to the end of input, so no command runs before standard input closes.
        text << std::cin.rdbuf();
        name = "stdin";
    } else {
        std::ifstream in(name);
        if (!in) {
            return fail(kExitUsage, "run: cannot open '" + name + "': " + strerror(errno));
        }
        text << in.rdbuf();
    }
    std::vector<Command> cmds;
    // The whole script is parsed first: a mistake in its last line keeps the first command from
    // running.
    Problem p = parse_script(text.str(), name, &cmds);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    return run_commands(cmds, g, "lumenctl run " + args[1], true);
}

// Checks the options, opens the session, validates the list, runs it, then writes the views. A
// failure before the run returns at once; one during it waits until the views are written.
int run_commands(const std::vector<Command> &cmds, const GlobalOptions &g, const std::string &title,
                 bool echo) {
    // g.root holds just what --root gave; LUMEN_ROOT is read later, in session_options.
    if (!g.root.empty()) {
        struct stat st;
        if (stat(g.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return fail(kExitUsage, "--root '" + g.root + "' is not a directory");
        }
        if (g.sensor_given) {
            return fail(
                kExitUsage,
                "--sensor chooses the sensor of a fresh board; the board under --root has its own");
        }
    }
    // Declared before the Runner built on it, so it is destroyed after it.
    Session session;
    std::string err;
    if (!session.open(session_options(g), &err)) {
        return fail(kExitRefused, err);
    }
    RunOptions ro;
    ro.tunes = g.tunes;
    ro.quiet = g.quiet;
    ro.echo = echo;
    Runner runner(session, ro);
    // The full list is validated before run is called, so a refused command stops those ahead of
    // it too.
    Problem p = runner.validate(cmds);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    // The result is kept, not returned yet, so that a failed run still leaves its recording in the
    // files.
    p = runner.run(cmds);
    Recording rec = session.recording();
    rec.title = title;
    if (!write_views(rec, g.trace_json, g.plot_svg, stderr, &err)) {
        // Both failures get their line, but the run's own code wins: kExitRefused is returned here
        // only when the run itself succeeded.
        fail(kExitRefused, err);
        if (!p.failed()) {
            return kExitRefused;
        }
    }
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    return kExitOk;
}

// --root goes before LUMEN_ROOT, and a variable that is set but empty counts as not set.
SessionOptions session_options(const GlobalOptions &g) {
    SessionOptions so;
    so.root = g.root;
    if (so.root.empty()) {
        const char *env = getenv("LUMEN_ROOT");
        if (env && *env) {
            so.root = env;
        }
    }
    so.sensor = g.sensor;
    // Must follow the root's choice above. Without --clock, no root means a manual clock and a
    // root from either source means the real one; with --clock, 0 gives manual and 1 real.
    so.manual_clock = g.clock == -1 ? so.root.empty() : g.clock == 0;
    so.echo_log = g.log;
    return so;
}

// An empty path means that view was not asked for. With both empty it succeeds without building a
// model.
bool write_views(const Recording &rec, const std::string &json_path, const std::string &svg_path,
                 FILE *note, std::string *error) {
    if (json_path.empty() && svg_path.empty()) {
        return true;
    }
    Model m = build_model(rec);
    auto write = [&](const std::string &path, const std::string &content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // Closed before the test because closing flushes the last bytes; a full disk may show only
        // then.
        out.close();
        if (!out) {
            *error = "cannot write '" + path + "': " + strerror(errno);
            return false;
        }
        return true;
    };
    if (!json_path.empty()) {
        if (!write(json_path, render_chrome_trace(m))) {
            return false;
        }
        // Notes go to `note`, which the callers here set to standard error, so standard output
        // keeps just the command's results.
        fprintf(note,
                "wrote %s (Chrome trace events: open it in https://ui.perfetto.dev or "
                "chrome://tracing)\n",
                json_path.c_str());
    }
    // Comes second: if this write fails, the JSON file is already in place and stays there.
    if (!svg_path.empty()) {
        // A recording with parts is drawn from `rec` itself; the model built above serves one
        // without.
        if (!write(svg_path, rec.parts.empty() ? render_svg(m) : render_svg_parts(rec))) {
            return false;
        }
        fprintf(note, "wrote %s (plot: one lane per output, time in ms)\n", svg_path.c_str());
    }
    return true;
}

}  // namespace lumenctl

int main(int argc, char **argv) {
    int code = lumenctl::run_main(argc, argv);
    fflush(stdout);
    fflush(stderr);
    return code;
}
