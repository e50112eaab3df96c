// The software LED pipeline: turns client light states into hw_state values for the
// outputs of a sw_led's channels, with alpha premultiplication, ambient-light level
// functions, theme mixing, effective fade times and a software blink where the outputs
// cannot blink as asked. Also the binding of a sw_led to a light sensor.
//
// core_mutex guards every sw_led field. The handlers run under the hold of set_led on
// client threads; sw_blink_work, als_freeze_work and als_thaw_work take it on the
// common_wq thread, sw_led_als_cb on the sensor's queue. Sensor subscription happens
// under it, so the sensor's lock nests inside core_mutex.
//
// A software blink's phase changes are due on a grid from its start, each a phase after
// the one before, so that the time a handler takes to run never adds up over a blink.
#include <errno.h>
#include <string.h>

#include "core/core.h"
#include "core/driver_api.h"
#include "platform/clock.h"
#include "platform/hot.h"
#include "platform/log.h"
#include "util/rgb.h"

namespace lumen::core {

namespace {

uint32_t min_byte(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

LUMEN_HOT void mix_theme(uint32_t theme_color, uint32_t flags, light_state_t *state) {
    if (flags & THEME_SCALE) {
        scale_color(theme_color, state);
    } else if (flags & THEME_CLAMP) {
        uint32_t c = state->color;
        state->color = (min_byte(red_of(theme_color), red_of(c)) << 16) |
                       (min_byte(green_of(theme_color), green_of(c)) << 8) |
                       min_byte(blue_of(theme_color), blue_of(c));
    }
}

// A blink that the outputs cannot do themselves: they cannot blink at all, or not with
// the ramps this LED now has.
LUMEN_HOT bool needs_sw_blink(const sw_led *led, const light_state_t *state) {
    if (state->flashMode == 0 || !lit(state->color)) {
        return false;
    }
    if (!(led->hw_caps & CAP_HW_BLINK)) {
        return true;
    }
    return (led->fade_up_ms != 0 || led->fade_down_ms != 0) && !(led->hw_caps & CAP_HW_BLINK_RAMP);
}

// The pipeline's last steps are inlined into their callers, and an RGB LED's three
// channels go to the arbitration in one call: every frame that is live across a store's
// system call costs a mispredicted return afterwards.
[[gnu::always_inline]] inline int32_t set_rgb_channels(sw_led *led, hw_state *hw,
                                                       const light_state_t *state, bool on) {
    CORE_ASSERT_HELD();
    return set_rgb_levels(led, on ? state->color : 0, hw);
}

// A single-colour LED is driven through its white channel at its brightest byte.
[[gnu::always_inline]] inline int32_t send_to_channels(sw_led *led, hw_state *hw,
                                                       const light_state_t *state, bool on) {
    led_channel *white = &led->channels[LED_CHANNEL_WHITE];
    if (white->hw[0].api) {
        hw->brightness = on ? max_rgb(state->color) : 0;
        return set_hw_state(white, hw);
    }
    return set_rgb_channels(led, hw, state, on);
}

void zero_blink_and_fade(hw_state *hw) {
    hw->on_ms = 0;
    hw->off_ms = 0;
    hw->fade_up_ms = 0;
    hw->fade_down_ms = 0;
}

uint64_t us_of(uint32_t ms) {
    return static_cast<uint64_t>(ms) * 1000u;
}

// The next phase cannot be scheduled (common_wq is not running). Rather than stay in the
// phase just shown, maybe dark, with every later state parked behind the blink, the
// blink ends at once: on the state that waited for it, or else on its own state shown
// steadily on.
void end_blink_at_once(sw_led *led) {
    led->blinking = 0;
    if (led->blink_pending) {
        led->common.state = led->pending_state;
        led->blink_pending = 0;
    }
    const light_state_t &state = led->common.state;
    hw_state hw = {};
    build_hw_state(led, &state, &hw);
    if (needs_sw_blink(led, &state)) {
        zero_blink_and_fade(&hw);
    }
    led->blink_on = 1;
    send_to_channels(led, &hw, &state, true);
}

// Whether a store to one of the LED's outputs has failed since it last succeeded: the
// same state is then sent again, so that those outputs get it whole. Asks the count
// first, so that the no-change path looks at no output while every store succeeds.
LUMEN_HOT bool drives_unshown_output(const sw_led *led) {
    if (outputs_not_shown == 0) {
        return false;
    }
    for (const led_channel &ch : led->channels) {
        for (const hw_binding &b : ch.hw) {
            if (!b.api) {
                break;
            }
            if (b.api->not_shown) {
                return true;
            }
        }
    }
    return false;
}

bool bound_to_sensor(const sw_led *led) {
    return led->freeze_work.handler == als_freeze_work;
}

void subscribe_locked(sw_led *led) {
    CORE_ASSERT_HELD();
    light_sensor_subscribe(led->sensor, &led->als_client);
}

void unsubscribe_locked(sw_led *led) {
    CORE_ASSERT_HELD();
    light_sensor_unsubscribe(led->sensor, &led->als_client);
}

}  // namespace

LUMEN_HOT void scale_color(uint32_t theme_color, light_state_t *state) {
    uint32_t c = state->color;
    state->color = (((red_of(theme_color) * red_of(c)) >> 8) << 16) |
                   (((green_of(theme_color) * green_of(c)) >> 8) << 8) |
                   ((blue_of(theme_color) * blue_of(c)) >> 8);
}

LUMEN_HOT void build_hw_state(const sw_led *led, const light_state_t *state, hw_state *out) {
    if ((state->flashMode == 1 || state->flashMode == 2) && state->flashOnMS != 0 &&
        state->flashOffMS != 0) {
        out->on_ms = state->flashOnMS;
        out->off_ms = state->flashOffMS;
    } else {
        out->on_ms = 0;
        out->off_ms = 0;
    }
    switch (led->als_mode) {
        case ALS_MODE_ALWAYS:
            out->als = 1;
            break;
        case ALS_MODE_CLIENT:
            out->als = state->brightnessMode == 1 ? 1 : 0;
            break;
        default:
            out->als = 0;
            break;
    }
    out->fade_up_ms = led->fade_up_ms;
    out->fade_down_ms = led->fade_down_ms;
}

namespace {

// The state show_sw_state hands to the outputs. Guarded by core_mutex; nothing that runs
// under a push reaches show_sw_state again. Kept off show_sw_state's stack so that a
// push without a software blink is its tail call: show_sw_state's frame is then not
// live across the stores.
hw_state shown_hw;

// A changed state to the outputs, and a software blink started when it needs one. Kept
// out of apply_sw_state, which reaches it by a tail call: that keeps the no-change path
// short and adds no frame.
LUMEN_HOT [[gnu::noinline]] int32_t show_sw_state(sw_led *led, const light_state_t *state) {
    const bool sw_blink = needs_sw_blink(led, state);
    hw_state *hw = &shown_hw;
    *hw = hw_state{};
    build_hw_state(led, state, hw);
    // Before sending: arbitration looks at the LED's new colour.
    led->common.state = *state;
    if (!sw_blink) {
        return send_to_channels(led, hw, state, true);
    }
    zero_blink_and_fade(hw);
    int32_t r = send_to_channels(led, hw, state, true);
    if (r == 0) {
        led->blink_on = 1;
        led->blink_due_us = clock::now_us() + us_of(state->flashOnMS);
        // A blink whose phases cannot be scheduled stays in its on phase, steadily.
        led->blinking =
            schedule_work_at(&common_wq, &led->blink_work, led->blink_due_us) == 0 ? 1 : 0;
    }
    return r;
}

}  // namespace

LUMEN_HOT int32_t apply_sw_state(sw_led *led, const light_state_t *state) {
    CORE_ASSERT_HELD();
    if (led->blinking) {
        // Shown from the end of the current off phase.
        led->pending_state = *state;
        led->blink_pending = 1;
        return 0;
    }
    if (memcmp(state, &led->common.state, sizeof *state) == 0 && !drives_unshown_output(led)) {
        return 0;
    }
    return show_sw_state(led, state);
}

LUMEN_HOT int32_t update_sw_state(sw_led *led, light_state_t *state) {
    CORE_ASSERT_HELD();
    led->raw_color = state->color;
    if (led->common.theme && led->theme_color != 0) {
        mix_theme(led->theme_color, theme_flags(led->common.theme), state);
    }
    // A blinking LED never ramps longer than its on or off time.
    const bool blink = state->flashMode != 0 && lit(state->color);
    led->fade_down_ms =
        blink && state->flashOffMS < led->dim_down_ms ? state->flashOffMS : led->dim_down_ms;
    led->fade_up_ms =
        blink && state->flashOnMS < led->dim_up_ms ? state->flashOnMS : led->dim_up_ms;
    return apply_sw_state(led, state);
}

LUMEN_HOT int32_t handle_sw_als(led_common *common, light_state_t *state) {
    CORE_ASSERT_HELD();
    sw_led *led = as_sw_led(common);
    if (led->alpha) {
        uint32_t c = state->color;
        uint32_t a = c >> 24;
        state->color = (a << 24) | ((red_of(c) * a / 255) << 16) | ((green_of(c) * a / 255) << 8) |
                       (blue_of(c) * a / 255);
    }
    if (led->sensor) {
        const bool debug = debug_level() > 0;
        const bool lit_state = led->alpha ? state->color != 0 : lit(state->color);
        const bool wanted =
            lit_state && (led->als_mode == ALS_MODE_ALWAYS || state->brightnessMode == 1);
        led->als_color = state->color;
        if (led->als_subscribed) {
            if (wanted) {
                state->color = led->level_fn(led->als_value, state->color);
                CORE_DEBUG(debug, "%s: '%s': brightness %06x -> %06x", "handle_sw_als",
                           common->name, led->als_color, state->color);
            } else {
                led->als_subscribed = 0;
                unsubscribe_locked(led);
                CORE_DEBUG(debug, "%s: '%s': unsubscribed from als", "handle_sw_als", common->name);
            }
        } else if (wanted) {
            if (!led->als_frozen) {
                subscribe_locked(led);
                led->als_subscribed = 1;
                CORE_DEBUG(debug, "%s: '%s': subscribed for als", "handle_sw_als", common->name);
            }
            // The last reading known (0 before the first) holds until a new one comes.
            state->color = led->level_fn(led->als_value, led->als_color);
        }
    }
    return update_sw_state(led, state);
}

int32_t sw_theme_update(led_common *common, uint32_t rgb, uint32_t flags) {
    CORE_ASSERT_HELD();
    sw_led *led = as_sw_led(common);
    light_state_t state = led->blink_pending ? led->pending_state : led->common.state;
    led->theme_color = rgb;
    state.color = led->raw_color;
    if (rgb != 0) {
        mix_theme(rgb, flags, &state);
    }
    return apply_sw_state(led, &state);
}

void sw_blink_work(work *w) {
    sw_led *led = LUMEN_CONTAINER_OF(w, sw_led, blink_work);
    CoreLock lock;
    const uint64_t now = clock::now_us();
    uint64_t due = led->blink_due_us;  // when the phase that begins now was due to begin
    bool sw_blink;
    uint32_t delay;
    for (;;) {
        sw_blink = true;
        if (!led->blink_on && led->blink_pending) {
            // An off phase has just ended: the state that waited takes over.
            led->common.state = led->pending_state;
            led->blink_pending = 0;
            sw_blink = needs_sw_blink(led, &led->common.state);
        }
        led->blink_on = led->blink_on ? 0 : 1;
        const light_state_t &state = led->common.state;
        delay = sw_blink ? (led->blink_on ? state.flashOnMS : state.flashOffMS) : 0;
        if (delay == 0) {
            // An off phase of no length ends as it begins: a state that waited for its
            // end is shown now, not left behind the stopped blink.
            if (sw_blink && !led->blink_on && led->blink_pending) {
                continue;
            }
            break;
        }
        if (due + us_of(delay) > now) {
            break;
        }
        // The handler runs so late that this phase is over as well: it is passed over
        // unwritten, whole blink periods at a time while nothing waits, so that a late
        // handler makes one write and the phases stay on their grid.
        if (!led->blink_pending && state.flashOnMS != 0 && state.flashOffMS != 0) {
            const uint64_t cycle = us_of(state.flashOnMS) + us_of(state.flashOffMS);
            due += (now - due) / cycle * cycle;
            if (due + us_of(delay) > now) {
                break;
            }
        }
        due += us_of(delay);
    }
    const light_state_t &state = led->common.state;
    hw_state hw = {};
    build_hw_state(led, &state, &hw);
    if (sw_blink) {
        zero_blink_and_fade(&hw);
    }
    send_to_channels(led, &hw, &state, led->blink_on != 0);
    led->blinking = delay != 0 ? 1 : 0;
    if (delay != 0) {
        led->blink_due_us = due + us_of(delay);
        if (schedule_work_at(&common_wq, &led->blink_work, led->blink_due_us) != 0) {
            end_blink_at_once(led);
        }
    }
}

void sw_led_als_cb(als_client *client, uint32_t value) {
    sw_led *led = LUMEN_CONTAINER_OF(client, sw_led, als_client);
    const bool debug = debug_level() > 0;
    CORE_DEBUG(debug, "%s: '%s' %d", "sw_led_als_cb", led->common.name, static_cast<int>(value));
    CoreLock lock;
    if (!led->als_subscribed) {
        return;  // unsubscribed since the report was queued
    }
    led->als_value = value;
    light_state_t state = led->blink_pending ? led->pending_state : led->common.state;
    state.color = led->level_fn(value, led->als_color);
    CORE_DEBUG(debug, "%s: '%s': brightness %06x -> %06x", "sw_led_als_cb", led->common.name,
               led->als_color, state.color);
    // als_color is already premultiplied, so alpha is not applied again.
    update_sw_state(led, &state);
}

void als_freeze_work(work *w) {
    sw_led *led = LUMEN_CONTAINER_OF(w, sw_led, freeze_work);
    CoreLock lock;
    led->als_frozen = 1;
    if (led->als_subscribed) {
        led->als_subscribed = 0;
        unsubscribe_locked(led);
    }
}

void als_thaw_work(work *w) {
    sw_led *led = LUMEN_CONTAINER_OF(w, sw_led, thaw_work);
    CoreLock lock;
    led->als_frozen = 0;
    // During a software blink the state that counts is the one waiting for the end of
    // the off phase: subscribing for a lit blink that is about to give way to a dark
    // state would let the next reading light the LED again through its level function.
    const light_state_t &next = led->blink_pending ? led->pending_state : led->common.state;
    // An LED bound without a sensor has nothing to subscribe to.
    if (!led->als_subscribed && led->sensor && lit(next.color)) {
        led->als_subscribed = 1;
        subscribe_locked(led);
    }
}

}  // namespace lumen::core

using namespace lumen::core;

extern "C" int32_t add_sw_led(sw_led *led) {
    if (!led || !led->common.name) {
        return -EINVAL;
    }
    CoreLock lock;
    const int32_t r = add_led_common_locked(&led->common);
    if (r != 0) {
        return r;
    }
    work_init(&led->blink_work, led->common.name, sw_blink_work);
    led->common.set_theme = sw_theme_update;
    led->common.set_state = handle_sw_als;
    return 0;
}

extern "C" int32_t assign_sw_als(const char *id, light_sensor *sensor, led_level_fn fn) {
    led_common *common = lookup(id);
    if (!common) {
        return -ENODEV;
    }
    if (common->type != 0) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "LED '%s' is not of type %d", common->name,
                            0);
        return -ENODEV;
    }
    sw_led *led = as_sw_led(common);
    if (led->als_mode == ALS_MODE_NEVER || !fn) {
        return -EINVAL;
    }
    led->sensor = sensor;
    led->level_fn = fn;
    als_client_init(&led->als_client, sw_led_als_cb);
    led->als_frozen = 0;
    work_init(&led->freeze_work, "als_freeze", als_freeze_work);
    work_init(&led->thaw_work, "als_thaw", als_thaw_work);
    // A board without a sensor binds its lights to none.
    __android_log_print(LOG_PRIO_INFO, CORE_TAG, "%s: LED '%s' bound to als '%s'", "assign_sw_als",
                        id, sensor ? sensor->name : "none");
    return 0;
}

// Only an LED bound with assign_sw_als has its freeze and thaw works set up; for any
// other there is nothing to suspend.
extern "C" int32_t freeze_sw_als(const char *id) {
    led_common *common = lookup(id);
    if (!common || common->type != 0 || !bound_to_sensor(as_sw_led(common))) {
        return 0;
    }
    return schedule_work(&common_wq, &as_sw_led(common)->freeze_work);
}

extern "C" int32_t thaw_sw_als(const char *id) {
    led_common *common = lookup(id);
    if (!common || common->type != 0 || !bound_to_sensor(as_sw_led(common))) {
        return 0;
    }
    return schedule_work(&common_wq, &as_sw_led(common)->thaw_work);
}
