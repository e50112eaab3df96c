// lumenctl's help: the general text (commands, the board's lights and tunables,
// options) and each command's own, from the command table and the board descriptor.
// Pure functions; main thread.
#include "commands/help.h"

#include <ctype.h>
#include <stdio.h>

#include <sstream>

#include "commands/commands.h"
#include "lumen/board_descriptor.h"
#include "lumen/board_tune.h"

namespace lumenctl {
namespace {

// "pattern_1, pattern_2, pattern_3" reads "pattern_1-3".
std::vector<std::string> compress_runs(const std::vector<std::string> &names) {
    std::vector<std::string> out;
    // The loop has no step of its own: each turn ends with i = j, so a folded run is passed over
    // in one go. Only neighbouring names are joined, so the order of the input decides what folds.
    for (size_t i = 0; i < names.size();) {
        const std::string &n = names[i];
        size_t j = i + 1;
        // Only the last character counts as the number. After "pattern_9" the loop below looks for
        // the character after '9', which is no digit, so "pattern_10" is never joined to it.
        if (!n.empty() && isdigit(static_cast<unsigned char>(n.back()))) {
            std::string stem = n.substr(0, n.size() - 1);
            // The expected name is rebuilt from the first one: with n = "pattern_1" and j - i = 2
            // it is "pattern_" plus '1' + 2, that is "pattern_3". A gap or another stem ends the
            // run.
            while (j < names.size() &&
                   names[j] == stem + std::string(1, static_cast<char>(n.back() + (j - i)))) {
                ++j;
            }
        }
        // A range needs at least three names. For a pair, j - i is 2, so only the first name is
        // written here, and j is put back to i + 1 so that the second gets its own turn.
        out.push_back(j - i > 2 ? n + "-" + names[j - 1].back() : n);
        if (j - i <= 2) {
            j = i + 1;
        }
        i = j;
    }
    return out;
}

// The board's tunables with their defaults and ranges.
std::string tunable_help() {
    int32_t n = 0;
    const lumen_board_tunable *t = lumen_board_tunables(&n);
    std::string s =
        "tunables (--tune NAME=VALUE; readings on the board's scale; docs/tuning.md):\n";
    for (int32_t i = 0; i < n; ++i) {
        char line[256];
        snprintf(line, sizeof line, "  %-21s %6d  %s\n", t[i].name,
                 static_cast<int>(t[i].default_value), t[i].meaning);
        s += line;
        // The upper bound is either a number or, when `follows` is set, the name it holds, which
        // gives "range 0..NAME; follows it until set" for a minimum of 0. The number in `max` is
        // not shown in that case.
        std::string range = "range " + std::to_string(t[i].min) + ".." +
                            (t[i].follows ? std::string(t[i].follows) + "; follows it until set"
                                          : std::to_string(t[i].max));
        // The two empty strings fill the same 21 and 6 character columns as the line above, so the
        // range stands under the meaning. A changed width has to be changed in both formats.
        snprintf(line, sizeof line, "  %-21s %6s  %s\n", "", "", range.c_str());
        s += line;
    }
    return s;
}

// The board's lights: those that reach an output, then the others, wrapped.
std::string light_help() {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    // Both lists keep the descriptor's order. compress_runs depends on that for `idle`, since it
    // joins only names that stand next to each other.
    std::vector<std::string> linked, idle;
    for (int i = 0; i < board->light_count; ++i) {
        (board->lights[i].output_mask ? linked : idle).push_back(board->lights[i].name);
    }
    std::string s = "LIGHT:";
    for (size_t i = 0; i < linked.size(); ++i) {
        s += (i ? ", " : " ") + linked[i];
    }
    s += "\n";
    // Without this return, a board whose lights all reach an output would still get the closing
    // sentence, with no names in it.
    if (idle.empty()) {
        return s;
    }
    std::string text = "(and";
    std::vector<std::string> runs = compress_runs(idle);
    // The comma after the last name is wanted too, as "which drive no output" follows it.
    for (size_t i = 0; i < runs.size(); ++i) {
        text += " " + runs[i] + ",";
    }
    text += " which drive no output of this board).";
    // The sentence is built whole and then split at white space, so it can break between any two
    // words, but a run such as "pattern_1-3" stays in one piece.
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        // The 1 is the space that would join the word to the line, so a line holds at most 80
        // characters. The test for an empty line lets a word longer than that stand alone without
        // a blank line before it.
        if (!line.empty() && line.size() + 1 + word.size() > 80) {
            s += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line out only when the next word doesn't fit, so the last line is still
    // pending here.
    return s + line + "\n";
}

}  // namespace

// Commands, lights and tunables come from their tables and follow them by themselves. The options
// and examples are plain text, so a change to take_globals in options.cpp has to be made here by
// hand as well.
std::string general_help() {
    std::string s =
        "lumenctl: drive, simulate and watch the lights of the board.\n"
        "\n"
        "usage: lumenctl [OPTIONS] COMMAND [ARGS]     lumenctl COMMAND --help\n"
        "\n"
        "On a Linux host every command runs the library against a fresh simulated board\n"
        "(unless --root), on simulated time that only 'wait' moves, and prints what the\n"
        "device saw: a timeline of attribute writes, display-mode writes and illumination\n"
        "messages.\n"
        "\n"
        "commands:\n";
    for (const CommandEntry &h : command_table()) {
        std::string usage = h.usage;
        // Summaries start at column 45: two spaces, then the usage padded to 43. A usage of 42
        // characters still gets one space; a longer one takes a line of its own, with the summary
        // below it after 45 spaces. The limit also keeps the unsigned 43 - usage.size() from
        // wrapping round.
        if (usage.size() > 42) {
            s += "  " + usage + "\n" + std::string(45, ' ') + h.summary + "\n";
        } else {
            s += "  " + usage + std::string(43 - usage.size(), ' ') + h.summary + "\n";
        }
    }
    s += "\n" + light_help() +
         "\n"
         "options (anywhere on the line):\n"
         "  --root DIR              use the device tree under DIR (a board made with 'sim',\n"
         "                          or / on the device) instead of a fresh simulated board;\n"
         "                          each run starts the library afresh, taking the outputs\n"
         "                          for dark\n"
         "  --sensor noa|tsl|iio|none  the fresh board's light sensor (default noa; a board\n"
         "                          with an IIO sensor makes it for any but none)\n"
         "  --clock manual|real     simulated or real time (default: manual on a fresh\n"
         "                          board, real with --root)\n"
         "  --trace FILE            write the run as Chrome trace event JSON (open it in\n"
         "                          https://ui.perfetto.dev or chrome://tracing)\n"
         "  --plot FILE             write the run as an SVG plot\n"
         "  -q, --quiet             no timeline on standard output\n"
         "  --log                   the library's log on standard error\n"
         "  --tune NAME=VALUE       set a board tunable before the library starts (any number\n"
         "                          of them; see below)\n"
         "  -h, --help              this text\n"
         "\n" +
         tunable_help() +
         "\n"
         "exit codes: 0 done, 1 the library refused, 2 bad usage (nothing was done).\n"
         "\n"
         "examples:\n"
         "  lumenctl demo\n"
         "  lumenctl set notifications 0xff00ff00 --flash 500,500 --hw --plot blink.svg\n"
         "  printf 'set backlight 0xffffffff --als\\nlux 3000\\nwait 2000\\nshow\\n' | lumenctl "
         "run -\n";
    return s;
}

// An unknown command gives an empty string rather than a message; print_help in main.cpp tests for
// that and words the error itself. The full stop after the summary is added here, so summaries in
// the table go without one, while `details` is printed as it stands.
std::string command_help(const std::string &command) {
    const CommandEntry *h = find_command(command);
    if (!h) {
        return "";
    }
    return std::string("usage: lumenctl ") + h->usage + "\n\n" + h->summary + ".\n" + h->details +
           "\n\nexample:\n  " + h->example + "\n";
}

}  // namespace lumenctl
