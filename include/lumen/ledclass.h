/*
 * LED class devices: the `set` operation of outputs on the kernel's standard LED class
 * ABI (and the backlight class), for boards made of mainline drivers.
 *
 * An output is one of:
 *  - one LED class device driven as one colour (keys, a white LED, an LED-class or
 *    backlight-class display backlight): `channel` LED_CHANNEL_WHITE;
 *  - a red, green or blue channel of a trio of one-colour devices: three outputs, each
 *    with its own device and `trio` naming the other two, so that their blinks start
 *    together;
 *  - a red, green or blue channel of one multicolor device: three outputs sharing one
 *    ledclass_device, whose colour is written as "multi_intensity" in the order of its
 *    "multi_index", plus "brightness".
 *
 * Conventions of this header:
 *  - Attributes are written under "<class_dir>/<name>/" ("/sys/class/leds" when
 *    class_dir is null); on a host under $LUMEN_ROOT.
 *  - Levels: 0-255 is scaled to 0-max_brightness, 255 giving the maximum, and a
 *    non-zero level never becomes 0 (on a max-1 LED any level above 0 is 1).
 *  - Every store is skipped when the attribute already holds the value; after a failed
 *    store, or when a store finds its device gone (the kernel made it again), the whole
 *    state is written again, and in the second case the capabilities are read again.
 *  - Results are 0 or a negative errno: -22 for a null record, -19 when the device is
 *    not there, or the negative result of a failed store (lumen/sysfs.h), which the
 *    sysfs writer logs itself.
 *  - Records belong to the caller (the board's static data); the driver allocates
 *    nothing. It remembers up to LEDCLASS_MAX_OUTPUTS outputs that ledclass_probe()
 *    was given, for ledclass_inspect().
 *  - Lock: one static, non-recursive driver mutex guards the driver's part of every
 *    record. It nests inside the core mutex and outside the descriptor cache lock.
 *  - Messages: tag "lights-ledclass"; what bring-up found at priority 4 (I), a device
 *    that is not there at 5 (W).
 */
#ifndef LUMEN_LEDCLASS_H
#define LUMEN_LEDCLASS_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

#define LEDCLASS_NAME_MAX 48
/* Entries of "multi_index" the driver keeps; further ones are written as 0. */
#define LEDCLASS_MAX_COLOURS 6
#define LEDCLASS_MAX_OUTPUTS 16

/* What the driver knows of a device's trigger; LEDCLASS_TRIGGER_OTHER is one it did not
 * set (input-leds starts its lock LEDs on "kbd-capslock" and the like). */
#define LEDCLASS_TRIGGER_NONE 0
#define LEDCLASS_TRIGGER_TIMER 1
#define LEDCLASS_TRIGGER_PATTERN 2
#define LEDCLASS_TRIGGER_OTHER 3

/* What bring-up read from a device, and read again whenever a store found it gone. */
typedef struct ledclass_caps {
    int32_t max_brightness; /* 0: the device was not there */
    uint8_t present;        /* its folder and "brightness" were found */
    uint8_t has_timer;      /* "timer" is in its trigger list */
    uint8_t has_pattern;    /* "pattern" is in its trigger list */
    /* 1: "hw_pattern" was seen while the pattern trigger was active; 0: not seen then;
     * -1: not known yet (the file exists only while that trigger is active, and the
     * driver sets it only for a kernel fade). The driver never writes it: each chip's
     * hardware pattern has a format of its own. */
    int8_t has_hw_pattern;
    uint8_t multicolor;   /* it has "multi_index" */
    uint8_t colour_count; /* entries of multi_index (at most LEDCLASS_MAX_COLOURS) */
    uint8_t pad[2];
    /* each entry of multi_index as LED_CHANNEL_RED, _GREEN, _BLUE, or -1 for a colour
     * that no channel drives (it is written as 0) */
    int8_t colours[LEDCLASS_MAX_COLOURS];
    int8_t trigger_at_probe; /* LEDCLASS_TRIGGER_* active when it was read */
    uint8_t pad2;
    uint32_t probes; /* how many times the capabilities were read */
} ledclass_caps;

/* One LED class (or backlight class) device. A static definition sets class_dir and
 * name (or the board fills name in at bring-up, before ledclass_probe); everything
 * else starts at zero and is the driver's. */
typedef struct ledclass_device {
    const char *class_dir;        /* null: "/sys/class/leds"; or "/sys/class/backlight" */
    char name[LEDCLASS_NAME_MAX]; /* the device's folder name; "" : none (the output
                                   * stays dark and stores nothing) */
    ledclass_caps caps;
    /* The driver's, under its mutex: what the device was last given. */
    int32_t cur_brightness;
    int32_t cur_intensity[LEDCLASS_MAX_COLOURS];
    int32_t cur_trigger; /* LEDCLASS_TRIGGER_* */
    uint32_t cur_on_ms;  /* delay_on, delay_off last written (timer trigger) */
    uint32_t cur_off_ms;
    uint8_t unknown;         /* 1: what the device shows is not known; write it whole */
    uint8_t levels[3];       /* a multicolor device: the red, green, blue levels asked */
    uint32_t blink_on_ms[3]; /* and each channel's blink times */
    uint32_t blink_off_ms[3];
    uint32_t gone_seen; /* the sysfs writer's count of devices found gone, when last read */
    /* A fade handed to the kernel (pattern trigger, repeat 1): from, to (device units),
     * its start on the work-queue clock and its length. */
    int32_t fade_from;
    int32_t fade_to;
    uint64_t fade_start_us;
    uint32_t fade_ms;
    uint32_t fades;          /* fades handed to the kernel so far */
    uint32_t timer_starts;   /* times the timer trigger was (re)started */
    uint64_t timer_start_us; /* the last start, on the work-queue clock */
} ledclass_device;

