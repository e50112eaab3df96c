// The one look-up in the board descriptor's tables (outputs, lights, sensors, display
// modes), for the simulated board, the tests and the tools. Header only; pure.
#pragma once

namespace lumen::sim {

// The first of the `count` entries at `table` that `match` takes, or null.
template <typename Entry, typename Match>
const Entry *find_entry(const Entry *table, int count, Match match) {
    for (int i = 0; i < count; ++i) {
        if (match(table[i])) {
            return &table[i];
        }
    }
    return nullptr;
}

}  // namespace lumen::sim
