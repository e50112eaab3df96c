// The same outside program in C++, found through find_package(lumen).
#include <lumen/lumen.h>

#include <cstdio>

int main() {
    light_state_t red{0xffff0000u, 0, 0, 0, 0};
    leds_core_init();
    if (int rc = set_led("notifications", &red); rc != 0) {
        std::fprintf(stderr, "set_led: %d\n", rc);
        return 1;
    }
    std::printf("notifications set\n");
    return 0;
}
