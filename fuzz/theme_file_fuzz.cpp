// libFuzzer target for the theme file loader.
//
// The library is started once with the board (no sensor); then each input picks the
// second theme of the table (its name from a list of awkward ones, its flags, the LED
// that carries it) and whether "thermal" is persistent, the rest of the input becomes
// /data/light_themes, and the loader runs as leds_core_init's last step runs it. A
// model of the loader then says what the table and the file must hold: every
// persistent theme takes the colour of the last record that names it (the record's name
// begins with the theme's), and when a restored theme is carried by an LED the file is
// rewritten with one record per persistent theme, in table order.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/theme_file.h"
#include "lumen/leds.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "sim/device_tree.h"

namespace {

lumen::sim::DeviceTree *g_tree;

// Names for the second theme: prefixes of each other and of "thermal", an LED's own
// name, the longest id, one too long for set_led, and the empty name (which every
// record begins with).
const char *const kNames[] = {
    "alpha",
    "a",
    "al",
    "thermal2",
    "notifications",
    "theme_named_with_31_characters_",
    "theme_named_with_32_characters__",
    "",
};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

// LEDs that may carry it (all of the board's, linked or not).
const char *const kCarriers[] = {"notifications", "battery", "buttons",
                                 "backlight",     "wifi",    "button_dark"};
constexpr int kCarrierCount = sizeof kCarriers / sizeof kCarriers[0];

void drop_line(const char *, int, const char *, const char *, void *) {}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

std::string record(const char *name, uint32_t color) {
    unsigned char rec[lumen::core::theme_file::kRecordSize];
    lumen::core::theme_file::encode(name, color, rec);
    return std::string(reinterpret_cast<const char *>(rec), sizeof rec);
}

// Whether set_led with the theme's name reaches a carrier of the theme: its walk of the
// LED list stops at an LED of that name, so only carriers before it count.
bool carried_by_an_led(const char *theme) {
    for (led_node *n = lumen::core::led_list.next; n != &lumen::core::led_list; n = n->next) {
        led_common *led = lumen::core::led_of_node(n);
        if (strcmp(led->name, theme) == 0) {
            return false;
        }
        if (led->theme && strcmp(led->theme, theme) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lumen::log::set_sink(drop_line, nullptr, false);
    lumen::clock::use_manual(0);
    // The restore rewrites the file with an fsync each time; keep it in memory.
    if (access("/dev/shm", W_OK) == 0) {
        setenv("TMPDIR", "/dev/shm", 1);
    }
    g_tree = new lumen::sim::DeviceTree();  // lives for the process, like the library
    lumen::sys::set_root(g_tree->root().c_str());
    g_tree->make_board(lumen::sim::BoardOptions{});
    leds_core_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace lumen::core;
    if (size < 2 || size > 4096) {
        return 0;
    }
    const char *name = kNames[data[0] % kNameCount];
    uint32_t flags = (data[0] >> 3) & 0x07u;
    if (data[0] & 0x40) {
        flags |= THEME_PERSIST;
    }
    led_common *carrier = lookup(kCarriers[data[1] % kCarrierCount]);
    check(carrier != nullptr);
    const char *carrier_theme = carrier->theme;
    {
        CoreLock lock;
        themes[0].color = 0;
        themes[0].flags = THEME_CLAMP | ((data[1] & 0x80) ? THEME_PERSIST : 0);
        themes[1].name = name;
        themes[1].color = 0;
        themes[1].flags = flags;
        // "thermal" stays on the backlight; another carrier takes the second theme.
        if (carrier_theme == nullptr || strcmp(carrier_theme, "thermal") != 0) {
            carrier->theme = name;
        }
    }
    const std::string file(reinterpret_cast<const char *>(data + 2), size - 2);
    g_tree->write(theme_file::kPath, file);

    load_themes();
    lumen::clock::settle();

    // The model. Only whole records of the part a written file can fill (one record per
    // theme slot) count; the last record that names a theme wins.
    bool carried[2] = {carried_by_an_led(themes[0].name), carried_by_an_led(themes[1].name)};
    bool found[2] = {false, false};
    uint32_t color[2] = {0, 0};
    const size_t readable =
        std::min(file.size(), sizeof themes / sizeof themes[0] * theme_file::kRecordSize);
    for (size_t at = 0; at + theme_file::kRecordSize <= readable; at += theme_file::kRecordSize) {
        const uint8_t *rec = reinterpret_cast<const uint8_t *>(file.data() + at);
        for (int i = 0; i < 2; ++i) {
            if ((themes[i].flags & THEME_PERSIST) && theme_file::names(rec, themes[i].name)) {
                found[i] = true;
                color[i] = theme_file::color_of(rec);
            }
        }
    }
    uint32_t table[2] = {found[0] ? color[0] : 0, found[1] ? color[1] : 0};
    std::string expect_file = file;
    for (int i = 0; i < 2; ++i) {
        size_t len = strlen(themes[i].name);
        // set_led refuses the empty id and ids of 32 characters or more.
        if (!found[i] || !carried[i] || len == 0 || len > LIGHT_ID_MAX) {
            continue;
        }
        table[i] &= 0x00FFFFFFu;
        expect_file.clear();
        for (int j = 0; j < 2; ++j) {
            if (themes[j].flags & THEME_PERSIST) {
                expect_file += record(themes[j].name, table[j]);
            }
        }
    }
    check(themes[0].color == table[0]);
    check(themes[1].color == table[1]);
    check(g_tree->read(theme_file::kPath) == expect_file);
    check(core_mutex.try_lock());
    core_mutex.unlock();

    {
        CoreLock lock;
        carrier->theme = carrier_theme;
    }
    return 0;
}
