/*
 * Keypad LED controller: one output naming up to four LED class devices that all get
 * the same brightness, written as "%d" to "/sys/class/leds/<led>/brightness".
 *
 * The driver logs nothing itself (the sysfs writer logs failed writes with
 * "lights-utils") and allocates nothing. qm47_set needs no lock of its own: the core
 * calls it with core_mutex held. The driver mutex behind qm47_lock() is only for the
 * library's users; nothing inside the library takes it.
 */
#ifndef LUMEN_QM47_H
#define LUMEN_QM47_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* A keypad output: hw_api (set = qm47_set), then the driver tail. A static definition
 * sets the hw_api's name and the LED names; everything else starts at zero. */
typedef struct qm47_keypad {
    hw_api api;
    uint32_t last_value;       /* brightness last written to every LED */
    const char *sysfs_leds[4]; /* LED class device names, in order; null entries skipped */
} qm47_keypad;

/* The `set` operation of a keypad output; `api` must be the hw_api at the start of a
 * qm47_keypad. Only state->brightness is used. Unless it equals last_value, writes it
 * to every named LED in order, stopping at the first failed write: the LEDs before it
 * then show the new level, last_value keeps the old one and the next call writes all
 * again. A write an LED refuses for good (ENOENT, EACCES, EROFS, EINVAL, ERANGE) does
 * not stop it: that LED is passed over and kept in the output's refused_attrs (bit =
 * its index). A first state of 0 writes nothing (last_value starts at 0).
 * Result: 0; the failed write's result (or the last refused one's); -22 for a null
 * argument. The core ignores it.
 * Threads: the core calls it, with core_mutex held, on whichever thread pushes the
 * output; a user must not call it on an output that the core drives. Takes no lock. */
int32_t qm47_set(hw_api *api, hw_state *state);
/* Takes (lock non-zero) or releases (zero) the driver mutex, which only the library's
 * users use. Result: that of pthread_mutex_lock/unlock, 0 or a positive error number.
 * Any thread; not recursive. */
int qm47_lock(int lock);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
