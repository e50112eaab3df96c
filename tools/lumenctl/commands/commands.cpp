// lumenctl's dispatcher: the table of commands (words, help texts, parser, check and run
// handlers, in the order the help lists them), which main.cpp looks the line's command
// up in, and the parsers of the light commands. Pure functions over strings (a command
// that names a scenario or lux file reads it here); main thread.
//
// A new command is one entry of command_table() below; the help lists it from there. A
// command that runs on its own (as run, sim, demo, render) has its `main` in a source of
// this folder named after it, commands/NAME.cpp with NAME.h. A light command (it runs on
// the board, alone or in a script) has its parser here and its check and run handlers as
// members of Runner (run/runner.cpp). An option for every command goes in options.cpp;
// what the session does on the board (feeding the sensor, say) in run/session.cpp.
#include "commands/commands.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "commands/demo.h"
#include "commands/render.h"
#include "commands/run.h"
#include "commands/sim.h"
#include "inputs/numbers.h"
#include "lumen/board_descriptor.h"
#include "run/runner.h"

namespace lumenctl {
namespace {

// Builds the refusal the parsers return, with exit code 2. `where` is either empty or already ends
// in ": " (parse_script makes "demo:2: "), so the two parts are joined with nothing between them.
// The "lumenctl: " prefix stays out of the message; fail() puts it in front when printing.
Problem usage(const std::string &where, const std::string &what) {
    return Problem{kExitUsage, where + what};
}

// Takes the syntax from the command table, so a message follows the table when a command's usage
// changes: "disable" without a light gives "disable: needs LIGHT (usage: disable LIGHT)". For a
// name the table does not have, the part in brackets is left out.
Problem usage_of(const std::string &where, const std::string &cmd, const std::string &what) {
    const CommandEntry *h = find_command(cmd);
    return usage(where, cmd + ": " + what + (h ? " (usage: " + std::string(h->usage) + ")" : ""));
}

// Used for light and theme names alike. '+' and '-' are refused in front because enable and
// disable use them as prefixes of a light's name. The same rule catches an option that stands
// where a name belongs, such as "set --als 0xffffffff".
bool valid_id(const std::string &id) {
    return !id.empty() && id.size() <= LIGHT_ID_MAX && id[0] != '+' && id[0] != '-';
}

bool parse_flags(const std::string &text, uint32_t *out) {
    uint32_t v = 0;
    // The first character picks the form: a digit means a number, anything else means flag names.
    // For an empty text this reads the terminator, which is no digit, and the loop over names then
    // refuses it.
    if (isdigit(static_cast<unsigned char>(text[0]))) {
        char *end = nullptr;
        unsigned long n = strtoul(text.c_str(), &end, 0);
        // strtoul stops at the first character it cannot use, so the whole text must have been
        // consumed: "4x" leaves `end` at the x and is refused. Base 0 takes 0x4 as hexadecimal and
        // reads a leading zero as octal, so "010" is 8.
        if (*end != '\0' || n > 0xFFFFFFFFul) {
            return false;
        }
        *out = static_cast<uint32_t>(n);
        return true;
    }
    std::string word;
    // The added separator ends the last word, so the loop needs no extra step after it:
    // "scale+persist" is read as "scale+persist+". An empty word matches no flag, which is why
    // "scale+" and "scale++clamp" are refused.
    std::string rest = text + "+";
    for (char c : rest) {
        if (c == '+' || c == ',' || c == '|') {
            if (word == "scale") {
                // Flags are ORed in, so their order does not matter and a flag named twice counts
                // once.
                v |= THEME_SCALE;
            } else if (word == "clamp") {
                v |= THEME_CLAMP;
            } else if (word == "persist") {
                v |= THEME_PERSIST;
            } else {
                return false;
            }
            word.clear();
        } else {
            word += c;
        }
    }
    *out = v;
    return true;
}

// Rebuilds the command's text with one blank between words; the spacing of the script line is
// lost, and so is a comment at its end, since parse_script removes it first.
std::string join(const std::vector<std::string> &w) {
    std::string s;
    for (const std::string &x : w) {
        s += (s.empty() ? "" : " ") + x;
    }
    return s;
}

// ---- Parsers of the light commands ----

Problem parse_set(const std::string &where, const std::string &cmd,
                  const std::vector<std::string> &args, Command *c) {
    // Only the minimum is checked here. Whatever follows the colour must be an option, and the
    // loop below refuses the rest.
    if (args.size() < 2) {
        return usage_of(where, cmd, "needs LIGHT and COLOR");
    }
    c->light = args[0];
    if (!valid_id(c->light)) {
        return usage_of(where, cmd, "bad light name '" + c->light + "'");
    }
    if (!parse_color(args[1], &c->state.color)) {
        return usage_of(where, cmd,
                        "malformed colour '" + args[1] + "' (use 0xAARRGGBB or #RRGGBB)");
    }
    // Both options are only noted in the loop and combined after it, so "--hw --flash 250,250"
    // means the same as "--flash 250,250 --hw".
    bool flash = false;
    bool hw = false;
    for (size_t i = 2; i < args.size(); ++i) {
        // The bound keeps args[i + 1] inside the list. A --flash as the last word has no times and
        // drops through to the "unexpected" refusal.
        if (args[i] == "--flash" && i + 1 < args.size()) {
            if (!parse_on_off(args[i + 1], &c->state.flashOnMS, &c->state.flashOffMS)) {
                return usage_of(where, cmd,
                                "malformed --flash '" + args[i + 1] + "' (ON_MS,OFF_MS)");
            }
            flash = true;
            ++i;
        } else if (args[i] == "--hw") {
            hw = true;
        } else if (args[i] == "--als") {
            c->state.brightnessMode = 1;
        } else {
            return usage_of(where, cmd, "unexpected '" + args[i] + "'");
        }
    }
    // Hardware blinking without times has no pattern to ask for, so this is refused instead of
    // being taken as a steady light.
    if (hw && !flash) {
        return usage_of(where, cmd, "--hw needs --flash ON_MS,OFF_MS");
    }
    // "--flash 250,250 --hw" gives 2, "--flash 250,250" gives 1 and no option gives 0, in which
    // case the two times keep their initial zero.
    c->state.flashMode = flash ? (hw ? 2 : 1) : 0;
    return Problem{};
}

Problem parse_light_only(const std::string &where, const std::string &cmd,
                         const std::vector<std::string> &args, Command *c) {
    if (args.size() != 1) {
        return usage_of(where, cmd, "needs LIGHT");
    }
    c->light = args[0];
    // Shared by disable and enable. Both send the name with a one-character prefix in front, so it
    // must be one shorter than the limit valid_id allows, or prefix and name together would exceed
    // LIGHT_ID_MAX.
    if (!valid_id(c->light) || c->light.size() > LIGHT_ID_MAX - 1) {
        return usage_of(where, cmd, "bad light name '" + c->light + "'");
    }
    return Problem{};
}

Problem parse_theme(const std::string &where, const std::string &cmd,
                    const std::vector<std::string> &args, Command *c) {
    if (args.size() != 2) {
        return usage_of(where, cmd, "needs NAME and COLOR");
    }
    c->theme = args[0];
    if (!valid_id(c->theme)) {
        return usage_of(where, cmd, "bad theme name '" + c->theme + "'");
    }
    // The theme's colour travels in the same state.color field that set uses; the other fields of
    // the state stay zero.
    if (!parse_color(args[1], &c->state.color)) {
        return usage_of(where, cmd,
                        "malformed colour '" + args[1] + "' (use 0xAARRGGBB or #RRGGBB)");
    }
    return Problem{};
}

Problem parse_assign_theme(const std::string &where, const std::string &cmd,
                           const std::vector<std::string> &args, Command *c) {
    // FLAGS has to be a single word. "scale + persist" with blanks arrives as three words, makes
    // five arguments in all and is refused by this count.
    if (args.size() != 3) {
        return usage_of(where, cmd, "needs NAME, LIGHT and FLAGS");
    }
    c->theme = args[0];
    c->light = args[1];
    if (!valid_id(c->theme)) {
        return usage_of(where, cmd, "bad theme name '" + c->theme + "'");
    }
    if (!valid_id(c->light)) {
        return usage_of(where, cmd, "bad light name '" + c->light + "'");
    }
    if (!parse_flags(args[2], &c->flags)) {
        return usage_of(
            where, cmd,
            "bad flags '" + args[2] + "' (scale, clamp, persist joined by '+', or a number)");
    }
    return Problem{};
}

Problem parse_dim(const std::string &where, const std::string &cmd,
                  const std::vector<std::string> &args, Command *c) {
    if (args.size() != 3) {
        return usage_of(where, cmd, "needs LIGHT, UP_MS and DOWN_MS");
    }
    c->light = args[0];
    // The test stops at the first bad time, so the message quotes both words and leaves it to the
    // reader to see which one is wrong.
    if (!parse_uint(args[1], &c->up_ms) || !parse_uint(args[2], &c->down_ms)) {
        return usage_of(where, cmd,
                        "bad fade times '" + args[1] + " " + args[2] + "' (milliseconds)");
    }
    return Problem{};
}

Problem parse_alpha(const std::string &where, const std::string &cmd,
                    const std::vector<std::string> &args, Command *c) {
    // Exactly "on" or "off" in lower case. After this test, a word that is not "on" can only be
    // "off", which is what the comparison below relies on.
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) {
        return usage_of(where, cmd, "needs LIGHT and on or off");
    }
    c->light = args[0];
    c->on = args[1] == "on";
    return Problem{};
}

Problem parse_debug(const std::string &where, const std::string &cmd,
                    const std::vector<std::string> &args, Command *c) {
    // The count is tested first, so args[0] is read only when there is exactly one argument; the
    // same order is used in parse_wait.
    if (args.size() != 1 || !parse_int(args[0], &c->level)) {
        return usage_of(where, cmd, "needs a LEVEL (a number)");
    }
    return Problem{};
}

Problem parse_lux(const std::string &where, const std::string &cmd,
                  const std::vector<std::string> &args, Command *c) {
    // The order of the tests matters: args[0] is parsed only once the list is known not to be
    // empty. VALUE has to come first, so "lux --raw 3000" is refused, because its second word is
    // not --raw.
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--raw") ||
        !parse_uint(args[0], &c->value)) {
        return usage_of(where, cmd, "needs a VALUE (whole lux)");
    }
    // With two arguments the second has already been proved to be --raw.
    c->raw = args.size() == 2;
    return Problem{};
}

