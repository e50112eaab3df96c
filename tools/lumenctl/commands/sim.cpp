// `lumenctl sim`: the board's device tree under DIR (sim/), and with --serve the
// simulated illumination service, printing what it receives until SIGINT or SIGTERM.
// Main thread; the signal handler only sets a flag.
#include "commands/sim.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>

#include "commands/commands.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumenctl {
namespace {

// volatile sig_atomic_t is the type that a signal handler may write while the main loop reads it.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

// sim --serve: the simulated illumination service in `dir`, printing what it receives
// until SIGINT or SIGTERM.
int serve_illumination(const std::string &dir) {
    // The braces clear the whole structure, so no flags are set and no further signals are blocked
    // during the handler.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // The handlers are in place before the service is made. From then on a signal ends the loop,
    // and the function returns normally, which destroys `service`.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    try {
        lumen::sim::IlluminationService service(dir);
        printf("the simulated illumination service listens on %s; Ctrl-C ends it\n",
               service.socket_path().c_str());
        // Output to a pipe or file is buffered in blocks; without the flush, a program waiting for
        // this line would not see it while the loop runs.
        fflush(stdout);
        size_t seen = 0;
        while (!g_stop) {
            // `seen` counts the messages already printed, so with three printed this waits for a
            // fourth. The 200 ms limit brings the loop back to g_stop when nothing arrives.
            service.wait_for_messages(seen + 1, std::chrono::milliseconds(200));
            std::vector<lumen::sim::IlluminationMessage> msgs = service.messages();
            // `seen` is also the index of the first message not yet printed, which holds as long
            // as messages() returns the full list in order of arrival.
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
    return kExitOk;
}

}  // namespace

int cmd_sim(const std::vector<std::string> &args, const GlobalOptions &g) {
    std::string dir;
    bool serve = false;
    // args[0] is the command's name. --sensor appears in the usage text but not here, because
    // take_globals has already removed it together with its value. A second directory or an
    // unknown option ends in the last branch.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--serve") {
            serve = true;
        } else if (dir.empty() && args[i][0] != '-') {
            dir = args[i];
        } else {
            return fail(kExitUsage, "sim: unexpected '" + args[i] +
                                        "' (usage: sim DIR [--sensor noa|tsl|iio|none] [--serve])");
        }
    }
    if (dir.empty()) {
        return fail(kExitUsage,
                    "sim: needs DIR (usage: sim DIR [--sensor noa|tsl|iio|none] [--serve])");
    }
    // An absolute path keeps the LUMEN_ROOT and --root hints printed below valid from any working
    // directory: "board" given in /tmp becomes "/tmp/board". If getcwd fails, the path stays
    // relative.
    if (dir[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            dir = std::string(cwd) + "/" + dir;
        }
    }
    lumen::sim::BoardOptions board;
    board.sensor = g.sensor;
    bool iio = false;  // a board whose sensor is an IIO device makes that one
    try {
        lumen::sim::DeviceTree tree(dir);
        tree.make_board(board);
        // This can be asked only after make_board, which creates the files it looks for.
        iio = tree.exists(lumen::sim::DeviceTree::iio_dir(0));
    } catch (const std::exception &e) {
        return fail(kExitRefused, std::string("sim: ") + e.what());
    }
    // The IIO test comes first because g.sensor may still hold its default, kNoa3402, on a board
    // that made an IIO device instead.
    const char *sensor = iio ? "IIO (attribute files, a FIFO for the buffer node)"
                         : g.sensor == lumen::sim::Sensor::kNoa3402 ? "NOA3402 (value file)"
                         : g.sensor == lumen::sim::Sensor::kTsl2772 ? "TSL2772 (input device)"
                                                                    : "none";
    printf("made the board's device tree in %s (light sensor: %s)\n", dir.c_str(), sensor);
    printf("  run a program with LUMEN_ROOT=%s, or: lumenctl --root %s COMMAND\n", dir.c_str(),
           dir.c_str());
    fflush(stdout);
    return serve ? serve_illumination(dir) : kExitOk;
}

}  // namespace lumenctl
