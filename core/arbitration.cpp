// Priority arbitration on the hardware outputs: each output keeps one slot per priority
// with the latest state its owner asked for, shows the highest-priority slot whose owner
// is lit, and reaches a new state at once, by its own ramp or blink, or by a software
// fade stepped on common_wq.
//
// An output whose driver found a store failing (hw_api::not_shown) counts as showing
// nothing: its next update pushes even the state it was last given. A push during which
// a store found its device gone (platform's devices_gone count moved) gives every lit
// output its state again at once (show_again_locked).
//
// Everything here runs with core_mutex held: set_hw_state, set_rgb_levels and
// hwled_updated under the caller's hold (client threads, common_wq, sensor queues),
// sw_fade_work takes it on the common_wq thread. Driver `set` operations and `pre_set`
// hooks therefore run under it.
//
// A fade's steps are due on a grid from the due time of its first step, one period
// apart, so that the time a handler takes to run is never added to the next step.
#include <errno.h>
#include <stddef.h>

#include "core/core.h"
#include "core/driver_api.h"
#include "platform/clock.h"
#include "platform/device_gone.h"
#include "platform/hot.h"
#include "platform/log.h"
#include "util/rgb.h"

static_assert(
    offsetof(hw_api, not_shown) == offsetof(hw_api, fading) + 1 &&
        offsetof(hw_api, keeps_mark) == offsetof(hw_api, fading) + 2 &&
        offsetof(hw_api, device_fade) == offsetof(hw_api, fading) + 5 &&
        offsetof(hw_api, fade_work) ==
            (offsetof(hw_api, fading) + alignof(work)) / alignof(work) * alignof(work),
    "hw_api: not_shown, keeps_mark, the refusals and device_fade lie in the padding after fading");

namespace lumen::core {

const hw_state off_state = {};
int32_t outputs_not_shown = 0;

namespace {

const char kUpdated[] = "hwled_updated";

// platform's devices_gone count as the last show_again_locked left it.
uint32_t devices_gone_seen = 0;

// The link table names an output once per light it serves.
bool first_row_of(const hw_api *api, int row) {
    for (int r = 0; r < row; ++r) {
        if (link_table[r].api == api) {
            return false;
        }
    }
    return true;
}

// A store found its cached descriptor's device gone. The kernel removes and makes again
// the LEDs of one chip or one HID device together, and a device made again starts dark,
// so no lit output can be trusted to show its state: each is marked not shown and its
// driver given again what it was last given, at once, so that the channels a request
// leaves alone and the other outputs of the chip reach the new device in the very push
// that found the old one gone. `current` is what the pre_set hook made of the state
// already; running the hook again would apply its change twice (the keypad's scale).
// A dark output already shows what a new device shows. An output marked before, whose
// store failed, is pushed whole by its next push; so is one in a software fade, by its
// next step. One pass: what its own stores find gone does not start another.
[[gnu::noinline, gnu::cold]] void show_again_locked() {
    CORE_ASSERT_HELD();
    for (int r = 0; r < link_count && link_table; ++r) {
        hw_api *api = link_table[r].api;
        if (!api || api->current.brightness == 0 || api->not_shown || !first_row_of(api, r)) {
            continue;
        }
        // A driver that keeps the mark writes the whole state of a marked output and
        // clears the mark once a push's stores all land; another knows nothing of it.
        if (api->keeps_mark) {
            set_not_shown(api, true);
        }
        if (!api->fading && api->set) {
            api->set(api, &api->current);
        }
    }
    devices_gone_seen = lumen::platform::devices_gone();
}

bool blinks(const hw_state &s) {
    return s.on_ms != 0 && s.off_ms != 0;
}

// Fade times never count, and any two dark states are alike.
bool same_for_arbitration(const hw_state &a, const hw_state &b) {
    if (a.brightness == 0 && b.brightness == 0) {
        return true;
    }
    return a.brightness == b.brightness && a.on_ms == b.on_ms && a.off_ms == b.off_ms &&
           a.als == b.als;
}

bool owner_lit(const prio_slot &slot) {
    return slot.owner && lit(slot.owner->state.color);
}

// The configured and effective fade times live in the software LED; a slot owner is
// always one, since only type 0 LEDs are linked.
const sw_led *owner_sw(const prio_slot &slot) {
    return slot.owner && slot.owner->type == 0 ? as_sw_led(slot.owner) : nullptr;
}

void dump_locked(const hw_api *api, const hw_state *state, uint32_t prio) {
    CORE_ASSERT_HELD();
    __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, "--- api dump ---");
    for (int i = 0; i < PRIO_COUNT; ++i) {
        const prio_slot &slot = api->slots[i];
        if (!slot.owner) {
            __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, "%s[%d] is null", api->name, i);
            break;
        }
        const hw_state &s = slot.state;
        __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, "%s[%d] is '%16s': (%3d, %d/%d, %d) %c %c",
                            api->name, i, slot.owner->name, static_cast<int>(s.brightness),
                            static_cast<int>(s.on_ms), static_cast<int>(s.off_ms), s.als,
                            i == api->active_prio ? 'X' : ' ',
                            i == api->active_prio && api->fading ? 'P' : ' ');
        if (i == api->pending_prio) {
            const hw_state &p = api->pending;
            __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, "^^     pending: (%3d, %d/%d, %d)",
                                static_cast<int>(p.brightness), static_cast<int>(p.on_ms),
                                static_cast<int>(p.off_ms), p.als);
        }
        if (state && static_cast<uint32_t>(i) == prio) {
            __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, "^^ will update: (%3d, %d/%d, %d)",
                                static_cast<int>(state->brightness), static_cast<int>(state->on_ms),
                                static_cast<int>(state->off_ms), state->als);
        }
    }
    __android_log_print(LOG_PRIO_DEBUG, CORE_TAG, "--- end dump ---");
}

