// Running light commands: a script read whole and checked before its first command runs,
// or one command from the line, on a session opened from the options; then the views
// asked for. Main thread.
#include "commands/run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "run/runner.h"
#include "run/session.h"
#include "views/write_views.h"

namespace lumenctl {

// The whole script is read and parsed before run_commands opens a session, so a line that doesn't
// parse stops the run before any light is touched.
int cmd_run(const std::vector<std::string> &args, const GlobalOptions &g) {
    if (args.size() != 2) {
        return fail(kExitUsage, "run: needs SCRIPT or - (usage: run SCRIPT|-)");
    }
    std::string name = args[1];
    std::stringstream text;
    if (name == "-") {
        text << std::cin.rdbuf();
        // Only the name handed to parse_script changes; the title of the run below still uses the
        // "-" that was given.
        name = "stdin";
    } else {
        std::ifstream in(name);
        if (!in) {
            return fail(kExitUsage, "run: cannot open '" + name + "': " + strerror(errno));
        }
        text << in.rdbuf();
    }
    std::vector<Command> cmds;
    Problem p = parse_script(text.str(), name, &cmds);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    return run_commands(cmds, g, "lumenctl run " + args[1], true);
}

int run_commands(const std::vector<Command> &cmds, const GlobalOptions &g, const std::string &title,
                 bool echo) {
    if (!g.root.empty()) {
        struct stat st;
        if (stat(g.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return fail(kExitUsage, "--root '" + g.root + "' is not a directory");
        }
        // g.sensor has a default, so its value can't tell whether --sensor was given. The separate
        // flag does.
        if (g.sensor_given) {
            return fail(
                kExitUsage,
                "--sensor chooses the sensor of a fresh board; the board under --root has its own");
        }
    }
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
    // The full list is checked before the first command is carried out, so a bad last command
    // doesn't leave the earlier ones done.
    Problem p = runner.validate(cmds);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    // A failure here is kept in `p` and not returned at once: the recording up to that point still
    // goes into the views asked for.
    p = runner.run(cmds);
    Recording rec = session.recording();
    rec.title = title;
    // When the run and the views both fail, both messages are given, but the exit code is that of
    // the run, from the last test below.
    if (!write_views(rec, g.trace_json, g.plot_svg, stderr, &err)) {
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

}  // namespace lumenctl