/* An output: hw_api (set = ledclass_set), then the driver tail. */
typedef struct ledclass_output {
    hw_api api;
    ledclass_device *device;
    int32_t channel; /* LED_CHANNEL_WHITE: the device as one colour; else the channel of a
                      * multicolor device or of a trio */
    /* The board's choice: a fade on this output is handed to the kernel's pattern
     * trigger, where the device has it (probe then keeps CAP_HW_FADE, and clears it
     * otherwise). Only for a one-colour device. */
    uint8_t kernel_fade;
    uint8_t pad[3];
    /* A trio: the other two channels' outputs, whose timers start together with this
     * one's; null for other outputs. */
    struct ledclass_output *trio[2];
    /* Optional, the board's: looks for the output's device again when it has no name or
     * was not there (its folder could not be listed at bring-up, say). It may fill in the
     * device's name and class_dir, or point the output (and a trio's outputs) at another
     * device; 0 when it found one. Runs in ledclass_set with core_mutex and the driver
     * mutex held: it must not call into the core or this driver. Null: none. */
    int32_t (*find)(struct ledclass_output *out);
    /* The driver's: the level (device units) and blink times the last push asked for. */
    int32_t asked_level;
    uint32_t asked_on_ms;
    uint32_t asked_off_ms;
} ledclass_output;

/* The `set` operation of an LED class output; `api` must be the hw_api at the start of
 * a ledclass_output, `state` its `current`. It normalises `state` (brightness 0 clears
 * the blink; one blink time 0 clears both) and then makes the device show it:
 *  - dark: "brightness" 0, which also removes any trigger;
 *  - a blink (both times set, the output has CAP_HW_BLINK): on a device without the
 *    timer running, the level in "brightness" first (the timer takes the level it finds
 *    as its on-level), then "trigger" timer, "delay_on", "delay_off". A new level of a
 *    running blink is stored alone (the kernel takes it from the next on phase); new
 *    times or a new multicolor colour restart it by stores that each act at once:
 *    "delay_on" 0 (stopped, off), the level, "delay_off", "delay_on". A trio channel's
 *    start restarts the other channels' running timers with it, each kind of store for
 *    all of them in turn, so that their blinks run in step;
 *  - a fade handed to the kernel (kernel_fade, a changed level and a fade time):
 *    "trigger" pattern, "pattern" "<from> <ms> <to> 0" and "repeat" 1;
 *  - steady: a running timer, or a kernel fade that has not ended, is removed
 *    ("trigger" none; a timer is stopped first by "delay_on" 0, since the kernel stops
 *    a removed timer's blink only later, from a work item), then "brightness"; a
 *    multicolor colour is "multi_intensity" then "brightness" (the maximum while lit).
 * Result: 0, -22 for a null argument, -19 for an output without a device, or the first
 * failed store's result. Runs where the core pushes (core_mutex held); takes the driver
 * mutex. */
int32_t ledclass_set(hw_api *api, hw_state *state);

/* Bring-up of one output: reads its device's max_brightness, trigger list (and active
 * trigger), multi_index and whether hw_pattern exists, logs what it found ("%s: %s max
 * %d, triggers%s%s, %d colours" at priority 4), and makes the output's caps match: it
 * clears CAP_HW_BLINK without the timer trigger, CAP_HW_FADE unless kernel_fade is set
 * and the device has the pattern trigger (and sets it when both hold), and CAP_HW_ALS
 * and CAP_HW_BLINK_RAMP always; a device that is not there keeps the caps it has (its
 * next push reads it again, and a blink it cannot run is shown steady). The output is
 * remembered for ledclass_inspect().
 * Call it from the board's bring-up, before the core links the lights (they take the
 * caps then). Result: 0, -19 when the device is not there (logged at 5; the output
 * then blinks and fades in software and its stores fail until the device comes), -22
 * for a null output or one without a device. Takes the driver mutex. */
int32_t ledclass_probe(ledclass_output *out);

/* What the driver knows of one output, for tools. */
typedef struct ledclass_report {
    const char *output;    /* the output's hw_api name */
    const char *class_dir; /* "/sys/class/leds" or the device's own */
    char device[LEDCLASS_NAME_MAX];
    int32_t channel; /* as ledclass_output.channel */
    ledclass_caps caps;
    int32_t trigger;    /* LEDCLASS_TRIGGER_* the driver last set */
    int32_t brightness; /* "brightness" last stored (device units) */
    /* 1 while a fade handed to the kernel runs (by the work-queue clock), with its
     * levels in device units and the ms it has left */
    uint8_t kernel_fading;
    uint8_t kernel_fade; /* the board hands this output's fades to the kernel */
    uint8_t pad[2];
    int32_t fade_from;
    int32_t fade_to;
    uint32_t fade_left_ms;
    uint32_t fades;        /* fades handed to the kernel so far */
    uint32_t timer_starts; /* times the timer trigger was (re)started */
} ledclass_report;

/* Fills `out` for output `name` (a hw_api name given to ledclass_probe()). Result: 0;
 * -19 when no probed output has the name; -22 for a null argument. Any thread; takes
 * the driver mutex, so not while the core pushes from this thread. Logs nothing. */
int32_t ledclass_inspect(const char *name, ledclass_report *out);

/* The names of the probed outputs, in probe order: up to `max` pointers into `names`;
 * returns how many were probed (may exceed `max`). Any thread; takes the driver
 * mutex. */
int32_t ledclass_outputs(const char **names, int32_t max);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