// The steps cannot run (common_wq is not running): the fade ends at once on its final
// value, as its last step would have ended it, and what waited is arbitrated; a fade
// that this sets up ends the same way.
void finish_fade_at_once(hw_api *api) {
    do {
        api->fade_step = api->fade_steps;
        api->current.brightness = static_cast<uint32_t>(api->fade_to);
        push_hw_state(api, nullptr);
        api->fading = 0;
    } while (hwled_updated(api, nullptr, PRIO_NONE) == 1);
}

// Schedules the first step of the fade that hwled_updated has just set up.
void start_fade(hw_api *api, uint64_t first_due_us) {
    api->fade_start_us = first_due_us;
    if (schedule_work_at(&common_wq, &api->fade_work, first_due_us) != 0) {
        finish_fade_at_once(api);
    }
}

uint64_t period_us(const hw_api *api) {
    return static_cast<uint64_t>(api->fade_period_ms) * 1000u;
}

// The priority shown before this update, taking the first update's own when nothing
// was shown yet. False for a re-arbitration with nothing ever shown (logged).
bool take_shown_prio(hw_api *api, uint32_t prio, int32_t *old) {
    *old = api->active_prio;
    if (api->active_prio == PRIO_NONE) {
        api->active_prio = static_cast<int32_t>(prio);
        if (prio == PRIO_NONE) {
            __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: Should not happen", kUpdated);
            return false;
        }
        *old = static_cast<int32_t>(prio);
    }
    return true;
}

// During a fade the slots only collect updates; the end of the fade arbitrates. The
// fading owner's update waits apart, since its slot still holds the fade's target.
void park_update(hw_api *api, const hw_state *state, uint32_t prio) {
    if (static_cast<int32_t>(prio) == api->active_prio) {
        api->pending = *state;
        api->pending_prio = static_cast<int32_t>(prio);
    } else {
        api->slots[prio].state = *state;
    }
}

// Stores a parked update and then `state` (when given) in their slots; returns the
// state shown until now, the slot of the priority `old` before either store.
hw_state store_slot(hw_api *api, const hw_state *state, uint32_t prio, int32_t old, bool debug) {
    hw_state shown = api->slots[old].state;
    if (api->pending_prio != PRIO_NONE) {
        api->slots[api->pending_prio].state = api->pending;
        api->pending_prio = PRIO_NONE;
    }
    if (state) {
        CORE_DEBUG(debug, "%s: hw '%s' update prio %d state with new", kUpdated, api->name,
                   static_cast<int>(prio));
        api->slots[prio].state = *state;
    }
    return shown;
}

// A software-blinking owner stays lit through its off phases: the LED's own colour
// counts, not the slot's brightness. With no lit owner the last winner stays.
void pick_winner(hw_api *api) {
    for (int i = 0; i < PRIO_COUNT; ++i) {
        if (owner_lit(api->slots[i])) {
            api->active_prio = i;
            break;
        }
    }
}

