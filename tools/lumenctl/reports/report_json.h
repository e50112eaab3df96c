// What lumenctl prints about a run as JSON: `show --json`, `messages --json` and the
// replay's figures, through the one writer (json/). Pure functions of the snapshot, the
// model and the figures.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "model/stats.h"
#include "run/session.h"

namespace lumenctl {

// Each a whole document ending in a line feed.
std::string show_json(const Snapshot &snap);
std::string messages_json(const std::vector<Message> &messages);
std::string replay_json(const Command &c, const ReplayReport &rep);
std::string compare_json(const Command &c, const ReplayReport &a, const ReplayReport &b,
                         const std::vector<Tune> &base);

}  // namespace lumenctl
