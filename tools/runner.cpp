// Checking and carrying out light commands against the running board (and setting the
// board's tunables for them), and printing what they produced. Main thread; the scenario's
// completion callback runs on common_wq and only sets an atomic flag.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>

#include "cli.h"
#include "json.h"
#include "lumen/lumen.h"
#include "render.h"

namespace lumenctl {
namespace {

// Checks a list of light commands, carries them out through the library, and prints what the
// session recorded. validate() and run() both walk the list and call each command's handler
// through the member pointers in its table entry, stopping at the first Problem. Handlers that
// call the library take a log mark first, so refused() can quote the log of that call.
// lines_printed_ and markers_printed_ mark how far the recording has been shown; handlers that
// print results of their own call flush_timeline() first to keep the output in order. A replay
// instead reduces the recording to a ReplayReport and moves both marks past its writes.
constexpr uint32_t kMaxManualWaitMs = 3600000;
// The lights a replay turns on: the display backlight under ambient-light control and
// the keys.
constexpr const char *kReplayBacklight = "backlight";
constexpr const char *kReplayKeys = "buttons";
// replay --compare prints each lux step's settling for traces of at most this many.
constexpr size_t kMaxSettleRows = 40;

// Names handed to assign_theme() are kept by pointer for the life of the process, and
// the sensor's queue thread compares them while the process exits: never freed.
const char *keep(const std::string &s) {
    // A deque is used because push_back leaves its existing elements where they are. In a vector,
    // growth could move a short string whose characters lie inside the object, and the pointer
    // returned earlier would dangle.
    static std::deque<std::string> *kept = new std::deque<std::string>;
    kept->push_back(s);
    return kept->back().c_str();
}

// A scenario and its steps must stay put while its player runs; they live on.
struct PlayedScenario {
    // The members are filled in this order, since each points into the ones before it: steps hold
    // pointers to the strings in file and to elements of states, and sc points at the data of
    // steps. Changing an earlier member after a later one is built would break those pointers.
    ScenarioFile file;
    std::vector<light_state_t> states;
    std::vector<scenario_step> steps;
    scenario sc{};
};
// Entries are held by unique_ptr so that an object keeps its address while the deque grows. The
// deque itself comes from new, so no destructor frees the scenarios when the process exits.
std::deque<std::unique_ptr<PlayedScenario>> *g_played =
    new std::deque<std::unique_ptr<PlayedScenario>>;
// The scenario whose end run_scenario() is waiting for; scenario_done() ignores others.
std::atomic<const scenario *> g_playing{nullptr};
// Set on the queue's thread and polled on the main thread, hence atomic. It is cleared before each
// player is created.
std::atomic<bool> g_scenario_done{false};

// Comparing addresses keeps a late callback for an earlier scenario from ending the wait for the
// current one. This works because played scenarios are not freed, so a new one cannot take an old
// one's address.
void scenario_done(scenario *sc) {
    if (sc == g_playing.load()) {
        g_scenario_done.store(true);
    }
}

// Names the lights that have at least one output, for error messages. The closing ", ..." tells
// the reader that the list leaves some out, namely lights with an empty output mask.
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

// The width is fixed, so 0xff gives 0x000000ff. Ten characters and the terminator fit in the 16
// bytes.
std::string hex32(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Takes a library result, which is a negated errno on failure: -22 gives the system's text for 22.
// Zero and above give an empty string, which refused() uses to leave out the brackets.
std::string errno_text(int result) {
    return result < 0 ? std::string(strerror(-result)) : std::string("");
}

// A path that reaches the host file `path` through the library's device root: relative
// paths are used as they stand, so an absolute one is made relative to the working
// directory.
std::string library_path(const Session &s, const std::string &path) {
    // Without a device root the library needs no detour. The empty check must come before path[0]
    // is looked at.
    if (s.root().empty() || path.empty() || path[0] != '/') {
        return path;
    }
    char cwd[4096];
    // If the working directory cannot be had, the path goes to the loader as given, and any
    // failure shows up there.
    if (!getcwd(cwd, sizeof cwd)) {
        return path;
    }
    std::string up;
    // One "../" is added for each directory level. With the working directory /work/tools, both
    // slashes are followed by a name, so /etc/x becomes ../../etc/x. In / itself the slash ends
    // the string, nothing is added, and the result is ./etc/x.
    for (const char *p = cwd; *p; ++p) {
        if (*p == '/' && p[1] != '\0') {
            up += "../";
        }
    }
    return (up.empty() ? "./" : up) + path.substr(1);
}

// Scale and persist together give "scale+persist". Bits other than the three tested are not named,
// so a value with only such bits reads "none".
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

// One illumination message as a JSON object (for show --json and messages --json).
std::string message_json(const Message &m) {
    // time_ms is written as a bare number with one decimal, such as 1234.5, while the colour is a
    // quoted hex string. Strings go through json_quote(), which also supplies the quotation marks.
    return "{\"time_ms\": " + format_ms(m.us) + ", \"light_id\": " + json_quote(m.light_id) +
           ", \"color\": " + json_quote(hex32(m.color)) +
           ", \"flashMode\": " + std::to_string(m.flash_mode) +
           ", \"flashOnMS\": " + std::to_string(m.on_ms) +
           ", \"flashOffMS\": " + std::to_string(m.off_ms) +
           ", \"brightnessMode\": " + std::to_string(m.brightness_mode) +
           ", \"result\": " + std::to_string(m.result) + "}";
}

// The short form for the "lights lit" list: flash figures appear only when a flash mode is set,
// and "als" only for brightness mode 1. Mode 1 with 500 ms on and 500 ms off reads "0x00ff0000
// flash 1 500/500".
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

}  // namespace

// Sets tunables in the order of the library's table, not in the order given, because the library
// checks a return point against its threshold at the moment it is set. A name given twice is set
// twice, so the later value stands. On a refusal it stops with *error filled, and the values set
// before it stay in force.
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
                // A tunable that follows a threshold was refused for lying above it, so the
                // message shows the threshold's present value. One that follows nothing is itself
                // a threshold, and the message blames a return point already set.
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

// Builds the Problem for a negative library result. log_from must be a mark taken before the
// library call, so that the log line quoted at the end belongs to this command and not to an
// earlier one.
Problem Runner::refused(const Command &c, const std::string &what, int result, size_t log_from) {
    std::string msg = c.where + what + ": the library refused: " + std::to_string(result);
    std::string text = errno_text(result);
    if (!text.empty()) {
        msg += " (" + text + ")";
    }
    std::vector<std::string> errors = s_.log_lines_since(log_from, 6);
    // Only the newest of the lines fetched is quoted, to keep the message on one line.
    if (!errors.empty()) {
        msg += " [" + errors.back() + "]";
    }
    return Problem{kExitRefused, msg};
}

// A name is good if the library's lookup() finds it. Otherwise the message depends on v.themes,
// which also holds themes that earlier commands of the same script will create, so a theme used as
// a light gets a hint at the right command.
Problem Runner::check_light(const Validation &v, const Command &c, const std::string &name) {
    if (lookup(name.c_str())) {
        return Problem{};
    }
    // The first word of the command's text. When there is no space, find() returns npos and
    // substr() gives the whole text.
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

// Looks in v.themes and not on the board, so a theme assigned earlier in the script is accepted
// although it does not exist yet.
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

// Checks the command and also plays its effect forward: a new name is added to v.themes for the
// commands after it. A name already there takes no further room. With themes a and b present,
// assigning a again passes, while c is turned down.
Problem Runner::validate_assign_theme(Validation &v, const Command &c) {
    Problem p = check_light(v, c, c.light);
    if (!p.failed() && lookup(c.theme.c_str())) {
        // Themes and lights are both addressed by name through set_led(), as run_theme() and
        // run_set() show, so one name cannot serve for both.
        p = Problem{kExitUsage, c.where + "assign-theme: '" + c.theme +
                                    "' is a light's name; a theme needs a name of its own"};
    }
    if (!p.failed() && std::find(v.themes.begin(), v.themes.end(), c.theme) == v.themes.end()) {
        if (v.themes.size() >= 2) {
            // The command is well formed and it is the board that has no room, so this gives the
            // exit code of a refusal, not of a usage error.
            p = Problem{kExitRefused, c.where + "assign-theme: no room for theme '" + c.theme +
                                          "': the board holds two themes (" + v.themes[0] + ", " +
                                          v.themes[1] + "); the library would refuse with -12"};
        } else {
            v.themes.push_back(c.theme);
        }
    }
    return p;
}

// The limit of 3600000 ms, one hour, applies to the simulated clock alone, and exactly one hour
// still passes. On a real clock a wait may be of any length.
Problem Runner::validate_wait(Validation &, const Command &c) {
    // Simulated time costs real time for every poll and fade on the way.
    if (s_.manual_clock() && c.value > kMaxManualWaitMs) {
        return Problem{kExitUsage, c.where + "wait: at most " + std::to_string(kMaxManualWaitMs) +
                                       " ms of simulated time at once"};
    }
    return Problem{};
}

// Asks about the same value and raw flag that run_lux() later hands to feed_lux(), so a level the
// sensor cannot take is found before any command runs.
Problem Runner::validate_lux(Validation &, const Command &c) {
    std::string err;
    if (!s_.check_lux(c.value, c.raw, &err)) {
        return Problem{kExitUsage, c.where + "lux: " + err};
    }
    return Problem{};
}

// Checks each lux level of the trace first, naming the trace file and line of a bad one, then each
// pair of return point and threshold that --compare would change.
Problem Runner::validate_replay(Validation &, const Command &c) {
    std::string err;
    for (const LuxPoint &pt : c.lux_points) {
        if (!s_.check_lux(pt.lux, false, &err)) {
            return Problem{kExitUsage, c.where + "replay: " + c.file + ":" +
                                           std::to_string(pt.line) + ": " + err};
        }
    }
    // The second run's tunables are set only after the first run: a pair the library
    // would refuse stops the replay before it starts.
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    // Leaves *value alone when the name is missing, which lets callers preload a default. The last
    // entry of a name wins, as it does in apply_tunes().
    auto given = [](const std::vector<Tune> &tunes, const char *name, int32_t *value) {
        bool found = false;
        for (const Tune &tune : tunes) {
            if (tune.name == name) {
                *value = tune.value;
                found = true;
            }
        }
        return found;
    };
    for (int32_t i = 0; i < n; ++i) {
        // Only a return point names the threshold it follows; the thresholds are reached through
        // it.
        if (!t[i].follows) {
            continue;
        }
        int32_t threshold = 0;
        int32_t back = 0;
        // Start from the value the library holds now, then let --compare override it.
        lumen_board_tune_get(t[i].follows, &threshold);
        given(c.compare, t[i].follows, &threshold);
        // A pair is checked if --compare sets the return point, or if it moves the threshold under
        // a return point given for the first run. With a return point of 80 from the first run and
        // a threshold of 60 in --compare, 80 > 60 stops the replay. Equal values pass, and a pair
        // that --compare does not touch is left alone.
        if (given(c.compare, t[i].name, &back) ||
            (given(opt_.tunes, t[i].name, &back) && given(c.compare, t[i].follows, &threshold))) {
            if (back > threshold) {
                return Problem{kExitUsage, c.where + "replay: --compare: " + t[i].name + " (" +
                                               std::to_string(back) + ") would lie above " +
                                               t[i].follows + " (" + std::to_string(threshold) +
                                               "); the library would refuse with -22"};
            }
        }
    }
    return Problem{};
}

Problem Runner::validate_curve(Validation &, const Command &c) {
    // Loading changes nothing on the board, so a file the loader refuses can stop the
    // script before it starts.
    size_t from = s_.log_mark();
    // Zeroed so that points is null if the loader sets nothing; the free() below then does
    // nothing.
    pwl_curve curve{};
    int r = pwl_curve_load(library_path(s_, c.file).c_str(), &curve);
    // Only the result code matters here, so the points are released before it is looked at, on
    // both outcomes. run_curve() loads the file again.
    free(curve.points);
    if (r < 0) {
        return refused(c, "curve: '" + c.file + "'", r, from);
    }
    return Problem{};
}

// Runs over all commands with one shared Validation, in script order, because a later command may
// rely on a theme that an earlier one assigns. The list starts with the themes the board has now.
// The first failure ends the check.
Problem Runner::validate(const std::vector<Command> &cmds) {
    Validation v;
    for (const ThemeSnapshot &t : s_.snapshot().themes) {
        v.themes.push_back(t.name);
    }
    for (const Command &c : cmds) {
        // A command with nothing to check has a null pointer here.
        if (c.entry->validate) {
            Problem p = (this->*c.entry->validate)(v, c);
            if (p.failed()) {
                return p;
            }
        }
    }
    return Problem{};
}

// Prints what was recorded since the last call and moves both marks to the end. The new part is
// copied into a small Recording of its own, with the outputs so that the renderer can turn device
// names into output names.
void Runner::flush_timeline() {
    const Recording &rec = s_.recording();
    if (!opt_.quiet) {
        Recording part;
        part.outputs = rec.outputs;
        part.lines.assign(rec.lines.begin() + static_cast<long>(lines_printed_), rec.lines.end());
        for (size_t i = markers_printed_; i < rec.markers.size(); ++i) {
            // With echo off, the markers of commands are dropped and the other kinds stay.
            if (opt_.echo || rec.markers[i].kind != Marker::kCommand) {
                part.markers.push_back(rec.markers[i]);
            }
        }
        TimelineOptions to;
        to.line_base = lines_printed_;
        std::string text = render_timeline(part, to);
        fputs(text.c_str(), stdout);
    }
    // The marks move in quiet mode too, and past markers that were filtered out, so nothing
    // skipped here turns up in a later call.
    lines_printed_ = rec.lines.size();
    markers_printed_ = rec.markers.size();
    fflush(stdout);
}

Problem Runner::run(const std::vector<Command> &cmds) {
    if (!started_) {
        // What start-up wrote is not the user's doing: the timeline starts after it.
        const Recording &rec = s_.recording();
        lines_printed_ = rec.lines.size();
        markers_printed_ = rec.markers.size();
        started_ = true;
    }
    for (const Command &c : cmds) {
        // The marker is added before the command runs, so that its line index lies ahead of the
        // writes the command causes.
        if (opt_.markers && c.entry->marker) {
            s_.add_marker(c.text, Marker::kCommand);
        }
        Problem p = (this->*c.entry->run)(c);
        // Settle even after a failure, so that what the command did set going is recorded before
        // the timeline is flushed.
        s_.settle();
        if (p.failed()) {
            flush_timeline();
            return p;
        }
    }
    // finish() comes before the last flush, so lines recorded during it are still printed.
    s_.finish();
    flush_timeline();
    return Problem{};
}

Problem Runner::run_set(const Command &c) {
    size_t from = s_.log_mark();
    // A copy, because the command is const and set_led() takes a pointer to a state it may change.
    light_state_t st = c.state;
    int r = set_led(c.light.c_str(), &st);
    return r < 0 ? refused(c, "set " + c.light, r, from) : Problem{};
}

// Disable and enable travel through set_led() as a light name with a sign in front: "-" or "+" and
// then the name. The state passed along is all zero. A refusal is reported with the whole command
// text.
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

// A theme is coloured by the same call as a light, with the theme's name in place of the light's.
Problem Runner::run_theme(const Command &c) {
    size_t from = s_.log_mark();
    light_state_t st = c.state;
    int r = set_led(c.theme.c_str(), &st);
    return r < 0 ? refused(c, "theme " + c.theme, r, from) : Problem{};
}

Problem Runner::run_assign_theme(const Command &c) {
    size_t from = s_.log_mark();
    // The theme name goes through keep() because the library holds on to the pointer, and the
    // Command's own string may not live that long. The light's name is passed straight from the
    // command.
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
    // Any level above 0 turns the echo of the log on. Going back to 0 lowers the library's level
    // but leaves the echo as it is.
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
    // What led up to this state is printed first, so the snapshot stands after the changes that
    // explain it.
    flush_timeline();
    print_show(c.json);
    return Problem{};
}

Problem Runner::run_messages(const Command &c) {
    flush_timeline();
    print_messages(c.json);
    return Problem{};
}

// Builds the library's view of the scenario, plays it, waits for its end and prints how many steps
// were sent. The wait is the sum of the delays first, then short polls until the callback has set
// the flag.
Problem Runner::run_scenario(const Command &c) {
    size_t from = s_.log_mark();
    auto played = std::make_unique<PlayedScenario>();
    PlayedScenario &ps = *played;
    ps.file = c.scenario;
    for (const ScenarioStep &st : ps.file.steps) {
        ps.states.push_back(st.state);
    }
    // A second loop, since the addresses taken here are valid only once states has stopped
    // growing; a push_back could still move its elements.
    for (size_t i = 0; i < ps.file.steps.size(); ++i) {
        ps.steps.push_back(scenario_step{&ps.states[i], ps.file.steps[i].light_id.c_str(),
                                         ps.file.steps[i].delay_ms});
    }
    ps.sc.name = ps.file.name.c_str();
    ps.sc.step_table = ps.steps.data();
    ps.sc.step_count = static_cast<int32_t>(ps.steps.size());
    // Handed over before a player exists, so the scenario outlives this call on every way out.
    // Moving the unique_ptr leaves the object in place, and ps and the pointers inside it stay
    // valid.
    g_played->push_back(std::move(played));

    // The run lasts until the last step, or the first step with no delay.
    uint64_t length_ms = 0;
    // The last step's delay is not counted. Delays of 100, 200 and 50 give 300 ms; delays of 100,
    // 0 and 50 give 100 ms, as the run stops at the 0. Writing i + 1 < size() also copes with an
    // empty table, where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < ps.steps.size() && ps.steps[i].delay_ms != 0; ++i) {
        length_ms += static_cast<uint64_t>(ps.steps[i].delay_ms);
    }
    // The flag is cleared before the scenario is named as the current one, and both before the
    // player exists, so its callback can find neither of them stale.
    g_scenario_done.store(false);
    g_playing.store(&ps.sc);
    scenario_player *player = get_player(&ps.sc, scenario_done);
    if (!player) {
        // get_player() reports failure by a null pointer without a code, so -12, the out-of-memory
        // errno, is supplied for the message.
        return refused(c, "scenario '" + ps.file.name + "'", -12, from);
    }
    // Taken before the start, since the first step may be sent at once and must count as part of
    // this run.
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
        // At most 1000 rounds: one second of simulated time, or about five seconds on a real
        // clock. After that the run is reported as not ended.
        s_.wait_ms(s_.manual_clock() ? 1 : 5);
    }
    // Read before the player is stopped, so the verdict is about the scenario ending by itself.
    bool done = g_scenario_done.load();
    kill_scenario(player);
    put_player(player);
    g_playing.store(nullptr);
    size_t sent = 0;
    for (const Message &m : build_model(s_.recording()).messages) {
        // The model covers the whole recording, so messages older than this run are left out of
        // the count.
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

Problem Runner::run_curve(const Command &c) {
    size_t from = s_.log_mark();
    pwl_curve curve{};
    int r = pwl_curve_load(library_path(s_, c.file).c_str(), &curve);
    if (r < 0) {
        return refused(c, "curve: '" + c.file + "'", r, from);
    }
    flush_timeline();
    printf("curve %s: %d points\n", c.file.c_str(), curve.point_count);
    // The loader does not treat this as an error, so it is explained in the output and the command
    // still succeeds.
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
    // Freed only here, after the last lookup. The error return above does not reach it.
    free(curve.points);
    fflush(stdout);
    return Problem{};
}

namespace {

// The outputs that the replay's two lights reach: the display and key backlights.
bool replayed_output(const std::string &output) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    for (int i = 0; i < board->light_count; ++i) {
        const lumen_board_light &l = board->lights[i];
        if (strcmp(l.name, kReplayBacklight) != 0 && strcmp(l.name, kReplayKeys) != 0) {
            continue;
        }
        for (int o = 0; o < board->output_count; ++o) {
            // Bit o of a light's mask stands for the output at index o in the board's table: a
            // mask of 0x5 reaches outputs 0 and 2.
            if ((l.output_mask & (1u << o)) && output == board->outputs[o].name) {
                return true;
            }
        }
    }
    return false;
}

// The figures of each replayed output from `start` to `end`.
std::vector<OutputFigures> replay_statistics(const Model &m, uint64_t start, uint64_t end) {
    std::vector<LuxSample> steps;
    for (const LuxSample &l : m.lux) {
        // The recording also holds levels fed before this run, such as those of the first run and
        // the 0 lux between the two. They are no steps of this one.
        if (l.us >= start) {
            steps.push_back(l);
        }
    }
    // The figures keep the order of the model's outputs. The comparison relies on this when it
    // sets entry i of one run beside entry i of the other.
    std::vector<OutputFigures> figs;
    for (const OutputTrack &t : m.outputs) {
        if (replayed_output(t.info.name)) {
            figs.push_back(replay_figures(t, t.info.initial, steps, start, end, 1000000));
        }
    }
    return figs;
}

// The figures of one run. start and end must be set, by play_replay(), before fill_report() is
// called, as they choose the part of the recording that is measured.
struct ReplayReport {
    // Borrowed from the caller of run_replay(); the report must not outlive the command.
    const Command *command = nullptr;
    std::string sensor;
    uint64_t start = 0;
    uint64_t end = 0;
    std::vector<OutputFigures> figs;
    int mode_writes = 0;  // display modes written to the panel
    double mode_writes_per_minute = 0;
};

// The figures of the run from rep->start to rep->end.
void fill_report(const Model &m, ReplayReport *rep) {
    rep->figs = replay_statistics(m, rep->start, rep->end);
    // Reset first, because the second run's report begins as a copy of the first one's.
    rep->mode_writes = 0;
    for (const ModeChange &mc : m.modes) {
        // Counts writes from start up to but not including end, and only those that succeeded.
        rep->mode_writes += mc.us >= rep->start && mc.us < rep->end && mc.result == 0 ? 1 : 0;
    }
    // Times are in microseconds and 60e6 of them make a minute. Three writes in 90 s give 3 / 1.5
    // = 2 per minute. A run of no length gives 0 instead of a division by zero.
    double minutes = static_cast<double>(rep->end - rep->start) / 60e6;
    rep->mode_writes_per_minute = minutes > 0 ? rep->mode_writes / minutes : 0;
}

// The "outputs" array of a replay's JSON.
std::string outputs_json(const ReplayReport &rep) {
    const uint64_t start = rep.start;
    const std::vector<OutputFigures> &figs = rep.figs;
    std::string j = "[";
    for (size_t i = 0; i < figs.size(); ++i) {
        const OutputFigures &f = figs[i];
        char buf[512];
        // Times are given in whole milliseconds from the start of the run, not of the session.
        // When no step was found, largest_step_us has no meaning, so 0 is written without
        // subtracting start from it.
        snprintf(buf, sizeof buf,
                 "%s{\"name\": %s, \"label\": %s, \"changes\": %d, \"changes_per_minute\": %.2f, "
                 "\"level_steps\": %d, \"level_steps_per_minute\": %.2f, "
                 "\"reversals\": %d, \"reversals_per_minute\": %.2f, \"largest_step\": %d, "
                 "\"largest_step_at_ms\": %llu, \"dark_ms\": %llu, "
                 "\"first\": %d, \"last\": %d, \"min\": %d, \"max\": %d, \"lux_steps\": [",
                 i ? ", " : "", json_quote(f.name).c_str(), json_quote(f.label).c_str(), f.changes,
                 f.changes_per_minute, f.level_steps, f.level_steps_per_minute, f.reversals,
                 f.reversals_per_minute, f.largest_step,
                 static_cast<unsigned long long>(f.largest_step ? (f.largest_step_us - start) / 1000
                                                                : 0),
                 static_cast<unsigned long long>(f.dark_us / 1000), f.first, f.last, f.min, f.max);
        j += buf;
        for (size_t k = 0; k < f.steps.size(); ++k) {
            const SettleFigure &sf = f.steps[k];
            // buf is free for reuse, since its text has already been appended to j.
            snprintf(buf, sizeof buf,
                     "%s{\"at_ms\": %llu, \"from_lux\": %u, \"to_lux\": %u, \"changed\": %s, "
                     "\"settled\": %s, \"settle_ms\": %llu, \"level\": %d}",
                     k ? ", " : "", static_cast<unsigned long long>((sf.step_us - start) / 1000),
                     sf.from_lux, sf.to_lux, sf.changed ? "true" : "false",
                     sf.settled ? "true" : "false",
                     static_cast<unsigned long long>(sf.settle_us / 1000), sf.level);
            j += buf;
        }
        // Closes the lux_steps array and the output's object, both opened by the first format
        // string.
        j += "]}";
    }
    return j + "]";
}

void print_replay_json(const ReplayReport &rep) {
    const Command &c = *rep.command;
    // samples counts the points of the trace file; the duration runs until the outputs came to
    // rest, so it is longer than the trace.
    std::string j = "{\"file\": " + json_quote(c.file) +
                    ", \"samples\": " + std::to_string(c.lux_points.size()) +
                    ", \"duration_ms\": " + std::to_string((rep.end - rep.start) / 1000) +
                    ", \"sensor\": " + json_quote(rep.sensor) +
                    ", \"display_mode_writes\": " + std::to_string(rep.mode_writes) +
                    ", \"outputs\": " + outputs_json(rep) + "}\n";
    fputs(j.c_str(), stdout);
}

std::string tunes_json(const std::vector<Tune> &tunes) {
    std::string j = "{";
    for (size_t i = 0; i < tunes.size(); ++i) {
        j += std::string(i ? ", " : "") + json_quote(tunes[i].name) + ": " +
             std::to_string(tunes[i].value);
    }
    return j + "}";
}

// replay --compare --json: the two runs, each as a replay's JSON gives it.
void print_compare_json(const ReplayReport &a, const ReplayReport &b,
                        const std::vector<Tune> &base) {
    const Command &c = *a.command;
    // The second run had the first run's tunables with those of --compare set on top, so they are
    // listed in that order.
    std::vector<Tune> both = base;
    both.insert(both.end(), c.compare.begin(), c.compare.end());
    std::string j = "{\"file\": " + json_quote(c.file) +
                    ", \"samples\": " + std::to_string(c.lux_points.size()) +
                    ", \"sensor\": " + json_quote(a.sensor) + ", \"runs\": [";
    const ReplayReport *runs[] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        const ReplayReport &r = *runs[k];
        // k = 0 is the first run and k = 1 the second. The first is called "defaults" even when
        // tunables were given for it; its "tunes" object shows which.
        j += std::string(k ? ", " : "") + "{\"run\": " + json_quote(k ? "tuned" : "defaults") +
             ", \"tunes\": " + tunes_json(k ? both : base) +
             ", \"duration_ms\": " + std::to_string((r.end - r.start) / 1000) +
             ", \"display_mode_writes\": " + std::to_string(r.mode_writes) +
             ", \"outputs\": " + outputs_json(r) + "}";
    }
    fputs((j + "]}\n").c_str(), stdout);
}

// How long an output took to settle after the lux steps it answered: mean, longest,
// and how many steps found it still moving at the next.
struct SettleSummary {
    int answered = 0;
    int unsettled = 0;
    uint64_t mean_us = 0;
    uint64_t longest_us = 0;
};

// Lux steps the output did not react to are passed over, so they do not pull the mean down. Steps
// still moving at the next one do count, with the time measured. For 400 ms settled, one
// unanswered and 600 ms unsettled it gives 2 answered, 1 unsettled, mean 500 ms and longest 600
// ms.
SettleSummary settle_summary(const OutputFigures &f) {
    SettleSummary s;
    uint64_t total = 0;
    for (const SettleFigure &sf : f.steps) {
        if (!sf.changed) {
            continue;
        }
        ++s.answered;
        s.unsettled += sf.settled ? 0 : 1;
        total += sf.settle_us;
        s.longest_us = std::max(s.longest_us, sf.settle_us);
    }
    // No answered step gives a mean of 0 instead of a division by zero.
    s.mean_us = s.answered ? total / static_cast<uint64_t>(s.answered) : 0;
    return s;
}

// replay --compare: one table, a row per figure, per output the two runs side by side.
void print_compare_text(const ReplayReport &a, const ReplayReport &b,
                        const std::vector<Tune> &base) {
    const Command &c = *a.command;
    std::vector<Tune> both = base;
    both.insert(both.end(), c.compare.begin(), c.compare.end());
    printf("replay %s: %zu lux samples through the %s sensor, twice\n", c.file.c_str(),
           c.lux_points.size(), a.sensor.c_str());
    printf("  (backlight %s with ambient-light control, keys on)\n", hex32(c.replay_color).c_str());
    // format_ms() divides by 1000 and keeps one decimal. Fed with milliseconds instead of
    // microseconds it yields seconds: 83456 ms prints as 83.4.
    printf("  A: %s, %s s of device time\n", tunes_text(base).c_str(),
           format_ms((a.end - a.start) / 1000).c_str());
    printf("  B: %s, %s s of device time\n\n", tunes_text(both).c_str(),
           format_ms((b.end - b.start) / 1000).c_str());
    printf("%-28s", "");
    for (const OutputFigures &f : a.figs) {
        // 29 characters span the pair of columns below: 14 for A, a space, and 14 for B.
        printf(" %-29s", f.label.c_str());
    }
    printf("\n%-28s", "");
    for (size_t i = 0; i < a.figs.size(); ++i) {
        printf(" %14s %14s", "A", "B");
    }
    printf("\n");
    // Prints one figure for each output, A and B side by side. value turns an OutputFigures into a
    // string, and the loop stops at the shorter list so that both indexes stay in range.
    auto row = [&](const char *what, auto value) {
        printf("%-28s", what);
        for (size_t i = 0; i < a.figs.size() && i < b.figs.size(); ++i) {
            printf(" %14s %14s", value(a.figs[i]).c_str(), value(b.figs[i]).c_str());
        }
        printf("\n");
    };
    auto fixed1 = [](double v) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.1f", v);
        return std::string(buf);
    };
    auto ms = [](uint64_t us) { return format_ms(us); };
    row("changes/min", [&](const OutputFigures &f) { return fixed1(f.changes_per_minute); });
    row("reversals/min", [&](const OutputFigures &f) { return fixed1(f.reversals_per_minute); });
    row("level steps/min",
        [&](const OutputFigures &f) { return fixed1(f.level_steps_per_minute); });
    row("largest step", [&](const OutputFigures &f) { return std::to_string(f.largest_step); });
    row("range", [&](const OutputFigures &f) {
        return std::to_string(f.min) + ".." + std::to_string(f.max);
    });
    row("lux steps answered", [&](const OutputFigures &f) {
        return std::to_string(settle_summary(f).answered) + "/" + std::to_string(f.steps.size());
    });
    row("settle after a step, mean ms",
        [&](const OutputFigures &f) { return ms(settle_summary(f).mean_us); });
    row("  longest ms", [&](const OutputFigures &f) { return ms(settle_summary(f).longest_us); });
    row("  still moving at next step",
        [&](const OutputFigures &f) { return std::to_string(settle_summary(f).unsettled); });
    row("time dark, s", [&](const OutputFigures &f) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.1f", static_cast<double>(f.dark_us) / 1e6);
        return std::string(buf);
    });
    // Display modes belong to the whole board and not to an output, so this line has one pair of
    // values and does not go through row().
    printf("%-28s %14s %14s\n", "display mode writes/min", fixed1(a.mode_writes_per_minute).c_str(),
           fixed1(b.mode_writes_per_minute).c_str());
    printf(
        "(a change: steps one way, joined while no more than 250 ms apart; a step: one\n"
        " write that moved the level; --json gives the settling time of every lux step)\n");
    // A trace of a few steps: each one's settling, side by side; a noisy one has
    // hundreds, which the summary above and --json cover.
    const size_t n = a.figs.empty() ? 0 : a.figs[0].steps.size();
    // The table below reads both runs with the same indexes, so it is printed only if they have
    // equal numbers of outputs and steps. It is also left out when there are no steps or more than
    // 40.
    if (n == 0 || n > kMaxSettleRows || b.figs.size() != a.figs.size() ||
        b.figs[0].steps.size() != n) {
        return;
    }
    // Three forms of a cell: "- at 40" for no reaction, "820.0 at 40" for settled after 820 ms,
    // and "moving at 40" for not settled before the next step.
    auto settle = [](const SettleFigure &sf) {
        if (!sf.changed) {
            return "- at " + std::to_string(sf.level);
        }
        return (sf.settled ? format_ms(sf.settle_us) : std::string("moving")) + " at " +
               std::to_string(sf.level);
    };
    printf("\n%-28s", "settled (ms) at each step");
    for (size_t i = 0; i < a.figs.size(); ++i) {
        printf(" %14s %14s", "A", "B");
    }
    printf("\n");
    for (size_t k = 0; k < n; ++k) {
        // The row's time and lux come from the first output of run A; run B's cell is its step
        // with the same index.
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

void print_replay_text(const ReplayReport &rep) {
    const Command &c = *rep.command;
    const std::vector<LuxPoint> &pts = c.lux_points;
    const uint64_t start = rep.start;
    const std::vector<OutputFigures> &figs = rep.figs;
    double seconds = static_cast<double>(rep.end - start) / 1e6;
    // Recorded times are on the session's clock; the printed ones count from the start of the
    // replay.
    auto rel = [&](uint64_t us) { return format_ms(us - start); };
    printf("replay %s: %zu lux samples, %.1f s of device time through the %s sensor\n",
           c.file.c_str(), pts.size(), seconds, rep.sensor.c_str());
    printf("  (backlight %s with ambient-light control, keys on)\n\n",
           hex32(c.replay_color).c_str());
    printf("%-20s %12s %10s %10s %22s %10s\n", "output", "changes/min", "steps/min", "reversals",
           "largest step", "range");
    for (const OutputFigures &f : figs) {
        // Without a step there is no time to show, so the column holds a dash.
        std::string largest = f.largest_step ? std::to_string(f.largest_step) + " at " +
                                                   rel(f.largest_step_us) + " ms"
                                             : "-";
        std::string range = std::to_string(f.min) + ".." + std::to_string(f.max);
        printf("%-20s %12.1f %10.1f %10d %22s %10s\n", f.label.c_str(), f.changes_per_minute,
               f.level_steps_per_minute, f.reversals, largest.c_str(), range.c_str());
    }
    printf(
        "(a change: steps one way, joined while no more than 250 ms apart; a step: one\n"
        " write that moved the level)\n");
    printf("\n%-30s", "after each lux step");
    for (const OutputFigures &f : figs) {
        printf("  %-34s", f.label.c_str());
    }
    printf("\n");
    size_t n = figs.empty() ? 0 : figs[0].steps.size();
    for (size_t k = 0; k < n; ++k) {
        const SettleFigure &s0 = figs[0].steps[k];
        char head[64];
        // A level fed at the very start is where the trace begins and not a change within it, so
        // the level before it is not shown.
        if (k == 0 && s0.step_us == start) {
            snprintf(head, sizeof head, "%10s ms  start at %u lx", rel(s0.step_us).c_str(),
                     s0.to_lux);
        } else {
            snprintf(head, sizeof head, "%10s ms  %u -> %u lx", rel(s0.step_us).c_str(),
                     s0.from_lux, s0.to_lux);
        }
        printf("%-30s", head);
        for (const OutputFigures &f : figs) {
            // The number of rows comes from the first output, and the same k picks the matching
            // step of the others.
            const SettleFigure &sf = f.steps[k];
            std::string what;
            if (!sf.changed) {
                what = "no change, at " + std::to_string(sf.level);
            } else if (sf.settled) {
                what =
                    "settled in " + format_ms(sf.settle_us) + " ms, at " + std::to_string(sf.level);
            } else {
                what = "still moving at the next step, at " + std::to_string(sf.level);
            }
            printf("  %-34s", what.c_str());
        }
        printf("\n");
    }
}

}  // namespace

// Feeds the replay's lux levels on their times with the two lights on, then waits for
// the sensor and the outputs to come to rest. Sets `*start` and `*end`.
Problem Runner::play_replay(const Command &c, uint64_t *start_us, uint64_t *end_us) {
    size_t from = s_.log_mark();
    const std::vector<LuxPoint> &pts = c.lux_points;
    size_t next = 0;
    // All due times count from this moment, which lies before the first feed and before the lights
    // come on.
    uint64_t start = s_.now_us();
    *start_us = start;
    std::string err;
    // The levels at 0 ms are there before the lights come on, as a sensor would have
    // them.
    while (next < pts.size() && pts[next].ms == 0) {
        if (!s_.feed_lux(pts[next].lux, false, &err)) {
            return Problem{kExitRefused, c.where + "replay: " + err};
        }
        ++next;
    }
    // The closing 1 puts the backlight under ambient-light control. The keys get 0 there and are
    // simply on.
    light_state_t bl{c.replay_color, 0, 0, 0, 1};
    int r = set_led(kReplayBacklight, &bl);
    light_state_t keys{0xFFFFFFFFu, 0, 0, 0, 0};
    if (r >= 0) {
        r = set_led(kReplayKeys, &keys);
    }
    if (r < 0) {
        return refused(c, "replay", r, from);
    }
    s_.settle();
    for (; next < pts.size(); ++next) {
        // Each level is timed from start and not from the one before, so delays do not add up
        // along the trace.
        uint64_t due = start + pts[next].ms * 1000;
        if (due > s_.now_us()) {
            // Rounded up to whole milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2 ms.
            // Rounding down would feed the level early. A level already overdue is fed at once.
            s_.wait_ms((due - s_.now_us() + 999) / 1000);
        }
        if (!s_.feed_lux(pts[next].lux, false, &err)) {
            return Problem{kExitRefused, c.where + "replay: " + err};
        }
    }
    // The end is taken after this, so the measured run includes the last fade and the quiet time
    // that follows it.
    wait_for_rest(start);
    *end_us = s_.now_us();
    return Problem{};
}

// Polls every 200 ms until neither the readings nor the outputs have changed for the rest time.
// since_us is the earliest moment that can count as the last change, so older writes in the
// recording have no say.
void Runner::wait_for_rest(uint64_t since_us) {
    const uint64_t start = since_us;
    // Let the sensor and the outputs come to rest: no new reading for the backlight and
    // keys and no change of either output for 2 s (at most 5 minutes more).
    const uint64_t rest_us = 2000000;
    auto readings = [&] {
        std::vector<uint32_t> v;
        for (const LightSnapshot &l : s_.snapshot().lights) {
            if (l.name == kReplayBacklight || l.name == kReplayKeys) {
                v.push_back(l.als_value);
            }
        }
        return v;
    };
    auto last_change = [&] {
        // With no change since then, this floor is the answer.
        uint64_t last = start;
        for (const OutputTrack &t : build_model(s_.recording()).outputs) {
            if (replayed_output(t.info.name)) {
                for (const Level &l : t.brightness) {
                    last = std::max(last, l.us);
                }
            }
        }
        return last;
    };
    std::vector<uint32_t> seen = readings();
    // Counting from now means that even a board already still is watched for the full 2 s, ten
    // polls, before the wait ends.
    uint64_t reading_changed = s_.now_us();
    for (int i = 0; i < 1500; ++i) {
        s_.wait_ms(200);
        std::vector<uint32_t> now = readings();
        if (now != seen) {
            seen = now;
            reading_changed = s_.now_us();
        }
        // The later of the two changes decides. With the last reading at 10.0 s and the last write
        // at 11.4 s, the wait ends at the first poll from 13.4 s on.
        if (s_.now_us() - std::max(reading_changed, last_change()) >= rest_us) {
            break;
        }
    }
}

Problem Runner::run_replay(const Command &c) {
    // Earlier commands are shown now, since the marks are later moved past everything the replay
    // wrote.
    flush_timeline();
    ReplayReport rep;
    rep.command = &c;
    Problem p = play_replay(c, &rep.start, &rep.end);
    if (p.failed()) {
        return p;
    }
    fill_report(build_model(s_.recording()), &rep);
    rep.sensor = s_.sensor_name();
    // The replay's thousands of writes are in the trace views; the summary is what is
    // printed.
    const Recording &rec = s_.recording();
    // Moving the marks without printing keeps the next flush_timeline() from listing these writes.
    lines_printed_ = rec.lines.size();
    markers_printed_ = rec.markers.size();
    if (c.compare.empty()) {
        if (c.json) {
            print_replay_json(rep);
        } else {
            print_replay_text(rep);
        }
        fflush(stdout);
        return Problem{};
    }
    // The second run starts as the first did: the lights' last readings back at 0 (a
    // light switched on again starts from its last reading), the lights off and at
    // rest, the sensor disabled (so its filter starts again from nothing), the
    // tunables' bands afresh.
    ReplayReport tuned = rep;
    size_t from = s_.log_mark();
    std::string err;
    if (!s_.feed_lux(0, false, &err)) {
        return Problem{kExitRefused, c.where + "replay: " + err};
    }
    // The lights are still on here, so their readings can follow the sensor down to 0 before they
    // are switched off.
    wait_for_rest(s_.now_us());
    light_state_t off{};
    int r = set_led(kReplayBacklight, &off);
    if (r >= 0) {
        r = set_led(kReplayKeys, &off);
    }
    if (r < 0) {
        return refused(c, "replay", r, from);
    }
    s_.settle();
    wait_for_rest(s_.now_us());
    // Done only once everything is at rest, so the new values meet no fade of the first run. They
    // stay set afterwards, and later commands run with them.
    if (!apply_tunes(c.compare, &err)) {
        return Problem{kExitRefused, c.where + "replay --compare " + err};
    }
    p = play_replay(c, &tuned.start, &tuned.end);
    if (p.failed()) {
        return p;
    }
    // The model is built again from the whole recording, both runs included; tuned.start and
    // tuned.end pick out the second.
    fill_report(build_model(s_.recording()), &tuned);
    lines_printed_ = s_.recording().lines.size();
    markers_printed_ = s_.recording().markers.size();
    std::vector<Tune> both = opt_.tunes;
    both.insert(both.end(), c.compare.begin(), c.compare.end());
    // The parts are added only when both runs have succeeded, each labelled with the tunables it
    // ran under.
    s_.add_part(RecordingPart{"A: " + c.file + ", " + tunes_text(opt_.tunes), rep.start, rep.end});
    s_.add_part(RecordingPart{"B: " + c.file + ", " + tunes_text(both), tuned.start, tuned.end});
    if (c.json) {
        print_compare_json(rep, tuned, opt_.tunes);
    } else {
        print_compare_text(rep, tuned, opt_.tunes);
    }
    fflush(stdout);
    return Problem{};
}

namespace {

std::string output_json(const OutputSnapshot &o) {
    std::string j = "{\"name\": " + json_quote(o.name) + ", \"label\": " + json_quote(o.label) +
                    ", \"brightness\": " + std::to_string(o.brightness) +
                    ", \"on_ms\": " + std::to_string(o.on_ms) +
                    ", \"off_ms\": " + std::to_string(o.off_ms) +
                    ", \"fading\": " + (o.fading ? "true" : "false") + ", \"owner\": ";
    const OutputSnapshot::Owner *active = nullptr;
    for (const auto &ow : o.owners) {
        // The owner in charge is the one whose priority equals the output's active priority. If
        // none does, owner and prio are both null.
        if (ow.prio == o.active_prio) {
            active = &ow;
        }
    }
    j += active ? json_quote(active->light) : "null";
    j += ", \"prio\": " + (active ? std::to_string(active->prio) : "null");
    j += ", \"owners\": [";
    for (size_t k = 0; k < o.owners.size(); ++k) {
        const auto &ow = o.owners[k];
        j += std::string(k ? ", " : "") + "{\"light\": " + json_quote(ow.light) +
             ", \"prio\": " + std::to_string(ow.prio) +
             ", \"lit\": " + (ow.lit ? "true" : "false") +
             ", \"brightness\": " + std::to_string(ow.brightness) +
             ", \"on_ms\": " + std::to_string(ow.on_ms) +
             ", \"off_ms\": " + std::to_string(ow.off_ms) +
             ", \"als\": " + (ow.als ? "true" : "false") + "}";
    }
    j += "], \"leds\": [";
    for (size_t k = 0; k < o.leds.size(); ++k) {
        const auto &l = o.leds[k];
        // An LED's values are quoted as strings, unlike the output's own brightness above, which
        // is a number.
        j += std::string(k ? ", " : "") + "{\"device\": " + json_quote(l.device) +
             ", \"brightness\": " + json_quote(l.brightness) +
             ", \"pattern\": " + json_quote(l.pattern) + ", \"als_enable\": " + json_quote(l.als) +
             "}";
    }
    j += "]}";
    return j;
}

// The state's fields keep the library's names. A light without a theme has null there, not an
// empty string.
std::string light_json(const LightSnapshot &l) {
    return "{\"name\": " + json_quote(l.name) + ", \"color\": " + json_quote(hex32(l.state.color)) +
           ", \"flashMode\": " + std::to_string(l.state.flashMode) +
           ", \"flashOnMS\": " + std::to_string(l.state.flashOnMS) +
           ", \"flashOffMS\": " + std::to_string(l.state.flashOffMS) +
           ", \"brightnessMode\": " + std::to_string(l.state.brightnessMode) +
           ", \"disabled\": " + (l.disabled ? "true" : "false") +
           ", \"theme\": " + (l.theme.empty() ? "null" : json_quote(l.theme)) +
           ", \"linked\": " + (l.linked ? "true" : "false") +
           ", \"software_blink\": " + (l.blinking ? "true" : "false") +
           ", \"als_subscribed\": " + (l.als_subscribed ? "true" : "false") +
           ", \"als_value\": " + std::to_string(l.als_value) + "}";
}

// `show --json`: the whole snapshot as one JSON object.
std::string show_json(const Snapshot &snap) {
    // Absent things are null: the path when no display mode file was found, the sensor when the
    // board has none, and lux_fed until a level has been fed. The lists are arrays even when
    // empty.
    std::string j = "{\"time_ms\": " + format_ms(snap.now_us) + ", \"outputs\": [";
    for (size_t i = 0; i < snap.outputs.size(); ++i) {
        j += std::string(i ? ", " : "") + output_json(snap.outputs[i]);
    }
    j += "], \"display_mode\": {\"path\": " +
         (snap.mode_path.empty() ? "null" : json_quote(snap.mode_path)) +
         ", \"file\": " + json_quote(snap.mode_file) + ", \"mode\": " + std::to_string(snap.mode) +
         "}";
    j += ", \"sensor\": " +
         (snap.sensor.empty()
              ? std::string("null")
              : "{\"name\": " + json_quote(snap.sensor) +
                    ", \"kind\": " + json_quote(snap.sensor_kind) +
                    ", \"lux_fed\": " + (snap.have_lux ? std::to_string(snap.lux) : "null") + "}");
    j += ", \"lights\": [";
    for (size_t i = 0; i < snap.lights.size(); ++i) {
        j += std::string(i ? ", " : "") + light_json(snap.lights[i]);
    }
    j += "], \"themes\": [";
    for (size_t i = 0; i < snap.themes.size(); ++i) {
        const ThemeSnapshot &t = snap.themes[i];
        j += std::string(i ? ", " : "") + "{\"name\": " + json_quote(t.name) +
             ", \"color\": " + json_quote(hex32(t.color)) +
             ", \"flags\": " + std::to_string(t.flags) + "}";
    }
    j += "], \"messages\": [";
    for (size_t i = 0; i < snap.messages.size(); ++i) {
        // The same object that `messages --json` prints, so a reader of the output needs one
        // parser for both.
        j += std::string(i ? ", " : "") + message_json(snap.messages[i]);
    }
    return j + "]}\n";
}

// `show`: the outputs' table, who owns them, then the board's other state.
void print_show_text(const Snapshot &snap, const std::string &board) {
    printf("board at %s ms of device time%s\n\n", format_ms(snap.now_us).c_str(), board.c_str());
    printf("%-15s %-10s %-13s %-4s %-20s %s\n", "output", "brightness", "pattern", "ALS",
           "owner @priority", "lit below it");
    for (const OutputSnapshot &o : snap.outputs) {
        // Splits the owners into the one in charge and those that are lit but covered. A larger
        // number is a lower priority: with 2 active, a lit owner at 5 is listed as waiting.
        const OutputSnapshot::Owner *active = nullptr;
        std::string waiting;
        for (const auto &ow : o.owners) {
            if (ow.prio == o.active_prio) {
                active = &ow;
            } else if (ow.lit && ow.prio > o.active_prio) {
                waiting +=
                    (waiting.empty() ? "" : ", ") + ow.light + " @" + std::to_string(ow.prio);
            }
        }
        // The owner in charge may itself be unlit, which is marked "(dark)". Without an owner a
        // dash stands in the column.
        std::string owner = active ? active->light + " @" + std::to_string(active->prio) +
                                         (active->lit ? "" : " (dark)")
                                   : "-";
        if (o.fading) {
            owner += " fading";
        }
        // The row shows the first LED on behalf of the output, so an output must have at least
        // one; front() on an empty list is undefined.
        const OutputSnapshot::Led &first = o.leds.front();
        const char *shown = o.not_shown ? "unknown" : first.brightness.c_str();
        printf("%-15s %-10s %-13s %-4s %-20s %s\n", o.name.c_str(), shown, first.pattern.c_str(),
               first.als.c_str(), owner.c_str(), waiting.empty() ? "-" : waiting.c_str());
        // Only an output with several LEDs gets a line for each, as they may differ in brightness.
        if (o.leds.size() > 1) {
            for (const auto &l : o.leds) {
                printf("  %-13s %-10s\n", l.device.c_str(), l.brightness.c_str());
            }
        }
    }
    printf("\n");
    if (snap.mode_path.empty()) {
        printf("%-15s none found (not written)\n", "display mode");
    } else {
        // The file's text is read as a hexadecimal number to find the mode's name, as the timeline
        // does for writes to it.
        printf("%-15s %s (%s) in %s\n", "display mode", snap.mode_file.c_str(),
               mode_name(static_cast<int>(strtol(snap.mode_file.c_str(), nullptr, 16))),
               snap.mode_path.c_str());
    }
    if (snap.sensor.empty()) {
        printf("%-15s none\n", "light sensor");
    } else {
        printf("%-15s %s (%s)%s\n", "light sensor", snap.sensor.c_str(), snap.sensor_kind.c_str(),
               snap.have_lux ? (", last fed " + std::to_string(snap.lux) + " lux").c_str() : "");
    }
    std::string lit;
    std::string disabled;
    for (const LightSnapshot &l : snap.lights) {
        // Tested before the colour, so a disabled light that is dark is still listed as disabled.
        if (l.disabled) {
            disabled += (disabled.empty() ? "" : ", ") + l.name;
        }
        // Only the lower 24 bits, the colour proper, decide: 0xff000000 counts as dark.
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
        // Further lights go on lines of their own, indented by 16 spaces: the 15 of the heading's
        // column and the one after it.
        lit += (lit.empty() ? "" : "\n                ") + s;
    }
    printf("%-15s %s\n", "lights lit", lit.empty() ? "none" : lit.c_str());
    if (!disabled.empty()) {
        printf("%-15s %s\n", "disabled", disabled.c_str());
    }
    std::string themes;
    for (const ThemeSnapshot &t : snap.themes) {
        char buf[96];
        snprintf(buf, sizeof buf, "%s 0x%06x (%s)", t.name.c_str(), t.color,
                 flags_text(t.flags).c_str());
        themes += (themes.empty() ? "" : ", ") + std::string(buf);
    }
    printf("%-15s %s\n", "themes", themes.empty() ? "none" : themes.c_str());
    if (snap.messages.empty()) {
        printf("%-15s none\n", "messages");
    }
    for (size_t i = 0; i < snap.messages.size(); ++i) {
        const Message &m = snap.messages[i];
        // Only the first message carries the heading; the others leave the column blank.
        printf("%-15s %s ms %s %s%s\n", i == 0 ? "messages" : "", format_ms(m.us).c_str(),
               m.light_id.c_str(), hex32(m.color).c_str(),
               m.result == 0 ? "" : (" (not sent: " + std::to_string(m.result) + ")").c_str());
    }
}

}  // namespace

void Runner::print_show(bool json) {
    // One snapshot serves either form, so text and JSON are drawn from the same kind of data and
    // the board is asked once.
    Snapshot snap = s_.snapshot();
    if (json) {
        fputs(show_json(snap).c_str(), stdout);
    } else {
        print_show_text(snap,
                        s_.simulated() ? " (simulated, root " + s_.root() + ")" : " (device)");
    }
    fflush(stdout);
}

void Runner::print_messages(bool json) {
    // Built from the whole recording and not from the print marks, so messages already seen in the
    // timeline are listed again.
    Model m = build_model(s_.recording());
    if (json) {
        std::string j = "[";
        for (size_t i = 0; i < m.messages.size(); ++i) {
            j += std::string(i ? ", " : "") + message_json(m.messages[i]);
        }
        fputs((j + "]\n").c_str(), stdout);
    } else if (m.messages.empty()) {
        printf("no illumination messages\n");
    } else {
        for (const Message &msg : m.messages) {
            printf("%10s ms  %-16s %s  flash %d %u/%u  brightnessMode %d  %s\n",
                   format_ms(msg.us).c_str(), msg.light_id.c_str(), hex32(msg.color).c_str(),
                   msg.flash_mode, msg.on_ms, msg.off_ms, msg.brightness_mode,
                   msg.result == 0 ? "sent"
                                   : ("not sent (" + std::to_string(msg.result) + ")").c_str());
        }
    }
    fflush(stdout);
}

}  // namespace lumenctl
