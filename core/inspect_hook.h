// The board's side of inspection: the one thing the core cannot see for itself, the
// display mode, which lives in the board. The board installs a reader at start-up (from
// its bring_up, core/board_api.h); lumen_inspect() calls it with core_mutex held, which
// also guards the board's mode statics.
#pragma once

#include <stdint.h>

namespace lumen::core {

// Stores the mode last chosen and the mode file (null: none). core_mutex held; must not
// call back into the core.
using DisplayModeReader = void (*)(int32_t *mode, const char **path);

// Null removes the reader. Start-up only (before clients set lights).
void set_display_mode_reader(DisplayModeReader reader);

}  // namespace lumen::core
