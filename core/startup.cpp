// Start-up of the LED core: the board's default themes and link table (core/board_api.h),
// preparing the outputs, linking each software LED to its outputs and priority slots, the
// theme table and the restore of persistent theme colours from /data/light_themes.
//
// Runs once, on the thread of the client that calls leds_core_init, before clients set
// lights from other threads; like assign_theme it takes no lock of its own (set_led,
// used for the theme restore, takes core_mutex inside).
#include <errno.h>
#include <string.h>

#include "core/board_api.h"
#include "core/core.h"
#include "core/theme_file.h"
#include "platform/log.h"

namespace lumen::core {

const link_entry *link_table = nullptr;
int link_count = 0;
bool core_started = false;

namespace {

void prepare_output(hw_api *api) {
    api->active_prio = PRIO_NONE;
    api->pending_prio = PRIO_NONE;
    work_init(&api->fade_work, api->name, sw_fade_work);
    memset(&api->current, 0, sizeof api->current);
    memset(api->slots, 0, sizeof api->slots);
}

// Channels are tried in their order: white, red, green, blue.
led_channel *find_channel(sw_led *led, const char *name) {
    for (led_channel &ch : led->channels) {
        if (ch.name && name && strcmp(ch.name, name) == 0) {
            return &ch;
        }
    }
    return nullptr;
}

}  // namespace

bool add_hw_api(led_channel *channel, const link_entry *row) {
    for (hw_binding &b : channel->hw) {
        if (!b.api) {
            b.api = row->api;
            b.prio = row->prio;
            return true;
        }
    }
    __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: no room to add interface '%s'", "add_hw_api",
                        row->api->name);
    return false;
}

bool add_back_link(sw_led *led, const link_entry *row) {
    if (row->prio > PRIO_MAX) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: prio out of range: %d", "add_back_link",
                            static_cast<int>(row->prio));
        return false;
    }
    prio_slot &slot = row->api->slots[row->prio];
    if (slot.owner) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: '%s': prio %d already used by '%s'",
                            "add_back_link", row->api->name, static_cast<int>(row->prio),
                            slot.owner->name);
        return false;
    }
    slot.owner = &led->common;
    slot.prio = row->prio;
    return true;
}

void link_sw_led(led_common *common) {
    if (common->type != 0) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "LED '%s' is not of type %d", common->name,
                            0);
        return;
    }
    sw_led *led = as_sw_led(common);
    led->hw_caps = 0xFF;
    int count = 0;
    bool failed = false;
    for (int i = 0; i < link_count && !failed; ++i) {
        const link_entry *row = &link_table[i];
        if (!row->api || !row->led_name || strcmp(row->led_name, common->name) != 0) {
            continue;
        }
        // Bindings and slots made before a failure stay in place.
        led_channel *channel = find_channel(led, row->channel);
        if (!channel || !add_hw_api(channel, row) || !add_back_link(led, row)) {
            failed = true;
            break;
        }
        ++count;
        led->hw_caps &= row->api->caps;
    }
    if (!failed && count > 0) {
        __android_log_print(LOG_PRIO_WARN, CORE_TAG,
                            "%s: SW led '%s' implements %d HW interfaces with HW caps 0x%02x",
                            "link_sw_led", common->name, count, led->hw_caps);
        __android_log_print(LOG_PRIO_INFO, CORE_TAG, "%s: led '%s' found", "leds_core_init",
                            common->name);
    } else {
        __android_log_print(LOG_PRIO_WARN, CORE_TAG, "%s: no implemetation found for led '%s'",
                            "link_sw_led", common->name);
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: led '%s' error", "leds_core_init",
                            common->name);
    }
}

// Every record is read before the first colour is applied: applying one goes through
// set_led, which rewrites the file, and would otherwise replace the stored colour of a
// theme not yet read with the one in memory.
void load_themes() {
    constexpr int kSlots = sizeof themes / sizeof themes[0];
    // A file the writer made holds at most one record per slot: nothing more is read.
    unsigned char file[kSlots * theme_file::kRecordSize];
    ssize_t len = theme_file::read_file(file, sizeof file);
    if (len < 0) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: unable to open '%s'", "load_themes",
                            theme_file::kPath);
        return;
    }
    bool found[kSlots] = {};
    uint32_t color[kSlots] = {};
    for (size_t at = 0; at + theme_file::kRecordSize <= static_cast<size_t>(len);
         at += theme_file::kRecordSize) {
        const unsigned char *rec = file + at;
        for (int i = 0; i < kSlots && themes[i].name; ++i) {
            if ((themes[i].flags & THEME_PERSIST) && theme_file::names(rec, themes[i].name)) {
                found[i] = true;
                color[i] = theme_file::color_of(rec);
            }
        }
    }
    // A failed write below gives the themes back what the file holds: these colours.
    note_themes_on_file(color);
    // Every stored colour is in the table before the first one is applied: each set_led
    // below rewrites the file from the table, so a theme not yet applied would otherwise
    // be stored as 0 until its turn came, and lost if the process died in between.
    for (int i = 0; i < kSlots && themes[i].name; ++i) {
        if (found[i]) {
            themes[i].color = color[i];
        }
    }
    for (int i = 0; i < kSlots && themes[i].name; ++i) {
        if (!found[i]) {
            continue;
        }
        light_state_t state = {};
        state.color = color[i];
        set_led_as(themes[i].name, &state, true);
    }
}

}  // namespace lumen::core

using namespace lumen::core;

extern "C" void leds_core_init(void) {
    for (int i = 0; i < the_board.theme_count; ++i) {
        assign_theme(the_board.themes[i].theme, the_board.themes[i].light,
                     the_board.themes[i].flags);
    }
    link_count = the_board.bring_up ? the_board.bring_up(&link_table) : 0;
    if (!link_table || link_count < 0) {
        link_count = 0;
    }
    for (int i = 0; i < link_count; ++i) {
        if (link_table[i].api) {
            prepare_output(link_table[i].api);
        }
    }
    for (led_node *n = led_list.next; n != &led_list; n = n->next) {
        link_sw_led(led_of_node(n));
    }
    {
        CoreLock lock;
        core_started = true;
    }
    load_themes();
}

extern "C" int32_t assign_theme(const char *theme, const char *id, uint32_t flags) {
    led_common *led = lookup(id);
    if (!led) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: No led '%s' found", "assign_theme",
                            id ? id : "");
        return -ENODEV;
    }
    if (!theme) {
        return -EINVAL;
    }
    theme_slot *slot = nullptr;
    for (theme_slot &t : themes) {
        if (!t.name) {
            t.name = theme;
            t.flags = flags;
            slot = &t;
            break;
        }
        if (strcmp(t.name, theme) == 0) {
            slot = &t;  // keeps its first flags
            break;
        }
    }
    if (!slot) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "Too many themes.");
        return -ENOMEM;
    }
    led->theme = theme;
    return 0;
}
