/* An outside program built against an installed liblumen: starts the board on the
 * device tree named by LUMEN_ROOT and sets the notification light. */
#include <lumen/lumen.h>
#include <stdio.h>

int main(void) {
    light_state_t red = {0xffff0000u, 0, 0, 0, 0};
    leds_core_init();
    int rc = set_led("notifications", &red);
    if (rc != 0) {
        fprintf(stderr, "set_led: %d\n", rc);
        return 1;
    }
    printf("notifications set\n");
    return 0;
}
