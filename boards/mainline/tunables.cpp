// The mainline board's tunables: none. It has no sensor yet, so no level function has a number
// to tune; the calls exist so that tools written against lumen/board_tune.h work on it.
// No state, no lock; any thread.
#include "lumen/board_tune.h"

namespace {

// Never handed out as a tunable (the count is 0); the list is still never null.
const lumen_board_tunable kNone[1] = {{nullptr, nullptr, 0, 0, 0, nullptr}};

}  // namespace

extern "C" const lumen_board_tunable *lumen_board_tunables(int32_t *count) {
    if (count) {
        *count = 0;
    }
    return kNone;
}

extern "C" int32_t lumen_board_tune(const char *, int32_t) {
    return -22;  // no name is known
}

extern "C" int32_t lumen_board_tune_get(const char *, int32_t *) {
    return -22;
}
