// LM3533 lighting chip: the `set` operation of its outputs, the direct high- and
// low-voltage bank interfaces, and the ramp-rate step they share.
//
// lm3533_mutex guards every lm3533_rate_ctl and the driver tail of every lm3533_led. It
// nests inside core_mutex (lm3533_set runs under it, called by the core) and outside the
// descriptor cache lock of the sysfs writer. It is not recursive.
//
// Threads: lm3533_set runs on whichever thread pushes an output (a client's or the
// common_wq thread), always with core_mutex held. The other entry points run on their
// callers' threads; lm3533_lv_led_set takes no lock and relies on its caller holding
// lm3533_mutex through lm3533_lock when it is used beside the others.
//
// Every remembered value changes only after its write succeeded, so a failed write is
// tried again by the next request for the same state. A failed store of an output's own
// attributes also marks the output not shown (hw_api::not_shown): the core then pushes
// it again even with nothing new to show, and its next push writes every attribute. The
// control bank's stores keep their own record (lm3533_rate_ctl). Value texts live on the
// stack.
//
// The attribute paths of the outputs that lm3533_set pushes are made once, in a static
// table guarded by lm3533_mutex, each with its descriptor cache hint, so that a push
// neither builds a path nor searches the cache. An output's address only identifies its
// entry and is never followed; the entry is made again when the output's sysfs_led
// changes.
#include "lumen/lm3533.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/driver_api.h"
#include "lumen/leds.h"
#include "lumen/sysfs.h"
#include "platform/hot.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/sysfs_internal.h"
#include "platform/text.h"

#define LM3533_TAG "lights-lm3533"
#define LEDS_DIR "/sys/class/leds"

