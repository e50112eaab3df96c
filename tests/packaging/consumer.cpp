// The same outside program in C++, found through find_package(lumen): sets the board's
// notification light, which the descriptor names, to white.
#include <lumen/lumen.h>

#include <cstdio>

int main() {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    if (!board->roles.notification) {
        std::fprintf(stderr, "board %s has no notification light\n", board->name);
        return 1;
    }
    light_state_t white{0xffffffffu, 0, 0, 0, 0};
    leds_core_init();
    if (int rc = set_led(board->roles.notification, &white); rc != 0) {
        std::fprintf(stderr, "set_led: %d\n", rc);
        return 1;
    }
    std::printf("%s set\n", board->roles.notification);
    return 0;
}