Problem parse_wait(const std::string &where, const std::string &cmd,
                   const std::vector<std::string> &args, Command *c) {
    // Uses the same `value` field as lux. A Command carries one command, so the two meanings do
    // not meet; `entry` tells which one applies.
    if (args.size() != 1 || !parse_uint(args[0], &c->value)) {
        return usage_of(where, cmd, "needs MS (milliseconds)");
    }
    return Problem{};
}

Problem parse_json_only(const std::string &where, const std::string &cmd,
                        const std::vector<std::string> &args, Command *c) {
    // Shared by show and messages. A second --json is refused along with any other extra word.
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--json")) {
        return usage_of(where, cmd, "takes only --json");
    }
    c->json = args.size() == 1;
    return Problem{};
}

Problem parse_scenario(const std::string &where, const std::string &cmd,
                       const std::vector<std::string> &args, Command *c) {
    if (args.size() != 1) {
        return usage_of(where, cmd, "needs FILE");
    }
    c->file = args[0];
    std::string err;
    // The file is read while parsing, and its steps travel in the Command, so a broken scenario
    // late in a script is found before the first command runs. usage() is enough here: the words
    // were right, and the loader's error already names the file and line.
    if (!load_scenario(c->file, &c->scenario, &err)) {
        return usage(where, "scenario: " + err);
    }
    return Problem{};
}

