// The mainline board's tunables: none. Its level functions follow fixed curves, so none
// has a number to tune; the calls exist so that tools written against lumen/board_tune.h
// work on it. No state, no lock; any thread.
#include "boards/no_tunables.h"
