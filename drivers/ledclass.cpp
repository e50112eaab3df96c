// LED class outputs: the `set` operation, bring-up probing and inspection of outputs on
// the kernel's standard LED class ABI ("brightness", "max_brightness", "trigger" with
// the timer and pattern triggers, "multi_index"/"multi_intensity") and on the backlight
// class.
//
// ledclass_mutex guards the driver's part of every ledclass_output and ledclass_device
// and the table of probed outputs. It nests inside core_mutex (ledclass_set runs under
// it, called by the core) and outside the descriptor cache lock. Not recursive.
//
// Threads: ledclass_set runs on whichever thread pushes an output (a client's, the
// common_wq thread or a sensor's queue), always with core_mutex held; ledclass_probe on
// the thread of the board's bring-up; ledclass_inspect on any thread.
//
// The kernel's rules the order of stores follows (Linux 6.1):
//  - "brightness" 0 removes any trigger; removing a trigger (also "trigger" none)
//    turns the LED off;
//  - the timer takes the brightness it finds as its on-level, and keeps it; a non-zero
//    "brightness" while it runs changes the on-level from the next on phase;
//  - "multi_intensity" re-applies the brightness it finds, which in a blink's off phase
//    is 0 and stops the blink: a multicolor colour never changes under a running timer;
//  - the pattern trigger ramps in 50 ms steps, and with "repeat" 1 stops on its last
//    value; once a finite repeat has run out a new "pattern" starts only when "repeat"
//    is written again, so "repeat" comes last.
//
// What was stored is remembered per device, and a store is made only when the value
// changes. A failed store marks the device unknown (and the output not shown, through
// the core's driver interface): its next push writes the whole state. A store that finds
// its device gone moves the sysfs writer's count of gone devices; a push that sees the
// count moved reads the capabilities again and writes the whole state again, once more
// when its own stores moved it (the device went away in the middle).
#include "lumen/ledclass.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/driver_api.h"
#include "lumen/sysfs.h"
#include "platform/clock.h"
#include "platform/device_gone.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/store_failure.h"
#include "platform/sync.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"
#include "platform/text.h"

#define LEDCLASS_TAG "lights-ledclass"
#define LEDS_DIR "/sys/class/leds"

namespace {

lumen::Lock ledclass_mutex;

// The probed outputs, for ledclass_inspect. Guarded by ledclass_mutex.
ledclass_output *probed[LEDCLASS_MAX_OUTPUTS];
int probed_count = 0;

const char *class_dir_of(const ledclass_device *dev) {
    return dev->class_dir ? dev->class_dir : LEDS_DIR;
}

bool is_led_class(const ledclass_device *dev) {
    return strcmp(class_dir_of(dev), LEDS_DIR) == 0;
}

// Reads a small attribute into `buf` (terminated, trailing newline dropped); the length,
// or -1 when it cannot be read.
int read_attr(const ledclass_device *dev, const char *attr, char *buf, size_t size) {
    char path[lumen::sysfs::kPathMax];
    if (!lumen::sysfs::build_path(path, class_dir_of(dev), dev->name, attr)) {
        return -1;
    }
    int fd = lumen::sys::open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    ssize_t n = lumen::sys::read(fd, buf, size - 1);
    lumen::sys::close(fd);
    if (n < 0) {
        return -1;
    }
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) {
        --n;
    }
    buf[n] = '\0';
    return static_cast<int>(n);
}

bool attr_exists(const ledclass_device *dev, const char *attr) {
    char path[lumen::sysfs::kPathMax];
    return lumen::sysfs::build_path(path, class_dir_of(dev), dev->name, attr) &&
           lumen::sys::access(path, F_OK) == 0;
}