Problem parse_curve(const std::string &where, const std::string &cmd,
                    const std::vector<std::string> &args, Command *c) {
    if (args.empty()) {
        return usage_of(where, cmd, "needs FILE");
    }
    // The curve file is only named here, not opened; the table gives this command validate_curve
    // as its check before the run. The X values after it are kept in the order given, duplicates
    // included, and with none the list stays empty.
    c->file = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        int x = 0;
        if (!parse_int(args[i], &x)) {
            return usage_of(where, cmd, "X must be a whole number, not '" + args[i] + "'");
        }
        c->xs.push_back(x);
    }
    return Problem{};
}

Problem parse_replay(const std::string &where, const std::string &cmd,
                     const std::vector<std::string> &args, Command *c) {
    if (args.empty()) {
        return usage_of(where, cmd, "needs LUX_FILE");
    }
    c->file = args[0];
    // While this is set, words that do not begin with "--" are taken as tunables of the second
    // run. Before --compare such a word is refused as unexpected, so "replay FILE
    // keys_on_below=540" does not pass.
    bool compare = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--compare") {
            compare = true;
        } else if (compare && args[i].compare(0, 2, "--") != 0) {
            Tune t;
            std::string err;
            // parse_tune checks the name and the range, so an unknown tunable or a bad value is
            // reported here, before either run starts. Tunables are appended as they come; one
            // named twice stays in the list twice.
            if (!parse_tune(args[i], &t, &err)) {
                return usage_of(where, cmd, "--compare: " + err);
            }
            c->compare.push_back(t);
        } else if (args[i] == "--json") {
            c->json = true;
        } else if (args[i] == "--color" && i + 1 < args.size()) {
            // Only red, green and blue decide whether a colour is dark: 0xff000000 is refused in
            // spite of its full alpha, because a replay with the backlight off would have nothing
            // to measure.
            if (!parse_color(args[i + 1], &c->replay_color) || (c->replay_color & 0xFFFFFFu) == 0) {
                return usage_of(where, cmd, "malformed or dark colour '" + args[i + 1] + "'");
            }
            ++i;
        } else {
            return usage_of(where, cmd, "unexpected '" + args[i] + "'");
        }
        if (args[i] != "--compare" && args[i].compare(0, 2, "--") == 0) {
            compare = false;
        }
    }
    if (compare && c->compare.empty()) {
        return usage_of(where, cmd, "--compare needs at least one NAME=VALUE");
    }
    std::string err;
    // Read last, so a mistake in the options is reported before the file is touched. As with a
    // scenario, the points are kept in the Command and a bad file stops a script before it runs.
    if (!load_lux_trace(c->file, &c->lux_points, &err)) {
        return usage(where, "replay: " + err);
    }
    return Problem{};
}

