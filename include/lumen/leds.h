/*
 * The LED core: light states, LED and output records, the registry and control API.
 *
 * Conventions of this header:
 *  - Results are 0 or a negative errno: -19 (ENODEV: no such LED, or an LED of another
 *    kind), -22 (EINVAL: null or bad argument, id empty or too long, name taken),
 *    -12 (ENOMEM: theme table full), or minus the errno of the theme file. Results of
 *    handlers, hooks and driver writes inside the core are not acted upon and never
 *    reach set_led()'s caller.
 *  - Ids: LED and theme names are compared exactly (over at most 32 bytes); set_led()
 *    accepts ids of 1 to 31 characters, a "+" or "-" prefix included.
 *  - Ownership: records (LEDs, outputs, link rows) and the strings they point to belong
 *    to the caller or to the board's static data. The core keeps pointers to them (in
 *    its LED list, channel bindings and priority slots) for the life of the process and
 *    never allocates, copies or frees one, so they must outlive the process's use of
 *    the library. Pointer arguments must not be null unless stated.
 *  - Lock: one core mutex (core_mutex) guards the LED list, every LED and output record,
 *    the theme table and the link table. It is not recursive and is the outermost lock
 *    of the library: a sensor's lock, the NOA3402 and LM3533 driver mutexes, the sysfs
 *    descriptor cache lock and the work-queue lock nest inside it. set_led(), the
 *    registration calls and the property calls take it; set_state and set_theme
 *    handlers, level functions, arbitration, output hooks and driver `set` operations
 *    run under it and must not call any of those (nor hold lm3533_lock() around them).
 *  - Threads: every call runs on its caller's thread. The core's own work runs on the
 *    common_wq thread (software fades and blinks, ambient-light freeze and thaw) and on
 *    the sensors' queue threads (ambient-light readings), each taking core_mutex.
 *    leds_core_init(), assign_theme() and assign_sw_als() take no lock: they are for
 *    start-up, before lights are set from other threads.
 *  - Messages go to the Android log with the tag "lights-core": priority 4 (I)
 *    information, 5 (W) warnings and every debug message, 6 (E) errors. Messages begin
 *    with the reporting routine's name. Debug messages are written only above a debug
 *    level (set_debug_level): above 0 the lookups, ambient-light and pipeline messages,
 *    above 1 also the arbitration dump and decisions of each output update.
 *  - Theme file: /data/light_themes holds one LIGHT_THEME_RECORD_SIZE record per theme
 *    with THEME_PERSIST, in theme table order. On a host, under $LUMEN_ROOT.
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

/* The light state of the Android lights interface, five 32-bit fields. Colour
 * 0xAARRGGBB; lit when the low 24 bits are non-zero. Two states are equal when all
 * five fields are. */
typedef struct light_state_t {
    uint32_t color;         /* the alpha byte is used only by LEDs with `alpha` set */
    int32_t flashMode;      /* 0 steady, 1 timed, 2 hardware: blink with the times below */
    uint32_t flashOnMS;     /* blink on time, ms */
    uint32_t flashOffMS;    /* blink off time, ms; a blink needs both times */
    int32_t brightnessMode; /* 1: ambient-light control wanted */
} light_state_t;

/* What the core pushes to one output. Blinks only when on_ms and off_ms are both
 * non-zero. For arbitration two states are the same when both are dark, or brightness,
 * on_ms, off_ms and als are equal; fade times never count. */
typedef struct hw_state {
    uint32_t brightness;   /* 0-255: a colour byte, or the largest of R, G, B */
    uint32_t on_ms;        /* hardware blink on time; 0: no blink */
    uint32_t off_ms;       /* hardware blink off time */
    uint32_t fade_up_ms;   /* ramp time for a rising brightness */
    uint32_t fade_down_ms; /* ramp time for a falling brightness */
    uint8_t als;           /* 1: the output follows ambient light by itself */
} hw_state;

/* Capability bits of an output (hw_api.caps), set by the board. A software LED can use
 * a capability only when every output it is linked to has it. */
/* The output controls its brightness by ambient light itself. */
#define CAP_HW_ALS 0x01u
/* The output blinks by itself; without it the core blinks in software. */
#define CAP_HW_BLINK 0x02u
/* The output blinks by itself also with ramps (fade times). */
#define CAP_HW_BLINK_RAMP 0x04u
/* The output ramps between levels by itself; without it the core fades in software,
 * in steps of at least 20 ms on common_wq. */
