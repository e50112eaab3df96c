// What lumenctl prints about a run for people: `show`, `messages` and the replay's
// figures as text. Pure functions of the snapshot, the model and the figures; main
// thread (they write to standard output).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "model/stats.h"
#include "run/session.h"

namespace lumenctl {

// "0x%08x".
std::string hex32(uint32_t v);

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

}  // namespace lumenctl
