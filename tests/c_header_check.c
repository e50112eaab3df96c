/* Every public header compiles as C11, the board's own too, and the shared library links
 * from C. */
#include "board_headers.h" /* made by the build: the board's own headers, if any */
#include "lumen/host.h"    /* host-only, not in lumen.h: it must compile as C as well */
#include "lumen/lumen.h"

#include <stdio.h>

int main(void) {
    light_state_t state = {0x00ff0000u, 0, 0, 0, 0};
    if (sizeof state != 20 || sizeof(illumination_msg) != 52) {
        return 1;
    }
    if (debug_level() != 0) {
        fprintf(stderr, "debug level at load is %d\n", (int)debug_level());
        return 1;
    }
    {
        static lumen_inspect_snapshot snap;
        const lumen_board_descriptor *board = lumen_board_descriptor_get();
        if (lumen_inspect(&snap) != 0 || snap.light_count < 1 || !board ||
            board->output_count < 1) {
            fprintf(stderr, "inspection before start: %d lights, board %p\n", (int)snap.light_count,
                    (const void *)board);
            return 1;
        }
    }
    {
        /* Every board has the calls; one without tunables knows no name. */
        int32_t count = -1;
        int32_t value = 0;
        const lumen_board_tunable *t = lumen_board_tunables(&count);
        if (!t || count < 0 || lumen_board_tune("no_such_tunable", 0) != -22 ||
            (count > 0 &&
             (lumen_board_tune_get(t[0].name, &value) != 0 || value != t[0].default_value ||
              lumen_board_tune(t[0].name, t[0].min - 1) != -22))) {
            fprintf(stderr, "tunables: %d, first = %d\n", (int)count, (int)value);
            return 1;
        }
    }
    return 0;
}