#define CAP_HW_FADE 0x08u

/* Theme flags (theme_slot.flags, assign_theme()). SCALE: each of R, G, B becomes
 * byte * theme byte / 256; CLAMP: the smaller of the two bytes; both set: SCALE. The
 * mixed colour's alpha byte is 0. PERSIST: the colour is stored in /data/light_themes
 * and restored by leds_core_init(). */
#define THEME_SCALE 0x01u
#define THEME_CLAMP 0x02u
#define THEME_PERSIST 0x04u

/* Ambient-light modes of a software LED (sw_led.als_mode). CLIENT: its brightness
 * follows the sensor when the state's brightnessMode is 1; ALWAYS: for every lit state;
 * NEVER: never, and no sensor can be bound. */
#define ALS_MODE_CLIENT 0
#define ALS_MODE_ALWAYS 1
#define ALS_MODE_NEVER 2

/* Priorities of an output's slots: 0 (highest) to PRIO_MAX; PRIO_NONE means none (11
 * is never used). */
#define PRIO_MAX 10
#define PRIO_COUNT 11
#define PRIO_NONE 12

/* Links of the circular LED list; self-linked while the LED is not registered. */
typedef struct led_node {
    struct led_node *next;
    struct led_node *prev;
} led_node;

struct led_common;
/* An LED's new-state handler: called by set_led() on the caller's thread with core_mutex
 * held, with a copy of the state that it may rewrite. Must not call back into the core.
 * Its result is ignored. */
typedef int32_t (*led_set_state_fn)(struct led_common *led, light_state_t *state);
/* An LED's theme handler: called by set_led() with core_mutex held for each LED that
 * carries the theme being set, with its colour (0x00RRGGBB) and the theme's flags. Must
 * not call back into the core. Its result is ignored. */
typedef int32_t (*led_set_theme_fn)(struct led_common *led, uint32_t rgb, uint32_t flags);

/* The header of every registered LED; guarded by core_mutex once registered. The owner
 * sets name and type; registration sets the rest. */
typedef struct led_common {
    const char *name; /* the id, unique among registered LEDs; kept by pointer */
    int32_t type;     /* 0: software LED (sw_led); other values: a client's own kind */
    led_node node;
    light_state_t state;        /* last applied on the hardware side */
    light_state_t saved_state;  /* restored when a disabled LED is enabled */
    uint8_t disabled;           /* 1 after a "-" id, until a "+" id */
    const char *theme;          /* theme name (assign_theme), or null */
    led_set_theme_fn set_theme; /* runs with the core mutex held; null: skipped */
    led_set_state_fn set_state; /* runs with the core mutex held; null: skipped */
} led_common;

struct hw_api;

/* One output of a channel and the priority slot the LED takes on it. */
typedef struct hw_binding {
    struct hw_api *api; /* null: no output (ends the channel's list) */
    uint32_t prio;      /* 0-10 */
} hw_binding;

/* One colour channel of a software LED and the outputs it drives; the first binding
 * with a null api ends the list. */
typedef struct led_channel {
    const char *name; /* "white", "red", "green" or "blue" */
    hw_binding hw[3];
} led_channel;

/* Turns a sensor reading (0 before the first) and a requested colour into the colour
 * shown (0x00RRGGBB). Runs with the core mutex held, on the thread of set_led() or on
 * the sensor's queue thread; must not call back into the core. */
typedef uint32_t (*led_level_fn)(uint32_t als_value, uint32_t color);

/* The subscriber record of a light sensor (lumen/light_sensor.h), held inside the
 * subscriber's own record; prepared by als_client_init(), linked and filled by the
 * sensor core. */
typedef struct als_client {
    struct als_client *next; /* list links; self-linked while not subscribed */
    struct als_client *prev;
    work work_item; /* "als_client_work": delivers value to callback on the sensor's queue */
    uint32_t value; /* latest report */
    void (*callback)(struct als_client *client, uint32_t value);
} als_client;

enum { LED_CHANNEL_WHITE = 0, LED_CHANNEL_RED, LED_CHANNEL_GREEN, LED_CHANNEL_BLUE };

