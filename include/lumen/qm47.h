/*
 * Keypad LED controller: one output naming up to four LED class devices that all get
 * the same brightness.
 */
#ifndef LUMEN_QM47_H
#define LUMEN_QM47_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct qm47_keypad {
    hw_api api;
    uint32_t last_value;
    const char *sysfs_leds[4];
} qm47_keypad;

int32_t qm47_set(hw_api *api, hw_state *state);
int qm47_lock(int lock);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
