// Checking and carrying out light commands against the running board (and setting the
// board's tunables for them); replay's own part is replay.cpp, what they print is
// reports/. Main thread; the scenario's completion callback runs on common_wq and only
// sets an atomic flag.
#include "run/runner.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>

#include "lumen/lumen.h"
#include "reports/report_json.h"
#include "reports/report_text.h"
#include "run/replay.h"
#include "views/timeline.h"

namespace lumenctl {
namespace {

// Turns a list of parsed commands into library calls, in two passes that share the handler table
// behind each command's `entry`. validate() runs the validation handlers with one Validation that
// carries the theme names as the script would leave them; run() then calls the run handlers in
// order and lets the session settle after each. A handler takes a log mark before it calls the
// library, so that refused() can quote what was logged during that call. Two counters record how
// much of the session's growing recording has been printed, and handlers with output of their own
// flush the timeline first, which keeps standard output in order of events.
constexpr uint32_t kMaxManualWaitMs = 3600000;

// Names handed to assign_theme() are kept by pointer for the life of the process, and
// the sensor's queue thread compares them while the process exits: never freed.
const char *keep(const std::string &s) {
    // A deque, because push_back() leaves existing elements where they are. In a vector, growth
    // would move short strings together with their characters and leave pointers handed out
    // earlier dangling. Each call adds a copy, even for a name kept before.
    static std::deque<std::string> *kept = new std::deque<std::string>;
    kept->push_back(s);
    return kept->back().c_str();
}

// A scenario and its steps must stay put while its player runs; they live on.
struct PlayedScenario {
    ScenarioFile file;
    // `steps[i]` points at `states[i]` and at the characters of `file.steps[i].light_id`, and `sc`
    // points at `steps`. Neither the file nor the vectors may change once those pointers are
    // taken.
    std::vector<light_state_t> states;
    std::vector<scenario_step> steps;
    scenario sc{};
};
// Held through a pointer that is not deleted, so no static destructor frees the scenarios during
// process exit.
std::deque<std::unique_ptr<PlayedScenario>> *g_played =
    new std::deque<std::unique_ptr<PlayedScenario>>;
// The scenario run_scenario() is waiting for. It is compared by address only, which tells a late
// completion of an earlier scenario from the current one.
std::atomic<const scenario *> g_playing{nullptr};
std::atomic<bool> g_scenario_done{false};

// Called on the library's queue while the main thread polls the flag in run_scenario(). A
// completion for a scenario other than the current one is dropped.
void scenario_done(scenario *sc) {
    if (sc == g_playing.load()) {
        g_scenario_done.store(true);
    }
}

// Lists for error messages the lights that drive at least one output. The closing "..." tells the
// user that the list is partial, since lights with an empty output mask are left out.
std::string known_lights() {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    std::string s;
    for (int i = 0; i < board->light_count; ++i) {
        if (board->lights[i].output_mask) {
            s += (s.empty() ? "" : ", ") + std::string(board->lights[i].name);
        }
    }
    return s + ", ...";
}

// Library failures are negated errno values: -12 gives the text for 12. Zero or a positive result
// gives an empty string, and refused() then leaves out the parentheses.
std::string errno_text(int result) {
    return result < 0 ? std::string(strerror(-result)) : std::string("");
}

// A path that reaches the host file `path` through the library's device root: relative
// paths are used as they stand, so an absolute one is made relative to the working
// directory.
std::string library_path(const Session &s, const std::string &path) {
    // With no root set, or with a relative or empty path, there is nothing to translate.
    if (s.root().empty() || path.empty() || path[0] != '/') {
        return path;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        return path;
    }
    std::string up;
    // One "../" for each directory level of the working directory. From /home/u, the path
    // /tmp/c.txt becomes ../../tmp/c.txt. In "/" itself the lone slash is not counted, `up` stays
    // empty and the result is ./tmp/c.txt.
    for (const char *p = cwd; *p; ++p) {
        if (*p == '/' && p[1] != '\0') {
            up += "../";
        }
    }
    return (up.empty() ? "./" : up) + path.substr(1);
}

}  // namespace

// The outer loop walks the board's table and the inner one the user's list, which is what imposes
// the board's order. A tunable given twice is set twice, so the later value stands. Names that are
// not in the table match nothing and are not reported here. On a refusal, the tunables set before
// it keep their new values.
bool apply_tunes(const std::vector<Tune> &tunes, std::string *error) {
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    for (int32_t i = 0; i < n; ++i) {
        for (const Tune &tune : tunes) {
            if (tune.name != t[i].name) {
                continue;
            }
            int32_t r = lumen_board_tune(tune.name.c_str(), tune.value);
            if (r < 0) {
                int32_t now = 0;
                // `follows` names the threshold that a return point belongs to. If there is one,
                // the message quotes its present value; without one, the refused tunable is itself
                // a threshold and the conflict is with a return point already in force.
                std::string threshold = t[i].follows ? t[i].follows : "";
                if (!threshold.empty()) {
                    lumen_board_tune_get(threshold.c_str(), &now);
                }
                *error = tune.name + "=" + std::to_string(tune.value) +
                         ": the library refused: " + std::to_string(r) +
                         (threshold.empty()
                              ? std::string(" (below a return point set before it)")
                              : " (above " + threshold + ", which is " + std::to_string(now) + ")");
                return false;
            }
        }
    }
    return true;
}

// `log_from` has to be a log_mark() taken before the failing call. A later mark would miss the
// library's explanation, and a much earlier one could quote an unrelated error.
Problem Runner::refused(const Command &c, const std::string &what, int result, size_t log_from) {
    std::string msg = c.where + what + ": the library refused: " + std::to_string(result);
    std::string text = errno_text(result);
    if (!text.empty()) {
        msg += " (" + text + ")";
    }
    // 6 is the lowest log priority that counts as an error here. The last matching line is quoted,
    // being the closest to the failure.
    std::vector<std::string> errors = s_.log_lines_since(log_from, 6);
    if (!errors.empty()) {
        msg += " [" + errors.back() + "]";
    }
    return Problem{kExitRefused, msg};
}

// Accepts any name the library can look up, including lights that known_lights() does not list.
// The theme test only picks a more helpful message; both outcomes are usage errors.
Problem Runner::check_light(const Validation &v, const Command &c, const std::string &name) {
    if (lookup(name.c_str())) {
        return Problem{};
    }
    // The command word is the text up to the first space. Without a space, find() returns npos and
    // substr() takes the whole text.
    std::string cmd = c.text.substr(0, c.text.find(' '));
    if (std::find(v.themes.begin(), v.themes.end(), name) != v.themes.end()) {
        return Problem{kExitUsage, c.where + cmd + ": '" + name +
                                       "' is a theme, not a light (use: theme " + name + " COLOR)"};
    }
    return Problem{kExitUsage, c.where + cmd + ": unknown light '" + name +
                                   "' (lights: " + known_lights() + ")"};
}

Problem Runner::validate_light(Validation &v, const Command &c) {
    return check_light(v, c, c.light);
}

// Looks in the Validation rather than on the board, so a theme that an earlier assign-theme in the
// same script will create is already accepted.
Problem Runner::validate_theme(Validation &v, const Command &c) {
    if (std::find(v.themes.begin(), v.themes.end(), c.theme) != v.themes.end()) {
        return Problem{};
    }
    std::string known;
    for (const std::string &t : v.themes) {
        known += (known.empty() ? "" : ", ") + t;
    }
    return Problem{kExitUsage,
                   c.where + "theme: unknown theme '" + c.theme + "'" +
                       (lookup(c.theme.c_str()) ? " ('" + c.theme + "' is a light; use set)"
                                                : " (themes: " + known + ")")};
}

// Plays the assignment through on the Validation's theme list, as nothing may change on the board
// yet. With one theme on the board, a script that assigns two new names passes the first and fails
// at the second. Assigning another light to a theme already listed takes no room.
Problem Runner::validate_assign_theme(Validation &v, const Command &c) {
    Problem p = check_light(v, c, c.light);
    if (!p.failed() && lookup(c.theme.c_str())) {
        p = Problem{kExitUsage, c.where + "assign-theme: '" + c.theme +
                                    "' is a light's name; a theme needs a name of its own"};
    }
    if (!p.failed() && std::find(v.themes.begin(), v.themes.end(), c.theme) == v.themes.end()) {
        if (v.themes.size() >= 2) {
            p = Problem{kExitRefused, c.where + "assign-theme: no room for theme '" + c.theme +
                                          "': the board holds two themes (" + v.themes[0] + ", " +
                                          v.themes[1] + "); the library would refuse with -12"};
        } else {
            // Remembered for the commands that follow: they may use this theme, and it takes one
            // of the two places.
            v.themes.push_back(c.theme);
        }
    }
    return p;
}

Problem Runner::validate_wait(Validation &, const Command &c) {
    // Simulated time costs real time for every poll and fade on the way.
    if (s_.manual_clock() && c.value > kMaxManualWaitMs) {
        return Problem{kExitUsage, c.where + "wait: at most " + std::to_string(kMaxManualWaitMs) +
                                       " ms of simulated time at once"};
    }
    return Problem{};
}

// Runs the same range check that feed_lux() repeats when the command is carried out, so a bad
// level stops the script before its first command.
Problem Runner::validate_lux(Validation &, const Command &c) {
    std::string err;
    if (!s_.check_lux(c.value, c.raw, &err)) {
        return Problem{kExitUsage, c.where + "lux: " + err};
    }
    return Problem{};
}

Problem Runner::validate_curve(Validation &, const Command &c) {
    // Loading changes nothing on the board, so a file the loader refuses can stop the
    // script before it starts.
    size_t from = s_.log_mark();
    // Zeroed first, so that `points` is null for the free() below if the loader fails before
    // allocating; free() accepts null.
    pwl_curve curve{};
    int r = pwl_curve_load(library_path(s_, c.file).c_str(), &curve);
    free(curve.points);
    if (r < 0) {
        return refused(c, "curve: '" + c.file + "'", r, from);
    }
    return Problem{};
}

// Stops at the first problem. The order of the commands matters, because assign-theme changes what
// later commands are checked against.
Problem Runner::validate(const std::vector<Command> &cmds) {
    Validation v;
    // Starts from the themes the running board holds now, which may include some from an earlier
    // run.
    for (const ThemeSnapshot &t : s_.snapshot().themes) {
        v.themes.push_back(t.name);
    }
    for (const Command &c : cmds) {
        // Commands without a validation handler pass unchecked here, and their run handler reports
        // any failure.
        if (c.entry->validate) {
            Problem p = (this->*c.entry->validate)(v, c);
            if (p.failed()) {
                return p;
            }
        }
    }
    return Problem{};
}

// Advances both counters even when quiet, so the skipped part is not printed by a later flush.
void Runner::flush_timeline() {
    const Recording &rec = s_.recording();
    if (!opt_.quiet) {
        Recording part;
        part.outputs = rec.outputs;
        part.lines.assign(rec.lines.begin() + static_cast<long>(lines_printed_), rec.lines.end());
        for (size_t i = markers_printed_; i < rec.markers.size(); ++i) {
            // Command markers appear only with echo on; other kinds are shown regardless. The ones
            // left out still count as printed below.
            if (opt_.echo || rec.markers[i].kind != Marker::kCommand) {
                part.markers.push_back(rec.markers[i]);
            }
        }
        TimelineOptions to;
        to.line_base = lines_printed_;
        std::string text = render_timeline(part, to);
        fputs(text.c_str(), stdout);
    }
    lines_printed_ = rec.lines.size();
    markers_printed_ = rec.markers.size();
    fflush(stdout);
}

void Runner::skip_timeline() {
    const Recording &rec = s_.recording();
    lines_printed_ = rec.lines.size();
    markers_printed_ = rec.markers.size();
}

Problem Runner::run(const std::vector<Command> &cmds) {
    if (!started_) {
        // What start-up wrote is not the user's doing: the timeline starts after it.
        skip_timeline();
        started_ = true;
    }
    for (const Command &c : cmds) {
        if (opt_.markers && c.entry->marker) {
            // Added before the handler runs, so that the marker stands ahead of the trace lines
            // the command causes.
            s_.add_marker(c.text, Marker::kCommand);
        }
        Problem p = (this->*c.entry->run)(c);
        // Settles before looking at the result, so that the timeline of a failed command also
        // holds what it set off.
        s_.settle();
        if (p.failed()) {
            flush_timeline();
            return p;
        }
    }
    s_.finish();
    flush_timeline();
    return Problem{};
}

Problem Runner::run_set(const Command &c) {
    size_t from = s_.log_mark();
    // The command is const, so the library gets a pointer to a local copy. run_theme() does the
    // same.
    light_state_t st = c.state;
    int r = set_led(c.light.c_str(), &st);
    return r < 0 ? refused(c, "set " + c.light, r, from) : Problem{};
}

Problem Runner::run_hal(const Command &c) {
    if (!hal_) {
        hal_ = std::make_unique<lumen::hal::Lights>();
    }
    if (c.hal_list) {
        // Prints what earlier commands caused before the table, which goes straight to standard
        // output.
        flush_timeline();
        printf("%-6s %-8s %-14s %s\n", "id", "ordinal", "type", "light");
        for (const lumen::hal::HwLight &l : hal_->lights()) {
            std::string type = lumen::hal::type_name(l.type);
            for (char &ch : type) {
                // toupper() is undefined for negative values other than EOF, and plain char may be
                // signed, hence the cast to unsigned char.
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            }
            printf("%-6d %-8d %-14s %s\n", l.id, l.ordinal, type.c_str(), hal_->name_of(l.id));
        }
        fflush(stdout);
        return Problem{};
    }
    switch (hal_->set_light_state(c.hal_id, c.hal_state)) {
        case lumen::hal::Status::kOk:
            return Problem{};
        case lumen::hal::Status::kUnsupported:
            return Problem{kExitRefused, c.where + "hal set: EX_UNSUPPORTED_OPERATION: no light " +
                                             std::to_string(c.hal_id) + " (hal list lists them)"};
        case lumen::hal::Status::kIllegalArgument:
            break;
    }
    return Problem{kExitRefused,
                   c.where + "hal set: EX_ILLEGAL_ARGUMENT: flash times must not be negative"};
}

// Enabling and disabling go through set_led() as well: the library reads a "+" or "-" before the
// light's name as the request. The state passed along is all zeros.
Problem Runner::set_prefixed(const Command &c, const char *prefix) {
    size_t from = s_.log_mark();
    std::string id = prefix + c.light;
    light_state_t none{};
    int r = set_led(id.c_str(), &none);
    return r < 0 ? refused(c, c.text, r, from) : Problem{};
}

Problem Runner::run_disable(const Command &c) {
    return set_prefixed(c, "-");
}

Problem Runner::run_enable(const Command &c) {
    return set_prefixed(c, "+");
}

Problem Runner::run_theme(const Command &c) {
    size_t from = s_.log_mark();
    light_state_t st = c.state;
    int r = set_led(c.theme.c_str(), &st);
    return r < 0 ? refused(c, "theme " + c.theme, r, from) : Problem{};
}

Problem Runner::run_assign_theme(const Command &c) {
    size_t from = s_.log_mark();
    // The library holds on to the theme name's pointer, so it gets the kept copy and not the
    // command's own string.
    int r = assign_theme(keep(c.theme), c.light.c_str(), c.flags);
    return r < 0 ? refused(c, "assign-theme " + c.theme, r, from) : Problem{};
}

Problem Runner::run_dim(const Command &c) {
    size_t from = s_.log_mark();
    int r = set_led_property_dim(c.light.c_str(), c.up_ms, c.down_ms);
    return r < 0 ? refused(c, "dim " + c.light, r, from) : Problem{};
}

Problem Runner::run_alpha(const Command &c) {
    size_t from = s_.log_mark();
    int r = set_led_property_alpha(c.light.c_str(), c.on ? 1 : 0);
    return r < 0 ? refused(c, "alpha " + c.light, r, from) : Problem{};
}

Problem Runner::run_debug(const Command &c) {
    set_debug_level(c.level);
    // A level above 0 also sends the library's log to standard error. Going back to 0 leaves that
    // echo as it is.
    if (c.level > 0) {
        s_.set_echo_log(true);
    }
    return Problem{};
}

Problem Runner::run_lux(const Command &c) {
    std::string err;
    if (!s_.feed_lux(c.value, c.raw, &err)) {
        return Problem{kExitRefused, c.where + "lux: " + err};
    }
    return Problem{};
}

Problem Runner::run_wait(const Command &c) {
    s_.wait_ms(c.value);
    return Problem{};
}

Problem Runner::run_show(const Command &c) {
    flush_timeline();
    print_show(c.json);
    return Problem{};
}

Problem Runner::run_messages(const Command &c) {
    flush_timeline();
    print_messages(c.json);
    return Problem{};
}

// Builds a scenario that outlives this call, plays it, waits out its length plus some slack and
// then reports how many messages were sent. The player is killed and put back whether or not it
// finished in time.
Problem Runner::run_scenario(const Command &c) {
    size_t from = s_.log_mark();
    auto played = std::make_unique<PlayedScenario>();
    PlayedScenario &ps = *played;
    ps.file = c.scenario;
    // Fills `states` completely before the next loop takes addresses into it, since a growing
    // vector moves its elements.
    for (const ScenarioStep &st : ps.file.steps) {
        ps.states.push_back(st.state);
    }
    for (size_t i = 0; i < ps.file.steps.size(); ++i) {
        ps.steps.push_back(scenario_step{&ps.states[i], ps.file.steps[i].light_id.c_str(),
                                         ps.file.steps[i].delay_ms});
    }
    ps.sc.name = ps.file.name.c_str();
    ps.sc.step_table = ps.steps.data();
    ps.sc.step_count = static_cast<int32_t>(ps.steps.size());
    // Moves only the owning pointer; the object stays at its address, so `ps` and the pointers
    // inside it remain valid.
    g_played->push_back(std::move(played));

    // The run lasts until the last step, or the first step with no delay.
    uint64_t length_ms = 0;
    // The delay after the last step is not counted. Delays of 100, 200, 0 and 50 give 300 ms: the
    // loop stops at the zero, where the run ends.
    for (size_t i = 0; i + 1 < ps.steps.size() && ps.steps[i].delay_ms != 0; ++i) {
        length_ms += static_cast<uint64_t>(ps.steps[i].delay_ms);
    }
    // The flag is cleared and the scenario published before play_scenario(), because the callback
    // may come at once from the other thread.
    g_scenario_done.store(false);
    g_playing.store(&ps.sc);
    scenario_player *player = get_player(&ps.sc, scenario_done);
    if (!player) {
        // get_player() gives no error code, so the failure is reported as -12, out of memory.
        return refused(c, "scenario '" + ps.file.name + "'", -12, from);
    }
    // Taken before playing starts, so that the first step's message falls inside the count below.
    uint64_t started = s_.now_us();
    int r = play_scenario(player);
    if (r < 0) {
        put_player(player);
        return refused(c, "scenario '" + ps.file.name + "'", r, from);
    }
    s_.settle();
    if (length_ms > 0) {
        s_.wait_ms(length_ms);
    }
    // A step's delay runs from the end of its send; give the sends their time.
    for (int i = 0; i < 1000 && !g_scenario_done.load(); ++i) {
        s_.wait_ms(s_.manual_clock() ? 1 : 5);
    }
    bool done = g_scenario_done.load();
    // Killed before it is put back, so that a run that has not ended is stopped first. `done` was
    // read earlier and reflects the run, not the kill.
    kill_scenario(player);
    put_player(player);
    g_playing.store(nullptr);
    size_t sent = 0;
    for (const Message &m : build_model(s_.recording()).messages) {
        sent += m.us >= started ? 1 : 0;
    }
    flush_timeline();
    printf("scenario '%s': %zu of %zu steps sent in %s ms%s\n", ps.file.name.c_str(), sent,
           ps.steps.size(), format_ms(s_.now_us() - started).c_str(),
           !done                    ? ", the run did not end"
           : sent < ps.steps.size() ? " (a delay of 0 ends the run)"
                                    : "");
    fflush(stdout);
    return done ? Problem{} : Problem{kExitRefused, c.where + "scenario: the run did not end"};
}

// Loads the file again, since validation kept nothing. The values for the requested x come from
// the library's own lookup, so they show what it would use.
Problem Runner::run_curve(const Command &c) {
    size_t from = s_.log_mark();
    pwl_curve curve{};
    int r = pwl_curve_load(library_path(s_, c.file).c_str(), &curve);
    if (r < 0) {
        return refused(c, "curve: '" + c.file + "'", r, from);
    }
    flush_timeline();
    printf("curve %s: %d points\n", c.file.c_str(), curve.point_count);
    if (curve.point_count == 0) {
        printf("  (no 'size:' line: the loader read no curve)\n");
    }
    std::string pts;
    for (int i = 0; i < curve.point_count; ++i) {
        pts += " (" + std::to_string(curve.points[i].x) + ", " + std::to_string(curve.points[i].y) +
               ")";
    }
    if (!pts.empty()) {
        printf(" %s\n", pts.c_str());
    }
    for (int x : c.xs) {
        printf("  %d -> %d\n", x, pwl_curve_value_get(&curve, x));
    }
    free(curve.points);
    fflush(stdout);
    return Problem{};
}

Problem Runner::validate_replay(Validation &, const Command &c) {
    // Each call makes its own Replay, which only borrows the runner, session and options; nothing
    // is carried over from validation to the run.
    return Replay(*this, s_, opt_).validate(c);
}

Problem Runner::run_replay(const Command &c) {
    return Replay(*this, s_, opt_).run(c);
}

void Runner::print_show(bool json) {
    Snapshot snap = s_.snapshot();
    if (json) {
        fputs(show_json(snap).c_str(), stdout);
    } else {
        print_show_text(snap,
                        s_.simulated() ? " (simulated, root " + s_.root() + ")" : " (device)");
    }
    fflush(stdout);
}

// Built from the whole recording, so messages sent during start-up are included although the
// timeline skips them.
void Runner::print_messages(bool json) {
    Model m = build_model(s_.recording());
    if (json) {
        fputs(messages_json(m.messages).c_str(), stdout);
    } else {
        print_messages_text(m.messages);
    }
    fflush(stdout);
}

}  // namespace lumenctl