/* A software LED (type 0). A board's static definition sets name, the channel names,
 * the dim times and als_mode; everything else starts at zero and is the core's,
 * guarded by core_mutex. A LED whose white channel has an output is driven through it
 * alone, at the largest of its R, G and B bytes; otherwise through red, green and
 * blue. */
typedef struct sw_led {
    led_common common;
    uint32_t raw_color;          /* colour of the latest state before theme mixing */
    uint32_t theme_color;        /* theme colour last given; 0: no mixing */
    light_state_t pending_state; /* arrived during a software blink; shown after it */
    led_channel channels[4];     /* white, red, green, blue */
    uint32_t dim_up_ms;          /* configured ramp times (set_led_property_dim) */
    uint32_t dim_down_ms;
    uint32_t fade_up_ms; /* effective ramp times: dim times, or shorter blink times */
    uint32_t fade_down_ms;
    int32_t als_mode;      /* ALS_MODE_* */
    uint8_t blinking;      /* a software blink runs */
    uint8_t blink_pending; /* pending_state holds a state */
    uint8_t blink_on;      /* 1: the on phase is shown */
    uint32_t hw_caps;      /* AND of the caps of every linked output */
    uint64_t blink_due_us; /* software blink: due time of the next phase change (work-queue
                            * clock, us); each change is due a phase after the one before */
    work blink_work;       /* software blink step, named after the LED */
    uint32_t als_value;    /* last reading of the bound sensor */
    uint32_t als_color;    /* colour handed to level_fn */
    led_level_fn level_fn;
    uint8_t als_subscribed;
    uint8_t als_frozen; /* freeze_sw_als() in effect */
    work freeze_work;   /* "als_freeze" */
    work thaw_work;     /* "als_thaw" */
    struct als_client als_client;
    struct light_sensor *sensor; /* bound sensor; null: none */
    uint8_t alpha;               /* 1: premultiply R, G, B by the alpha byte */
} sw_led;

/* One priority of an output, filled by leds_core_init() linking. */
typedef struct prio_slot {
    led_common *owner; /* null: free */
    uint32_t prio;
    hw_state state; /* latest state the owner asked for at this priority */
} prio_slot;

struct hw_api;
/* The driver's set operation: always given the output's `current`, which it may
 * normalise. Called when the output's shown state changes and for each software fade
 * step, on the thread that set the light, the common_wq thread or a sensor's queue
 * thread. Runs with the core mutex held; must not call back into the core. Its result
 * is ignored by the core. */
typedef int32_t (*hw_set_fn)(struct hw_api *api, hw_state *state);
/* Optional board hook run just before `set`, with `current`: it may change the state
 * the driver gets, and returning 0 suppresses `set`. Runs where `set` runs, with the
 * core mutex held; must not call back into the core. */
typedef int32_t (*hw_pre_set_fn)(struct hw_api *api, hw_state *state);

/* One hardware output. Drivers extend it: their record begins with a hw_api. The board
 * sets name, caps, set (and pre_set); leds_core_init() prepares the rest. Guarded by
 * core_mutex. The output shows the state of its highest-priority slot whose owner is
 * lit; when none is, the last winner's (dark) state. */