// The next blank-separated word of `*text`, with its length; null at the end.
const char *next_word(const char **text, size_t *len) {
    const char *p = *text;
    while (*p == ' ' || *p == '\n' || *p == '\t') {
        ++p;
    }
    if (*p == '\0') {
        *text = p;
        return nullptr;
    }
    const char *start = p;
    while (*p && *p != ' ' && *p != '\n' && *p != '\t') {
        ++p;
    }
    *len = static_cast<size_t>(p - start);
    *text = p;
    return start;
}

bool word_is(const char *word, size_t len, const char *name) {
    return strlen(name) == len && memcmp(word, name, len) == 0;
}

int8_t channel_of_colour(const char *word, size_t len) {
    if (word_is(word, len, "red")) {
        return LED_CHANNEL_RED;
    }
    if (word_is(word, len, "green")) {
        return LED_CHANNEL_GREEN;
    }
    if (word_is(word, len, "blue")) {
        return LED_CHANNEL_BLUE;
    }
    return -1;
}

int32_t trigger_of(const char *word, size_t len) {
    if (word_is(word, len, "none")) {
        return LEDCLASS_TRIGGER_NONE;
    }
    if (word_is(word, len, "timer")) {
        return LEDCLASS_TRIGGER_TIMER;
    }
    if (word_is(word, len, "pattern")) {
        return LEDCLASS_TRIGGER_PATTERN;
    }
    return LEDCLASS_TRIGGER_OTHER;
}

// Reads the device's capabilities; what it shows is unknown afterwards. Needs
// ledclass_mutex held.
bool probe_device_locked(ledclass_device *dev) {
    LUMEN_ASSERT_HELD(ledclass_mutex, LEDCLASS_TAG, "ledclass_mutex");
    ledclass_caps caps = {};
    caps.probes = dev->caps.probes + 1;
    caps.has_hw_pattern = -1;
    caps.trigger_at_probe = LEDCLASS_TRIGGER_NONE;
    for (int8_t &c : caps.colours) {
        c = -1;
    }
    char text[512];
    if (dev->name[0] != '\0' && read_attr(dev, "max_brightness", text, sizeof text) > 0 &&
        attr_exists(dev, "brightness")) {
        caps.present = 1;
        caps.max_brightness = static_cast<int32_t>(strtol(text, nullptr, 10));
        if (caps.max_brightness <= 0) {
            caps.max_brightness = 1;
        }
    }
    if (caps.present && read_attr(dev, "trigger", text, sizeof text) >= 0) {
        const char *p = text;
        size_t len = 0;
        while (const char *w = next_word(&p, &len)) {
            const bool active = len >= 2 && w[0] == '[' && w[len - 1] == ']';
            if (active) {
                ++w;
                len -= 2;
            }
            const int32_t t = trigger_of(w, len);
            caps.has_timer |= t == LEDCLASS_TRIGGER_TIMER;
            caps.has_pattern |= t == LEDCLASS_TRIGGER_PATTERN;
            if (active) {
                caps.trigger_at_probe = static_cast<int8_t>(t);
            }
        }
    }
    if (caps.present && read_attr(dev, "multi_index", text, sizeof text) >= 0) {
        caps.multicolor = 1;
        const char *p = text;
        size_t len = 0;
        while (const char *w = next_word(&p, &len)) {
            if (caps.colour_count < LEDCLASS_MAX_COLOURS) {
                caps.colours[caps.colour_count] = channel_of_colour(w, len);
            }
            ++caps.colour_count;
        }
        if (caps.colour_count > LEDCLASS_MAX_COLOURS) {
            caps.colour_count = LEDCLASS_MAX_COLOURS;
        }
    }
    if (caps.present && caps.trigger_at_probe == LEDCLASS_TRIGGER_PATTERN) {
        caps.has_hw_pattern = attr_exists(dev, "hw_pattern") ? 1 : 0;
    }
    // What the kernel says the device shows: a fade starts from it. The rest is written
    // whole by the next push all the same.
    dev->cur_brightness = 0;
    if (caps.present && read_attr(dev, "brightness", text, sizeof text) > 0) {
        dev->cur_brightness = static_cast<int32_t>(strtol(text, nullptr, 10));
    }
    dev->caps = caps;
    dev->cur_trigger = caps.trigger_at_probe;
    dev->unknown = 1;
    dev->fade_ms = 0;
    dev->gone_seen = lumen::platform::devices_gone();
    return caps.present != 0;
}

