// `lumenctl demo`: a scripted tour of the library on a fresh simulated board, on the
// manual clock, so that every run is the same and takes well under a second of real
// time. Main thread.
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "render.h"
#include "tool.h"

namespace lumenctl {
namespace {

// One stop of the tour. run_demo hands `script` to parse_script, so it holds newline-separated
// light commands as a script file would, and uses `label` as the phase's marker in the recording.
// The waits in the table add up to 6800 ms of device time.
struct Phase {
    const char *label;
    const char *script;
};

// About seven seconds of device time. Phases overlap where they use different outputs;
// each phase's last line lets time pass. The light sensor's filter settles over a
// couple of seconds, which is why the ambient-light phases are the longest.
const Phase kPhases[] = {
    {"keys on at 40 lux",  //
     "lux 40\nset buttons 0xffffffff"},
    {"notification: hardware blink",  //
     "set notifications 0xff00ff00 --flash 250,250 --hw\nwait 600"},
    {"attention takes the LED",  //
     "set attention 0xffff0000\nwait 400"},
    {"attention hands it back",  //
     "set attention 0\nwait 200"},
    {"backlight: software fade, manual curve",  //
     "set backlight 0xff606060\nwait 500"},
    {"brighter: display mode 4",  //
     "set backlight 0xffffffff\nwait 500"},
    {"backlight on ambient light (dim request)",  //
     "set backlight 0xff7f7f7f --als\nwait 300"},
    {"3000 lux: keys go dark",  //
     "lux 3000\nwait 1000"},
    {"dusk: keys come back",  //
     "lux 0\nwait 2400"},
    {"thermal theme clamps the backlight",  //
     "theme thermal 0x181818\nwait 500"},
    {"screen off",  //
     "set backlight 0\nset buttons 0\nset notifications 0\nwait 400"},
};

// Scans the recorded brightness values for the smallest and largest: 0, 96, 40 gives "0..96". An
// output that was never written has no values to scan, so its initial level is shown and marked as
// such; the early return also keeps front() off an empty list.
std::string range_of(const OutputTrack &t) {
    if (t.brightness.empty()) {
        return std::to_string(t.info.initial) + " (not written)";
    }
    int lo = t.brightness.front().value;
    int hi = lo;
    for (const Level &l : t.brightness) {
        lo = std::min(lo, l.value);
        hi = std::max(hi, l.value);
    }
    return std::to_string(lo) + ".." + std::to_string(hi);
}

std::string patterns_of(const OutputTrack &t) {
    std::string s;
    for (const Pattern &p : t.patterns) {
        // Inactive patterns are left out, so an output whose blink was only ever switched off
        // shows "-". The ramps count towards the on and off times: rise 100, high 400, fall 100,
        // low 400 reads "500/500 ms".
        if (p.active()) {
            s += (s.empty() ? "" : ", ") + std::to_string(p.rise + p.high) + "/" +
                 std::to_string(p.fall + p.low) + " ms at " + format_ms(p.us);
        }
    }
    return s.empty() ? "-" : s;
}

}  // namespace

int run_demo(const GlobalOptions &g, const std::string &out_dir) {
    auto real_start = std::chrono::steady_clock::now();
    // The refusals down to the directory check come before anything is opened or printed, which is
    // what exit code 2 promises.
    if (!g.root.empty()) {
        fprintf(stderr,
                "lumenctl: demo: the demo runs on a fresh simulated board; leave out --root\n");
        return kExitUsage;
    }
    std::string dir = out_dir.empty() ? "." : out_dir;
    struct stat st;
    // Checked up front so that a bad --out ends the command at once and not after the whole tour
    // has played.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "lumenctl: demo: --out '%s' is not a directory\n", dir.c_str());
        return kExitUsage;
    }

    // The whole tour is parsed first, as any script is.
    std::vector<std::vector<Command>> phases;
    // Keeps `phases` in the order of kPhases; the run loop below relies on both having the same
    // index.
    for (const Phase &ph : kPhases) {
        std::vector<Command> cmds;
        Problem p = parse_script(ph.script, "demo", &cmds);
        if (p.failed()) {
            fprintf(stderr, "lumenctl: %s\n", p.message.c_str());
            return p.code;
        }
        phases.push_back(cmds);
    }