typedef struct hw_api {
    const char *name;            /* also the name of fade_work */
    hw_state current;            /* the state last pushed to the driver */
    hw_state pending;            /* update of the active priority during a software fade */
    int32_t pending_prio;        /* priority waiting in pending; PRIO_NONE: none */
    prio_slot slots[PRIO_COUNT]; /* index = priority */
    int32_t active_prio;         /* priority shown; PRIO_NONE before the first update */
    uint32_t caps;               /* CAP_* */
    int32_t fade_from;           /* software fade: from, to, period (at least 20 ms), */
    int32_t fade_to;             /* steps done and steps in all */
    uint32_t fade_period_ms;
    int32_t fade_step;
    int32_t fade_steps;
    uint64_t fade_start_us; /* software fade: due time of the first step (work-queue clock,
                             * us); step k is due k - 1 periods after it */
    uint8_t fading;         /* a software fade runs: updates wait in their slots */
    /* 1 while a store of the output's last push has failed, so that what the device
     * shows is unknown: the next push writes every attribute of the state, changed or
     * not, even when arbitration finds nothing new to show. Set and cleared by a driver
     * that keeps the mark (keeps_mark; the library's LM3533, keypad and LED class
     * drivers do); also set by the core for such lit outputs when a store finds a
     * device gone, just before it gives them their state again. Another driver's
     * output keeps 0. It lies in what was padding. */
    uint8_t not_shown;
    /* 1: the output's driver keeps not_shown. Set by that driver itself, by its first
     * push at the latest; 0 for any other. It lies in what was padding. */
    uint8_t keeps_mark;
    /* Kept by a driver that keeps the mark: bit i set while the driver's attribute i
     * refuses the output's value for good (missing, not writable, or the value out of
     * its range; its store failed with ENOENT, EACCES, EROFS, EINVAL or ERANGE), and
     * store_refused the errno of the latest such refusal (0 while none is). A refusal
     * does not set not_shown: the value is taken as written, since writing it again
     * would only fail again, and a later store of the attribute that lands clears its
     * bit. In what was padding. */
    uint8_t refused_attrs;
    uint8_t store_refused;
    /* 1: the driver handed the output's last push to its device as a fade that the
     * device runs by itself (the kernel's pattern trigger), which may have ended since;
     * 0 otherwise. Set and cleared by that driver on each push; the core only reports
     * it. It lies in what was padding. */
    uint8_t device_fade;
    work fade_work; /* software fade step, on common_wq */
    hw_set_fn set;
    hw_pre_set_fn pre_set; /* null: none */
} hw_api;

/* One row of a board link table: the software LED `led_name` drives `api` through its
 * channel `channel` at priority `prio`. */
typedef struct link_entry {
    hw_api *api;
    const char *led_name;
    const char *channel; /* "white", "red", "green" or "blue" */
    uint32_t prio;       /* 0-10 */
    uint32_t spare;      /* 0; never read */
} link_entry;

/* One of the two entries of the core's theme table. */
typedef struct theme_slot {
    const char *name; /* null: free */
    uint32_t color;   /* 0x00RRGGBB; 0 until set through set_led() or restored */
    uint32_t flags;   /* THEME_* */
} theme_slot;

/* Record of /data/light_themes: 32 bytes of NUL-padded name (at most 31 characters),
 * then the colour, 4 bytes little-endian; no header, nothing between records. */
#define LIGHT_THEME_RECORD_SIZE 36
#define LIGHT_ID_MAX 31

#ifdef __cplusplus
static_assert(sizeof(light_state_t) == 20, "light_state_t is five 32-bit fields");
#else
_Static_assert(sizeof(light_state_t) == 20, "light_state_t is five 32-bit fields");
#endif

/* ---- Registry and control (core/) ---- */

/* Load-time constructor, the first of the library's, run by the loader: initialises
 * core_mutex and starts common_wq ("shared_lights_wq"). Do not call it: a second call
 * would initialise a mutex that may be held and start a second queue thread. Logs
 * nothing. */
void lights_core_init(void);
/* Self-links `node`, clears disabled, theme, state and saved_state; touches nothing
 * else. Registration calls it; only on a record that is not registered. No lock. */
void led_common_init(led_common *led);
/* Registers an LED of a client's own kind (type not 0; a type 0 record must be a whole
 * sw_led, registered with add_sw_led()). Such an LED can be looked up, set and given a
 * theme, but is never linked to outputs. Stores both handlers (each may be null) first,
 * also when the name then turns out to be taken, then appends the LED at the tail of
 * the list. The record and its name are kept for the life of the process.
 * Result: 0; -22 when the name is taken ("%s '%s' already exists",
 * "add_led_common_locked", name; the record is otherwise unchanged), or for a null
 * record or name (nothing stored). Any thread but from inside the core; takes
 * core_mutex. */
int32_t add_led_common(led_common *led, led_set_state_fn set_state, led_set_theme_fn set_theme);
/* Unlinks the LED from the list. Its own links, its channel bindings and any priority
 * slot that names it stay as they are, so the record must stay valid; call it once per
 * registration. Null is ignored. Any thread but from inside the core; takes core_mutex.
 * Logs nothing. */
