// The LED registry and the control API: the LED list, lookup by id, set_led with its
// enable/disable prefixes and its theme branch, the theme table and its file, and the
// per-LED properties.
//
// core_mutex guards the list, every LED record, `themes` and the theme generation
// count. Runs on the callers' threads; set_led runs the LEDs' handlers (and through them
// arbitration and the drivers) with the mutex held.
//
// The theme file is written without core_mutex: under it set_led only changes the table
// and copies the persistent records, stamped with a new generation, into a buffer of its
// own. The write then runs under theme_file_mutex, a lock of the theme file alone: it is
// never taken while core_mutex is held, and nothing but the file's system calls runs
// under it. A copy is not written once a later generation has been tried (that one holds
// this one's change too), so a slow fsync stalls no light and an older table never
// replaces a newer one.
//
// The file never ends behind the table: a failed write gives every persistent theme the
// colour the file in place holds, whichever generation's write failed, and until a write
// succeeds again a persistent set writes the file even when it changes no record.
#include <errno.h>
#include <string.h>

#include <atomic>

#include "core/core.h"
#include "core/theme_file.h"
#include "platform/hot.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace lumen::core {

led_node led_list = {&led_list, &led_list};
theme_slot themes[2];

LUMEN_HOT bool id_equal(const char *a, const char *b) {
    return text::same_text(a, b, kIdBound);
}

uint32_t theme_flags(const char *name) {
    for (const theme_slot &t : themes) {
        if (!t.name) {
            break;
        }
        if (id_equal(t.name, name)) {
            return t.flags;
        }
    }
    return 0;
}

int32_t add_led_common_locked(led_common *led) {
    CORE_ASSERT_HELD();
    if (lookup(led->name)) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s '%s' already exists",
                            "add_led_common_locked", led->name);
        return -EINVAL;
    }
    led_common_init(led);
    ilist::push_back(&led_list, &led->node);
    return 0;
}