    // A copy, because the demo fixes the clock whatever the command line said. A sensor named on
    // the command line is kept; the NOA3402 is only the default.
    GlobalOptions dg = g;
    dg.clock = 0;
    if (!g.sensor_given) {
        dg.sensor = lumen::sim::Sensor::kNoa3402;
    }
    Session session;
    std::string err;
    if (!session.open(session_options(dg), &err)) {
        fprintf(stderr, "lumenctl: demo: %s\n", err.c_str());
        return kExitRefused;
    }
    RunOptions ro;
    ro.quiet = true;  // the timeline is printed whole at the end
    Runner runner(session, ro);
    // Every phase is checked before the first one runs, so a refused command stops the demo with
    // the board still untouched by the tour. The checks need the opened session, hence their place
    // here.
    for (const std::vector<Command> &cmds : phases) {
        Problem p = runner.validate(cmds);
        if (p.failed()) {
            fprintf(stderr, "lumenctl: %s\n", p.message.c_str());
            return p.code;
        }
    }
    for (size_t i = 0; i < phases.size(); ++i) {
        // The marker goes in before the phase's commands run, so the label stands ahead of the
        // writes they cause.
        session.add_marker(kPhases[i].label, Marker::kPhase);
        Problem p = runner.run(phases[i]);
        if (p.failed()) {
            fprintf(stderr, "lumenctl: %s\n", p.message.c_str());
            return p.code;
        }
    }
    // Comes before the recording is taken, so whatever this lets happen is still in the timeline,
    // the summary and the files.
    session.settle();

    Recording rec = session.recording();
    rec.title = "lumenctl demo";
    TimelineOptions to;
    to.from_us = session.start_us();
    // --quiet drops only the timeline; the summary below is printed either way.
    if (!g.quiet) {
        fputs(render_timeline(rec, to).c_str(), stdout);
    }

    Model m = build_model(rec);
    // Measured from the entry of run_demo, so parsing, the run and printing the timeline count,
    // while writing the files does not.
    double real_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
    int writes = 0;
    // Adds up the attribute writes of all outputs; display-mode changes and messages are counted
    // separately in the summary.
    for (const OutputTrack &t : m.outputs) {
        writes += t.writes;
    }
    printf(
        "\nsummary: %s ms of device time in %.2f s; %d attribute writes, %zu display-mode "
        "writes, %zu illumination messages\n",
        format_ms(rec.end_us).c_str(), real_s, writes, m.modes.size(), m.messages.size());
    printf("  %-24s %-14s %6s  %-16s %s\n", "output", "", "writes", "brightness",
           "hardware blinks");
    // The widths match those of the heading line above; change both together.
    for (const OutputTrack &t : m.outputs) {
        printf("  %-24s %-14s %6d  %-16s %s\n", t.info.label.c_str(), t.info.name.c_str(), t.writes,
               range_of(t).c_str(), patterns_of(t).c_str());
    }
    std::string modes;
    for (const ModeChange &mc : m.modes) {
        modes +=
            (modes.empty() ? "" : " -> ") + std::to_string(mc.mode) + " at " + format_ms(mc.us);
    }
    printf("  display modes: %s\n", modes.empty() ? "none" : modes.c_str());
    for (const Message &msg : m.messages) {
        // "0x" and eight digits with the terminator need 11 bytes.
        char col[16];
        snprintf(col, sizeof col, "0x%08x", msg.color);
        printf("  illumination: %s %s at %s ms%s\n", msg.light_id.c_str(), col,
               format_ms(msg.us).c_str(), msg.result == 0 ? "" : " (not sent)");
    }

    std::string json = dir + "/lumen-demo.json";
    std::string svg = dir + "/lumen-demo.svg";
    std::string raw = dir + "/lumen-demo.trace";
    {
        // The enclosing block ends the stream's life here, which flushes and closes the trace
        // before the views are written.
        std::ofstream out(raw);
        for (const TraceLine &l : rec.lines) {
            // One write per line, as time, path, value and result with a blank between.
            out << l.us << ' ' << l.path << ' ' << l.value << ' ' << l.result << '\n';
        }
    }
    printf("\n");
    if (!write_views(rec, json, svg, stdout, &err)) {
        fprintf(stderr, "lumenctl: demo: %s\n", err.c_str());
        return kExitRefused;
    }
    printf("wrote %s (the write trace; lumenctl render reads it)\n", raw.c_str());
    fflush(stdout);
    return kExitOk;
}

}  // namespace lumenctl