void remove_led_common(led_common *led);
/* The first registered LED whose name equals `id`, or null (also for a null id). Takes
 * no lock, so it also works from inside the core; it must not run beside a
 * registration. Logs at debug level above 0 "%s: led with id '%s' found" or "%s: no led
 * with id '%s' found" ("lookup", id). */
led_common *lookup(const char *id);
/* Sets a light, disables or re-enables it, or sets a theme colour.
 * id: an LED's name; "-name" disables it (it goes dark; its last state is kept),
 *     "+name" re-enables it with the kept state; or a theme's name. 1 to 31 characters,
 *     a prefix included.
 * state: read. Written only for a prefix: "-" zeroes it, "+" on a disabled LED receives
 *     the state it is re-enabled with. Handlers work on a copy.
 * A plain id of an enabled LED hands the state to its handler (for a software LED:
 * alpha, ambient light, theme, ramp times, blink, arbitration and the driver writes,
 * all on this thread); of a disabled LED it only keeps the state for the re-enable.
 * "-" on a disabled or "+" on an enabled LED changes nothing. A theme's name gives the
 * colour's low 24 bits to the theme handler of each LED (in list order) that carries
 * the theme and to the theme table. When that changes the colour of a theme with
 * THEME_PERSIST, /data/light_themes is then rewritten with the persistent themes: the
 * records go to /data/light_themes.tmp (mode 0700), which is flushed and renamed over
 * the file, so a crash leaves the old or the new set whole. A theme without
 * THEME_PERSIST ("thermal"), or a colour the theme already has, writes no file, except
 * that a persistent theme is written while the file does not hold the table (its last
 * write failed or is still going on). An id
 * that names neither an LED nor a theme that an LED carries does nothing (no message,
 * no file write).
 * Result: 0 (also for an unknown id or an LED with no output); -22 for a null id or
 * state, an empty id or one of 32 characters or more (no lock taken, no message); -11
 * before leds_core_init() has linked the lights, for any id: nothing changes, so a
 * state refused then and set again later is shown (logged once per process, "%s: '%s'
 * before leds_core_init, refused", "set_led", the id without its prefix; 6); minus
 * errno when the theme file could not be written (-5 when it took no more bytes): the
 * LEDs' theme handlers have run, and every persistent theme in the table takes back the
 * colour the file holds (unless another theme set has changed the table since; its
 * write then decides). A set whose write a newer one overtook returns that one's result.
 * Any thread but from inside the core (handlers, level functions, hooks, driver `set`,
 * or with lm3533_lock() held). Takes core_mutex for the handlers and the sysfs writes,
 * and the theme file's own lock, not under core_mutex, for the file write (concurrent
 * writes leave the file with the latest table); may block on the illumination socket
 * (the backlight's hook).
 * Logs "%sabling Light ID '%s'" ("Dis" or "Re-en", the id without its prefix) at
 * priority 4 for every prefixed id, plus the pipeline's debug messages. */
int32_t set_led(const char *id, light_state_t *state);
/* Sets the configured ramp times of a software LED, used from its next light state (a
 * blinking state ramps no longer than its on and off times).
 * Result: 0; -19 for an id that names no LED, or an LED that is not a software LED
 * ("LED '%s' is not of type %d", name, 0). Logs "'%s' dim-up in %u ms, dim-dn in %u ms"
 * (id, times) at priority 4. Any thread but from inside the core; takes core_mutex. */
int32_t set_led_property_dim(const char *id, uint32_t up_ms, uint32_t down_ms);
/* Sets the `alpha` flag of a software LED to the low byte of `enable` (so 256 clears
 * it): with it set, the red, green and blue bytes of every following state are
 * multiplied by its alpha byte / 255, and a state with only an alpha byte counts as lit
 * for the ambient-light decision. Result and messages as set_led_property_dim(), except
 * that success logs nothing. Any thread but from inside the core; takes core_mutex. */
int32_t set_led_property_alpha(const char *id, int32_t enable);
/* Sets the library-wide debug level (0 at load): above 0 enables the debug messages of
 * the LED core, sensor core, LM3533 driver and colour map, above 1 also the arbitration
 * dump and sensor reports. Logs "Debug level %d -> %d" (old, new) at priority 5 always.
 * Any thread, no lock. */
void set_debug_level(int32_t level);
/* The debug level. Any thread, no lock. */
int32_t debug_level(void);