// 0-255 to 0-max: 255 is the maximum, and a level above 0 never becomes 0.
int32_t scale(uint32_t level, int32_t max) {
    if (level == 0) {
        return 0;
    }
    if (level > 255) {
        level = 255;
    }
    int32_t v = static_cast<int32_t>((static_cast<int64_t>(level) * max + 127) / 255);
    return v < 1 ? 1 : v;
}

// What one push asks of a device, in device units.
struct Want {
    int32_t brightness = 0;
    int32_t intensity[LEDCLASS_MAX_COLOURS] = {};
    uint32_t on_ms = 0;
    uint32_t off_ms = 0;
    uint32_t fade_ms = 0;  // a fade handed to the kernel; 0: none
};

// The attributes the driver writes, as the core's refusal bits number them.
int attr_index(const char *attr) {
    static const char *const kAttrs[] = {"brightness", "trigger", "delay_on",       "delay_off",
                                         "pattern",    "repeat",  "multi_intensity"};
    for (int i = 0; i < static_cast<int>(sizeof kAttrs / sizeof kAttrs[0]); ++i) {
        if (strcmp(attr, kAttrs[i]) == 0) {
            return i;
        }
    }
    return 7;
}

// Stores of one push for the output `api` (null: one of a trio's others, whose refusals
// go to their own output), with its first failure that may pass.
struct Stores {
    ledclass_device *dev;
    hw_api *api = nullptr;
    int result = 0;

    // 0: landed; 1: refused for good (ENOENT, EACCES, EROFS, EINVAL, ERANGE), which is
    // taken as written, since storing it again would only fail again; below 0: failed
    // for now, so that the next push writes the whole state.
    int put(const char *attr, const char *value) {
        int r = write_str(class_dir_of(dev), dev->name, attr, value);
        const lumen::core::Stored got =
            api      ? lumen::core::note_store(api, static_cast<unsigned>(attr_index(attr)), r)
            : r == 0 ? lumen::core::Stored::kLanded
            : lumen::platform::failure_lasts(errno) ? lumen::core::Stored::kRefused
                                                    : lumen::core::Stored::kFailed;
        if (got == lumen::core::Stored::kLanded) {
            return 0;
        }
        if (got == lumen::core::Stored::kRefused) {
            return 1;
        }
        if (result == 0) {
            result = r;
        }
        return r;
    }
    int put_int(const char *attr, int32_t value) {
        char text[12];
        *lumen::text::append_decimal(text, value) = '\0';
        return put(attr, text);
    }
};

bool fade_running(const ledclass_device *dev, uint64_t now) {
    return dev->cur_trigger == LEDCLASS_TRIGGER_PATTERN && dev->fade_ms != 0 &&
           now < dev->fade_start_us + uint64_t{dev->fade_ms} * 1000u;
}

// Where a kernel fade has got to by `now`, as the kernel ramps it (linearly).
int32_t fade_level(const ledclass_device *dev, uint64_t now) {
    if (!fade_running(dev, now)) {
        return dev->fade_ms != 0 ? dev->fade_to : dev->cur_brightness;
    }
    const int64_t span = dev->fade_to - dev->fade_from;
    const int64_t done = static_cast<int64_t>(now - dev->fade_start_us) / 1000;
    return static_cast<int32_t>(dev->fade_from + span * done / dev->fade_ms);
}

