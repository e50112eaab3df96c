/*
 * The LED core: light states, LED and output records, the registry and control API.
 *
 * Conventions of this header:
 *  - Results are 0 or a negative errno: -19 (no such LED), -22 (bad argument, name
 *    taken, priority out of range), -12 (table full).
 *  - Records (LEDs, outputs, link rows, names) belong to the caller or to the board's
 *    static data; the core keeps pointers to them for the life of the process and
 *    copies nothing, so they and the strings they point to must outlive the process's
 *    use of the library.
 *  - One core mutex guards every LED and output record. set_led() and the registration
 *    calls take it; handlers, arbitration, output hooks and driver `set` operations
 *    run under it and must not call back into the core.
 */
#ifndef LUMEN_LEDS_H
#define LUMEN_LEDS_H

#include <stdint.h>

#include "lumen/work_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

struct light_sensor;

/* The light state of the Android lights interface. Colour 0xAARRGGBB; lit when the
 * low 24 bits are non-zero. */
typedef struct light_state_t {
    uint32_t color;
    int32_t flashMode; /* 0 steady, 1 timed, 2 hardware */
    uint32_t flashOnMS;
    uint32_t flashOffMS;
    int32_t brightnessMode; /* 1: ambient-light control wanted */
} light_state_t;

/* What the core pushes to one output. Blinks only when on_ms and off_ms are both
 * non-zero. */
typedef struct hw_state {
    uint32_t brightness; /* 0-255 */
    uint32_t on_ms;
    uint32_t off_ms;
    uint32_t fade_up_ms;
    uint32_t fade_down_ms;
    uint8_t als; /* 1: the output follows ambient light by itself */
} hw_state;

#define CAP_HW_ALS 0x01u
#define CAP_HW_BLINK 0x02u
#define CAP_HW_BLINK_RAMP 0x04u
#define CAP_HW_FADE 0x08u

#define THEME_SCALE 0x01u
#define THEME_CLAMP 0x02u
#define THEME_PERSIST 0x04u

#define ALS_MODE_CLIENT 0
#define ALS_MODE_ALWAYS 1
#define ALS_MODE_NEVER 2

#define PRIO_MAX 10
#define PRIO_COUNT 11
#define PRIO_NONE 12

typedef struct led_node {
    struct led_node *next;
    struct led_node *prev;
} led_node;

struct led_common;
typedef int32_t (*led_set_state_fn)(struct led_common *led, light_state_t *state);
typedef int32_t (*led_set_theme_fn)(struct led_common *led, uint32_t rgb, uint32_t flags);

/* The header of every registered LED. */
typedef struct led_common {
    const char *name;
    int32_t type; /* 0: software LED (sw_led); other values: a client's own kind */
    led_node node;
    light_state_t state;       /* last applied on the hardware side */
    light_state_t saved_state; /* restored when a disabled LED is enabled */
    uint8_t disabled;
    const char *theme;
    led_set_theme_fn set_theme; /* runs with the core mutex held */
    led_set_state_fn set_state; /* runs with the core mutex held */
} led_common;

struct hw_api;

typedef struct hw_binding {
    struct hw_api *api;
    uint32_t prio;
} hw_binding;

/* One colour channel of a software LED and the outputs it drives; the first binding
 * with a null api ends the list. */
typedef struct led_channel {
    const char *name; /* "white", "red", "green" or "blue" */
    hw_binding hw[3];
} led_channel;

/* Turns a sensor reading and a requested colour into the colour shown. Runs with the
 * core mutex held. */
typedef uint32_t (*led_level_fn)(uint32_t als_value, uint32_t color);

/* The subscriber record of a light sensor. */
typedef struct als_client {
    struct als_client *next;
    struct als_client *prev;
    work work_item; /* "als_client_work" */
    uint32_t value; /* latest report */
    void (*callback)(struct als_client *client, uint32_t value);
} als_client;

enum { LED_CHANNEL_WHITE = 0, LED_CHANNEL_RED, LED_CHANNEL_GREEN, LED_CHANNEL_BLUE };

/* A software LED. A board's static definition sets name, the channel names, the dim
 * times and als_mode; everything else starts at zero. */
