/* Every public header compiles as C11, and the shared library links from C. */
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
    return 0;
}