namespace {

constexpr int kThemeSlots = sizeof themes / sizeof themes[0];

// The persistent records of the table as one generation left them, and the colour of
// every slot in it.
struct ThemeCopy {
    uint64_t gen;
    uint32_t colors[kThemeSlots];
    size_t len;
    unsigned char bytes[kThemeSlots * theme_file::kRecordSize];
};

uint64_t theme_gen = 0;  // the table's generation; core_mutex

lumen::Mutex theme_file_mutex;
// The colours of the file in place, per slot (0 where it holds no record): what the
// restore read, then what the last successful write held. theme_file_mutex.
uint32_t on_file[kThemeSlots];
// The newest generation whose write was tried, and its result; theme_file_mutex.
uint64_t tried_gen = 0;
int32_t tried_err = 0;
// The generation of the file in place: written under theme_file_mutex, read under
// core_mutex to tell whether the file holds the table.
std::atomic<uint64_t> file_gen{0};

// Copies the persistent records, in table order, under a new generation. core_mutex
// held.
void copy_themes_locked(ThemeCopy *copy) {
    CORE_ASSERT_HELD();
    copy->gen = ++theme_gen;
    copy->len = 0;
    for (int i = 0; i < kThemeSlots; ++i) {
        const theme_slot &t = themes[i];
        copy->colors[i] = t.name ? t.color : 0;
        if (t.name && (t.flags & THEME_PERSIST)) {
            theme_file::encode(t.name, t.color, copy->bytes + copy->len);
            copy->len += theme_file::kRecordSize;
        }
    }
}

// Replaces the theme file with `copy`, unless a later generation has been tried: that
// one carries this one's change, and its result is this call's. On failure `in_place`
// gets the colours the file still holds. Takes theme_file_mutex; core_mutex must not be
// held.
int32_t write_theme_file(const ThemeCopy &copy, uint32_t in_place[]) {
    lumen::MutexGuard lock(theme_file_mutex);
    if (tried_gen < copy.gen) {
        tried_gen = copy.gen;
        tried_err = theme_file::replace(copy.bytes, copy.len);
        if (!tried_err) {
            memcpy(on_file, copy.colors, sizeof on_file);
            file_gen.store(copy.gen, std::memory_order_release);
        }
    }
    if (tried_err) {
        memcpy(in_place, on_file, sizeof on_file);
    }
    return tried_err;
}

// Gives the theme `id` the colour `rgb` in the table. True, with the records copied into
// `copy`, when the file must be written: a persistent record changed, a persistent theme
// is set while the file does not hold the table (its last write failed or is still
// going on), or `rewrite` asks for the file whatever changed. core_mutex held.
bool stage_theme_locked(const char *id, uint32_t rgb, bool rewrite, ThemeCopy *copy) {
    CORE_ASSERT_HELD();
    bool write = rewrite;
    const bool file_behind = file_gen.load(std::memory_order_acquire) != theme_gen;
    for (int i = 0; i < kThemeSlots && themes[i].name; ++i) {
        theme_slot &t = themes[i];
        if (id_equal(t.name, id)) {
            if ((t.flags & THEME_PERSIST) && (t.color != rgb || file_behind)) {
                write = true;
            }
            t.color = rgb;
        }
    }
    if (write) {
        copy_themes_locked(copy);
    }
    return write;
}

// After a failed write of generation `gen`: every persistent theme takes back the colour
// of the file in place, unless a later generation has taken the table since (its write
// decides). core_mutex held.
void undo_theme_locked(const uint32_t in_place[], uint64_t gen) {
    CORE_ASSERT_HELD();
    if (theme_gen != gen) {
        return;
    }
    for (int i = 0; i < kThemeSlots && themes[i].name; ++i) {
        if (themes[i].flags & THEME_PERSIST) {
            themes[i].color = in_place[i];
        }
    }
}

// Looks the id up and checks that it is a software LED; null otherwise (logged for an
// LED of another kind), for which the callers return -ENODEV.
sw_led *sw_led_for_property(const char *id) {
    led_common *led = lookup(id);
    if (!led) {
        return nullptr;
    }
    if (led->type != 0) {
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "LED '%s' is not of type %d", led->name, 0);
        return nullptr;
    }
    return as_sw_led(led);
}

}  // namespace

}  // namespace lumen::core

using namespace lumen::core;

extern "C" void led_common_init(led_common *led) {
    lumen::ilist::self_link(&led->node);
    led->disabled = 0;
    led->theme = nullptr;
    memset(&led->state, 0, sizeof led->state);
    memset(&led->saved_state, 0, sizeof led->saved_state);
}

extern "C" int32_t add_led_common(led_common *led, led_set_state_fn set_state,
                                  led_set_theme_fn set_theme) {
    if (!led || !led->name) {
        return -EINVAL;
    }
    led->set_state = set_state;
    led->set_theme = set_theme;
    CoreLock lock;
    return add_led_common_locked(led);
}

extern "C" void remove_led_common(led_common *led) {
    if (!led) {
        return;
    }
    CoreLock lock;
    // The LED's own links stay as they are: a slot or binding that still names it keeps
    // a valid pointer.
    lumen::ilist::unlink(&led->node);
}

extern "C" led_common *lookup(const char *id) {
    if (!id) {
        return nullptr;
    }
    led_common *found = nullptr;
    for (led_node *n = led_list.next; n != &led_list; n = n->next) {
        led_common *led = led_of_node(n);
        if (id_equal(led->name, id)) {
            found = led;
            break;
        }
    }
    CORE_DEBUG(debug_level() > 0,
               found ? "%s: led with id '%s' found" : "%s: no led with id '%s' found", "lookup",
               id);
    return found;
}

namespace lumen::core {

// A light set before start-up would only change its record: the outputs are not linked
// yet, and once they are, the same state again would look unchanged and never be shown.
// A theme set then would write the file before its colours were restored from it.
// Refused instead, and logged once. core_mutex held.
namespace {
[[gnu::cold]] int32_t refuse_before_start(const char *id) {
    static bool logged = false;
    if (!logged) {
        logged = true;
        __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: '%s' before leds_core_init, refused",
                            "set_led", id);
    }
    return -EAGAIN;
}
}  // namespace