// hal list | hal set ID COLOR [--flash TIMED|HARDWARE ON,OFF] [--sensor]: the flash
// times are signed, as the framework's are, so that a negative one reaches the HAL and
// is refused there as the framework would see it.
Problem parse_hal(const std::string &where, const std::string &cmd,
                  const std::vector<std::string> &args, Command *c) {
    // list takes nothing after it. "hal list x" fails this test and, not being set either, ends in
    // the refusal below.
    if (args.size() == 1 && args[0] == "list") {
        c->hal_list = true;
        return Problem{};
    }
    if (args.empty() || args[0] != "set") {
        return usage_of(where, cmd, "needs list or set");
    }
    // The count includes the word "set" itself: set, ID and COLOR make three, and the options
    // start at index 3.
    if (args.size() < 3) {
        return usage_of(where, cmd, "set needs ID and COLOR");
    }
    int id = 0;
    // Only the form of the number is checked here. An id the HAL does not list passes the parser
    // and is refused when the command runs, with exit code 1 instead of 2.
    if (!parse_int(args[1], &id)) {
        return usage_of(where, cmd, "malformed id '" + args[1] + "' (hal list lists them)");
    }
    c->hal_id = id;
    uint32_t color = 0;
    if (!parse_color(args[2], &color)) {
        return usage_of(where, cmd,
                        "malformed colour '" + args[2] + "' (use 0xAARRGGBB or #RRGGBB)");
    }
    // Starts from a steady light with user brightness, so leaving out --flash and --sensor has a
    // defined meaning. The cast keeps the 32 bits and changes only how they read: 0xff00ff00
    // becomes -16711936.
    c->hal_state =
        lumen::hal::HwLightState{static_cast<int32_t>(color), lumen::hal::FlashMode::kNone, 0, 0,
                                 lumen::hal::BrightnessMode::kUser};
    for (size_t i = 3; i < args.size(); ++i) {
        // Unlike the --flash of set, this one takes two words, the mode and the times. With fewer
        // left it is refused as unexpected.
        if (args[i] == "--flash" && i + 2 < args.size()) {
            const std::string &mode = args[i + 1];
            // All upper or all lower case; a mixed spelling such as "Timed" is refused.
            if (mode == "TIMED" || mode == "timed") {
                c->hal_state.flashMode = lumen::hal::FlashMode::kTimed;
            } else if (mode == "HARDWARE" || mode == "hardware") {
                c->hal_state.flashMode = lumen::hal::FlashMode::kHardware;
            } else {
                return usage_of(where, cmd,
                                "unknown flash mode '" + mode + "' (TIMED or HARDWARE)");
            }
            const std::string &times = args[i + 2];
            const size_t comma = times.find(',');
            int on = 0;
            int off = 0;
            // Splits at the first comma, so "500,500" gives 500 and 500. The missing-comma test
            // has to come first, because the substr calls need a real position. The numbers go
            // into locals, and the state gets them only when both halves are good.
            if (comma == std::string::npos || !parse_int(times.substr(0, comma), &on) ||
                !parse_int(times.substr(comma + 1), &off)) {
                return usage_of(where, cmd, "malformed --flash times '" + times + "' (ON,OFF)");
            }
            c->hal_state.flashOnMs = on;
            c->hal_state.flashOffMs = off;
            // Skips the mode and the times; the loop's own step then passes --flash.
            i += 2;
        } else if (args[i] == "--sensor") {
            c->hal_state.brightnessMode = lumen::hal::BrightnessMode::kSensor;
        } else {
            return usage_of(where, cmd, "unexpected '" + args[i] + "'");
        }
    }
    return Problem{};
}

}  // namespace

