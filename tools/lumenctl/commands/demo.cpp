// `lumenctl demo`: the board's tour (its descriptor's demo_script) on a fresh simulated
// board, on the manual clock, so that every run is the same and takes well under a
// second of real time. Main thread.
#include "commands/demo.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "commands/commands.h"
#include "lumen/board_descriptor.h"
#include "run/runner.h"
#include "run/session.h"
#include "views/svg.h"
#include "views/timeline.h"
#include "views/write_views.h"

namespace lumenctl {
namespace {

// A stretch of the tour, from one "phase LABEL" line to the next.
struct Phase {
    std::string label;  // empty for lines before the first phase
    std::vector<Command> cmds;
};

// Cuts the tour into its phases and parses each; messages count the tour's own lines.
Problem parse_tour(const char *script, std::vector<Phase> *out) {
    std::istringstream in(script);
    std::string line;
    std::vector<std::pair<std::string, std::string>> texts;  // label, script
    std::vector<int> first_lines;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.compare(0, 6, "phase ") == 0 || texts.empty()) {
            bool phase = line.compare(0, 6, "phase ") == 0;
            texts.push_back({phase ? line.substr(6) : "", phase ? "" : line + "\n"});
            first_lines.push_back(phase ? n + 1 : n);
        } else {
            texts.back().second += line + "\n";
        }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        Phase ph;
        ph.label = texts[i].first;
        Problem p = parse_script(texts[i].second, "demo", &ph.cmds, first_lines[i]);
        if (p.failed()) {
            return p;
        }
        out->push_back(ph);
    }
    return Problem{};
}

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
        if (p.active()) {
            s += (s.empty() ? "" : ", ") + std::to_string(p.rise + p.high) + "/" +
                 std::to_string(p.fall + p.low) + " ms at " + format_ms(p.us);
        }
    }
    return s.empty() ? "-" : s;
}

// The tour, checked whole before its first command runs, then phase by phase.
Problem run_tour(Session &session, const std::vector<Phase> &phases) {
    RunOptions ro;
    ro.quiet = true;  // the timeline is printed whole at the end
    Runner runner(session, ro);
    for (const Phase &ph : phases) {
        Problem p = runner.validate(ph.cmds);
        if (p.failed()) {
            return p;
        }
    }
    for (const Phase &ph : phases) {
        if (!ph.label.empty()) {
            session.add_marker(ph.label, Marker::kPhase);
        }
        Problem p = runner.run(ph.cmds);
        if (p.failed()) {
            return p;
        }
    }
    session.settle();
    return Problem{};
}

void print_summary(const Recording &rec, double real_s) {
    Model m = build_model(rec);
    int writes = 0;
    for (const OutputTrack &t : m.outputs) {
        writes += t.writes;
    }
    printf(
        "\nsummary: %s ms of device time in %.2f s; %d attribute writes, %zu display-mode "
        "writes, %zu illumination messages\n",
        format_ms(rec.end_us).c_str(), real_s, writes, m.modes.size(), m.messages.size());
    printf("  %-24s %-14s %6s  %-16s %s\n", "output", "", "writes", "brightness",
           "hardware blinks");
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
        char col[16];
        snprintf(col, sizeof col, "0x%08x", msg.color);
        printf("  illumination: %s %s at %s ms%s\n", msg.light_id.c_str(), col,
               format_ms(msg.us).c_str(), msg.result == 0 ? "" : " (not sent)");
    }
}

// lumen-demo.json, .svg and the raw .trace in `dir`, each said where on standard output.
int write_demo_files(const Recording &rec, const std::string &dir) {
    std::string raw = dir + "/lumen-demo.trace";
    {
        std::ofstream out(raw);
        for (const TraceLine &l : rec.lines) {
            out << l.us << ' ' << l.path << ' ' << l.value << ' ' << l.result << '\n';
        }
    }
    printf("\n");
    std::string err;
    if (!write_views(rec, dir + "/lumen-demo.json", dir + "/lumen-demo.svg", stdout, &err)) {
        return fail(kExitRefused, "demo: " + err);
    }
    printf("wrote %s (the write trace; lumenctl render reads it)\n", raw.c_str());
    fflush(stdout);
    return kExitOk;
}

// Where the demo writes its files: --out DIR, else the working directory.
bool demo_dir(const std::vector<std::string> &args, std::string *dir) {
    *dir = ".";
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) {
            *dir = args[++i];
        } else {
            fail(kExitUsage, "demo: unexpected '" + args[i] + "' (usage: demo [--out DIR])");
            return false;
        }
    }
    return true;
}

}  // namespace

int cmd_demo(const std::vector<std::string> &args, const GlobalOptions &g) {
    auto real_start = std::chrono::steady_clock::now();
    std::string dir;
    if (!demo_dir(args, &dir)) {
        return kExitUsage;
    }
    if (!g.root.empty()) {
        return fail(kExitUsage, "demo: the demo runs on a fresh simulated board; leave out --root");
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(kExitUsage, "demo: --out '" + dir + "' is not a directory");
    }
    const char *tour = lumen_board_descriptor_get()->demo_script;
    if (!tour) {
        return fail(kExitUsage, "demo: the board has no tour");
    }
    // The whole tour is parsed first, as any script is.
    std::vector<Phase> phases;
    Problem p = parse_tour(tour, &phases);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    GlobalOptions dg = g;
    dg.clock = 0;
    if (!g.sensor_given) {
        dg.sensor = lumen::sim::Sensor::kNoa3402;
    }
    Session session;
    std::string err;
    if (!session.open(session_options(dg), &err)) {
        return fail(kExitRefused, "demo: " + err);
    }
    p = run_tour(session, phases);
    if (p.failed()) {
        return fail(p.code, p.message);
    }
    Recording rec = session.recording();
    rec.title = "lumenctl demo";
    TimelineOptions to;
    to.from_us = session.start_us();
    if (!g.quiet) {
        fputs(render_timeline(rec, to).c_str(), stdout);
    }
    print_summary(
        rec, std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count());
    return write_demo_files(rec, dir);
}

}  // namespace lumenctl