namespace {

lumen::Lock lm3533_mutex;

struct RateRow {
    uint32_t bound_ms;
    uint32_t applied_ms;
};

// Ramp times the chip supports; a request takes the first row whose bound reaches it.
// Row 5 applies 4096 ms, as the chip's table has it.
constexpr RateRow lm3533_rates[8] = {
    {0, 0},       {393, 262},   {786, 524},    {1575, 1048},
    {3144, 2096}, {6288, 4096}, {12576, 8384}, {4294967295u, 16768},
};

// The shortest ramp the chip makes; anything below runs as a step.
constexpr uint32_t kMinRampMs = 262;

#define DBG(...)                                                          \
    do {                                                                  \
        if (debug_level() > 0) {                                          \
            __android_log_print(LOG_PRIO_DEBUG, LM3533_TAG, __VA_ARGS__); \
        }                                                                 \
    } while (0)

uint32_t applied_rate(uint32_t requested) {
    for (const RateRow &row : lm3533_rates) {
        if (row.bound_ms >= requested) {
            return row.applied_ms;
        }
    }
    return lm3533_rates[7].applied_ms;
}

int write_led(const char *led, const char *attr, const char *value) {
    return write_str(LEDS_DIR, led, attr, value);
}

int write_led_int(const char *led, const char *attr, int value) {
    return write_int(LEDS_DIR, led, attr, value, "%d");
}

// The attributes that lm3533_set writes, with their paths ready and their places in the
// descriptor cache remembered.
enum OutputAttr { kAttrBrightness, kAttrPattern, kAttrAlsEnable, kOutputAttrs };
constexpr const char *kOutputAttrNames[kOutputAttrs] = {"brightness", "pattern", "als_enable"};

struct AttrPath {
    char path[lumen::sysfs::kPathMax];
    bool fits;  // false: the path is too long, and write_str refuses it with its message
    lumen::sysfs::CacheHint hint;
};

struct OutputPaths {
    const lm3533_led *led;              // compared only, never followed
    const char *sysfs_led;              // the pointer the paths were made from
    char name[lumen::sysfs::kPathMax];  // and its text then
    size_t name_len;
    bool usable;  // false: the name did not fit, no ready paths
    AttrPath attrs[kOutputAttrs];
};

// More outputs than any board has; further ones take the ordinary path.
constexpr int kPathOutputs = 8;
OutputPaths output_paths[kPathOutputs];
int output_paths_used = 0;

void make_paths(OutputPaths *p, lm3533_led *led) {
    const char *name = led->sysfs_led;
    lumen::core::keep_not_shown_mark(&led->api);
    p->led = led;
    p->sysfs_led = name;
    size_t len = strlen(name);
    p->usable = len < sizeof p->name;
    if (!p->usable) {
        return;
    }
    memcpy(p->name, name, len + 1);
    p->name_len = len;
    for (int a = 0; a < kOutputAttrs; ++a) {
        AttrPath &ap = p->attrs[a];
        ap.fits = lumen::sysfs::build_path(ap.path, LEDS_DIR, name, kOutputAttrNames[a]);
        ap.hint = lumen::sysfs::CacheHint{};
    }
}

// The ready paths of `led`, or null: no sysfs_led, or the table is full. Needs
// lm3533_mutex held. Inlined into each push, as the push itself is. Every way out but
// the found entry's says that the driver keeps the output's not-shown mark, so that a
// push has said it before its stores (the found entry's output said it when the entry
// was made).
LUMEN_HOT [[gnu::always_inline]] inline OutputPaths *paths_of_locked(lm3533_led *led) {
    LUMEN_ASSERT_HELD(lm3533_mutex, LM3533_TAG, "lm3533_mutex");
    const char *name = led->sysfs_led;
    if (!name) {
        lumen::core::keep_not_shown_mark(&led->api);
        return nullptr;
    }
    for (int i = 0; i < output_paths_used; ++i) {
        OutputPaths &p = output_paths[i];
        if (p.led == led) {
            // The same pointer may since hold another name: compare the text too.
            if (p.sysfs_led != name || !p.usable ||
                !lumen::text::same_text_as(name, p.name, p.name_len)) {
                make_paths(&p, led);
            }
            return p.usable ? &p : nullptr;
        }
    }
    if (output_paths_used == kPathOutputs) {
        lumen::core::keep_not_shown_mark(&led->api);
        return nullptr;
    }
    OutputPaths &p = output_paths[output_paths_used++];
    make_paths(&p, led);
    return p.usable ? &p : nullptr;
}

// As write_led(led->sysfs_led, attr, value), through the ready path when there is one.
// Inlined into lm3533_set: after the store's system call every return to a frame that was
// live across it costs a mispredicted return, so the store is made as high up as it can be.
[[gnu::always_inline]] inline int write_output(OutputPaths *paths, const lm3533_led *led,
                                               OutputAttr attr, const char *value, size_t len) {
    if (paths && paths->attrs[attr].fits) {
        AttrPath &ap = paths->attrs[attr];
        return lumen::sysfs::write_to_path_hinted(ap.path, value, len, &ap.hint);
    }
    return write_led(led->sysfs_led, kOutputAttrNames[attr], value);
}

// As write_led_int().
[[gnu::always_inline]] inline int write_output_int(OutputPaths *paths, const lm3533_led *led,
                                                   OutputAttr attr, int value) {
    char text[12];
    char *end = lumen::text::append_decimal(text, value);
    *end = '\0';
    return write_output(paths, led, attr, text, static_cast<size_t>(end - text));
}

int write_ctl(const lm3533_rate_ctl *rates, const char *attr, const char *value) {
    return write_str(rates->dev_path, nullptr, attr, value);
}

void rate_text(char *buf, size_t size, uint32_t up, uint32_t dn) {
    snprintf(buf, size, "%u,%u", up, dn);
}

// "%d,%d,%d,%d", cut to `size` as snprintf would cut it; returns its length. Built by
// hand: formatting it was most of a blink change's instructions.
LUMEN_HOT size_t pattern_text(char *buf, size_t size, const lm3533_pattern &p) {
    char text[48];  // four values of at most 11 characters and three commas
    char *end = text;
    const int32_t parts[4] = {p.high_ms, p.low_ms, p.rise_ms, p.fall_ms};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            *end++ = ',';
        }
        end = lumen::text::append_decimal(end, parts[i]);
    }
    if (size == 0) {
        return 0;
    }
    size_t len = static_cast<size_t>(end - text);
    if (len >= size) {
        len = size - 1;
    }
    memcpy(buf, text, len);
    buf[len] = '\0';
    return len;
}

bool same_times(const lm3533_pattern &a, const lm3533_pattern &b) {
    return a.high_ms == b.high_ms && a.low_ms == b.low_ms && a.rise_ms == b.rise_ms &&
           a.fall_ms == b.fall_ms;
}

bool same_pattern(const lm3533_pattern &a, const lm3533_pattern &b) {
    return same_times(a, b) && a.active == b.active;
}