// Returns the code it was given, so a caller can print and leave in one statement: return
// fail(kExitUsage, message).
int fail(int code, const std::string &message) {
    fprintf(stderr, "lumenctl: %s\n", message.c_str());
    return code;
}

const std::vector<CommandEntry> &command_table() {
    // Built on the first call and not changed afterwards, so the pointers find_command hands out,
    // and those kept in Command::entry, stay valid until the program ends. The initialisers are
    // positional and must follow the field order of CommandEntry. Light commands fill the parser
    // and run handler and leave the last field null; run, sim, demo and render do the opposite. A
    // null between the parser and the run handler of a light command means there is nothing to
    // check beforehand.
    static const std::vector<CommandEntry> table = {
        {"set", "set LIGHT COLOR [--flash ON_MS,OFF_MS] [--hw] [--als]",
         "set a light as the system would",
         "COLOR is 0xAARRGGBB or #RRGGBB (alpha ff; quote it in a shell). --flash blinks it\n"
         "(flashMode 1, timed), with --hw the hardware blink is asked for (flashMode 2); --als\n"
         "asks for ambient-light control (brightnessMode 1). A colour of 0 turns it off.",
         "lumenctl set notifications 0xff00ff00 --flash 500,500 --hw", parse_set,
         &Runner::validate_light, &Runner::run_set, true, nullptr},
        {"disable", "disable LIGHT", "turn a light off, keeping its state (the \"-\" prefix)",
         "The light goes dark; states set while it is disabled are kept for enable.",
         "lumenctl disable buttons", parse_light_only, &Runner::validate_light,
         &Runner::run_disable, true, nullptr},
        {"enable", "enable LIGHT", "give a disabled light its state back (the \"+\" prefix)",
         "Shows the state the light had, or was given while disabled.", "lumenctl enable buttons",
         parse_light_only, &Runner::validate_light, &Runner::run_enable, true, nullptr},
        {"theme", "theme NAME COLOR", "set a theme colour",
         "Every light carrying the theme is clamped or scaled by its red, green and blue\n"
         "bytes; \"thermal\" clamps the backlight.",
         "lumenctl theme thermal 0x606060", parse_theme, &Runner::validate_theme,
         &Runner::run_theme, true, nullptr},
        {"assign-theme", "assign-theme NAME LIGHT FLAGS", "make a light carry a theme",
         "FLAGS: scale, clamp and persist joined by '+', or a number (1, 2, 4). The board\n"
         "has room for two themes, \"thermal\" being one.",
         "lumenctl assign-theme night buttons scale+persist", parse_assign_theme,
         &Runner::validate_assign_theme, &Runner::run_assign_theme, true, nullptr},
        {"dim", "dim LIGHT UP_MS DOWN_MS", "set a light's fade times",
         "Taken with the light's next state.", "lumenctl dim backlight 1000 200", parse_dim,
         &Runner::validate_light, &Runner::run_dim, true, nullptr},
        {"alpha", "alpha LIGHT on|off", "premultiply a light's colour by its alpha byte",
         "Taken with the light's next state.", "lumenctl alpha notifications on", parse_alpha,
         &Runner::validate_light, &Runner::run_alpha, true, nullptr},
        {"debug", "debug LEVEL", "set the library's debug level",
         "Above 0 the library's debug messages start; the log then goes to standard error.",
         "lumenctl debug 2", parse_debug, nullptr, &Runner::run_debug, true, nullptr},
        {"lux", "lux VALUE [--raw]", "feed ambient light to the simulated sensor",
         "VALUE is in lux on the board's scale. The NOA3402 gets the reading that the board\n"
         "turns into VALUE (with --raw, VALUE itself) in its value file, as 4 hex digits;\n"
         "the TSL2772 gets VALUE in its als_lux attribute and, while its event device is\n"
         "open, as an input event.",
         "lumenctl lux 3000", parse_lux, &Runner::validate_lux, &Runner::run_lux, true, nullptr},
        {"wait", "wait MS", "let device time pass",
         "The manual clock moves on by MS and every delayed work due on the way runs (on a\n"
         "fresh simulated board); otherwise a real sleep.",
         "lumenctl run - <<< $'set backlight 0xffffffff\\nwait 400\\nshow'", parse_wait,
         &Runner::validate_wait, &Runner::run_wait, false, nullptr},
        {"show", "show [--json]", "the board's outputs and who owns them",
         "Each output's brightness, pattern and ALS attributes (the keypad's LEDs one by one),\n"
         "which light owns it at which priority, the display mode, the sensor, the lit\n"
         "lights, the themes and the last illumination messages.",
         "lumenctl show --json", parse_json_only, nullptr, &Runner::run_show, false, nullptr},
        {"messages", "messages [--json]", "the illumination messages sent",
         "Every message the library tried to send to the illumination service in this run.",
         "lumenctl run - <<< $'set backlight 0xffffffff\\nmessages'", parse_json_only, nullptr,
         &Runner::run_messages, false, nullptr},
        {"hal", "hal list | hal set ID COLOR [--flash TIMED|HARDWARE ON,OFF] [--sensor]",
         "the lights as Android's lights HAL serves them",
         "The same code as the device's android.hardware.light service. list: the lights the\n"
         "framework gets (id, ordinal, type) with the board's light behind each; set: a\n"
         "light by its id as the framework sets it (COLOR 0xAARRGGBB or #RRGGBB, --flash\n"
         "blinks it, TIMED or HARDWARE, with ON,OFF ms, --sensor asks for brightness mode\n"
         "SENSOR). An id that is not listed is refused with EX_UNSUPPORTED_OPERATION, a\n"
         "negative flash time with EX_ILLEGAL_ARGUMENT (exit code 1).",
         "lumenctl hal set 1024 0xff00ff00 --flash HARDWARE 500,500", parse_hal, nullptr,
         &Runner::run_hal, true, nullptr},
        {"scenario", "scenario FILE", "play a scenario to the illumination service",
         "FILE: an optional line 'name NAME', then one step per line:\n"
         "  LIGHT COLOUR DELAY_MS [flash ON_MS,OFF_MS] [hw] [als]\n"
         "DELAY_MS is the time to the next step (0 ends the run there).",
         "lumenctl scenario wakeup.txt", parse_scenario, nullptr, &Runner::run_scenario, true,
         nullptr},
        {"curve", "curve FILE [X...]", "load a curve file and evaluate it",
         "Prints the points the loader read and, for each X, the curve's value.",
         "lumenctl curve backlight.curve 0 50 1000", parse_curve, &Runner::validate_curve,
         &Runner::run_curve, true, nullptr},
        {"replay", "replay LUX_FILE [--color COLOR] [--json] [--compare NAME=VALUE...]",
         "replay recorded ambient light",
         "LUX_FILE: lines 'MS LUX'. The backlight (in COLOR, default 0xffffffff, with\n"
         "ambient-light control) and the keys are switched on, the levels are fed through\n"
         "the simulated sensor at their times, and a summary tells what the backlight and\n"
         "keys did: changes per minute, direction reversals, the largest step and the time\n"
         "to settle after each lux step.\n"
         "With --compare the same light is replayed a second time with those tunables set\n"
         "(on top of any --tune), after the lights were switched off and came to rest, and\n"
         "one table sets the two runs side by side, with the time each output spent dark;\n"
         "--plot then draws the two runs one above the other. The second run's tunables\n"
         "stay set for the commands after it. lumenctl --help lists the tunables;\n"
         "tools/lux/ holds traces to try.",
         "lumenctl replay tools/lux/hover_600.lux --compare keys_on_below=540", parse_replay,
         &Runner::validate_replay, &Runner::run_replay, true, nullptr},
        {"run", "run SCRIPT|-", "run light commands from a file or standard input",
         "One command per line, as on the command line without 'lumenctl'; '#' starts a\n"
         "comment line. The whole script is checked before the first command runs.",
         "printf 'set backlight 0xffffffff\\nwait 400\\nshow\\n' | lumenctl run -", nullptr,
         nullptr, nullptr, false, cmd_run},
        {"sim", "sim DIR [--sensor noa|tsl|iio|none] [--serve]",
         "make a simulated board's device tree",
         "Makes under DIR the files the board's drivers use (LED class attributes, display\n"
         "mode, /data, the sensor's files), for any program run with LUMEN_ROOT=DIR, and\n"
         "for lumenctl --root DIR. With --serve the simulated illumination service then\n"
         "listens in DIR and prints what it receives until interrupted.",
         "lumenctl sim /tmp/board --sensor tsl", nullptr, nullptr, nullptr, false, cmd_sim},
        {"demo", "demo [--out DIR]", "a tour of what the library does",
         "The board's own tour, phase by phase, on a fresh simulated board and on simulated\n"
         "time: what its lights, outputs, display modes and illumination messages do. Prints\n"
         "the timeline and a summary and writes lumen-demo.json (Chrome trace events),\n"
         "lumen-demo.svg and lumen-demo.trace (the write trace).",
         "lumenctl demo --out /tmp", nullptr, nullptr, nullptr, false, cmd_demo},
        {"render", "render TRACE_FILE", "turn a write trace into the timeline and views",
         "Reads a trace that LUMEN_TRACE recorded (any program) and prints its timeline;\n"
         "with --trace and --plot writes the JSON and SVG views.",
         "lumenctl render trace.log --plot trace.svg", nullptr, nullptr, nullptr, false,
         cmd_render},
    };
    return table;
}

