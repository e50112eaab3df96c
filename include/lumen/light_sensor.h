/*
 * Ambient light sensors: the sensor core that fans readings out to subscribers, and
 * the two drivers (NOA3402 polled through sysfs, TSL2772 through an input device).
 *
 * Conventions: a driver's record begins with a light_sensor, so the address returned
 * by add_*_als() is both. `lock` guards the subscriber list, client_count, suspended
 * and the subscribers' `value`; it is taken under the core mutex and never held while
 * a driver operation or a subscriber callback runs. No operation returns a result.
 */
#ifndef LUMEN_LIGHT_SENSOR_H
#define LUMEN_LIGHT_SENSOR_H

#include <pthread.h>
#include <stdint.h>

#include "lumen/leds.h"
#include "lumen/work_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Head of a subscriber list: laid out like the first two members of als_client. */
typedef struct als_client_list {
    als_client *next;
    als_client *prev;
} als_client_list;

struct light_sensor;
/* Driver operations; each may be null. Called without `lock` held, possibly with the
 * core mutex held: they must not wait for the sensor's queue. */
typedef void (*light_sensor_op)(struct light_sensor *sensor);

typedef struct light_sensor {
    char name[32];
    pthread_mutex_t lock;
    als_client_list clients; /* newest subscriber first */
    int32_t client_count;
    uint8_t suspended;
    light_sensor_op enable;
    light_sensor_op disable;
    light_sensor_op refresh;
    work_queue *wq; /* subscribers' callbacks run here */
} light_sensor;

/* ---- Sensor core (als/) ---- */
void light_sensor_init(light_sensor *sensor, work_queue *wq, const char *name);
void light_sensor_subscribe(light_sensor *sensor, als_client *client);
void light_sensor_unsubscribe(light_sensor *sensor, als_client *client);
void light_sensor_report(light_sensor *sensor, uint32_t value);
void light_sensor_force_suspend(light_sensor *sensor);
void light_sensor_reenable(light_sensor *sensor);
void als_client_init(als_client *client, void (*callback)(als_client *client, uint32_t value));

/* ---- NOA3402 (als/noa3402) ---- */
/* `path` is kept by pointer and must outlive the sensor. Null when the file is not
 * readable or memory is short. */
light_sensor *add_noa3402_als(const char *name, const char *path);
void remove_noa3402_als(light_sensor *sensor);

/* ---- TSL2772 (als/tsl2772) ---- */
light_sensor *add_tsl2772_als(const char *name);
void remove_tsl2772_als(light_sensor *sensor);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
