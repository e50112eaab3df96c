// corva's part of the fault sweep (tests/reliability/fault_sweep.h): start-up with the
// NOA3402, the TSL2772 or no sensor, a light request over every kind of output change,
// a theme write and a sensor enable, and the check request with what it leaves in the
// board's attribute files. Runs in the sweep's child, on its main thread, on the manual
// clock; it takes no lock itself, only what set_led takes (core_mutex).
#include <chrono>
#include <thread>

#include "als/als.h"
#include "boards/corva/board_internal.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "platform/clock.h"
#include "tests/reliability/fault_sweep.h"

namespace lumen::test::sweep {
namespace {

void set(const char *id, light_state_t s) {
    set_led(id, &s);
}

// Gives the TSL2772 reader (real time) up to a second to carry out what was asked.
void wait_for_reader(uint32_t done_before) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (als::tsl_commands_done() <= done_before && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The faulted operations.
void light_request() {
    set("notifications", state_of(0x00FF8000));
    set("attention", state_of(0x000000FF, 1, 500, 500));  // a hardware blink
    set("backlight", state_of(0x00646464));               // manual brightness, a fade
    set("button_2", state_of(0x00808080));                // a software fade on the keypad
    set("buttons", state_of(0x00FFFFFF, 1, 200, 200));    // a software blink
    clock::advance_ms(600);
}

void theme_write() {
    set("sweep_theme", state_of(0x00A0B0C0));
    set("thermal", state_of(0x00808080));
}

void sensor_enable(bool tsl) {
    uint32_t before = als::tsl_commands_done();
    set("buttons", state_of(0x00FFFFFF));  // the first subscriber enables the sensor
    if (tsl) {
        wait_for_reader(before);
    }
    clock::advance_ms(600);  // polls and filter steps
}

void enable_noa() {
    sensor_enable(false);
}

void enable_tsl() {
    sensor_enable(true);
}

const Target kTargets[] = {
    {"init_noa", sim::Sensor::kNoa3402, nullptr},
    {"init_tsl", sim::Sensor::kTsl2772, nullptr},
    {"init_none", sim::Sensor::kNone, nullptr},
    {"light_request", sim::Sensor::kNoa3402, light_request},
    {"theme_write", sim::Sensor::kNoa3402, theme_write},
    {"enable_noa", sim::Sensor::kNoa3402, enable_noa},
    {"enable_tsl", sim::Sensor::kTsl2772, enable_tsl},
};

// Short ramps: a fade of 100 ms takes five steps, each a store, each a call to fail.
void prepare() {
    for (const char *id : {"backlight", "button_2", "buttons", "button_dark"}) {
        set_led_property_dim(id, 100, 100);
    }
}

// What the check request below leaves in the attribute files. The notification LED
// shows "notifications" (0x123456, ambient light on) with nothing blinking; the
// backlight's manual 200 maps to 305 / 2 = 152 and display mode 4; the key backlight
// shows "button_2" at 255, scaled to 122 by the keypad hook.
const Expect kAfterCheck[] = {
    {"/sys/class/leds/red/brightness", "18"},
    {"/sys/class/leds/green/brightness", "52"},
    {"/sys/class/leds/blue/brightness", "86"},
    {"/sys/class/leds/red/als_enable", "1"},
    {"/sys/class/leds/green/als_enable", "1"},
    {"/sys/class/leds/blue/als_enable", "1"},
    {"/sys/class/leds/red/pattern", "0,0,0,0"},
    {"/sys/class/leds/green/pattern", "0,0,0,0"},
    {"/sys/class/leds/blue/pattern", "0,0,0,0"},
    {"/sys/class/leds/lcd-backlight/brightness", "152"},
    {"/sys/class/leds/qm47-led0/brightness", "122"},
    {"/sys/class/leds/qm47-led1/brightness", "122"},
    {"/sys/class/leds/qm47-led2/brightness", "122"},
    {"/sys/devices/mcde_display_panel.0/mode", "4"},
};

void check_request() {
    set("thermal", state_of(0));
    set("attention", state_of(0));
    set("battery", state_of(0));
    set("notifications", state_of(0x00123456));
    set("backlight", state_of(0x00C8C8C8));
    set("button_2", state_of(0x00FFFFFF));
    set("buttons", state_of(0));
    clock::advance_ms(1000);  // every fade and blink phase ends
}

// The reader would otherwise still call through the fault wrappers while the process's
// static objects (theirs among them) are destroyed at exit. Nothing is subscribed after
// the check request, so the sensor may go.
void finish(const Target &target) {
    if (target.sensor == sim::Sensor::kTsl2772 && board::board_sensor) {
        remove_tsl2772_als(board::board_sensor);
    }
}

}  // namespace

const Board &board() {
    static const Board kBoard = {
        kTargets,    sizeof kTargets / sizeof kTargets[0],       prepare, check_request,
        kAfterCheck, sizeof kAfterCheck / sizeof kAfterCheck[0], finish};
    return kBoard;
}

}  // namespace lumen::test::sweep
