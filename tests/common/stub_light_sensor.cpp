// Stand-ins for the sensor core in test programs that link the LED core without it.
// Linked only where the real ones are absent (an archive member of its own); such
// programs bind no sensor, so these are never reached with one.
#include "lumen/light_sensor.h"

extern "C" void light_sensor_subscribe(light_sensor *, als_client *) {}
extern "C" void light_sensor_unsubscribe(light_sensor *, als_client *) {}
extern "C" void als_client_init(als_client *client, void (*callback)(als_client *, uint32_t)) {
    client->next = client->prev = client;
    client->callback = callback;
}
