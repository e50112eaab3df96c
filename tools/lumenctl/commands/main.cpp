// lumenctl's entry: the options given anywhere on the line, help, and the command of the
// command table (commands.cpp) that the line names; a light command given on the line
// runs alone. Main thread; results on standard output, errors on standard error as one
// line each.
#include <stdio.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/help.h"
#include "commands/options.h"
#include "commands/run.h"
#include "run/runner.h"

namespace lumenctl {
namespace {

// `help [COMMAND]`, no command at all, or --help with a command: the help asked for.
int print_help(const std::vector<std::string> &args, bool help) {
    if (!args.empty() && args[0] != "help") {
        std::string h = command_help(args[0]);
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
    fputs(general_help().c_str(), args.empty() && !help ? stderr : stdout);
    return args.empty() && !help ? kExitUsage : kExitOk;
}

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

}  // namespace
}  // namespace lumenctl

int main(int argc, char **argv) {
    int code = lumenctl::run_main(argc, argv);
    fflush(stdout);
    fflush(stderr);
    return code;
}