typedef struct sw_led {
    led_common common;
    uint32_t raw_color;
    uint32_t theme_color;
    light_state_t pending_state;
    led_channel channels[4]; /* white, red, green, blue */
    uint32_t dim_up_ms;
    uint32_t dim_down_ms;
    uint32_t fade_up_ms;
    uint32_t fade_down_ms;
    int32_t als_mode;
    uint8_t blinking;
    uint8_t blink_pending;
    uint8_t blink_on;
    uint32_t hw_caps;
    work blink_work;
    uint32_t als_value;
    uint32_t als_color;
    led_level_fn level_fn;
    uint8_t als_subscribed;
    uint8_t als_frozen;
    work freeze_work; /* "als_freeze" */
    work thaw_work;   /* "als_thaw" */
    struct als_client als_client;
    struct light_sensor *sensor;
    uint8_t alpha;
} sw_led;

typedef struct prio_slot {
    led_common *owner; /* null: free */
    uint32_t prio;
    hw_state state; /* latest state the owner asked for at this priority */
} prio_slot;

struct hw_api;
/* The driver's set operation: always given the output's `current`. Runs with the core
 * mutex held; must not call back into the core. Its result is ignored by the core. */
typedef int32_t (*hw_set_fn)(struct hw_api *api, hw_state *state);
/* Optional board hook run just before `set`; may change the state; 0 suppresses `set`.
 * Runs with the core mutex held. */
typedef int32_t (*hw_pre_set_fn)(struct hw_api *api, hw_state *state);

/* One hardware output. Drivers extend it: their record begins with a hw_api. */
typedef struct hw_api {
    const char *name;
    hw_state current;
    hw_state pending;
    int32_t pending_prio;
    prio_slot slots[PRIO_COUNT];
    int32_t active_prio;
    uint32_t caps;
    int32_t fade_from;
    int32_t fade_to;
    uint32_t fade_period_ms;
    int32_t fade_step;
    int32_t fade_steps;
    uint8_t fading;
    work fade_work;
    hw_set_fn set;
    hw_pre_set_fn pre_set;
} hw_api;

/* One row of a board link table. */
typedef struct link_entry {
    hw_api *api;
    const char *led_name;
    const char *channel;
    uint32_t prio;
    uint32_t spare;
} link_entry;

typedef struct theme_slot {
    const char *name;
    uint32_t color; /* 0x00RRGGBB */
    uint32_t flags; /* THEME_* */
} theme_slot;

/* Record of /data/light_themes: 32 bytes of NUL-padded name, then the colour,
 * little-endian. */
#define LIGHT_THEME_RECORD_SIZE 36
#define LIGHT_ID_MAX 31

#ifdef __cplusplus
static_assert(sizeof(light_state_t) == 20, "light_state_t is five 32-bit fields");
#else
_Static_assert(sizeof(light_state_t) == 20, "light_state_t is five 32-bit fields");
#endif

/* ---- Registry and control (core/) ---- */

/* Load-time constructor: the core mutex and common_wq. */
void lights_core_init(void);
/* Self-links `node`, clears disabled, theme, state and saved_state. */
void led_common_init(led_common *led);
/* Registers an LED of a client's own kind. Stores both handlers first, then -22 when
 * the name is taken, else 0. Takes the core mutex. */
int32_t add_led_common(led_common *led, led_set_state_fn set_state, led_set_theme_fn set_theme);
/* Unlinks the LED from the registry. Takes the core mutex. */
void remove_led_common(led_common *led);
/* Finds a registered LED by id; takes no lock. */
led_common *lookup(const char *id);
/* Sets a light ("+id" re-enables, "-id" disables) or a theme colour. */
int32_t set_led(const char *id, light_state_t *state);
int32_t set_led_property_dim(const char *id, uint32_t up_ms, uint32_t down_ms);
int32_t set_led_property_alpha(const char *id, int32_t enable);
void set_debug_level(int32_t level);
int32_t debug_level(void);

/* ---- Software LEDs (core/) ---- */
int32_t add_sw_led(sw_led *led);
int32_t assign_sw_als(const char *id, struct light_sensor *sensor, led_level_fn fn);
int32_t freeze_sw_als(const char *id);
int32_t thaw_sw_als(const char *id);

/* ---- Start-up (core/) ---- */
void leds_core_init(void);
int32_t assign_theme(const char *theme, const char *id, uint32_t flags);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
