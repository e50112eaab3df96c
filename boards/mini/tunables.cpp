// The mini board's tunables: none. It has no sensor, so no level function has a number
// to tune; the calls exist so that tools written against lumen/board_tune.h work on it.
// No state, no lock; any thread.
#include "boards/no_tunables.h"