// Stops a running timer at once, keeping the trigger: "delay_on" 0 stops the blink
// there and then, off. Removing the timer trigger (by "brightness" 0 or "trigger")
// stops its blink only later, from a work item, which would then stop a blink started
// meanwhile and swallow a level stored meanwhile.
void stop_timer(Stores &s, ledclass_device *dev) {
    if (dev->cur_trigger == LEDCLASS_TRIGGER_TIMER && s.put("delay_on", "0") >= 0) {
        dev->cur_on_ms = 0;
        dev->cur_brightness = 0;
    }
}

// Removes a trigger the driver cannot keep: brightness 0 removes any.
void drop_trigger(Stores &s, ledclass_device *dev) {
    stop_timer(s, dev);
    if (s.put("brightness", "0") >= 0) {
        dev->cur_brightness = 0;
        dev->cur_trigger = LEDCLASS_TRIGGER_NONE;
        dev->fade_ms = 0;
    }
}

// A store of "trigger" none that failed leaves the trigger unknown.
bool remove_trigger(Stores &s, ledclass_device *dev) {
    stop_timer(s, dev);
    if (s.put("trigger", "none") < 0) {
        dev->cur_trigger = LEDCLASS_TRIGGER_OTHER;
        return false;
    }
    dev->cur_trigger = LEDCLASS_TRIGGER_NONE;
    dev->cur_brightness = 0;
    dev->fade_ms = 0;
    return true;
}

void store_intensities(Stores &s, ledclass_device *dev, const Want &w, bool whole) {
    const int n = dev->caps.colour_count;
    bool changed = whole;
    for (int i = 0; i < n; ++i) {
        changed |= w.intensity[i] != dev->cur_intensity[i];
    }
    if (!changed || n == 0) {
        return;
    }
    char text[LEDCLASS_MAX_COLOURS * 12 + 1];
    char *end = text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            *end++ = ' ';
        }
        end = lumen::text::append_decimal(end, w.intensity[i]);
    }
    *end = '\0';
    if (s.put("multi_intensity", text) >= 0) {
        for (int i = 0; i < n; ++i) {
            dev->cur_intensity[i] = w.intensity[i];
        }
    }
}

void store_brightness(Stores &s, ledclass_device *dev, int32_t level, bool whole) {
    if (whole || level != dev->cur_brightness) {
        if (s.put_int("brightness", level) >= 0) {
            dev->cur_brightness = level;
            if (level == 0) {
                dev->cur_trigger = LEDCLASS_TRIGGER_NONE;
                dev->fade_ms = 0;
            }
        }
    }
}

// One device's timer (re)start, as part of a start of several.
struct TimerStart {
    ledclass_device *dev;
    Want w;
    bool whole;
    Stores *s;
    bool triggered;
};

