// The mainline board's light sensor: an IIO ambient light sensor read by the IIO
// light-sensor driver (lumen/iio_light_sensor.h), buffered where the device has a buffer
// and polled every 200 ms where not, smoothed with the TSL2772's convergence; and the
// level functions that bring its lux to the display and the keys. The device is the one
// names.h names, else the first IIO device with an illuminance channel.
//
// init() runs once on the thread of leds_core_init, from the board's bring-up; the
// level functions run on the sensor's queue with core_mutex held, which also guards the
// keys' dark flag, the only state here.
#include "boards/mainline/sensor.h"

#include <stddef.h>

#include "boards/mainline/board_table.h"
#include "boards/mainline/names.h"
#include "lumen/iio_light_sensor.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "platform/log.h"

#define MAINLINE_TAG "leds-mainline"

namespace mainline_sensor {
namespace {

constexpr uint32_t kKeysDarkAt = 600;

// The display's curve: lux and level, interpolated between the points.
struct Point {
    uint32_t lux;
    uint32_t level;
};
constexpr Point kCurve[] = {{0, 16},     {10, 32},    {50, 64},    {200, 112},
                            {1000, 176}, {5000, 232}, {20000, 255}};

constexpr uint32_t grey(uint32_t v) {
    return 0xff000000u | (v << 16) | (v << 8) | v;
}

uint32_t max_rgb(uint32_t color) {
    uint32_t r = (color >> 16) & 0xff, g = (color >> 8) & 0xff, b = color & 0xff;
    uint32_t m = r > g ? r : g;
    return m > b ? m : b;
}

light_sensor *board_sensor;

}  // namespace

uint32_t backlight_level(uint32_t lux, uint32_t color) {
    if (max_rgb(color) == 0) {
        return 0;
    }
    constexpr size_t n = sizeof kCurve / sizeof kCurve[0];
    if (lux >= kCurve[n - 1].lux) {
        return grey(kCurve[n - 1].level);
    }
    size_t i = 1;
    while (lux >= kCurve[i].lux) {
        ++i;
    }
    const Point &a = kCurve[i - 1], &b = kCurve[i];
    return grey(a.level + (b.level - a.level) * (lux - a.lux) / (b.lux - a.lux));
}

uint32_t buttons_level(uint32_t lux, uint32_t /*color*/) {
    return lux >= kKeysDarkAt ? 0 : grey(255);
}

void init() {
    iio_light_sensor_config config = {};
    config.device_name = mainline_names::kLightSensor;
    config.parent_name = mainline_names::kLightSensorParent;
    config.mode = IIO_LIGHT_SENSOR_AUTO;
    config.filter = IIO_LIGHT_SENSOR_FILTER_TSL2772;
    if (iio_light_sensor_present(&config)) {
        board_sensor =
            add_iio_light_sensor(mainline_table::kSensors[mainline_table::kAls].name, &config);
    }
    __android_log_print(LOG_PRIO_INFO, MAINLINE_TAG, "%s: light sensor %s", "mainline_lights_init",
                        board_sensor ? "found" : "none");
    // Bound with no sensor, too: the lights then follow their clients alone.
    (void)assign_sw_als("backlight", board_sensor, backlight_level);
    (void)assign_sw_als("buttons", board_sensor, buttons_level);
}

}  // namespace mainline_sensor
