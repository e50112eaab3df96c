// The light sensor core: each sensor's subscriber list, the choice of the driver
// operation that a subscription change calls for, and the fan-out of readings.
//
// Lock: a sensor's `lock` guards its `clients` list, `client_count`, `suspended` and
// the `value` of every subscribed client. It nests inside the caller's locks (the LED
// core subscribes with core_mutex held) and is never held while a driver operation or
// a subscriber's callback runs, so drivers and subscribers take their own locks in any
// order against it.
//
// `ops_lock` is taken before `lock` by every call that may switch the driver, and held
// from the decision through the driver operation. Decided under `lock` and called after
// it alone, two racing calls could run their operations in the opposite order to their
// decisions and leave the driver off with subscribers, or polling for nobody. Reports
// do not take it, so a driver operation may wait for nothing but the driver's own lock.
//
// Threads: subscribe and unsubscribe come from the LED core's callers and common_wq;
// reports from the driver's own queue, which also runs the client works; suspend and
// re-enable from the library's users.
#include <stddef.h>
#include <string.h>

#include "als/als.h"
#include "lumen/light_sensor.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sync.h"

namespace {

void call_op(light_sensor *sensor, light_sensor_op op) {
    if (op) {
        op(sensor);
    }
}

// The function of every client's "als_client_work". Takes no lock: `value` is one
// aligned word, and whatever report came last is the one worth delivering.
void als_client_work(work *w) {
    als_client *client = LUMEN_CONTAINER_OF(w, als_client, work_item);
    uint32_t value = __atomic_load_n(&client->value, __ATOMIC_RELAXED);
    client->callback(client, value);
}

}  // namespace

extern "C" {

void light_sensor_init(light_sensor *sensor, work_queue *wq, const char *name) {
    if (!name) {
        name = "";
    }
    if (debug_level() > 0) {
        __android_log_print(LOG_PRIO_DEBUG, ALS_CORE_TAG, "%s: '%s'", "light_sensor_init", name);
    }
    lumen::ilist::init(&sensor->clients);
    pthread_mutex_init(&sensor->lock, nullptr);
    pthread_mutex_init(&sensor->ops_lock, nullptr);
    sensor->wq = wq;
    sensor->client_count = 0;
    sensor->suspended = 0;
    sensor->enable = nullptr;
    sensor->disable = nullptr;
    sensor->refresh = nullptr;
    size_t n = strnlen(name, sizeof sensor->name - 1);
    memcpy(sensor->name, name, n);
    sensor->name[n] = '\0';
}

void light_sensor_subscribe(light_sensor *sensor, als_client *client) {
    lumen::MutexGuard ops(sensor->ops_lock);
    light_sensor_op op;
    {
        lumen::MutexGuard guard(sensor->lock);
        lumen::ilist::push_front(&sensor->clients, client);
        ++sensor->client_count;
        op = (sensor->client_count == 1 && !sensor->suspended) ? sensor->enable : sensor->refresh;
        if (debug_level() > 0) {
            __android_log_print(LOG_PRIO_DEBUG, ALS_CORE_TAG, "%s: '%s' has %d clients",
                                "light_sensor_subscribe", sensor->name, sensor->client_count);
        }
    }
    call_op(sensor, op);
}

void light_sensor_unsubscribe(light_sensor *sensor, als_client *client) {
    lumen::MutexGuard ops(sensor->ops_lock);
    light_sensor_op op = nullptr;
    {
        lumen::MutexGuard guard(sensor->lock);
        lumen::ilist::unlink(client);
        lumen::ilist::self_link(client);
        if (sensor->client_count > 0) {
            --sensor->client_count;
            if (sensor->client_count == 0 && !sensor->suspended) {
                op = sensor->disable;
            }
        }
        if (debug_level() > 0) {
            __android_log_print(LOG_PRIO_DEBUG, ALS_CORE_TAG, "%s: '%s' has %d clients",
                                "light_sensor_unsubscribe", sensor->name, sensor->client_count);
        }
    }
    call_op(sensor, op);
}

void light_sensor_report(light_sensor *sensor, uint32_t value) {
    if (debug_level() > 1) {
        __android_log_print(LOG_PRIO_DEBUG, ALS_CORE_TAG, "%s: '%s' reports %u",
                            "light_sensor_report", sensor->name, value);
    }
    lumen::MutexGuard guard(sensor->lock);
    const als_client *head = lumen::ilist::as_node(&sensor->clients);
    for (als_client *c = sensor->clients.next; c != head; c = c->next) {
        __atomic_store_n(&c->value, value, __ATOMIC_RELAXED);
        schedule_work(sensor->wq, &c->work_item);
    }
}

void light_sensor_force_suspend(light_sensor *sensor) {
    lumen::MutexGuard ops(sensor->ops_lock);
    int32_t count;
    {
        lumen::MutexGuard guard(sensor->lock);
        sensor->suspended = 1;
        count = sensor->client_count;
        if (debug_level() > 0) {
            __android_log_print(LOG_PRIO_DEBUG, ALS_CORE_TAG, "%s: '%s' has %d clients",
                                "light_sensor_force_suspend", sensor->name, count);
        }
    }
    if (count > 0) {
        call_op(sensor, sensor->disable);
    }
}

void light_sensor_reenable(light_sensor *sensor) {
    lumen::MutexGuard ops(sensor->ops_lock);
    int32_t count;
    {
        lumen::MutexGuard guard(sensor->lock);
        sensor->suspended = 0;
        count = sensor->client_count;
        if (debug_level() > 0) {
            __android_log_print(LOG_PRIO_DEBUG, ALS_CORE_TAG, "%s: '%s' has %d clients",
                                "light_sensor_reenable", sensor->name, count);
        }
    }
    if (count > 0) {
        call_op(sensor, sensor->enable);
        call_op(sensor, sensor->refresh);
    }
}

void als_client_init(als_client *client, void (*callback)(als_client *client, uint32_t value)) {
    client->callback = callback;
    client->next = client;
    client->prev = client;
    work_init(&client->work_item, "als_client_work", als_client_work);
}

}  // extern "C"
