// Stand-in for the board's link table in test programs that link the LED core without
// the board (whose load-time constructors would register the board's LEDs). Being an
// archive member of its own, it is linked only where no other definition exists.
#include "lumen/board.h"

extern "C" int get_link_table(const link_entry **table) {
    if (table) {
        *table = nullptr;
    }
    return 0;
}