// The pattern holds signed 32-bit times: a longer one is the longest it can hold (24
// days and more), never the negative number its bits would make.
int32_t as_ms(uint32_t v) {
    return v > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

// A hold time the caller gave and a short ramp folded into it, stopped at the longest
// time the pattern holds.
int32_t add_ms(int32_t a, uint32_t b) {
    int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

int write_error(int result) {
    char eb[64];
    __android_log_print(LOG_PRIO_ERROR, LM3533_TAG, "%s: write error (%s)", "set_rates",
                        strerror_r(errno, eb, sizeof eb));
    return result;
}

// Applies a pair of ramp times to the control bank. Needs lm3533_mutex held, or a caller
// that answers for the record itself: lm3533_lv_led_set takes no lock and leaves the
// lock to its caller (lm3533_lock), when it is used beside the others.
int apply_rates(lm3533_rate_ctl *rates, uint32_t up, uint32_t dn) {
    DBG("%s: requested up/dn %u/%d", "set_rates", up, static_cast<int>(dn));
    uint32_t a_up = applied_rate(up);
    uint32_t a_dn = applied_rate(dn);
    if (rates->valid && a_up == rates->up_ms && a_dn == rates->dn_ms) {
        DBG("%s: keep old up/dn %u/%u", "set_rates", rates->up_ms, rates->dn_ms);
        return 0;
    }
    char text[32];
    rate_text(text, sizeof text, a_up, a_dn);
    int r = write_ctl(rates, "rt_rate_ms", text);
    if (r == 0) {
        r = write_ctl(rates, "start_shdn_ms", text);
    }
    if (r != 0) {
        return write_error(r);
    }
    rates->up_ms = a_up;
    rates->dn_ms = a_dn;
    DBG("%s: applied up/dn %u/%u", "set_rates", a_up, a_dn);
    // Lowering the delay could let the chip suspend in the middle of a ramp.
    if (a_dn > rates->autosuspend_ms) {
        r = write_int(rates->dev_path, nullptr, "power/autosuspend_delay_ms",
                      static_cast<int>(a_dn), "%u");
        if (r != 0) {
            return write_error(r);
        }
        rates->autosuspend_ms = a_dn;
        DBG("%s: set %d ms", "set_rates", static_cast<int>(a_dn));
    }
    rates->valid = 1;
    return 0;
}

// apply_rates for the outputs and the high-voltage banks, which take lm3533_mutex.
int set_rates_locked(lm3533_rate_ctl *rates, uint32_t up, uint32_t dn) {
    LUMEN_ASSERT_HELD(lm3533_mutex, LM3533_TAG, "lm3533_mutex");
    return apply_rates(rates, up, dn);
}

// Restarts the banks of the control bank so their blinks run in step. Needs
// lm3533_mutex held.
int sync_leds_locked(const lm3533_rate_ctl *rates) {
    LUMEN_ASSERT_HELD(lm3533_mutex, LM3533_TAG, "lm3533_mutex");
    DBG("%s", "sync_leds");
    int r = write_ctl(rates, "start_shdn_ms", "0,0");
    if (r == 0) {
        r = write_ctl(rates, "sync_lvbanks", "1");
    }
    if (r == 0) {
        char text[32];
        rate_text(text, sizeof text, rates->up_ms, rates->dn_ms);
        r = write_ctl(rates, "start_shdn_ms", text);
    }
    return r;
}

// Inlined: on the request path lm3533_set makes the stores from its own frame.
[[gnu::always_inline]] inline int32_t lm3533_set_locked(lm3533_led *led, hw_state *st) {
    LUMEN_ASSERT_HELD(lm3533_mutex, LM3533_TAG, "lm3533_mutex");
    hw_api *api = &led->api;
    DBG("%16s: %6u, %6u, %6u, %6u, %6u, als %s", api->name, st->brightness, st->on_ms, st->off_ms,
        st->fade_up_ms, st->fade_down_ms, st->als ? "enabled" : "disabled");

    if (st->brightness == 0) {
        st->als = 0;
        st->on_ms = 0;
        st->off_ms = 0;
    } else if (st->on_ms == 0 || st->off_ms == 0) {
        st->on_ms = 0;
        st->off_ms = 0;
    }

    OutputPaths *paths = paths_of_locked(led);
    // After a failed store the device may show anything: every attribute of the state
    // is written, changed or not, and the mark stays until a push's stores all succeed.
    // A store the attribute refuses for good marks nothing: its value is taken as
    // written (a plain LED class device has no "als_enable", and asking again at every
    // request would only rewrite the output), and the refusal stays on the output.
    const bool whole = api->not_shown != 0;
    bool failed = false;

    if (whole || st->als != led->cur_als) {
        if (api->caps & CAP_HW_ALS) {
            int r = write_output_int(paths, led, kAttrAlsEnable, st->als);
            lumen::core::Stored got = lumen::core::note_store(api, kAttrAlsEnable, r);
            if (got == lumen::core::Stored::kFailed) {
                failed = true;
            } else {
                led->cur_als = st->als;
            }
        } else {
            led->cur_als = st->als;
        }
    }

    // set_simple: the hardware blink pattern.
    const bool hw_blink = st->on_ms != 0 && st->off_ms != 0 && api->caps != 0;
    lm3533_pattern pattern = {};
    if (hw_blink) {
        uint32_t rise = st->fade_up_ms < kMinRampMs ? 0 : st->fade_up_ms;
        uint32_t fall = st->fade_down_ms < kMinRampMs ? 0 : st->fade_down_ms;
        pattern.rise_ms = as_ms(rise);
        pattern.fall_ms = as_ms(fall);
        pattern.high_ms = st->on_ms > rise ? as_ms(st->on_ms - rise) : 0;
        pattern.low_ms = st->off_ms > fall ? as_ms(st->off_ms - fall) : 0;
        pattern.active = 1;
    }
    // A device that lost its state has no pattern running: a whole push writes the one
    // in use, and the all-zero one only as a change.
    bool pattern_written = false;
    if (!same_pattern(pattern, led->last_pattern) || (whole && pattern.active)) {
        char text[32];
        size_t len = pattern_text(text, sizeof text, pattern);
        DBG("%s: %s/pattern %s", "set_simple", led->sysfs_led, text);
        int r = write_output(paths, led, kAttrPattern, text, len);
        lumen::core::Stored got = lumen::core::note_store(api, kAttrPattern, r);
        if (got == lumen::core::Stored::kFailed) {
            lumen::core::set_not_shown(api, true);
            return r;
        }
        // A refused pattern does not keep the brightness from the device: the output
        // shows its level without the blink.
        led->last_pattern = pattern;
        pattern_written = got == lumen::core::Stored::kLanded;
    }

    const bool brightness_due = whole || st->brightness != led->cur_brightness;
    const bool sync_due = pattern_written || (hw_blink && brightness_due);

    int brightness_result = 0;
    if (brightness_due) {
        if (!hw_blink && led->rates) {
            set_rates_locked(led->rates, st->fade_up_ms, st->fade_down_ms);
        }
        brightness_result =
            write_output_int(paths, led, kAttrBrightness, static_cast<int>(st->brightness));
        if (lumen::core::note_store(api, kAttrBrightness, brightness_result) ==
            lumen::core::Stored::kFailed) {
            failed = true;
        } else {
            led->cur_brightness = st->brightness;
        }
    }
    lumen::core::set_not_shown(api, failed);

    if (!sync_due) {
        return brightness_result;
    }
    return led->rates ? sync_leds_locked(led->rates) : 0;
}

}  // namespace

extern "C" LUMEN_HOT int32_t lm3533_set(hw_api *api, hw_state *state) {
    if (!api || !state) {
        return -EINVAL;
    }
    lm3533_led *led = LUMEN_CONTAINER_OF(api, lm3533_led, api);
    lumen::LockGuard guard(lm3533_mutex);
    return lm3533_set_locked(led, state);
}

extern "C" int lm3533_hv_led_set(lm3533_hv_led *led, const lm3533_hv_state *st,
                                 uint32_t *applied_ms) {
    if (!led || !st) {
        return -EINVAL;
    }
    DBG("%16s: Br: %u, FSC %d uA, ALS %d, fade %d ms", led->name, st->brightness, st->fsc_ua,
        st->als, static_cast<int>(st->fade_ms));

    if (st->fsc_ua != led->cur_fsc_ua) {
        // 5000 uA is code 0, each further 800 uA one step; computed wide so that no
        // request can overflow.
        int code = static_cast<int>((static_cast<int64_t>(st->fsc_ua) - 5000) / 800);
        int r = write_led_int(led->sysfs_led, "fsc", code);
        if (r != 0) {
            if (applied_ms) {
                *applied_ms = 0;
            }
            return r;
        }
        led->cur_fsc_ua = st->fsc_ua;
    }

    uint32_t applied = 0;
    if (st->brightness != led->cur_brightness) {
        if (led->rates) {
            lumen::LockGuard guard(lm3533_mutex);
            if (set_rates_locked(led->rates, st->fade_ms, st->fade_ms) == 0) {
                applied = led->rates->up_ms;
            }
        }
        int r = write_led_int(led->sysfs_led, "brightness", st->brightness);
        if (r != 0) {
            if (applied_ms) {
                *applied_ms = applied;
            }
            return r;
        }
        led->cur_brightness = st->brightness;
    }

    int result = 0;
    if (st->als != led->cur_als) {
        result = write_led_int(led->sysfs_led, "als_enable", st->als);
        if (result == 0) {
            led->cur_als = st->als;
        }
    }
    if (applied_ms) {
        *applied_ms = applied;
    }
    return result;
}

extern "C" int lm3533_lv_led_set(lm3533_lv_led *led, const lm3533_lv_state *st,
                                 uint32_t *applied_ms) {
    if (!led || !st) {
        return -EINVAL;
    }
    const char *const banks[3] = {led->sysfs_red, led->sysfs_green, led->sysfs_blue};
    uint8_t *const levels[3] = {&led->cur_red, &led->cur_green, &led->cur_blue};
    const uint8_t wanted[3] = {st->red, st->green, st->blue};

    DBG("%s: '%s' color %3d/%3d/%3d, fade %d ms, als %s, pattern %d/%d/%d/%d, enabled %d",
        "lm3533_lv_led_set", led->name, st->red, st->green, st->blue, static_cast<int>(st->fade_ms),
        st->als ? "enabled" : "disabled", st->rise_ms, st->high_ms, st->fall_ms, st->low_ms,
        st->pattern_enabled);

    if (st->als != led->cur_als) {
        DBG("%s setting als %d", "lm3533_lv_led_set", st->als);
        for (const char *bank : banks) {
            if (bank) {
                write_led_int(bank, "als_enable", st->als);
            }
        }
        led->cur_als = st->als;
    }

    lm3533_pattern pattern = {};
    if (st->pattern_enabled) {
        // A ramp too short for the chip is added to the hold time rather than dropped.
        uint32_t rise = static_cast<uint32_t>(st->rise_ms);
        uint32_t fall = static_cast<uint32_t>(st->fall_ms);
        pattern.high_ms = rise < kMinRampMs ? add_ms(st->high_ms, rise) : st->high_ms;
        pattern.low_ms = fall < kMinRampMs ? add_ms(st->low_ms, fall) : st->low_ms;
        pattern.rise_ms = rise < kMinRampMs ? 0 : st->rise_ms;
        pattern.fall_ms = fall < kMinRampMs ? 0 : st->fall_ms;
        // Clearing every bank restarts their blinks together.
        if (led->rates) {
            write_ctl(led->rates, "start_shdn_ms", "0,0");
        }
        for (int i = 0; i < 3; ++i) {
            if (banks[i]) {
                write_led(banks[i], "brightness", "0");
                *levels[i] = 0;
            }
        }
    }

    if (!same_times(pattern, led->last_pattern)) {
        char text[32];
        pattern_text(text, sizeof text, pattern);
        DBG("%s: setting pattern %s", "lm3533_lv_led_set", text);
        for (const char *bank : banks) {
            if (bank) {
                write_led(bank, "pattern", text);
            }
        }
        led->last_pattern = pattern;
    }

    uint32_t applied = 0;
    if (led->rates) {
        if (st->pattern_enabled) {
            char text[32];
            rate_text(text, sizeof text, led->rates->up_ms, led->rates->dn_ms);
            write_ctl(led->rates, "start_shdn_ms", text);
        } else {
            apply_rates(led->rates, st->fade_ms, st->fade_ms);
            applied = led->rates->up_ms;
        }
    }
    if (applied_ms) {
        *applied_ms = applied;
    }

    for (int i = 0; i < 3; ++i) {
        if (banks[i] && wanted[i] != *levels[i]) {
            if (write_led_int(banks[i], "brightness", wanted[i]) == 0) {
                *levels[i] = wanted[i];
            }
        }
    }
    return 0;
}

extern "C" int lm3533_lock(int lock) {
    if (lock) {
        lm3533_mutex.lock();
    } else {
        lm3533_mutex.unlock();
    }
    return 0;
}
