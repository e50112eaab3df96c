// Stand-in for the board in test programs that link the LED core without one (a board's
// load-time constructors would register its LEDs): no themes, no link rows. Being an
// archive member of its own, it is linked only where no board defines the_board.
#include "core/board_api.h"

namespace lumen::core {
const board_api the_board = {nullptr, 0, nullptr};
}  // namespace lumen::core