LUMEN_HOT int32_t set_led_as(const char *id, light_state_t *state, bool rewrite_themes) {
    if (!id || !state) {
        return -EINVAL;
    }
    size_t len = strnlen(id, kIdBound);
    if (len == 0 || len >= kIdBound) {
        return -EINVAL;
    }
    char prefix = 0;
    if (id[0] == '+' || id[0] == '-') {
        prefix = id[0];
        ++id;
        --len;
        __android_log_print(LOG_PRIO_INFO, CORE_TAG, "%sabling Light ID '%s'",
                            prefix == '-' ? "Dis" : "Re-en", id);
    }

    const uint32_t rgb = state->color & 0x00FFFFFFu;
    ThemeCopy copy;
    {
        CoreLock lock;
        if (__builtin_expect(!core_started, 0)) {
            return refuse_before_start(id);
        }
        bool theme_hit = false;
        for (led_node *n = led_list.next; n != &led_list; n = n->next) {
            led_common *led = led_of_node(n);
            if (text::same_text_as(led->name, id, len)) {
                // The handlers rewrite the state they are given (alpha, level function,
                // theme); the caller's record is written only by the prefixes.
                light_state_t work_state;
                if (prefix == '+') {
                    if (!led->disabled) {
                        return 0;
                    }
                    *state = led->saved_state;
                    led->disabled = 0;
                } else if (prefix == '-') {
                    if (led->disabled) {
                        return 0;
                    }
                    led->disabled = 1;
                    led->saved_state = led->state;
                    memset(state, 0, sizeof *state);
                } else if (led->disabled) {
                    led->saved_state = *state;
                    return 0;
                }
                work_state = *state;
                if (led->set_state) {
                    led->set_state(led, &work_state);
                }
                break;
            }
            if (led->theme && text::same_text_as(led->theme, id, len)) {
                if (led->set_theme) {
                    led->set_theme(led, rgb, theme_flags(id));
                }
                theme_hit = true;
            }
        }
        // The table takes the state's colour as the walk left it (a prefix may have
        // rewritten the state of an LED named like the theme).
        if (!theme_hit ||
            !stage_theme_locked(id, state->color & 0x00FFFFFFu, rewrite_themes, &copy)) {
            return 0;
        }
    }
    uint32_t in_place[kThemeSlots];
    int32_t err = write_theme_file(copy, in_place);
    if (err) {
        CoreLock lock;
        undo_theme_locked(in_place, copy.gen);
    }
    return err;
}

void note_themes_on_file(const uint32_t colors[]) {
    lumen::MutexGuard lock(theme_file_mutex);
    memcpy(on_file, colors, sizeof on_file);
}

}  // namespace lumen::core

extern "C" LUMEN_HOT int32_t set_led(const char *id, light_state_t *state) {
    return set_led_as(id, state, false);
}

extern "C" int32_t set_led_property_dim(const char *id, uint32_t up_ms, uint32_t down_ms) {
    // Under the lock, since the pipeline reads the times on other threads.
    CoreLock lock;
    sw_led *led = sw_led_for_property(id);
    if (!led) {
        return -ENODEV;
    }
    led->dim_up_ms = up_ms;
    led->dim_down_ms = down_ms;
    __android_log_print(LOG_PRIO_INFO, CORE_TAG, "'%s' dim-up in %u ms, dim-dn in %u ms", id, up_ms,
                        down_ms);
    return 0;
}

extern "C" int32_t set_led_property_alpha(const char *id, int32_t enable) {
    CoreLock lock;
    sw_led *led = sw_led_for_property(id);
    if (!led) {
        return -ENODEV;
    }
    led->alpha = static_cast<uint8_t>(enable & 0xFF);
    return 0;
}