/* ---- Software LEDs (core/) ---- */

/* Registers a software LED (type 0; name, channel names, dim times and als_mode set,
 * the rest zero): appends it at the tail of the list, binds its blink work (named after
 * it) and installs the core's handlers. Register before leds_core_init(), which links
 * the LEDs to their outputs once: an LED registered later reaches no hardware.
 * Result: 0; -22 when the name is taken ("%s '%s' already exists",
 * "add_led_common_locked", name; the record is left as it was) or for a null record or
 * name. Any thread but from inside the core; takes core_mutex. */
int32_t add_sw_led(sw_led *led);
/* Binds software LED `id` to `sensor` (null: none, and the LED then shows what clients
 * ask for) with level function `fn`. It does not subscribe: the first lit state that
 * wants ambient light does (ALS_MODE_ALWAYS, or brightnessMode 1 with ALS_MODE_CLIENT),
 * and a state that does not want it unsubscribes.
 * Result: 0; -19 when no LED has the id, or for an LED of another kind ("LED '%s' is not
 * of type %d"); -22 for ALS_MODE_NEVER or a null `fn` (nothing bound). Logs "%s: LED
 * '%s' bound to als '%s'" ("assign_sw_als", id, sensor name or "none") at priority 4.
 * Start-up only (the board calls it while leds_core_init() brings it up): takes no lock,
 * and must not be called on an LED that is subscribed. */
int32_t assign_sw_als(const char *id, struct light_sensor *sensor, led_level_fn fn);
/* Schedules, on common_wq, the freeze of LED `id`'s ambient light: it unsubscribes and
 * keeps applying its level function with the last reading until thaw_sw_als(). Returns
 * before the freeze happens. Result: that of the scheduling (0), or 0 when no software
 * LED bound with assign_sw_als() has the id. Any thread, also from inside the core;
 * the work takes core_mutex on the common_wq thread. */
int32_t freeze_sw_als(const char *id);
/* Schedules the thaw: the LED subscribes again if it is lit and has a sensor (whatever
 * its mode; a following state that does not want ambient light unsubscribes again).
 * Results and threads as freeze_sw_als(). */
int32_t thaw_sw_als(const char *id);

/* ---- Start-up (core/) ---- */

/* Starts the core; call it once, after load, from one thread, before lights are set
 * from other threads (a second call is not supported). It gives the board's lights their
 * themes ("backlight" the theme "thermal" (THEME_CLAMP) on the default board), takes the
 * board's link table from the board's bring-up (which also brings up its sensor, where
 * it has one), prepares every output named in it, links every registered LED in list order
 * to its outputs and priority slots (hw_caps: the AND of their caps), and restores the
 * persistent themes from /data/light_themes: every record is read before the first
 * colour is applied through set_led(), which rewrites the file.
 * Takes no lock of its own; set_led() takes core_mutex for each restored theme.
 * Logs per LED "%s: SW led '%s' implements %d HW interfaces with HW caps 0x%02x"
 * ("link_sw_led"; 5) and "%s: led '%s' found" ("leds_core_init"; 4), or, for an LED
 * that no row names or whose linking failed, "%s: no implemetation found for led '%s'"
 * (5) and "%s: led '%s' error" (6). Linking failures (6): "LED '%s' is not of type %d",
 * "%s: no room to add interface '%s'" ("add_hw_api"), "%s: prio out of range: %d" and
 * "%s: '%s': prio %d already used by '%s'" ("add_back_link"). Without a theme file:
 * "%s: unable to open '%s'" ("load_themes", path; 6). */
void leds_core_init(void);
/* Gives LED `id` the theme `theme` (kept by pointer) and enters the theme in the table
 * of two with `flags`; a theme already there keeps its first flags. It sets no colour:
 * a new theme mixes nothing until set_led(theme, ...) gives it one. "thermal" takes one
 * entry from leds_core_init() on. A persistent theme assigned after leds_core_init() is
 * not restored from the file.
 * Result: 0; -19 when no LED has the id ("%s: No led '%s' found", "assign_theme", id);
 * -12 when two other themes fill the table ("Too many themes."; the LED is unchanged);
 * -22 for a null theme. Start-up only: takes no lock. */
int32_t assign_theme(const char *theme, const char *id, uint32_t flags);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
