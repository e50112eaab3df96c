/*
 * The board descriptor: what the board is made of, as plain data, for tools and for a
 * simulated board. The board's hardware outputs with their LED class devices, the
 * lights that reach them through the link table, the ambient light sensors it looks
 * for and the display-mode files it may write. It describes the board; it is not the
 * state of the library (lumen/inspect.h is).
 *
 * Conventions: everything is static data of the board with program lifetime; strings
 * are never null unless stated. Any thread, no lock, no allocation, no message.
 */
#ifndef LUMEN_BOARD_DESCRIPTOR_H
#define LUMEN_BOARD_DESCRIPTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

#define LUMEN_BOARD_MAX_DEVICES 4

/* Attribute files of an output's LED class devices, beside "brightness". */
#define LUMEN_BOARD_ATTR_PATTERN 0x01    /* "pattern" (on,off,ramp-up,ramp-down ms) */
#define LUMEN_BOARD_ATTR_ALS_ENABLE 0x02 /* "als_enable" */
/* The standard LED class files: "max_brightness" (255), "trigger" listing the timer,
 * and its "delay_on" and "delay_off" (a kernel makes those only while the timer is
 * active). No pattern trigger: plain files cannot ramp as the kernel's would. */
#define LUMEN_BOARD_ATTR_LED_CLASS 0x04
/* A multicolor LED class device: "multi_index" (red green blue) and "multi_intensity". */
#define LUMEN_BOARD_ATTR_MULTICOLOR 0x08

typedef struct lumen_board_output {
    const char *name;        /* the output's hw_api name, "lm3533_red" */
    const char *label;       /* for people, "notification LED, red" */
    const char *plot_colour; /* "#rrggbb", for plots of the output */
    uint32_t caps;           /* CAP_* */
    uint32_t attrs;          /* LUMEN_BOARD_ATTR_* of each of its devices */
    int32_t device_count;
    /* LED class devices under /sys/class/leds, in the order the driver writes them */
    const char *devices[LUMEN_BOARD_MAX_DEVICES];
} lumen_board_output;

typedef struct lumen_board_light {
    const char *name;
    uint32_t output_mask; /* bit i: outputs[i] is fed by this light (link table); 0: none */
} lumen_board_light;

typedef enum lumen_board_sensor_kind {
    LUMEN_SENSOR_NOA3402 = 1, /* polled through a sysfs value file, four hex digits */
    LUMEN_SENSOR_TSL2772 = 2, /* an input event device found by its "name" attribute */
    LUMEN_SENSOR_IIO = 3      /* an IIO device (/sys/bus/iio/devices) found by its "name" */
} lumen_board_sensor_kind;

/* A sensor the board looks for, in the order it tries them. A reading r is brought to
 * the board's scale (the one its level functions take) as
 *   max(0, scale_mul * r - scale_offset) / scale_div        (integer division),
 * so the smallest reading that gives at least L on that scale is
 *   (scale_div * L + scale_offset + scale_mul - 1) / scale_mul. */
typedef struct lumen_board_sensor {
    lumen_board_sensor_kind kind;
    const char *name;       /* the sensor's name, "noa_als" */
    const char *value_path; /* NOA3402: device path of its value file; else null */
    const char *input_name; /* TSL2772: the input device's "name"; IIO: the IIO device's
                               "name" (null: the first with an illuminance channel) */
    uint32_t max_reading;   /* the largest reading the device gives */
    uint32_t scale_mul;
    uint32_t scale_div;
    uint32_t scale_offset;
} lumen_board_sensor;

/* A display mode the board writes to its display-mode files (display_mode_paths). */
typedef struct lumen_board_display_mode {
    int32_t value;           /* the number written to the file */
    const char *name;        /* for people, "bright" */
    const char *plot_colour; /* "#rrggbb", for plots of the mode */
} lumen_board_display_mode;

/* The lights that tools drive for a purpose; null where the board has no such light. */
typedef struct lumen_board_roles {
    const char *backlight;    /* the display backlight, "backlight" */
    const char *keys;         /* the key backlight, "buttons" */
    const char *notification; /* the notification light, "notifications" */
    const char *dark_keys;    /* the light that darkens the keys, "button_dark" */
} lumen_board_roles;

typedef struct lumen_board_descriptor {
    const char *name; /* the board's name */
    int32_t output_count;
    const lumen_board_output *outputs;
    int32_t light_count; /* every light the board registers, in registration order */
    const lumen_board_light *lights;
    int32_t sensor_count;
    const lumen_board_sensor *sensors;
    int32_t display_mode_path_count; /* the first writable one is used */
    const char *const *display_mode_paths;
    int32_t display_mode_count; /* every mode the board may write */
    const lumen_board_display_mode *display_modes;
    lumen_board_roles roles;
    /* The board's tour for `lumenctl demo`, in lumenctl's script language; null: none.
     * A line "phase LABEL" begins a phase of the tour. Sensor commands appear only on a
     * board with a sensor (sensor_count > 0 is whether the board has one). */
    const char *demo_script;
} lumen_board_descriptor;

/* The board's descriptor; never null, the same record on every call. */
const lumen_board_descriptor *lumen_board_descriptor_get(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