// A plain search in table order with an exact, case-sensitive match. The loop variable has to be a
// reference: the address returned must be that of the table's entry, not of a copy that ends with
// the loop.
const CommandEntry *find_command(const std::string &name) {
    for (const CommandEntry &c : command_table()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// Having a parser is what makes a command light, so a new table entry needs no second list to be
// kept in step. Unknown words give false as well; parse_script calls find_command again to tell
// the two cases apart.
bool is_light_command(const std::string &word) {
    const CommandEntry *c = find_command(word);
    return c && c->parse;
}

Problem parse_command(const std::vector<std::string> &words, const std::string &where,
                      Command *out) {
    // Filled locally and copied to `*out` only on success. That is why the parsers may store a
    // word in the Command before checking it: on failure the half-filled copy is dropped and the
    // caller's Command is unchanged.
    Command c;
    c.where = where;
    c.text = join(words);
    if (words.empty()) {
        return usage(where, "no command");
    }
    const std::string &cmd = words[0];
    // Parsers get the words after the name, so their args[0] is the first argument. For a command
    // given alone the list is empty.
    std::vector<std::string> args(words.begin() + 1, words.end());
    const CommandEntry *entry = find_command(cmd);
    // Covers two cases with one message: a word that is not in the table, and a command that runs
    // only on its own. parse_script separates them before it calls this.
    if (!entry || !entry->parse) {
        return usage(where, "unknown command '" + cmd + "' (lumenctl --help lists them)");
    }
    // Set before the parser is called, so a Command that comes back successfully always has its
    // table entry, which is how its check and run handlers are found.
    c.entry = entry;
    Problem p = entry->parse(where, cmd, args, &c);
    if (p.failed()) {
        return p;
    }
    *out = c;
    return Problem{};
}

Problem parse_script(const std::string &text, const std::string &name, std::vector<Command> *out,
                     int first_line) {
    std::istringstream in(text);
    std::string line;
    // One less than the first line, because the loop counts up before it looks at the line. Blank
    // and comment lines are counted too, so the numbers in messages match the text: with
    // first_line 10, the second line is reported as 11.
    int n = first_line - 1;
    std::vector<Command> cmds;
    while (std::getline(in, line)) {
        ++n;
        // A "#" starts a comment as the first word of a line, or as a word of its own
        // after others ("#ff0000" stays a colour).
        size_t first = line.find_first_not_of(" \t");
        // Clearing the line is enough: the loop below then has nothing to scan, no words are found
        // and the line is skipped. A colour as the first word, "#ff0000", is dropped as a comment
        // too.
        if (first != std::string::npos && line[first] == '#') {
            line.clear();
        }
        // Starts at 1 because it looks at the character before; a "#" at index 0 was handled
        // above. In "set buttons #ff0000 # red" the first "#" has an f behind it and stays, the
        // second stands alone, and the line is cut to "set buttons #ff0000 ".
        for (size_t i = 1; i < line.size(); ++i) {
            bool alone = i + 1 == line.size() || isspace(static_cast<unsigned char>(line[i + 1]));
            if (line[i] == '#' && isspace(static_cast<unsigned char>(line[i - 1])) && alone) {
                line.erase(i);
                break;
            }
        }
        // Words are split at white space alone. There is no quoting, so a file name containing a
        // blank cannot be given in a script, and a colour such as #ff0000 needs no quotes here,
        // unlike in a shell.
        std::istringstream ws(line);
        std::vector<std::string> words;
        std::string w;
        while (ws >> w) {
            words.push_back(w);
        }
        if (words.empty()) {
            continue;
        }
        std::string where = name + ":" + std::to_string(n) + ": ";
        // Tested before parse_command so that "demo" or "run" inside a script gets a message
        // saying why it is refused, instead of being called unknown.
        if (!is_light_command(words[0])) {
            if (find_command(words[0])) {
                return usage(where,
                             "'" + words[0] + "' is not a light command; it runs only on its own");
            }
            return usage(where, "unknown command '" + words[0] + "'");
        }
        Command c;
        Problem p = parse_command(words, where, &c);
        // The first bad line ends the parsing. `*out` is assigned only after the last line, so the
        // caller sees either the whole script or its list as it was. A script without commands
        // succeeds with an empty list.
        if (p.failed()) {
            return p;
        }
        cmds.push_back(c);
    }
    *out = cmds;
    return Problem{};
}

}  // namespace lumenctl
