// libFuzzer target for the light request path: set_led with any id and any state, the
// dim and alpha properties, freeze and thaw, sensor readings and the passing of time.
//
// The library runs once with the board it is built for and its first sensor (none on a
// board without one), on the manual clock; the ids and outputs come from the board's
// descriptor and the linked records, so the target runs on every board.
// Each input is a sequence of operations, each a leading byte and its arguments:
//   0-3  set_led on a known id (a light, a theme, a prefixed id, ids at the length
//        limits) with a state from the input;
//   4    set_led on an id made of the input's bytes;
//   5    set_led_property_dim;  6  set_led_property_alpha;
//   7    freeze_sw_als / thaw_sw_als, a new reading in the NOA3402's value file, or time
//        passing (up to two seconds; fades, blinks and the sensor's filter run).
// Results must be what set_led promises (-22 for ids of 0 or 32 and more characters,
// else 0), core_mutex must be free once the queues are idle at the end of each input, and the
// outputs' records must stay within their ranges.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "lumen/board_descriptor.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "sim/device_tree.h"

namespace {

lumen::sim::DeviceTree *g_tree;

// Ids that are no light of any board: themes, bare prefixes, near misses and the
// length limits.
const char *const kOtherIds[] = {
    "thermal",
    "+thermal",
    "-thermal",
    "+",
    "-",
    "",
    "nosuchled",
    "thermal2",
    "id_of_thirty_one_characters_ok_",   // 31: accepted
    "id_of_thirty_two_characters_bad_",  // 32: refused
    "+id_of_thirty_one_characters_ok",   // 31 with the prefix: accepted
    "+id_of_thirty_two_characters_bad",  // 32 with the prefix: refused
};

// The known ids: the board's lights in registration order, each light of a role with
// both prefixes, the notification light's name cut by one and grown by one, then the
// ids above. Made once at start; the strings live as long as the process.
std::vector<std::string> *g_id_text;
std::vector<const char *> *g_ids;

void make_ids() {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    g_id_text = new std::vector<std::string>();
    for (int i = 0; i < board->light_count; ++i) {
        g_id_text->push_back(board->lights[i].name);
    }
    const lumen_board_roles &r = board->roles;
    for (const char *light : {r.notification, r.backlight, r.keys, r.dark_keys}) {
        if (light) {
            g_id_text->push_back(std::string("+") + light);
            g_id_text->push_back(std::string("-") + light);
        }
    }
    if (r.notification && r.notification[0]) {
        std::string name = r.notification;
        g_id_text->push_back(name.substr(0, name.size() - 1));
        g_id_text->push_back(name + "2");
    }
    for (const char *id : kOtherIds) {
        g_id_text->push_back(id);
    }
    g_ids = new std::vector<const char *>();
    for (const std::string &id : *g_id_text) {
        g_ids->push_back(id.c_str());
    }
}

const char *id_at(uint8_t op) {
    return (*g_ids)[(op >> 3) % g_ids->size()];
}

// The outputs the board's lights are linked to, once leds_core_init has linked them.
std::vector<hw_api *> *g_outputs;

void find_outputs() {
    g_outputs = new std::vector<hw_api *>();
    lumen::core::CoreLock lock;
    for (led_node *n = lumen::core::led_list.next; n != &lumen::core::led_list; n = n->next) {
        led_common *led = lumen::core::led_of_node(n);
        if (led->type != 0) {
            continue;
        }
        for (const led_channel &channel : lumen::core::as_sw_led(led)->channels) {
            for (const hw_binding &b : channel.hw) {
                bool known = false;
                for (hw_api *api : *g_outputs) {
                    known = known || api == b.api;
                }
                if (b.api && !known) {
                    g_outputs->push_back(b.api);
                }
            }
        }
    }
}

void drop_line(const char *, int, const char *, const char *, void *) {}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Work due now (a fade's first step, a sensor client's callback) runs at once on its
// queue and takes core_mutex there; once the queues are idle nobody may hold it.
void check_core_free() {
    lumen::clock::settle();
    check(core_mutex.try_lock());
    core_mutex.unlock();
}

bool prio_ok(int32_t p) {
    return (p >= 0 && p <= PRIO_MAX) || p == PRIO_NONE;
}

void check_outputs() {
    lumen::core::CoreLock lock;
    for (hw_api *api : *g_outputs) {
        check(prio_ok(api->active_prio));
        check(prio_ok(api->pending_prio));
        check(api->current.brightness <= 255);
        for (const prio_slot &slot : api->slots) {
            check(slot.state.brightness <= 255);
        }
        if (api->fading) {
            check(api->fade_steps >= 2);
            check(api->fade_step >= 0 && api->fade_step <= api->fade_steps);
            check(api->fade_period_ms >= 20);
        }
    }
}

// Reads the input front to back; past its end every read gives zeros.
struct Reader {
    const uint8_t *p;
    size_t left;
    uint8_t byte() {
        if (left == 0) {
            return 0;
        }
        --left;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return v;
    }
    light_state_t state() {
        light_state_t s;
        s.color = u32();
        // Small flash modes and times are where the decisions are; keep the times short
        // enough that blinks and fades run within an input's time.
        uint8_t mode = byte();
        s.flashMode = (mode & 0x80) ? static_cast<int32_t>(u32()) : mode % 4;
        s.flashOnMS = byte() * 8u;
        s.flashOffMS = byte() * 8u;
        uint8_t bm = byte();
        s.brightnessMode = (bm & 0x80) ? static_cast<int32_t>(u32()) : bm % 3;
        return s;
    }
};

void call_set_led(const char *id, light_state_t *state) {
    size_t len = strnlen(id, 64);
    int32_t r = set_led(id, state);
    check(len == 0 || len >= 32 ? r == -22 : r == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lumen::log::set_sink(drop_line, nullptr, false);
    lumen::clock::use_manual(0);
    if (access("/dev/shm", W_OK) == 0) {
        setenv("TMPDIR", "/dev/shm", 1);  // the theme file is rewritten with an fsync
    }
    g_tree = new lumen::sim::DeviceTree();  // lives for the process, like the library
    lumen::sys::set_root(g_tree->root().c_str());
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    lumen::sim::BoardOptions options;
    if (board->sensor_count > 0) {
        options.sensor = lumen::sim::sensor_of_kind(board->sensors[0].kind);
    }
    g_tree->make_board(options);
    make_ids();
    leds_core_init();
    find_outputs();
    check(!g_outputs->empty());
    // The board brought its sensor up and bound lights to it.
    static lumen_inspect_snapshot snap;
    check(lumen_inspect(&snap) == 0 && (board->sensor_count == 0) == (snap.sensor_count == 0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) {
        return 0;
    }
    Reader in{data, size};
    while (in.left > 0) {
        uint8_t op = in.byte();
        switch (op & 7) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const char *id = id_at(op);
                light_state_t st = in.state();
                call_set_led(id, &st);
                break;
            }
            case 4: {
                char id[48] = {};
                size_t len = in.byte() % 40;
                for (size_t i = 0; i < len; ++i) {
                    id[i] = static_cast<char>(in.byte());
                }
                light_state_t st = in.state();
                call_set_led(id, &st);
                break;
            }
            case 5: {
                const char *id = id_at(op);
                uint32_t up = in.byte() * 16u;
                uint32_t down = in.byte() * 16u;
                int32_t r = set_led_property_dim(id, up, down);
                check(r == 0 || r == -19);
                break;
            }
            case 6: {
                const char *id = id_at(op);
                int32_t r = set_led_property_alpha(id, in.byte());
                check(r == 0 || r == -19);
                break;
            }
            default: {
                uint8_t what = in.byte();
                const char *id = id_at(op);
                switch (what % 4) {
                    case 0:
                        freeze_sw_als(id);
                        break;
                    case 1:
                        thaw_sw_als(id);
                        break;
                    case 2: {
                        char text[16];
                        snprintf(text, sizeof text, "%u", in.byte() * 64u);
                        const char *path = lumen::sim::DeviceTree::noa_value_path();
                        if (path[0]) {  // a board with a NOA3402
                            g_tree->write(path, text);
                        }
                        break;
                    }
                    default:
                        lumen::clock::advance_ms(in.byte() * 8u);
                        break;
                }
                break;
            }
        }
    }
    check_core_free();
    check_outputs();
    return 0;
}
