/*
 * Inspection: one consistent picture of the LED core, for tools and diagnostics.
 *
 * lumen_inspect() copies, under core_mutex, what the core knows into plain records that
 * the caller provides: every output of the link table with the state it shows, who owns
 * it and what each priority slot asks for; every registered light with its applied
 * state, theme, outputs and ambient-light binding; the themes; the sensors the lights
 * are bound to; and the display mode that the board last chose. It allocates nothing,
 * calls no handler, hook or driver, and writes nothing to the device, so it may run at
 * any time after load, on a device as well as on a host.
 *
 * Conventions: names are pointers to the library's own strings (static board data or
 * strings that live as long as their LED), valid while the LED stays registered. Arrays
 * are fixed-size; a count above the array's size means that entries were left out.
 */
#ifndef LUMEN_INSPECT_H
#define LUMEN_INSPECT_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

#define LUMEN_INSPECT_MAX_OUTPUTS 16
#define LUMEN_INSPECT_MAX_LIGHTS 32
#define LUMEN_INSPECT_MAX_SENSORS 4
#define LUMEN_INSPECT_MAX_THEMES 2
/* lumen_inspect_light.sensor of a light bound to no sensor. */
#define LUMEN_INSPECT_NO_SENSOR (-1)

/* One priority slot of an output. */
typedef struct lumen_inspect_slot {
    const char *owner; /* the light linked at this priority; null: free */
    uint8_t owner_lit; /* the owner's applied colour has red, green or blue */
    uint8_t pad[3];
    hw_state state; /* the latest state the owner asked for here */
} lumen_inspect_slot;

typedef struct lumen_inspect_output {
    const char *name;
    uint32_t caps;        /* CAP_* */
    hw_state current;     /* what the driver was last handed (after the board's hook) */
    int32_t active_prio;  /* the priority shown; PRIO_NONE before the first update */
    int32_t pending_prio; /* an update waiting for a software fade; PRIO_NONE: none */
    uint8_t fading;       /* a software fade runs */
    /* 1: a store of the last push failed, or a store found a device gone and the output
     * has not been given its state again since, and what the device shows is unknown
     * until a push's stores succeed (hw_api.not_shown); `current` is then what it should
     * show.
     * Taken from what was padding: the record's layout is unchanged. */
    uint8_t not_shown;
    /* The errno of a store the output's driver found refused for good (ENOENT: the
     * attribute is missing; EACCES, EROFS: not writable; EINVAL, ERANGE: the value
     * refused), 0 while none is (hw_api.store_refused). Such an output shows its state
     * without what was refused, and is not written again for it. From what was
     * padding. */
    uint8_t store_refused;
    /* 1: the last push went to the device as a fade it runs by itself (a kernel fade,
     * hw_api.device_fade), where `fading` is a fade the library steps; `current` is the
     * level it ends at. Also taken from what was padding. */
    uint8_t device_fade;
    lumen_inspect_slot slots[PRIO_COUNT]; /* index = priority */
} lumen_inspect_output;

typedef struct lumen_inspect_light {
    const char *name;
    int32_t type;        /* 0: software LED; the fields from here on are 0 for others */
    light_state_t state; /* as applied (after alpha, ambient light and theme) */
    uint8_t disabled;    /* a "-" id is in effect */
    uint8_t blinking;    /* a software blink runs */
    uint8_t als_subscribed;
    uint8_t als_frozen;
    const char *theme;    /* null: none */
    uint32_t output_mask; /* bit i: outputs[i] of the snapshot is driven by this light */
    int32_t sensor;       /* index into sensors, or LUMEN_INSPECT_NO_SENSOR */
    uint32_t als_value;   /* the last reading the light got */
    int32_t als_mode;     /* ALS_MODE_* */
} lumen_inspect_light;

typedef struct lumen_inspect_sensor {
    const char *name; /* the sensor's own copy of its name */
    int32_t client_count;
    uint8_t suspended;
    uint8_t has_value; /* a subscriber holds a report */
    uint8_t pad[2];
    uint32_t value; /* the newest subscriber's latest report */
} lumen_inspect_sensor;

typedef struct lumen_inspect_theme {
    const char *name;
    uint32_t color; /* 0x00RRGGBB */
    uint32_t flags; /* THEME_* */
} lumen_inspect_theme;

typedef struct lumen_inspect_snapshot {
    int32_t output_count; /* outputs of the link table, in the order they first appear */
    int32_t light_count;  /* registered LEDs, in list order */
    int32_t sensor_count; /* distinct sensors bound to lights, in light order */
    int32_t theme_count;
    lumen_inspect_output outputs[LUMEN_INSPECT_MAX_OUTPUTS];
    lumen_inspect_light lights[LUMEN_INSPECT_MAX_LIGHTS];
    lumen_inspect_sensor sensors[LUMEN_INSPECT_MAX_SENSORS];
    lumen_inspect_theme themes[LUMEN_INSPECT_MAX_THEMES];
    /* The board's display mode: the mode last chosen (0: dark, never written) and the
     * panel's mode file (null: none found, or a board without display modes). */
    int32_t display_mode;
    uint8_t has_display_mode; /* the board reports a display mode */
    uint8_t pad[3];
    const char *display_mode_path;
} lumen_inspect_snapshot;

/* Fills `out` (which must not be null) with the state of the core. Before
 * leds_core_init() the core has no link table: output_count is 0 and no light drives an
 * output. Any thread that does not hold core_mutex (not from a handler, hook, driver
 * operation or level function); takes core_mutex and, for each bound sensor, that
 * sensor's lock inside it. Allocates nothing, logs nothing. Returns 0. */
int32_t lumen_inspect(lumen_inspect_snapshot *out);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
