// lumen_inspect(): a copy of the core's records for tools and diagnostics. Runs on the
// caller's thread; takes core_mutex for the whole copy (so the picture is consistent)
// and each bound sensor's lock inside it, as the sensor core allows. Allocates nothing.
#include "lumen/inspect.h"

#include <string.h>

#include <atomic>

#include "core/core.h"
#include "core/inspect_hook.h"
#include "lumen/light_sensor.h"
#include "platform/sync.h"

static_assert(offsetof(lumen_inspect_slot, state) == sizeof(void *) + 4,
              "lumen_inspect_slot: the state follows the owner and its flag");
static_assert(offsetof(lumen_inspect_output, slots) % alignof(lumen_inspect_slot) == 0,
              "slots are aligned");
static_assert(sizeof(lumen_inspect_theme) == sizeof(void *) + 8, "lumen_inspect_theme");
static_assert(offsetof(lumen_inspect_snapshot, outputs) == 16, "counts come first");
static_assert(
    offsetof(lumen_inspect_output, not_shown) == offsetof(lumen_inspect_output, fading) + 1 &&
        offsetof(lumen_inspect_output, store_refused) ==
            offsetof(lumen_inspect_output, fading) + 2 &&
        offsetof(lumen_inspect_output, device_fade) == offsetof(lumen_inspect_output, fading) + 3 &&
        offsetof(lumen_inspect_output, slots) == offsetof(lumen_inspect_output, fading) + 4,
    "not_shown, store_refused and device_fade take the padding after fading");
static_assert(LUMEN_INSPECT_MAX_OUTPUTS <= 32, "output_mask has a bit per output");