// Blinks by the timer, of one device or of a trio's devices together. A device without
// it running gets its level and then "trigger" timer, which takes the level it finds as
// its on-level. A device whose timer runs, or one of several, is then (re)started by
// stores that each take effect at once: "delay_on" 0 stops its blink (off), the level
// makes it steady, "delay_off" sets the off time and takes the level as the on-level
// (off again), and "delay_on" starts the blink from off on its next jiffy. Each kind of
// store goes to every device in turn, so their last stores, which wait for no device,
// fall within microseconds of each other and the blinks run in step. A new device alone
// needs only its "delay_on" and "delay_off".
void start_timers(TimerStart *t, int n) {
    bool restart[3] = {};
    for (int i = 0; i < n; ++i) {
        ledclass_device *dev = t[i].dev;
        restart[i] = n > 1 || (dev->cur_trigger == LEDCLASS_TRIGGER_TIMER && !t[i].whole);
        if (dev->cur_trigger == LEDCLASS_TRIGGER_TIMER && !t[i].whole) {
            continue;
        }
        if (dev->cur_trigger != LEDCLASS_TRIGGER_NONE) {
            drop_trigger(*t[i].s, dev);
        }
        store_intensities(*t[i].s, dev, t[i].w, t[i].whole);
        store_brightness(*t[i].s, dev, t[i].w.brightness, t[i].whole);
        const int got = t[i].s->put("trigger", "timer");
        // A trigger not known is removed before the next level; one the kernel refuses
        // (the timer gone: EINVAL) is not asked for again, and the level stays steady.
        dev->cur_trigger = got == 0  ? LEDCLASS_TRIGGER_TIMER
                           : got > 0 ? LEDCLASS_TRIGGER_NONE
                                     : LEDCLASS_TRIGGER_OTHER;
        if (got > 0) {
            dev->caps.has_timer = 0;
        }
        dev->cur_on_ms = 500;  // the kernel's default
        dev->cur_off_ms = 500;
    }
    for (int i = 0; i < n; ++i) {
        t[i].triggered = t[i].dev->cur_trigger == LEDCLASS_TRIGGER_TIMER;
        if (t[i].triggered && restart[i]) {
            stop_timer(*t[i].s, t[i].dev);
        }
    }
    for (int i = 0; i < n; ++i) {
        if (t[i].triggered && restart[i]) {
            store_intensities(*t[i].s, t[i].dev, t[i].w, false);
            store_brightness(*t[i].s, t[i].dev, t[i].w.brightness, true);
        }
    }
    // A new device alone: on, then off; else off, then on.
    const char *order[2] = {"delay_on", "delay_off"};
    const bool any_restart = restart[0];
    if (any_restart) {
        order[0] = "delay_off";
        order[1] = "delay_on";
    }
    for (const char *attr : order) {
        const bool on = strcmp(attr, "delay_on") == 0;
        for (int i = 0; i < n; ++i) {
            ledclass_device *dev = t[i].dev;
            if (!t[i].triggered) {
                continue;
            }
            const uint32_t ms = on ? t[i].w.on_ms : t[i].w.off_ms;
            if (t[i].s->put_int(attr, static_cast<int32_t>(ms)) >= 0) {
                (on ? dev->cur_on_ms : dev->cur_off_ms) = ms;
            } else {
                (on ? dev->cur_on_ms : dev->cur_off_ms) = 0;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        if (t[i].triggered) {
            ++t[i].dev->timer_starts;
            t[i].dev->timer_start_us = lumen::clock::now_us();
        }
    }
}

bool same_colour(const ledclass_device *dev, const Want &w) {
    for (int i = 0; i < dev->caps.colour_count; ++i) {
        if (w.intensity[i] != dev->cur_intensity[i]) {
            return false;
        }
    }
    return true;
}

// Whether a blink must (re)start the device's timer; else only a new level is stored
// (the kernel takes it from the next on phase).
bool timer_restart_due(ledclass_device *dev, const Want &w, bool whole) {
    const bool running = dev->cur_trigger == LEDCLASS_TRIGGER_TIMER;
    return whole || !running || dev->cur_on_ms != w.on_ms || dev->cur_off_ms != w.off_ms ||
           !same_colour(dev, w);
}

// True when the fade was handed over.
bool show_fade(Stores &s, ledclass_device *dev, const Want &w, uint64_t now, bool whole) {
    const int32_t from = fade_level(dev, now);
    if (whole || dev->cur_trigger != LEDCLASS_TRIGGER_PATTERN) {
        const int got = s.put("trigger", "pattern");
        if (got != 0) {
            // Refused for good (the trigger gone): fades are stored as levels from now.
            dev->cur_trigger = got > 0 ? LEDCLASS_TRIGGER_NONE : LEDCLASS_TRIGGER_OTHER;
            dev->caps.has_pattern = got > 0 ? 0 : dev->caps.has_pattern;
            return false;
        }
        dev->cur_trigger = LEDCLASS_TRIGGER_PATTERN;
        dev->caps.has_hw_pattern = attr_exists(dev, "hw_pattern") ? 1 : 0;
    }
    char text[64];
    snprintf(text, sizeof text, "%d %u %d 0", static_cast<int>(from), w.fade_ms,
             static_cast<int>(w.brightness));
    const int got = s.put("pattern", text);
    if (got != 0 || s.put("repeat", "1") != 0) {
        dev->caps.has_pattern = got > 0 ? 0 : dev->caps.has_pattern;
        return false;
    }
    dev->fade_from = from;
    dev->fade_to = w.brightness;
    dev->fade_start_us = now;
    dev->fade_ms = w.fade_ms;
    dev->cur_brightness = w.brightness;
    ++dev->fades;
    return true;
}

void show_steady(Stores &s, ledclass_device *dev, const Want &w, bool whole, uint64_t now) {
    if (w.brightness == 0) {
        if (whole || dev->cur_brightness != 0 || dev->cur_trigger != LEDCLASS_TRIGGER_NONE) {
            stop_timer(s, dev);
            store_brightness(s, dev, 0, true);
        }
        return;
    }
    // A running trigger would overwrite the level; removing it turns the LED off, so
    // the level is stored afterwards in any case.
    const bool trigger_runs = dev->cur_trigger == LEDCLASS_TRIGGER_TIMER ||
                              dev->cur_trigger == LEDCLASS_TRIGGER_OTHER || fade_running(dev, now);
    if (trigger_runs && is_led_class(dev) && remove_trigger(s, dev)) {
        whole = true;
    }
    store_intensities(s, dev, w, whole);
    store_brightness(s, dev, w.brightness, whole);
}

// The device's wanted state from the output's push (and, for a multicolor device, the
// other channels' last pushes).
Want want_of(const ledclass_output *out, const ledclass_device *dev, const hw_state *st,
             bool kernel_fade) {
    Want w;
    const int32_t max = dev->caps.max_brightness;
    if (dev->caps.multicolor && out->channel != LED_CHANNEL_WHITE) {
        bool lit = false;
        for (int i = 0; i < dev->caps.colour_count; ++i) {
            const int8_t c = dev->caps.colours[i];
            if (c >= LED_CHANNEL_RED && c <= LED_CHANNEL_BLUE) {
                const int k = c - LED_CHANNEL_RED;
                w.intensity[i] = scale(dev->levels[k], max);
                if (dev->levels[k] != 0) {
                    if (!lit) {
                        w.on_ms = dev->blink_on_ms[k];
                        w.off_ms = dev->blink_off_ms[k];
                    }
                    lit = true;
                }
            }
        }
        w.brightness = lit ? max : 0;
    } else {
        w.brightness = scale(st->brightness, max);
        w.on_ms = st->on_ms;
        w.off_ms = st->off_ms;
    }
    if ((out->api.caps & CAP_HW_BLINK) == 0 || !dev->caps.has_timer) {
        w.on_ms = 0;
        w.off_ms = 0;
    }
    if (kernel_fade && w.on_ms == 0) {
        const bool up = w.brightness > dev->cur_brightness;
        w.fade_ms = up ? st->fade_up_ms : st->fade_down_ms;
    }
    return w;
}

// A blink of a trio's channel that (re)starts its timer restarts the other channels'
// running timers with it, each at its own level and times, so that their edges fall
// together.
void blink_trio_locked(ledclass_output *out, Stores &s, const Want &w, bool whole) {
    LUMEN_ASSERT_HELD(ledclass_mutex, LEDCLASS_TAG, "ledclass_mutex");
    TimerStart t[3] = {};
    Stores others[2] = {Stores{nullptr}, Stores{nullptr}};
    ledclass_output *with[2] = {};
    int n = 0;
    t[n++] = TimerStart{out->device, w, whole, &s, false};
    for (ledclass_output *other : out->trio) {
        ledclass_device *dev = other ? other->device : nullptr;
        if (!dev || dev == out->device || !dev->caps.present ||
            dev->cur_trigger != LEDCLASS_TRIGGER_TIMER || other->asked_on_ms == 0) {
            continue;
        }
        Want ow;
        ow.brightness = other->asked_level;
        ow.on_ms = other->asked_on_ms;
        ow.off_ms = other->asked_off_ms;
        others[n - 1] = Stores{dev, &other->api};
        with[n - 1] = other;
        t[n] = TimerStart{dev, ow, false, &others[n - 1], false};
        ++n;
    }
    start_timers(t, n);
    for (int i = 0; i + 1 < n; ++i) {
        if (others[i].result != 0) {
            with[i]->device->unknown = 1;
            lumen::core::set_not_shown(&with[i]->api, true);
        }
    }
}

int32_t show_locked(ledclass_output *out, hw_state *st) {
    LUMEN_ASSERT_HELD(ledclass_mutex, LEDCLASS_TAG, "ledclass_mutex");
    ledclass_device *dev = out->device;
    hw_api *api = &out->api;
    if (st->brightness == 0 || st->on_ms == 0 || st->off_ms == 0) {
        st->on_ms = 0;
        st->off_ms = 0;
    }
    int result = 0;
    // Twice at most: a device that went away in the middle of the first pass is made
    // again whole by the second.
    for (int pass = 0; pass < 2; ++pass) {
        if (lumen::platform::devices_gone() != dev->gone_seen) {
            probe_device_locked(dev);
        }
        if (!dev->caps.present && !probe_device_locked(dev)) {
            if (!out->find || out->find(out) != 0 || !probe_device_locked(out->device)) {
                lumen::core::set_not_shown(api, true);
                return -ENODEV;
            }
            dev = out->device;
        }
        // A channel of a multicolor device: the others' levels come from their pushes.
        if (dev->caps.multicolor && out->channel >= LED_CHANNEL_RED &&
            out->channel <= LED_CHANNEL_BLUE) {
            const int k = out->channel - LED_CHANNEL_RED;
            dev->levels[k] = static_cast<uint8_t>(st->brightness > 255 ? 255 : st->brightness);
            dev->blink_on_ms[k] = st->on_ms;
            dev->blink_off_ms[k] = st->off_ms;
        }
        const bool kernel_fade = out->kernel_fade && (api->caps & CAP_HW_FADE) &&
                                 dev->caps.has_pattern && !dev->caps.multicolor;
        const uint64_t now = lumen::clock::now_us();
        const bool whole = dev->unknown != 0 || api->not_shown != 0;
        const Want w = want_of(out, dev, st, kernel_fade);
        Stores s{dev, api};
        bool faded = false;
        out->asked_level = w.brightness;
        out->asked_on_ms = w.brightness != 0 ? w.on_ms : 0;
        out->asked_off_ms = w.brightness != 0 ? w.off_ms : 0;
        if (w.brightness != 0 && w.on_ms != 0 && !timer_restart_due(dev, w, whole)) {
            store_brightness(s, dev, w.brightness, false);
        } else if (w.brightness != 0 && w.on_ms != 0 && out->trio[0]) {
            blink_trio_locked(out, s, w, whole);
        } else if (w.brightness != 0 && w.on_ms != 0) {
            TimerStart one = {dev, w, whole, &s, false};
            start_timers(&one, 1);
        } else if (w.fade_ms != 0 && w.brightness != fade_level(dev, now) &&
                   (faded = show_fade(s, dev, w, now, whole))) {
            // handed over
        } else {
            show_steady(s, dev, w, whole, now);
        }
        result = s.result;
        dev->unknown = result != 0 ? 1 : 0;
        api->device_fade = faded ? 1 : 0;
        if (lumen::platform::devices_gone() == dev->gone_seen) {
            break;
        }
    }
    lumen::core::set_not_shown(api, result != 0);
    return result;
}

}  // namespace

extern "C" int32_t ledclass_set(hw_api *api, hw_state *state) {
    if (!api || !state) {
        return -EINVAL;
    }
    ledclass_output *out = LUMEN_CONTAINER_OF(api, ledclass_output, api);
    if (!out->device) {
        return -ENODEV;
    }
    lumen::LockGuard guard(ledclass_mutex);
    return show_locked(out, state);
}

extern "C" int32_t ledclass_probe(ledclass_output *out) {
    if (!out || !out->device) {
        return -EINVAL;
    }
    lumen::core::keep_not_shown_mark(&out->api);
    lumen::LockGuard guard(ledclass_mutex);
    bool known = false;
    for (int i = 0; i < probed_count; ++i) {
        known |= probed[i] == out;
    }
    if (!known && probed_count < LEDCLASS_MAX_OUTPUTS) {
        probed[probed_count++] = out;
    }
    ledclass_device *dev = out->device;
    // The three channels of a multicolor device share it: read once, unless a device
    // went away since.
    const bool fresh = dev->caps.probes > 0 && dev->gone_seen == lumen::platform::devices_gone();
    const bool present = fresh ? dev->caps.present != 0 : probe_device_locked(dev);
    uint32_t caps = out->api.caps & ~(CAP_HW_ALS | CAP_HW_BLINK_RAMP | CAP_HW_FADE);
    if (present && !dev->caps.has_timer) {
        caps &= ~CAP_HW_BLINK;
    }
    if (out->kernel_fade && dev->caps.has_pattern && !dev->caps.multicolor) {
        caps |= CAP_HW_FADE;
    }
    out->api.caps = caps;
    if (!present) {
        __android_log_print(LOG_PRIO_WARN, LEDCLASS_TAG, "%s: %s/%s is not there", out->api.name,
                            class_dir_of(dev), dev->name[0] ? dev->name : "(none)");
        return -ENODEV;
    }
    __android_log_print(
        LOG_PRIO_INFO, LEDCLASS_TAG, "%s: %s max %d, triggers%s%s, %d colours", out->api.name,
        dev->name, static_cast<int>(dev->caps.max_brightness), dev->caps.has_timer ? " timer" : "",
        dev->caps.has_pattern ? " pattern" : "", static_cast<int>(dev->caps.colour_count));
    return 0;
}

extern "C" int32_t ledclass_inspect(const char *name, ledclass_report *out) {
    if (!name || !out) {
        return -EINVAL;
    }
    memset(out, 0, sizeof *out);
    lumen::LockGuard guard(ledclass_mutex);
    for (int i = 0; i < probed_count; ++i) {
        const ledclass_output *o = probed[i];
        if (!o->api.name || strcmp(o->api.name, name) != 0) {
            continue;
        }
        const ledclass_device *dev = o->device;
        const uint64_t now = lumen::clock::now_us();
        out->output = o->api.name;
        out->class_dir = class_dir_of(dev);
        snprintf(out->device, sizeof out->device, "%s", dev->name);
        out->channel = o->channel;
        out->caps = dev->caps;
        out->trigger = dev->cur_trigger;
        out->brightness = dev->cur_brightness;
        out->kernel_fade = o->kernel_fade && (o->api.caps & CAP_HW_FADE) ? 1 : 0;
        out->kernel_fading = fade_running(dev, now) ? 1 : 0;
        out->fade_from = dev->fade_from;
        out->fade_to = dev->fade_to;
        if (out->kernel_fading) {
            const uint64_t end = dev->fade_start_us + uint64_t{dev->fade_ms} * 1000u;
            out->fade_left_ms = static_cast<uint32_t>((end - now + 999) / 1000);
        }
        out->fades = dev->fades;
        out->timer_starts = dev->timer_starts;
        return 0;
    }
    return -ENODEV;
}

extern "C" int32_t ledclass_outputs(const char **names, int32_t max) {
    lumen::LockGuard guard(ledclass_mutex);
    for (int i = 0; i < probed_count && i < max && names; ++i) {
        names[i] = probed[i]->api.name;
    }
    return probed_count;
}
