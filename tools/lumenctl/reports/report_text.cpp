// The text of show, messages and replay, for people. Main thread: it prints to standard
// output; the figures and snapshots it prints are plain data.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumen/board_descriptor.h"
#include "lumen/leds.h"
#include "reports/report_text.h"
#include "views/timeline.h"

namespace lumenctl {
namespace {

// replay --compare prints each lux step's settling for traces of at most this many.
constexpr size_t kMaxSettleRows = 40;

// Joins the names of the set flags with "+" in a fixed order: THEME_SCALE with THEME_PERSIST gives
// "scale+persist". Bits other than these three leave no trace, so a value holding only such bits
// reads "none".
std::string flags_text(uint32_t flags) {
    std::string s;
    if (flags & THEME_SCALE) {
        s += "scale";
    }
    if (flags & THEME_CLAMP) {
        s += std::string(s.empty() ? "" : "+") + "clamp";
    }
    if (flags & THEME_PERSIST) {
        s += std::string(s.empty() ? "" : "+") + "persist";
    }
    return s.empty() ? "none" : s;
}

// Adds only what departs from a steady light: flash mode 1 with 500 on and 2000 off appends "
// flash 1 500/2000". A brightnessMode other than 1 is not mentioned.
std::string state_text(const light_state_t &st) {
    std::string s = hex32(st.color);
    if (st.flashMode != 0) {
        s += " flash " + std::to_string(st.flashMode) + " " + std::to_string(st.flashOnMS) + "/" +
             std::to_string(st.flashOffMS);
    }
    if (st.brightnessMode == 1) {
        s += " als";
    }
    return s;
}

// One decimal for the compare table, rounded by printf's rules: 2.34 becomes "2.3". snprintf cuts
// anything longer than the buffer instead of writing past it.
std::string fixed1(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// What the replay switched on, for its heading.
std::string replayed_lights(const Command &c) {
    return "  (backlight " + hex32(c.replay_color) + " with ambient-light control" +
           (lumen_board_descriptor_get()->roles.keys ? ", keys on)" : ")");
}

// One row of `show`'s outputs table, and a line per LED when the output has several.
void print_output_row(const OutputSnapshot &o) {
    // One pass sorts the owners: the one at the active priority goes into the owner column, and
    // lit ones with a larger number go into the last column.
    const OutputSnapshot::Owner *active = nullptr;
    std::string waiting;
    for (const auto &ow : o.owners) {
        if (ow.prio == o.active_prio) {
            // A larger number ranks lower. With active priority 2, a lit owner at 5 is listed as
            // waiting; an unlit one at 5, or one numbered below 2, is left out.
            active = &ow;
        } else if (ow.lit && ow.prio > o.active_prio) {
            waiting += (waiting.empty() ? "" : ", ") + ow.light + " @" + std::to_string(ow.prio);
        }
    }
    // The active owner may itself be unlit, which "(dark)" tells apart from "-", where no owner
    // has the active priority.
    std::string owner = active ? active->light + " @" + std::to_string(active->prio) +
                                     (active->lit ? "" : " (dark)")
                               : "-";
    if (o.fading) {
        owner += " fading";
    }
    if (o.kernel_fading) {
        owner += " kernel fade";
    }
    // The row shows the first LED only, so `leds` must hold at least one entry: front() on an
    // empty vector is undefined.
    const OutputSnapshot::Led &first = o.leds.front();
    // When the output's state is not known to be shown, the LED's value is replaced by "unknown"
    // rather than printed as if it were current.
    const char *shown = o.not_shown ? "unknown" : first.brightness.c_str();
    printf("%-15s %-10s %-13s %-4s %-20s %s\n", o.name.c_str(), shown, first.pattern.c_str(),
           first.als.c_str(), owner.c_str(), waiting.empty() ? "-" : waiting.c_str());
    // The refusal is tested first because it is the more exact reason: an output with both marks
    // gets this line alone.
    if (o.refused) {
        printf(
            "  unknown: a store refused for good (%s), not tried again until the state "
            "changes\n",
            strerror(o.refused));
    } else if (o.not_shown) {
        printf("  unknown: a store failed, the next request writes the whole state again\n");
    }
    // Lists every LED, the first one again included, with its own value. These values are printed
    // even where the row above says "unknown".
    if (o.leds.size() > 1) {
        for (const auto &l : o.leds) {
            printf("  %-13s %-10s\n", l.device.c_str(), l.brightness.c_str());
        }
    }
}

// What the LED class driver found at bring-up (and since a device came again); nothing
// on a board without LED class outputs.
void print_ledclass(const Snapshot &snap) {
    if (snap.ledclass.empty()) {
        return;
    }
    // The device first: a line of this table never begins with an output's name.
    printf("%-26s %-15s %-5s %-7s %-15s %-10s %-8s %s\n", "LED class device", "output", "max",
           "channel", "triggers", "hw_pattern", "trigger", "colours");
    for (const LedClassSnapshot &l : snap.ledclass) {
        // Builds the triggers column step by step: timer and pattern together give "timer
        // pattern", and with kernel fades "timer pattern, fades".
        std::string triggers = l.timer ? "timer" : "";
        if (l.pattern) {
            triggers += triggers.empty() ? "pattern" : " pattern";
        }
        if (l.kernel_fade) {
            triggers += ", fades";
        }
        std::string device = l.device.empty() ? "(none)" : l.device;
        // The directory is named only where it differs from the usual one, which keeps the common
        // rows short.
        if (l.class_dir != "/sys/class/leds") {
            device += " (" + l.class_dir + ")";
        }
        // hw_pattern has three states: negative is not known, 0 is no, and above 0 is yes. The
        // maximum is "-" for a device that is not present. The temporary strings behind the
        // c_str() calls live until printf returns, so they must stay inside this one statement.
        printf("%-26s %-15s %-5s %-7s %-15s %-10s %-8s %s\n", device.c_str(), l.output.c_str(),
               l.present ? std::to_string(l.max_brightness).c_str() : "-", l.channel.c_str(),
               triggers.empty() ? "none" : triggers.c_str(),
               l.hw_pattern < 0 ? "not known"
               : l.hw_pattern   ? "yes"
                                : "no",
               l.trigger.c_str(), l.colours.empty() ? "-" : l.colours.c_str());
    }
    // The blank line belongs to this table, so a board without LED class outputs gets no stray gap
    // before the display mode.
    printf("\n");
}

void print_mode_and_sensor(const Snapshot &snap) {
    if (snap.mode_path.empty()) {
        printf("%-15s none found (not written)\n", "display mode");
    } else {
        // The mode's name comes from the file's text read as hexadecimal, so "10" looks up mode
        // 16. Text without leading hex digits makes strtol return 0 and so gives the name of mode
        // 0.
        printf("%-15s %s (%s) in %s\n", "display mode", snap.mode_file.c_str(),
               mode_name(static_cast<int>(strtol(snap.mode_file.c_str(), nullptr, 16))),
               snap.mode_path.c_str());
    }
    if (snap.sensor.empty()) {
        printf("%-15s none\n", "light sensor");
    } else {
        // The lux part is left out until a reading has been fed, so "last fed 0 lux" means a real
        // reading of 0.
        printf("%-15s %s (%s)%s\n", "light sensor", snap.sensor.c_str(), snap.sensor_kind.c_str(),
               snap.have_lux ? (", last fed " + std::to_string(snap.lux) + " lux").c_str() : "");
    }
}

void print_lights(const Snapshot &snap) {
    std::string lit;
    std::string disabled;
    for (const LightSnapshot &l : snap.lights) {
        // This comes before the colour test below, so that a disabled light is listed even while
        // it is dark.
        if (l.disabled) {
            disabled += (disabled.empty() ? "" : ", ") + l.name;
        }
        // Only the low 24 bits decide whether a light counts as lit: 0xff000000 has its top byte
        // set but is skipped as dark.
        if ((l.state.color & 0xFFFFFFu) == 0) {
            continue;
        }
        std::string s = l.name + " " + state_text(l.state);
        if (l.blinking) {
            s += " (software blink)";
        }
        if (l.als_subscribed) {
            s += " (reading " + std::to_string(l.als_value) + ")";
        }
        if (!l.linked) {
            s += " (no output)";
        }
        // Each further light starts a new line, indented by the 15-character label and the space
        // after it, so that the names stand in one column. Change the indent together with the
        // "%-15s " below.
        lit += (lit.empty() ? "" : "\n                ") + s;
    }
    printf("%-15s %s\n", "lights lit", lit.empty() ? "none" : lit.c_str());
    if (!disabled.empty()) {
        printf("%-15s %s\n", "disabled", disabled.c_str());
    }
}

void print_themes_and_messages(const Snapshot &snap) {
    std::string themes;
    for (const ThemeSnapshot &t : snap.themes) {
        // A long theme name is cut to fit the buffer, and the flags after it may be lost with it.
        // "%06x" is a minimum width: a colour with its top byte set prints more than six digits.
        char buf[96];
        snprintf(buf, sizeof buf, "%s 0x%06x (%s)", t.name.c_str(), t.color,
                 flags_text(t.flags).c_str());
        themes += (themes.empty() ? "" : ", ") + std::string(buf);
    }
    printf("%-15s %s\n", "themes", themes.empty() ? "none" : themes.c_str());
    if (snap.messages.empty()) {
        printf("%-15s none\n", "messages");
    }
    // Only the first row carries the label; the others print blanks of the same width to stay in
    // column. The result is mentioned only where it is not 0.
    for (size_t i = 0; i < snap.messages.size(); ++i) {
        const Message &m = snap.messages[i];
        printf("%-15s %s ms %s %s%s\n", i == 0 ? "messages" : "", format_ms(m.us).c_str(),
               m.light_id.c_str(), hex32(m.color).c_str(),
               m.result == 0 ? "" : (" (not sent: " + std::to_string(m.result) + ")").c_str());
    }
}

void print_replay_figures(const ReplayReport &rep) {
    printf("%-20s %12s %10s %10s %22s %10s\n", "output", "changes/min", "steps/min", "reversals",
           "largest step", "range");
    for (const OutputFigures &f : rep.figs) {
        // A largest step of 0 means there was none, so "-" is printed and largest_step_us is not
        // read. Otherwise its time is counted from the run's start, not from the device's clock.
        std::string largest = f.largest_step ? std::to_string(f.largest_step) + " at " +
                                                   format_ms(f.largest_step_us - rep.start) + " ms"
                                             : "-";
        std::string range = std::to_string(f.min) + ".." + std::to_string(f.max);
        // The reversals here are a plain count, while print_compare_rows prints them per minute;
        // the two tables' numbers do not match directly.
        printf("%-20s %12.1f %10.1f %10d %22s %10s\n", f.label.c_str(), f.changes_per_minute,
               f.level_steps_per_minute, f.reversals, largest.c_str(), range.c_str());
    }
    printf(
        "(a change: steps one way, joined while no more than 250 ms apart; a step: one\n"
        " write that moved the level)\n");
}

// The order of the tests matters: a step that changed nothing has no settling time, so `changed`
// is asked before `settled`. The level is given in all three cases.
std::string settle_text(const SettleFigure &sf) {
    if (!sf.changed) {
        return "no change, at " + std::to_string(sf.level);
    }
    if (sf.settled) {
        return "settled in " + format_ms(sf.settle_us) + " ms, at " + std::to_string(sf.level);
    }
    return "still moving at the next step, at " + std::to_string(sf.level);
}

void print_replay_steps(const ReplayReport &rep) {
    const std::vector<OutputFigures> &figs = rep.figs;
    printf("\n%-30s", "after each lux step");
    for (const OutputFigures &f : figs) {
        printf("  %-34s", f.label.c_str());
    }
    printf("\n");
    // The first output's steps set the number of rows, and the loop below indexes every other
    // output with the same k. All outputs of a report must therefore have at least as many steps
    // as the first.
    size_t n = figs.empty() ? 0 : figs[0].steps.size();
    for (size_t k = 0; k < n; ++k) {
        const SettleFigure &s0 = figs[0].steps[k];
        std::string at = format_ms(s0.step_us - rep.start);
        char head[64];
        // A first step exactly at the run's start has no level before it worth showing, so only
        // the level it starts at is printed. A first step that comes later is printed as a change,
        // like the rest.
        if (k == 0 && s0.step_us == rep.start) {
            snprintf(head, sizeof head, "%10s ms  start at %u lx", at.c_str(), s0.to_lux);
        } else {
            snprintf(head, sizeof head, "%10s ms  %u -> %u lx", at.c_str(), s0.from_lux, s0.to_lux);
        }
        printf("%-30s", head);
        for (const OutputFigures &f : figs) {
            printf("  %-34s", settle_text(f.steps[k]).c_str());
        }
        printf("\n");
    }
}

// The compare table's heading: the outputs' labels over their A and B columns.
void print_compare_heading(const std::vector<OutputFigures> &figs, const char *first) {
    // Only whether `first` is null counts; its text is never printed. Non-null heads the main
    // table with the outputs' labels. Null heads the table of steps, which follows under the same
    // columns and so leaves the labels out.
    if (first) {
        printf("%-28s", "");
        for (const OutputFigures &f : figs) {
            // A space and 29 characters make 30, the width of the A and B columns below it at 15
            // each. Widths changed here must change in every compare row as well.
            printf(" %-29s", f.label.c_str());
        }
    }
    printf("\n%-28s", first ? "" : "settled (ms) at each step");
    for (size_t i = 0; i < figs.size(); ++i) {
        printf(" %14s %14s", "A", "B");
    }
    printf("\n");
}

void print_compare_rows(const ReplayReport &a, const ReplayReport &b) {
    // Prints one row: `value` turns an output's figures into text, and is called for run A and
    // then run B of each output. The loop stops at the shorter list, so neither is read past its
    // end.
    auto row = [&](const char *what, auto value) {
        printf("%-28s", what);
        for (size_t i = 0; i < a.figs.size() && i < b.figs.size(); ++i) {
            printf(" %14s %14s", value(a.figs[i]).c_str(), value(b.figs[i]).c_str());
        }
        printf("\n");
    };
    using F = const OutputFigures &;
    row("changes/min", [](F f) { return fixed1(f.changes_per_minute); });
    row("reversals/min", [](F f) { return fixed1(f.reversals_per_minute); });
    row("level steps/min", [](F f) { return fixed1(f.level_steps_per_minute); });
    row("largest step", [](F f) { return std::to_string(f.largest_step); });
    row("range", [](F f) { return std::to_string(f.min) + ".." + std::to_string(f.max); });
    // Answered steps out of all lux steps, such as "3/5". settle_summary is worked out anew for
    // each cell, here and in the rows below.
    row("lux steps answered", [](F f) {
        return std::to_string(settle_summary(f).answered) + "/" + std::to_string(f.steps.size());
    });
    row("settle after a step, mean ms", [](F f) { return format_ms(settle_summary(f).mean_us); });
    row("  longest ms", [](F f) { return format_ms(settle_summary(f).longest_us); });
    row("  still moving at next step",
        [](F f) { return std::to_string(settle_summary(f).unsettled); });
    // Microseconds to seconds: 1,500,000 us prints as "1.5".
    row("time dark, s", [](F f) { return fixed1(static_cast<double>(f.dark_us) / 1e6); });
    // Mode writes are counted for a whole run, not for an output, so this row has a single pair of
    // values however many outputs there are.
    printf("%-28s %14s %14s\n", "display mode writes/min", fixed1(a.mode_writes_per_minute).c_str(),
           fixed1(b.mode_writes_per_minute).c_str());
    printf(
        "(a change: steps one way, joined while no more than 250 ms apart; a step: one\n"
        " write that moved the level; --json gives the settling time of every lux step)\n");
}

// A trace of a few steps: each one's settling, A and B side by side; a noisy one has
// hundreds, which the summary and --json cover.
void print_compare_steps(const ReplayReport &a, const ReplayReport &b) {
    const size_t n = a.figs.empty() ? 0 : a.figs[0].steps.size();
    // The order of these tests keeps the indexing valid: with n above 0, `a` has an output, and
    // once the sizes match `b` has one too, so b.figs[0] exists. A trace of 40 steps is printed,
    // one of 41 is not. Only the first outputs' step counts are compared; the loops below rely on
    // the others having as many.
    if (n == 0 || n > kMaxSettleRows || b.figs.size() != a.figs.size() ||
        b.figs[0].steps.size() != n) {
        return;
    }
    // A shorter form of settle_text for the 14-character columns: "- at 12" for no change, "moving
    // at 80" for a level not settled by the next step, otherwise the time and the level.
    auto settle = [](const SettleFigure &sf) {
        if (!sf.changed) {
            return "- at " + std::to_string(sf.level);
        }
        return (sf.settled ? format_ms(sf.settle_us) : std::string("moving")) + " at " +
               std::to_string(sf.level);
    };
    print_compare_heading(a.figs, nullptr);
    for (size_t k = 0; k < n; ++k) {
        // The time and lux of each row come from run A's first output and stand for both runs; run
        // B's own step times are not printed.
        const SettleFigure &s0 = a.figs[0].steps[k];
        char head[64];
        snprintf(head, sizeof head, "%9s ms %u lx", format_ms(s0.step_us - a.start).c_str(),
                 s0.to_lux);
        printf("%-28s", head);
        for (size_t i = 0; i < a.figs.size(); ++i) {
            printf(" %14s %14s", settle(a.figs[i].steps[k]).c_str(),
                   settle(b.figs[i].steps[k]).c_str());
        }
        printf("\n");
    }
}

}  // namespace

// Pads to eight digits, so 0xff becomes "0x000000ff". That is 10 characters and the terminator,
// which fits the buffer. The JSON documents use it too, so a change of form here changes their
// colours as well.
std::string hex32(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// `where` is joined straight to the heading, so it must bring its own leading space.
void print_show_text(const Snapshot &snap, const std::string &where) {
    printf("board at %s ms of device time%s\n\n", format_ms(snap.now_us).c_str(), where.c_str());
    // The widths repeat those in print_output_row, and the columns line up only while both agree.
    printf("%-15s %-10s %-13s %-4s %-20s %s\n", "output", "brightness", "pattern", "ALS",
           "owner @priority", "lit below it");
    for (const OutputSnapshot &o : snap.outputs) {
        print_output_row(o);
    }
    printf("\n");
    print_ledclass(snap);
    print_mode_and_sensor(snap);
    print_lights(snap);
    print_themes_and_messages(snap);
}

void print_messages_text(const std::vector<Message> &messages) {
    // An empty list gets a line of its own, so that the command never prints nothing; the loop
    // below then has nothing to do.
    if (messages.empty()) {
        printf("no illumination messages\n");
    }
    for (const Message &msg : messages) {
        printf(
            "%10s ms  %-16s %s  flash %d %u/%u  brightnessMode %d  %s\n", format_ms(msg.us).c_str(),
            msg.light_id.c_str(), hex32(msg.color).c_str(), msg.flash_mode, msg.on_ms, msg.off_ms,
            msg.brightness_mode,
            msg.result == 0 ? "sent" : ("not sent (" + std::to_string(msg.result) + ")").c_str());
    }
}

void print_replay_text(const Command &c, const ReplayReport &rep) {
    // Both times are unsigned microseconds, so the end must not come before the start.
    double seconds = static_cast<double>(rep.end - rep.start) / 1e6;
    printf("replay %s: %zu lux samples, %.1f s of device time through the %s sensor\n",
           c.file.c_str(), c.lux_points.size(), seconds, rep.sensor.c_str());
    printf("%s\n\n", replayed_lights(c).c_str());
    print_replay_figures(rep);
    print_replay_steps(rep);
}

void print_compare_text(const Command &c, const ReplayReport &a, const ReplayReport &b,
                        const std::vector<Tune> &base) {
    // The base tunables come first and the --compare ones after them, as they were applied; this
    // list describes run B, and `base` alone describes run A.
    std::vector<Tune> both = base;
    both.insert(both.end(), c.compare.begin(), c.compare.end());
    printf("replay %s: %zu lux samples through the %s sensor, twice\n", c.file.c_str(),
           c.lux_points.size(), a.sensor.c_str());
    printf("%s\n", replayed_lights(c).c_str());
    // format_ms turns microseconds into milliseconds, so dividing by 1000 first makes it yield
    // seconds: 90,000,000 us goes in as 90,000 and reads as 90 s. The same holds for B.
    printf("  A: %s, %s s of device time\n", tunes_text(base).c_str(),
           format_ms((a.end - a.start) / 1000).c_str());
    printf("  B: %s, %s s of device time\n\n", tunes_text(both).c_str(),
           format_ms((b.end - b.start) / 1000).c_str());
    // The empty string, being non-null, selects the heading with the outputs' labels.
    // print_compare_steps adds its own heading, and prints nothing at all for a long trace.
    print_compare_heading(a.figs, "");
    print_compare_rows(a, b);
    print_compare_steps(a, b);
}

}  // namespace lumenctl