namespace lumen::core {
namespace {

// Atomic because set_display_mode_reader stores it without taking core_mutex.
std::atomic<DisplayModeReader> g_mode_reader{nullptr};

// Finds an output by address among those already copied. The count can run past the array, so the
// search is clamped to the entries really stored; -1 also covers an output left out for lack of
// room.
int output_index(const lumen_inspect_snapshot *out, const hw_api *const *apis, const hw_api *api) {
    int n = out->output_count < LUMEN_INSPECT_MAX_OUTPUTS ? out->output_count
                                                          : LUMEN_INSPECT_MAX_OUTPUTS;
    for (int i = 0; i < n; ++i) {
        if (apis[i] == api) {
            return i;
        }
    }
    return -1;
}

void copy_output(lumen_inspect_output *o, const hw_api *api) {
    o->name = api->name;
    o->caps = api->caps;
    o->current = api->current;
    o->active_prio = api->active_prio;
    o->pending_prio = api->pending_prio;
    o->fading = api->fading;
    o->not_shown = api->not_shown;
    o->store_refused = api->store_refused;
    o->device_fade = api->device_fade;
    for (int p = 0; p < PRIO_COUNT; ++p) {
        const prio_slot &slot = api->slots[p];
        lumen_inspect_slot &s = o->slots[p];
        s.owner = slot.owner ? slot.owner->name : nullptr;
        s.owner_lit = slot.owner && lit(slot.owner->state.color);
        s.state = slot.state;
    }
}

// The outputs of the link table, in the order the rows first name them.
void copy_outputs(lumen_inspect_snapshot *out, const hw_api **apis) {
    for (int r = 0; r < link_count && link_table; ++r) {
        const hw_api *api = link_table[r].api;
        if (!api || output_index(out, apis, api) >= 0) {
            continue;
        }
        if (out->output_count < LUMEN_INSPECT_MAX_OUTPUTS) {
            apis[out->output_count] = api;
            copy_output(&out->outputs[out->output_count], api);
        }
        // Counted even when there was no room, so a count above LUMEN_INSPECT_MAX_OUTPUTS tells
        // the caller that the array is incomplete.
        out->output_count++;
    }
}

// Returns the sensor's index, copying its record the first time a light names it, so lights
// sharing a sensor share one entry.
int32_t sensor_index(lumen_inspect_snapshot *out, light_sensor **sensors, light_sensor *s) {
    int n = out->sensor_count < LUMEN_INSPECT_MAX_SENSORS ? out->sensor_count
                                                          : LUMEN_INSPECT_MAX_SENSORS;
    for (int i = 0; i < n; ++i) {
        if (sensors[i] == s) {
            return i;
        }
    }
    if (out->sensor_count >= LUMEN_INSPECT_MAX_SENSORS) {
        out->sensor_count++;
        return LUMEN_INSPECT_NO_SENSOR;
    }
    lumen_inspect_sensor &r = out->sensors[out->sensor_count];
    sensors[out->sensor_count] = s;
    r.name = s->name;
    MutexGuard guard(s->lock);
    r.client_count = s->client_count;
    r.suspended = s->suspended;
    const als_client *newest = s->clients.next;
    // An empty list points back at its own head, which is no client and must not be read as one.
    // has_value then stays 0, which tells "no reading" from a reading of 0.
    if (newest && newest != ilist::as_node(&s->clients)) {
        r.has_value = 1;
        r.value = newest->value;
    }
    return out->sensor_count++;
}

void copy_light(lumen_inspect_snapshot *out, const hw_api *const *apis, light_sensor **sensors,
                led_common *led, lumen_inspect_light *l) {
    l->name = led->name;
    l->type = led->type;
    l->state = led->state;
    l->disabled = led->disabled;
    l->theme = led->theme;
    // Set explicitly, since the zero left by the memset would name the first sensor.
    l->sensor = LUMEN_INSPECT_NO_SENSOR;
    // Other types are not embedded in a sw_led, so the conversion below would reach memory outside
    // their record.
    if (led->type != 0) {
        return;
    }
    sw_led *sw = as_sw_led(led);
    l->blinking = sw->blinking;
    l->als_subscribed = sw->als_subscribed;
    l->als_frozen = sw->als_frozen;
    l->als_value = sw->als_value;
    l->als_mode = sw->als_mode;
    for (const led_channel &ch : sw->channels) {
        for (const hw_binding &b : ch.hw) {
            // The first empty binding ends a channel's list.
            if (!b.api) {
                break;
            }
            int i = output_index(out, apis, b.api);
            if (i >= 0) {
                // Channels that share an output set the same bit once: outputs 0 and 2 give a mask
                // of 5.
                l->output_mask |= 1u << i;
            }
        }
    }
    if (sw->sensor) {
        l->sensor = sensor_index(out, sensors, sw->sensor);
    }
}

}  // namespace

void set_display_mode_reader(DisplayModeReader reader) {
    g_mode_reader.store(reader);
}

}  // namespace lumen::core

extern "C" int32_t lumen_inspect(lumen_inspect_snapshot *out) {
    using namespace lumen::core;
    // Counts, flags and unused entries all rely on starting at zero. `out` must not be null.
    memset(out, 0, sizeof *out);
    // Addresses parallel to the snapshot's outputs and sensors, kept only to match records during
    // this call.
    const hw_api *apis[LUMEN_INSPECT_MAX_OUTPUTS] = {};
    light_sensor *sensors[LUMEN_INSPECT_MAX_SENSORS] = {};
    // The mutex is not recursive, so the caller must not already hold it.
    CoreLock lock;
    // Must come before the lights, whose masks are looked up in `apis`.
    copy_outputs(out, apis);
    for (led_node *n = led_list.next; n != &led_list; n = n->next) {
        if (out->light_count < LUMEN_INSPECT_MAX_LIGHTS) {
            copy_light(out, apis, sensors, led_of_node(n), &out->lights[out->light_count]);
        }
        out->light_count++;
    }
    for (const theme_slot &t : themes) {
        // Unlike the other counts, this one stops at the limit.
        if (t.name && out->theme_count < LUMEN_INSPECT_MAX_THEMES) {
            out->themes[out->theme_count++] = lumen_inspect_theme{t.name, t.color, t.flags};
        }
    }
    // Loaded once, so the pointer tested is the one called even if the reader is replaced
    // meanwhile.
    if (DisplayModeReader reader = g_mode_reader.load()) {
        out->has_display_mode = 1;
        reader(&out->display_mode, &out->display_mode_path);
    }
    return 0;
}
