/*
 * LM3533 lighting chip: the `set` operation of its outputs and direct bank interfaces.
 *
 * Conventions of this header:
 *  - Each bank is an LED class device: its attributes ("brightness", "pattern",
 *    "als_enable", "fsc") are written under "/sys/class/leds/<bank>/". A control bank
 *    (lm3533_rate_ctl) has its ramp attributes ("rt_rate_ms", "start_shdn_ms",
 *    "sync_lvbanks", "power/autosuspend_delay_ms") directly under its `dev_path`.
 *  - Ramp times are rounded up to the chip's: a request of 0 applies 0, up to 393 ms
 *    262, up to 786 524, up to 1575 1048, up to 3144 2096, up to 6288 4096, up to 12576
 *    8384, anything longer 16768. A ramp below 262 ms is no ramp for the chip.
 *  - Every write is skipped when the value equals the one last written successfully, and
 *    a remembered value (cur_*, last_pattern, the rate fields) changes only after its
 *    write succeeded, so a failed write is tried again by the next call.
 *  - Results are 0, -22 for a null record or request, or the negative result of a
 *    failed write (lumen/sysfs.h), which the sysfs writer logs itself.
 *  - Records belong to the caller (or to the board's static data); the driver allocates
 *    nothing and follows no pointer beyond the call (lm3533_set remembers an output's
 *    address and sysfs_led only to find its ready-made attribute paths again, and makes
 *    them anew when the name's text changed).
 *  - Lock: one static, non-recursive driver mutex guards every rate-control record and
 *    the driver tail of every LM3533 output. It nests inside the core mutex and outside
 *    the descriptor cache lock: while holding it (lm3533_lock) never call into the LED
 *    core.
 *  - Messages: tag "lights-lm3533". Debug messages at priority 5 (W) while debug_level()
 *    is above 0; the one error, "%s: write error (%s)" ("set_rates", errno text), at 6.
 *    The ramp step behind the three setters logs "%s: requested up/dn %u/%d",
 *    "%s: keep old up/dn %u/%u", "%s: applied up/dn %u/%u" and "%s: set %d ms"
 *    (all "set_rates").
 */
#ifndef LUMEN_LM3533_H
#define LUMEN_LM3533_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The ramp state of one control bank, shared by pointer among its banks. All but
 * dev_path start at zero. Guarded by the driver mutex. Applying a pair writes
 * "<up>,<dn>" to "rt_rate_ms" and "start_shdn_ms" (nothing while the applied pair is
 * unchanged) and raises "power/autosuspend_delay_ms" to the down time when that is
 * longer than the delay last written: the delay is never lowered, so that the chip does
 * not suspend in the middle of a ramp. */
typedef struct lm3533_rate_ctl {
    const char *dev_path;    /* sysfs device directory of the control bank */
    uint32_t up_ms;          /* ramp-up time last applied */
    uint32_t dn_ms;          /* ramp-down time last applied */
    uint32_t autosuspend_ms; /* autosuspend delay last written */
    uint8_t valid;           /* 1 once a pair has been applied */
} lm3533_rate_ctl;

/* A hardware blink pattern, written as "<high>,<low>,<rise>,<fall>" to a bank's
 * "pattern"; all zero means no pattern. */
typedef struct lm3533_pattern {
    int32_t high_ms; /* held at the set level */
    int32_t low_ms;  /* held off */
    int32_t rise_ms; /* ramp from off to the level */
    int32_t fall_ms; /* ramp from the level to off */
    uint8_t active;  /* in use (set by lm3533_set only) */
} lm3533_pattern;

/* An LM3533 output: hw_api (set = lm3533_set), then the driver tail, which the driver
 * mutex guards. A static definition sets the hw_api's name and caps, sysfs_led and
 * rates; everything else starts at zero. */
typedef struct lm3533_led {
    hw_api api;
    uint32_t cur_brightness;     /* "brightness" last written */
    uint8_t cur_als;             /* `als` last handled */
    const char *sysfs_led;       /* LED class device name ("red", "lcd-backlight") */
    lm3533_rate_ctl *rates;      /* control bank, or null: no ramp or sync writes */
    lm3533_pattern last_pattern; /* "pattern" last written */
} lm3533_led;

/* A caller's high-voltage bank, for lm3533_hv_led_set(). */
typedef struct lm3533_hv_led {
    const char *name;       /* used in messages */
    uint8_t cur_brightness; /* "brightness" last written */
    int32_t cur_fsc_ua;     /* full-scale current last written, in uA */
    uint8_t cur_als;        /* "als_enable" last written */
    const char *sysfs_led;  /* LED class device name of the bank */
    lm3533_rate_ctl *rates; /* its control bank; null: no ramp is applied */
} lm3533_hv_led;

/* A request for a high-voltage bank. */
typedef struct lm3533_hv_state {
    uint8_t brightness; /* 0-255 */
    int32_t fsc_ua;     /* full-scale current in uA: written as (fsc_ua - 5000) / 800 */
    uint8_t als;        /* 1: the bank follows ambient light by itself */
    uint32_t fade_ms;   /* wanted ramp time, up and down */
} lm3533_hv_state;

/* A caller's three low-voltage banks used as one RGB LED, for lm3533_lv_led_set(). */
typedef struct lm3533_lv_led {
    const char *name; /* used in messages */
    uint8_t cur_red;  /* levels last written */
    uint8_t cur_green;
    uint8_t cur_blue;
    lm3533_pattern last_pattern; /* only its four times are compared */
    uint8_t cur_als;             /* "als_enable" last sent */
    const char *sysfs_red;       /* LED class device names; null: no such bank */
    const char *sysfs_green;
    const char *sysfs_blue;
    lm3533_rate_ctl *rates; /* the banks' control bank; null: no ramp writes */
} lm3533_lv_led;

