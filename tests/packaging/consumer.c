/* An outside program built against an installed liblumen, for whatever board the library
 * was built for: it learns the board from its descriptor alone.
 *   consumer devices  prints every output's LED class devices, one a line, with the
 *                     attribute files each has beside "brightness" (for the tree)
 *   consumer lit      prints the devices of the outputs the notification light feeds
 *   consumer          starts the board on the device tree named by LUMEN_ROOT and sets
 *                     the notification light to white */
#include <lumen/lumen.h>
#include <stdio.h>
#include <string.h>

static int notification_light(const lumen_board_descriptor *board) {
    int i;
    for (i = 0; i < board->light_count; ++i) {
        if (board->roles.notification &&
            strcmp(board->lights[i].name, board->roles.notification) == 0) {
            return i;
        }
    }
    return -1;
}

static void print_devices(const lumen_board_output *out, int with_attrs) {
    int d;
    for (d = 0; d < out->device_count; ++d) {
        printf("%s", out->devices[d]);
        if (with_attrs) {
            printf("%s%s%s", (out->attrs & LUMEN_BOARD_ATTR_PATTERN) ? " pattern" : "",
                   (out->attrs & LUMEN_BOARD_ATTR_ALS_ENABLE) ? " als_enable" : "",
                   (out->attrs & LUMEN_BOARD_ATTR_LED_CLASS) ? " max_brightness trigger" : "");
        }
        printf("\n");
    }
}

int main(int argc, char **argv) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    light_state_t white = {0xffffffffu, 0, 0, 0, 0};
    int light = notification_light(board);
    int i;
    int rc;
    if (light < 0) {
        fprintf(stderr, "board %s has no notification light\n", board->name);
        return 1;
    }
    if (argc > 1) {
        int lit_only = strcmp(argv[1], "lit") == 0;
        for (i = 0; i < board->output_count; ++i) {
            if (!lit_only || (board->lights[light].output_mask & (1u << i))) {
                print_devices(&board->outputs[i], !lit_only);
            }
        }
        return 0;
    }
    leds_core_init();
    rc = set_led(board->roles.notification, &white);
    if (rc != 0) {
        fprintf(stderr, "set_led: %d\n", rc);
        return 1;
    }
    printf("%s set\n", board->roles.notification);
    return 0;
}
