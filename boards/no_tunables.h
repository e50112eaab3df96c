// The calls of lumen/board_tune.h for a board with nothing to tune: no tunable, and no
// name known. Their definitions, for the one tunables.cpp of such a board to include
// (a library holds one board). No state, no lock; any thread.
#pragma once

#include "lumen/board_tune.h"

namespace {

// Never handed out as a tunable (the count is 0); the list is still never null.
const lumen_board_tunable kNoTunable[1] = {{nullptr, nullptr, 0, 0, 0, nullptr}};

}  // namespace

extern "C" const lumen_board_tunable *lumen_board_tunables(int32_t *count) {
    if (count) {
        *count = 0;
    }
    return kNoTunable;
}

extern "C" int32_t lumen_board_tune(const char *, int32_t) {
    return -22;  // no name is known
}

extern "C" int32_t lumen_board_tune_get(const char *, int32_t *) {
    return -22;
}
