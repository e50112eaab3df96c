// The mainline board: a board made only of mainline kernel drivers. Its five lights, its
// LED class outputs (lumen/ledclass.h), the load-time constructor that registers the
// lights, and the bring-up that finds the devices from the kernel's LED names (or takes
// them from names.h), probes them and hands the core the link rows of what it found,
// as the_board (core/board_api.h). The rules are in include/lumen/board_mainline.h.
//
// The records belong to the core once registered and linked: core_mutex guards the
// lights and the outputs' common part, the LED class driver's lock the outputs' tails.
// The bring-up fills in the device names before the driver or the core sees them.
// mainline_leds_init runs on the loader's thread after the core's constructor; the
// bring-up on the thread of leds_core_init, before clients set lights. Neither takes a
// lock of its own.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <iterator>

#include "boards/mainline/board_table.h"
#include "boards/mainline/names.h"
#include "boards/mainline/sensor.h"
#include "boards/records.h"
#include "core/board_api.h"
#include "lumen/ledclass.h"
#include "lumen/leds.h"
#include "platform/log.h"
#include "platform/startup.h"
#include "platform/sys.h"

#define MAINLINE_TAG "leds-mainline"

// After the core (add_sw_led takes core_mutex) and the utilities.
#define MAINLINE_CTOR_LEDS (LUMEN_CTOR_UTILS + 10)

