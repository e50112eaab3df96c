// Keypad LED controller: one output whose LED class devices all get the same brightness.
//
// qm47_set runs with core_mutex held (the core pushes the output), so the driver tail
// and the output's not_shown mark need no lock of their own. qm47_mutex exists only for the
// library's users, through qm47_lock; nothing inside the library takes it.
#include "lumen/qm47.h"

#include <errno.h>
#include <pthread.h>

#include "core/driver_api.h"
#include "lumen/sysfs.h"
#include "platform/intrusive.h"

namespace {
pthread_mutex_t qm47_mutex = PTHREAD_MUTEX_INITIALIZER;
}

extern "C" int32_t qm47_set(hw_api *api, hw_state *state) {
    if (!api || !state) {
        return -EINVAL;
    }
    qm47_keypad *keypad = LUMEN_CONTAINER_OF(api, qm47_keypad, api);
    lumen::core::keep_not_shown_mark(api);
    // After a failed store every LED is written again, whatever the value.
    if (state->brightness == keypad->last_value && !api->not_shown) {
        return 0;
    }
    int refused = 0;
    unsigned index = 0;
    for (const char *led : keypad->sysfs_leds) {
        const unsigned attr = index++;  // each LED's "brightness" is an attribute of its own
        if (!led) {
            continue;
        }
        int r = write_int("/sys/class/leds", led, "brightness", static_cast<int>(state->brightness),
                          "%d");
        // The LEDs after a failed one keep the old level; last_value stays old too, so
        // the next request writes every LED again. An LED that refuses the value for
        // good is passed over: the others still take it, and it is not asked again
        // until the value changes.
        lumen::core::Stored got = lumen::core::note_store(api, attr, r);
        if (got == lumen::core::Stored::kFailed) {
            lumen::core::set_not_shown(api, true);
            return r;
        }
        refused = got == lumen::core::Stored::kRefused ? r : refused;
    }
    keypad->last_value = state->brightness;
    lumen::core::set_not_shown(api, false);
    return refused;
}

extern "C" int qm47_lock(int lock) {
    return lock ? pthread_mutex_lock(&qm47_mutex) : pthread_mutex_unlock(&qm47_mutex);
}