/* A request for an RGB LED of low-voltage banks. */
typedef struct lm3533_lv_state {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    int32_t high_ms; /* the wanted blink pattern, used when pattern_enabled */
    int32_t low_ms;
    int32_t rise_ms;
    int32_t fall_ms;
    uint8_t pattern_enabled;
    uint8_t als;      /* 1: the banks follow ambient light by themselves */
    uint32_t fade_ms; /* wanted ramp time, up and down, when no pattern is used */
} lm3533_lv_state;

/* The `set` operation of an LM3533 output; `api` must be the hw_api at the start of an
 * lm3533_led, `state` its `current`. It first normalises `state` in place (brightness 0
 * clears als and both blink times; one blink time 0 clears both). Then, each only on a
 * change: "als_enable" (written only when caps has CAP_HW_ALS; remembered either way);
 * "pattern", which is a blink in hardware when both blink times are set and caps has
 * any bit (rise and fall are the fade times, 0 below 262 ms; high and low are the on
 * and off times less them, never below 0) and all zero otherwise; "brightness", with
 * the fade times applied to `rates` first when the output does not blink in hardware.
 * When a pattern was written, or a hardware blink changed brightness, the banks of
 * `rates` are restarted together ("start_shdn_ms" "0,0", "sync_lvbanks" "1", then the
 * applied times again).
 * A store an attribute refuses for good (ENOENT, EACCES, EROFS, EINVAL, ERANGE) is
 * taken as written and kept in the output's refused_attrs (bit = 0 "brightness", 1
 * "pattern", 2 "als_enable") instead of marking the output; after a refused "pattern"
 * the brightness is still written (without the restart).
 * Result: a failed "pattern" write's result at once (nothing later is written); else
 * the restart's result when one was due (0 without `rates`); else the "brightness"
 * write's (0 when none was made); -22 for a null argument. The core ignores it.
 * Threads: the core calls it, with core_mutex held, on whichever thread pushes the
 * output; a user must not call it on an output that the core drives. Takes the driver
 * mutex for the whole call, so it must not be called while lm3533_lock() holds it.
 * Logs (debug): "%16s: %6u, %6u, %6u, %6u, %6u, als %s", "%s: %s/pattern %s"
 * ("set_simple") and "%s" ("sync_leds"). */
int32_t lm3533_set(hw_api *api, hw_state *state);
/* Sets a high-voltage bank: "fsc" when fsc_ua changed (code (fsc_ua - 5000) / 800,
 * truncating, not clamped: 5000 uA is 0, 29800 is 31); when brightness changed, fade_ms
 * (up and down) applied to `rates`, then "brightness"; "als_enable" when als changed.
 * applied_ms: may be null; receives the ramp time applied (the rates' up time after a
 * successful apply), 0 when none was.
 * Result: 0; a failed "fsc" or "brightness" write's result at once (later steps are not
 * run); else the "als_enable" write's (0 when none was made); -22 for a null led or st.
 * Any thread. Takes the driver mutex around the ramp step only, so it must not be
 * called while lm3533_lock() holds it. Logs (debug) "%16s: Br: %u, FSC %d uA, ALS %d,
 * fade %d ms". */
int lm3533_hv_led_set(lm3533_hv_led *led, const lm3533_hv_state *st, uint32_t *applied_ms);
/* Sets three low-voltage banks as one RGB LED; absent banks are skipped in every step.
 * On an als change, "als_enable" of each bank (remembered whatever the writes gave).
 * With pattern_enabled the pattern takes the request's times, a rise or fall below
 * 262 ms being added to the high or low time instead, and every call restarts the banks
 * ("start_shdn_ms" "0,0", each "brightness" "0") so that their blinks run together;
 * without it the pattern is all zero. A pattern whose times changed goes to each bank's
 * "pattern". Then the ramp: with a pattern the rates' times go back to "start_shdn_ms"
 * and 0 is the applied time; without, fade_ms (up and down) is applied to `rates` and
 * the rates' up time is the applied time. Last, each bank's "brightness" where its
 * level changed. Write results are ignored but for the remembered levels.
 * applied_ms: may be null; receives the applied ramp time.
 * Result: always 0; -22 for a null led or st.
 * Takes no lock: when it is used beside the other entry points (the core's outputs
 * included), hold lm3533_lock(1) around the call. Logs (debug) "%s: '%s' color
 * %3d/%3d/%3d, fade %d ms, als %s, pattern %d/%d/%d/%d, enabled %d", "%s setting als %d"
 * and "%s: setting pattern %s" (all "lm3533_lv_led_set"). */
int lm3533_lv_led_set(lm3533_lv_led *led, const lm3533_lv_state *st, uint32_t *applied_ms);
/* Takes (lock non-zero) or releases (zero) the driver mutex, for callers of
 * lm3533_lv_led_set(). Result: that of pthread_mutex_lock/unlock, 0 or a positive error
 * number. Not recursive: while holding it do not call lm3533_set() or
 * lm3533_hv_led_set(), nor anything of the LED core (set_led and the core's own threads
 * then wait for the mutex inside core_mutex); hold it briefly, since every push to an
 * LM3533 output waits for it. Any thread; release it on the thread that took it. */
int lm3533_lock(int lock);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