// A hardware blink that the new state does not continue is stopped first; what follows
// starts from dark.
void stop_hw_blink(hw_api *api, hw_state *shown, const hw_state &next, bool debug) {
    if (!blinks(*shown) || blinks(next)) {
        return;
    }
    CORE_DEBUG(debug, "%s: '%s' kill HW blink", kUpdated, api->name);
    push_hw_state(api, &off_state);
    *shown = off_state;
    // The push copied the all-zero state into `current`; a software fade pushes
    // `current` with only its brightness changed, so the new state's ambient-light flag
    // goes back in (without it the backlight hook would take an ambient-light level for
    // a manual brightness).
    api->current.als = next.als;
}

// How the output reaches the winner's state: pushed at once (the hardware blinks or
// ramps by itself, the brightness does not change, or a fade would be too short), or by
// a software fade of `steps` steps `period_ms` apart.
struct transition {
    bool sw_fade;
    uint32_t period_ms;
    uint32_t steps;
};

transition plan_transition(hw_api *api, int32_t old, const hw_state &shown, hw_state &next,
                           bool debug) {
    const transition push_now = {false, 0, 0};
    if (blinks(next)) {
        CORE_DEBUG(debug, "%s: '%s' will apply HW blink", kUpdated, api->name);
        return push_now;
    }
    if (shown.brightness == next.brightness) {
        CORE_DEBUG(debug, "%s: '%s' same brightness", kUpdated, api->name);
        return push_now;
    }
    if (api->caps & CAP_HW_FADE) {
        CORE_DEBUG(debug, "%s: '%s' use HW fade", kUpdated, api->name);
        // Handing over to a lower priority ramps at the pace of the LED that gives way.
        if (api->active_prio > old && shown.brightness != 0) {
            CORE_DEBUG(debug, "%s: '%s' use fade time from old prio", kUpdated, api->name);
            const sw_led *prev = owner_sw(api->slots[old]);
            next.fade_up_ms = prev ? prev->dim_up_ms : 0;
            next.fade_down_ms = prev ? prev->dim_down_ms : 0;
        }
        return push_now;
    }
    const int32_t ref_prio = old < api->active_prio ? old : api->active_prio;
    const sw_led *ref = owner_sw(api->slots[ref_prio]);
    const bool in = shown.brightness < next.brightness;
    const uint32_t t = ref ? (in ? ref->fade_up_ms : ref->fade_down_ms) : 0;
    const uint32_t d = in ? next.brightness - shown.brightness : shown.brightness - next.brightness;
    CORE_DEBUG(debug, "%s: '%s' fade-%s %d -> %d in %d ms, HW-FADE cap: '%s'", kUpdated, api->name,
               in ? "in" : "out", static_cast<int>(shown.brightness),
               static_cast<int>(next.brightness), static_cast<int>(t), "no");
    if (t == 0) {
        return push_now;
    }
    uint32_t period = t / d;
    if (period < 20) {
        period = 20;
    }
    const uint32_t steps = t / period;
    if (steps < 2) {
        return push_now;
    }
    return transition{true, period, steps};
}

// 1 when a software fade is set up and its first step must be scheduled.
int32_t apply_transition(hw_api *api, const transition &plan, const hw_state &shown,
                         const hw_state &next, bool debug) {
    if (plan.sw_fade) {
        api->fade_period_ms = plan.period_ms;
        api->fade_steps = static_cast<int32_t>(plan.steps);
        api->fade_from = static_cast<int32_t>(shown.brightness);
        api->fade_to = static_cast<int32_t>(next.brightness);
        api->fade_step = 0;
        api->fading = 1;
        CORE_DEBUG(debug, "%s: '%s' SW fade required", kUpdated, api->name);
        return 1;
    }
    CORE_DEBUG(debug, "%s: '%s' push state immediately", kUpdated, api->name);
    push_hw_state(api, &next);
    return 0;
}

// One channel's outputs, in binding order. Inlined into both callers below, which are
// flattened: every frame that is live across the store's system call costs a mispredicted
// return afterwards, and these push the outputs of one channel or of several.
[[gnu::always_inline]] inline int32_t push_channel(led_channel *channel, const hw_state *state) {
    for (hw_binding &b : channel->hw) {
        if (!b.api) {
            break;
        }
        if (b.prio > PRIO_MAX) {
            __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: api '%s', prio %d out of range",
                                "set_hw_state", b.api->name, static_cast<int>(b.prio));
            return -EINVAL;
        }
        if (hwled_updated(b.api, state, b.prio) == 1) {
            start_fade(b.api, clock::now_us());
        }
    }
    return 0;
}

}  // namespace

