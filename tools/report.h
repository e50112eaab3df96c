// What lumenctl prints about a run: `show`, `messages` and the replay's figures, as text
// for people and as JSON. Pure functions of the snapshot, the model and the figures;
// main thread (they write to standard output where they say so).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "cli.h"
#include "session.h"
#include "stats.h"

namespace lumenctl {

// "0x%08x".
std::string hex32(uint32_t v);

// ---- Text ----

// `show`: the outputs' table, who owns them, then the board's other state. `where` says
// which board it is (" (simulated, root ...)").
void print_show_text(const Snapshot &snap, const std::string &where);
// `messages`: one line per illumination message.
void print_messages_text(const std::vector<Message> &messages);
void print_replay_text(const Command &c, const ReplayReport &rep);
// replay --compare: one table, a row per figure, per output the two runs side by side;
// `base` are the first run's tunables.
void print_compare_text(const Command &c, const ReplayReport &a, const ReplayReport &b,
                        const std::vector<Tune> &base);

// ---- JSON, each a whole document ending in a line feed ----

std::string show_json(const Snapshot &snap);
std::string messages_json(const std::vector<Message> &messages);
std::string replay_json(const Command &c, const ReplayReport &rep);
std::string compare_json(const Command &c, const ReplayReport &a, const ReplayReport &b,
                         const std::vector<Tune> &base);

}  // namespace lumenctl
