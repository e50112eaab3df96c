// Loads the built liblumen.so the way a plug-in host would, on the board's simulated
// tree, starts work on its threads (a software blink, and the ambient light sensor where
// the board has a polled one), unloads it and lives on, loads and unloads it again: the
// library's threads must never run in unmapped code. Exits 0 when the process survived
// and the library stayed loaded.
// Usage: unload LIBRARY
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "lumen/board_descriptor.h"
#include "lumen/leds.h"
#include "sim/device_tree.h"

namespace {

template <typename Fn>
Fn symbol(void *lib, const char *name) {
    void *sym = dlsym(lib, name);
    if (!sym) {
        fprintf(stderr, "dlsym %s: %s\n", name, dlerror());
        exit(2);
    }
    return reinterpret_cast<Fn>(sym);
}

// A light that only outputs without a hardware pattern feed, so its blink runs on the
// library's work queue; the notification light if the board has none.
const char *software_blink_light(const lumen_board_descriptor *board) {
    for (int i = 0; i < board->light_count; ++i) {
        uint32_t mask = board->lights[i].output_mask;
        bool software = mask != 0;
        for (int o = 0; o < board->output_count; ++o) {
            if ((mask & (1u << o)) && (board->outputs[o].attrs & LUMEN_BOARD_ATTR_PATTERN)) {
                software = false;
            }
        }
        if (software) {
            return board->lights[i].name;
        }
    }
    return board->roles.notification;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    lumen::sim::DeviceTree tree;
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    lumen::sim::BoardOptions options;
    for (int i = 0; i < board->sensor_count; ++i) {
        if (board->sensors[i].kind == LUMEN_SENSOR_NOA3402) {
            options.sensor = lumen::sim::Sensor::kNoa3402;
        }
    }
    tree.make_board(options);
    setenv("LUMEN_ROOT", tree.root().c_str(), 1);

    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    symbol<void (*)()>(lib, "leds_core_init")();
    auto set = symbol<int (*)(const char *, const light_state_t *)>(lib, "set_led");
    const lumen_board_descriptor *loaded =
        symbol<const lumen_board_descriptor *(*)()>(lib, "lumen_board_descriptor_get")();
    light_state_t blink = {0xffffffffu, 1, 50, 50, 0};
    const char *light = software_blink_light(loaded);
    if (!light || set(light, &blink) != 0) {
        fprintf(stderr, "no light to blink\n");
        return 2;
    }
    if (loaded->roles.backlight) {
        light_state_t ambient = {0xff808080u, 0, 0, 0, 1};
        set(loaded->roles.backlight, &ambient);
    }
    printf("blinking %s\n", light);
    if (dlclose(lib) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
        fprintf(stderr, "the library was unloaded\n");
        return 1;
    }
    // Loaded again, it is the same copy, started and still blinking: it takes a new
    // blink and is unloaded once more.
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    light_state_t faster = {0xffffffffu, 1, 30, 30, 0};
    if (!lib || symbol<decltype(set)>(lib, "set_led")(light, &faster) != 0) {
        fprintf(stderr, "the library loaded again does not set %s\n", light);
        return 1;
    }
    dlclose(lib);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    printf("alive after unloading\n");
    return 0;
}