LUMEN_HOT [[gnu::flatten]] int32_t set_hw_state(led_channel *channel, const hw_state *state) {
    CORE_ASSERT_HELD();
    return push_channel(channel, state);
}

LUMEN_HOT [[gnu::flatten]] int32_t set_rgb_levels(sw_led *led, uint32_t color, hw_state *state) {
    CORE_ASSERT_HELD();
    static constexpr int kChannels[3] = {LED_CHANNEL_RED, LED_CHANNEL_GREEN, LED_CHANNEL_BLUE};
    const uint32_t levels[3] = {red_of(color), green_of(color), blue_of(color)};
    for (int i = 0; i < 3; ++i) {
        state->brightness = levels[i];
        int32_t r = push_channel(&led->channels[kChannels[i]], state);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

LUMEN_HOT int32_t hwled_updated(hw_api *api, const hw_state *state, uint32_t prio) {
    CORE_ASSERT_HELD();
    const bool debug = debug_level() > 1;
    int32_t old;
    if (!take_shown_prio(api, prio, &old)) {
        return 0;
    }
    if (debug) {
        dump_locked(api, state, prio);
    }
    if (state && api->fading) {
        park_update(api, state, prio);
        return 0;
    }
    hw_state shown = store_slot(api, state, prio, old, debug);
    pick_winner(api);

    hw_state &next = api->slots[api->active_prio].state;
    // An output whose last store failed may show anything: nothing counts as shown.
    if (same_for_arbitration(next, shown) && !api->not_shown) {
        return 0;
    }
    CORE_DEBUG(debug, "%s: '%s' old prio %d, new prio %d", kUpdated, api->name, old,
               api->active_prio);
    api->current.als = next.als;
    stop_hw_blink(api, &shown, next, debug);
    const transition plan = plan_transition(api, old, shown, next, debug);
    return apply_transition(api, plan, shown, next, debug);
}

LUMEN_HOT void push_hw_state(hw_api *api, const hw_state *state) {
    CORE_ASSERT_HELD();
    if (state) {
        api->current = *state;
    }
    if (!api->pre_set || api->pre_set(api, &api->current) != 0) {
        if (api->set) {
            api->set(api, &api->current);
        }
    }
    if (lumen::platform::devices_gone() != devices_gone_seen) [[unlikely]] {
        show_again_locked();
    }
}

void sw_fade_work(work *w) {
    hw_api *api = LUMEN_CONTAINER_OF(w, hw_api, fade_work);
    CoreLock lock;
    // A handler that runs more than a period late writes the step due now: the steps
    // missed meanwhile are dropped rather than written in a burst, and the last one
    // never is.
    int32_t step = api->fade_step + 1;
    const uint64_t now = clock::now_us();
    if (step < api->fade_steps && period_us(api) != 0 && now > api->fade_start_us) {
        const uint64_t due_by_now = (now - api->fade_start_us) / period_us(api) + 1;
        if (due_by_now > static_cast<uint64_t>(step)) {
            step = due_by_now >= static_cast<uint64_t>(api->fade_steps)
                       ? api->fade_steps
                       : static_cast<int32_t>(due_by_now);
        }
    }
    api->fade_step = step;
    bool finish = true;
    if (api->fade_step <= api->fade_steps) {
        int32_t span = api->fade_to - api->fade_from;
        api->current.brightness =
            static_cast<uint32_t>(api->fade_from + span * api->fade_step / api->fade_steps);
        push_hw_state(api, nullptr);
        finish = api->fade_step == api->fade_steps;
    }
    if (finish) {
        const uint64_t last_due =
            api->fade_start_us + static_cast<uint64_t>(api->fade_steps - 1) * period_us(api);
        api->fading = 0;
        // Takes over a parked update and may start the next fade, one (new) period after
        // the last step was due.
        if (hwled_updated(api, nullptr, PRIO_NONE) == 1) {
            start_fade(api, last_due + period_us(api));
        }
        return;
    }
    const uint64_t next_due = api->fade_start_us + static_cast<uint64_t>(step) * period_us(api);
    if (schedule_work_at(&common_wq, &api->fade_work, next_due) != 0) {
        finish_fade_at_once(api);
    }
}

}  // namespace lumen::core
