// The fault sweep's part for every board, from its descriptor (fault_sweep.h): start-up
// with the board's first sensor (or none), a light request on the notification light
// and the backlight over a hardware blink, a software fade and a software blink, and a
// theme write; the check request is held to what it leaves after a run without a fault.
// Runs in the sweep's child, on its main thread, on the manual clock; it takes no lock
// itself, only what the library's calls take (core_mutex).
#include <vector>

#include "core/core.h"
#include "lumen/board_descriptor.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "platform/clock.h"
#include "tests/reliability/fault_sweep.h"

namespace lumen::test::sweep {
namespace {

const lumen_board_roles &roles() {
    return lumen_board_descriptor_get()->roles;
}

// Sets a role's light; a board without that light gets nothing.
void set(const char *light, light_state_t s) {
    if (light) {
        set_led(light, &s);
    }
}

sim::Sensor first_sensor() {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    if (board->sensor_count == 0) {
        return sim::Sensor::kNone;
    }
    return sim::sensor_of_kind(board->sensors[0].kind);
}

void light_request() {
    set(roles().notification, state_of(0x00FF8000));
    set(roles().notification, state_of(0x000000FF, 2, 500, 500));  // a hardware blink
    set(roles().backlight, state_of(0x00646464));                  // a software fade
    set(roles().backlight, state_of(0x00FFFFFF, 1, 200, 200));     // a software blink
    clock::advance_ms(600);
}

void theme_write() {
    set("sweep_theme", state_of(0x00A0B0C0));
    set("thermal", state_of(0x00808080));
}

// The targets are made once, at the first call: the sensor comes from the descriptor.
const std::vector<Target> &targets() {
    static const std::vector<Target> kTargets = {
        {"descriptor_init", first_sensor(), nullptr},
        {"descriptor_light_request", first_sensor(), light_request},
        {"descriptor_theme_write", first_sensor(), theme_write},
    };
    return kTargets;
}

// Short ramps: a fade of 100 ms takes five steps, each a store, each a call to fail.
void prepare() {
    if (roles().backlight) {
        set_led_property_dim(roles().backlight, 100, 100);
    }
}

void check_request() {
    set("thermal", state_of(0));
    set(roles().notification, state_of(0x00123456));
    set(roles().backlight, state_of(0x00C8C8C8));
    clock::advance_ms(1000);  // every fade and blink phase ends
}

// The TSL2772's reader would otherwise still call through the fault wrappers while the
// process's static objects are destroyed at exit; nothing is subscribed any more.
void finish(const Target &target) {
    if (target.sensor != sim::Sensor::kTsl2772) {
        return;
    }
    light_sensor *sensor = nullptr;
    {
        core::CoreLock lock;
        for (led_node *n = core::led_list.next; n != &core::led_list && !sensor; n = n->next) {
            led_common *led = core::led_of_node(n);
            sensor = led->type == 0 ? core::as_sw_led(led)->sensor : nullptr;
        }
    }
    if (sensor) {
        remove_tsl2772_als(sensor);
    }
}

}  // namespace

const Board &board() {
    static const Board kBoard = {targets().data(),
                                 static_cast<int>(targets().size()),
                                 prepare,
                                 check_request,
                                 nullptr,
                                 0,
                                 finish};
    return kBoard;
}

}  // namespace lumen::test::sweep