namespace {

using namespace mainline_table;

std::array<sw_led, std::size(kLights)> light_records = lumen::board_records::lights(kLights);

// The notification light's devices: one multicolor device, or a trio.
ledclass_device notify_mc = {};
ledclass_device notify_trio[3] = {};
ledclass_device keys_dev = {};
ledclass_device battery_dev = {};
ledclass_device backlight_dev = {};

// The LED class output of the table's output `index`, on `device` until the bring-up
// finds another.
constexpr ledclass_output output(int index, ledclass_device *device) {
    ledclass_output o{};
    o.api.name = kOutputs[index].name;
    o.api.caps = kOutputs[index].caps;
    o.api.set = ledclass_set;
    o.device = device;
    o.channel = channel_of(index);
    o.kernel_fade = kKernelFade[index] ? 1 : 0;
    return o;
}

// Each output's device at start, by the table's index.
constexpr ledclass_device *device_of(int index) {
    switch (index) {
        case kNotifyRed:
        case kNotifyGreen:
        case kNotifyBlue:
            return &notify_mc;
        case kBatteryLed:
            return &battery_dev;
        case kKeypad:
            return &keys_dev;
        case kDisplay:
            return &backlight_dev;
        default:
            return nullptr;
    }
}

constexpr bool every_output_has_device() {
    for (int i = 0; i < kOutputCount; ++i) {
        if (device_of(i) == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(every_output_has_device(),
              "an output of the table that the bring-up never looks for");

constexpr std::array<ledclass_output, kOutputCount> make_outputs() {
    std::array<ledclass_output, kOutputCount> outs{};
    for (int i = 0; i < kOutputCount; ++i) {
        outs[i] = output(i, device_of(i));
    }
    return outs;
}

std::array<ledclass_output, kOutputCount> outputs = make_outputs();
ledclass_output &notify_red = outputs[kNotifyRed];
ledclass_output &notify_green = outputs[kNotifyGreen];
ledclass_output &notify_blue = outputs[kNotifyBlue];

// Registers the lights in order; a taken name does not stop the rest. The result is
// that of the last registration.
int mainline_leds_init() {
    lumen::startup::mark("mainline_leds_init");
    int result = 0;
    for (sw_led &led : light_records) {
        result = add_sw_led(&led);
    }
    return result;
}

// ---- Finding the devices ----

constexpr int kMaxLeds = 64;
constexpr size_t kNameMax = LEDCLASS_NAME_MAX;

struct LedName {
    char name[kNameMax];
    char device[kNameMax];    // before the first ':'
    char colour[kNameMax];    // between the first and the second
    char function[kNameMax];  // after the second (or the whole name without a ':')
    bool taken;
};

struct Listing {
    LedName leds[kMaxLeds];
    int count;
};

void copy_part(char *out, const char *from, size_t len) {
    if (len >= kNameMax) {
        len = kNameMax - 1;
    }
    memcpy(out, from, len);
    out[len] = '\0';
}

void split_name(LedName *led) {
    const char *name = led->name;
    const char *c1 = strchr(name, ':');
    if (!c1) {
        led->device[0] = '\0';
        led->colour[0] = '\0';
        copy_part(led->function, name, strlen(name));
        return;
    }
    copy_part(led->device, name, static_cast<size_t>(c1 - name));
    const char *c2 = strchr(c1 + 1, ':');
    if (!c2) {
        copy_part(led->colour, c1 + 1, strlen(c1 + 1));
        led->function[0] = '\0';
        return;
    }
    copy_part(led->colour, c1 + 1, static_cast<size_t>(c2 - c1 - 1));
    copy_part(led->function, c2 + 1, strlen(c2 + 1));
}

int by_name(const void *a, const void *b) {
    return strcmp(static_cast<const LedName *>(a)->name, static_cast<const LedName *>(b)->name);
}

// The entries of a class folder, in name order. Zero when it cannot be listed.
int list_class(const char *dir, Listing *out) {
    out->count = 0;
    DIR *d = lumen::sys::opendir(dir);
    if (!d) {
        return 0;
    }
    while (struct dirent *e = lumen::sys::readdir(d)) {
        if (e->d_name[0] == '.' || strlen(e->d_name) >= kNameMax || out->count == kMaxLeds) {
            continue;
        }
        LedName &led = out->leds[out->count++];
        led = LedName{};
        copy_part(led.name, e->d_name, strlen(e->d_name));
        split_name(&led);
    }
    lumen::sys::closedir(d);
    qsort(out->leds, static_cast<size_t>(out->count), sizeof out->leds[0], by_name);
    return out->count;
}

bool has_attr(const char *dir, const char *name, const char *attr) {
    char path[160];
    snprintf(path, sizeof path, "%s/%s/%s", dir, name, attr);
    return lumen::sys::access(path, F_OK) == 0;
}

bool is_multicolor(const LedName &led) {
    return has_attr("/sys/class/leds", led.name, "multi_index");
}

bool function_is(const LedName &led, const char *a, const char *b = nullptr) {
    return strcmp(led.function, a) == 0 || (b && strcmp(led.function, b) == 0);
}

LedName *first(Listing *l, bool (*match)(const LedName &)) {
    for (int i = 0; i < l->count; ++i) {
        if (!l->leds[i].taken && match(l->leds[i])) {
            return &l->leds[i];
        }
    }
    return nullptr;
}

LedName *find_colour(Listing *l, const LedName &like, const char *colour) {
    for (int i = 0; i < l->count; ++i) {
        LedName &led = l->leds[i];
        if (!led.taken && strcmp(led.device, like.device) == 0 &&
            strcmp(led.function, like.function) == 0 && strcmp(led.colour, colour) == 0) {
            return &led;
        }
    }
    return nullptr;
}

void set_name(ledclass_device *dev, const char *name) {
    snprintf(dev->name, sizeof dev->name, "%s", name);
}

// A trio whose red LED is `red`, preferring the indicator and status functions.
bool take_trio(Listing *l, bool status_only) {
    for (int i = 0; i < l->count; ++i) {
        LedName &red = l->leds[i];
        if (red.taken || strcmp(red.colour, "red") != 0 || red.device[0] == '\0' ||
            (status_only && red.function[0] != '\0' && !function_is(red, "indicator", "status"))) {
            continue;
        }
        LedName *green = find_colour(l, red, "green");
        LedName *blue = find_colour(l, red, "blue");
        if (!green || !blue) {
            continue;
        }
        const LedName *parts[3] = {&red, green, blue};
        for (int c = 0; c < 3; ++c) {
            set_name(&notify_trio[c], parts[c]->name);
        }
        red.taken = green->taken = blue->taken = true;
        return true;
    }
    return false;
}

void use_trio() {
    ledclass_output *outs[3] = {&notify_red, &notify_green, &notify_blue};
    for (int c = 0; c < 3; ++c) {
        outs[c]->device = &notify_trio[c];
        outs[c]->trio[0] = outs[(c + 1) % 3];
        outs[c]->trio[1] = outs[(c + 2) % 3];
    }
}

void find_notification(Listing *l) {
    using namespace mainline_names;
    if (kNotification) {
        if (has_attr("/sys/class/leds", kNotification, "multi_index")) {
            set_name(&notify_mc, kNotification);
            return;
        }
        const char *colours[3] = {"red", "green", "blue"};
        for (int c = 0; c < 3; ++c) {
            snprintf(notify_trio[c].name, sizeof notify_trio[c].name, "%s:%s", kNotification,
                     colours[c]);
        }
        use_trio();
        return;
    }
    LedName *mc = first(l, [](const LedName &led) {
        return is_multicolor(led) && function_is(led, "indicator", "status");
    });
    if (mc) {
        set_name(&notify_mc, mc->name);
        mc->taken = true;
        return;
    }
    if (take_trio(l, true) || take_trio(l, false)) {
        use_trio();
        return;
    }
    mc = first(l, is_multicolor);
    if (mc) {
        set_name(&notify_mc, mc->name);
        mc->taken = true;
    }
}

void find_one(Listing *l, ledclass_device *dev, const char *named, bool (*match)(const LedName &),
              bool (*second)(const LedName &) = nullptr) {
    if (named) {
        set_name(dev, named);
        return;
    }
    LedName *led = first(l, match);
    if (!led && second) {
        led = first(l, second);
    }
    if (led) {
        set_name(dev, led->name);
        led->taken = true;
    }
}

void find_backlight(Listing *l) {
    using namespace mainline_names;
    if (kBacklight) {
        set_name(&backlight_dev, kBacklight);
        backlight_dev.class_dir = kBacklightIsLed ? nullptr : "/sys/class/backlight";
        return;
    }
    static Listing backlights;
    if (list_class("/sys/class/backlight", &backlights) > 0) {
        set_name(&backlight_dev, backlights.leds[0].name);
        backlight_dev.class_dir = "/sys/class/backlight";
        return;
    }
    find_one(l, &backlight_dev, nullptr, [](const LedName &led) {
        return strcmp(led.name, "lcd-backlight") == 0 || function_is(led, "lcd-backlight");
    });
}

// Looks for every device not named yet; false when /sys/class/leds could not be listed.
// Runs at bring-up, and again from an output's find hook (core_mutex and the LED class
// driver's mutex held) while a device is missing.
bool discover() {
    static Listing leds;
    if (list_class("/sys/class/leds", &leds) == 0 &&
        lumen::sys::access("/sys/class/leds", F_OK) != 0) {
        return false;
    }
    // What earlier passes took stays taken.
    const ledclass_device *named[] = {&notify_mc, &notify_trio[0], &notify_trio[1], &notify_trio[2],
                                      &keys_dev,  &battery_dev,    &backlight_dev};
    for (int i = 0; i < leds.count; ++i) {
        for (const ledclass_device *d : named) {
            leds.leds[i].taken |= strcmp(d->name, leds.leds[i].name) == 0;
        }
    }
    // Most particular first: the backlight and the keys by their functions, so that the
    // battery's "any white LED" cannot take them.
    if (!backlight_dev.name[0]) {
        find_backlight(&leds);
    }
    if (!keys_dev.name[0]) {
        find_one(&leds, &keys_dev, mainline_names::kKeys,
                 [](const LedName &led) { return function_is(led, "kbd_backlight", "button"); });
    }
    if (!notify_mc.name[0] && !notify_trio[0].name[0]) {
        find_notification(&leds);
    }
    if (!battery_dev.name[0]) {
        find_one(
            &leds, &battery_dev, mainline_names::kBattery,
            [](const LedName &led) { return function_is(led, "charging"); },
            [](const LedName &led) { return strcmp(led.colour, "white") == 0; });
    }
    return true;
}

// An output's find hook: the listing again, for a device that was not found.
int32_t find_again(ledclass_output *out) {
    discover();
    return out->device->name[0] ? 0 : -2;  // ENOENT: still nothing of that kind
}

// The link rows; filled once by the bring-up: the table's, but for the battery light's
// when there is no battery LED.
constexpr size_t kMaxRows = 16;
static_assert(std::size(kLinks) + 2 <= kMaxRows, "the battery light's fallback rows fit");
link_entry rows[kMaxRows];
int row_count = 0;

void add_row(ledclass_output *out, const char *light, const char *channel, uint32_t prio) {
    rows[row_count++] = link_entry{&out->api, light, channel, prio, 0};
}

int mainline_lights_init(const link_entry **out_rows) {
    __android_log_print(LOG_PRIO_INFO, MAINLINE_TAG, "%s", "mainline_lights_init");
    // A folder that cannot be listed now is tried once more, and then by each output
    // whose device is missing, at its next push.
    const bool listed = discover() || discover();
    for (ledclass_output &o : outputs) {
        o.find = find_again;
        ledclass_probe(&o);
    }
    row_count = 0;
    // Without a battery LED the battery light takes the notification light, below the
    // other two; while the folder could not be listed it waits for its own.
    const bool own_battery = battery_dev.name[0] || !listed;
    for (const link_fact &link : kLinks) {
        if (link.output != kBatteryLed || own_battery) {
            add_row(&outputs[link.output], link.light, link.channel, link.prio);
            continue;
        }
        for (int c = kNotifyRed; c <= kNotifyBlue; ++c) {
            add_row(&outputs[c], link.light, channel_name_of(c), kBatteryFallbackPrio);
        }
    }
    const bool trio = notify_red.device != &notify_mc;
    __android_log_print(
        LOG_PRIO_INFO, MAINLINE_TAG, "notification %s%s, keys %s, battery %s, backlight %s%s",
        trio ? "trio " : "",
        (trio ? notify_trio[0].name : notify_mc.name)[0]
            ? (trio ? notify_trio[0].name : notify_mc.name)
            : "none",
        keys_dev.name[0] ? keys_dev.name : "none", battery_dev.name[0] ? battery_dev.name : "none",
        backlight_dev.name[0] ? backlight_dev.name : "none",
        backlight_dev.class_dir ? " (backlight class)" : "");
    mainline_sensor::init();
    *out_rows = rows;
    return row_count;
}

}  // namespace

LUMEN_RUN_AT_LOAD(MAINLINE_CTOR_LEDS, mainline_leds_init)

// No default theme: every theme is the clients' to assign.
const lumen::core::board_api lumen::core::the_board = {nullptr, 0, mainline_lights_init};
