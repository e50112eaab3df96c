/*
 * LM3533 lighting chip: the `set` operation of its outputs and direct bank interfaces.
 * One static driver mutex guards every rate-control record and the driver tail of the
 * outputs; it nests inside the core mutex.
 */
#ifndef LUMEN_LM3533_H
#define LUMEN_LM3533_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct lm3533_rate_ctl {
    const char *dev_path;
    uint32_t up_ms;
    uint32_t dn_ms;
    uint32_t autosuspend_ms;
    uint8_t valid;
} lm3533_rate_ctl;

typedef struct lm3533_pattern {
    int32_t high_ms;
    int32_t low_ms;
    int32_t rise_ms;
    int32_t fall_ms;
    uint8_t active;
} lm3533_pattern;

/* An LM3533 output: hw_api, then the driver tail. */
typedef struct lm3533_led {
    hw_api api;
    uint32_t cur_brightness;
    uint8_t cur_als;
    const char *sysfs_led;
    lm3533_rate_ctl *rates;
    lm3533_pattern last_pattern;
} lm3533_led;

typedef struct lm3533_hv_led {
    const char *name;
    uint8_t cur_brightness;
    int32_t cur_fsc_ua;
    uint8_t cur_als;
    const char *sysfs_led;
    lm3533_rate_ctl *rates;
} lm3533_hv_led;

typedef struct lm3533_hv_state {
    uint8_t brightness;
    int32_t fsc_ua;
    uint8_t als;
    uint32_t fade_ms;
} lm3533_hv_state;

typedef struct lm3533_lv_led {
    const char *name;
    uint8_t cur_red;
    uint8_t cur_green;
    uint8_t cur_blue;
    lm3533_pattern last_pattern;
    uint8_t cur_als;
    const char *sysfs_red;
    const char *sysfs_green;
    const char *sysfs_blue;
    lm3533_rate_ctl *rates;
} lm3533_lv_led;

typedef struct lm3533_lv_state {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    int32_t high_ms;
    int32_t low_ms;
    int32_t rise_ms;
    int32_t fall_ms;
    uint8_t pattern_enabled;
    uint8_t als;
    uint32_t fade_ms;
} lm3533_lv_state;

int32_t lm3533_set(hw_api *api, hw_state *state);
int lm3533_hv_led_set(lm3533_hv_led *led, const lm3533_hv_state *st, uint32_t *applied_ms);
int lm3533_lv_led_set(lm3533_lv_led *led, const lm3533_lv_state *st, uint32_t *applied_ms);
int lm3533_lock(int lock);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
