/*
 * Client of the illumination service (local socket "illumination", reserved
 * namespace) and the scenario player.
 *
 * Each one-shot call opens its own connection, sends one 52-byte message and closes
 * it; no state is shared and no lock is taken, so any thread may call them. The calls
 * block for the connection and the send.
 */
#ifndef LUMEN_ILLUMINATION_H
#define LUMEN_ILLUMINATION_H

#include <stdint.h>

#include "lumen/leds.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The message on the wire: a light state and a NUL-padded light id. */
typedef struct illumination_msg {
    light_state_t state;
    char light_id[32];
} illumination_msg;

#ifdef __cplusplus
static_assert(sizeof(illumination_msg) == 52, "illumination message is 52 bytes");
#else
_Static_assert(sizeof(illumination_msg) == 52, "illumination message is 52 bytes");
#endif

int illumination_connect(void);
int illumination_set_light_state(int sock, const char *light_id, const light_state_t *state);
int illumination_set_brightness(const char *light_id, uint32_t brightness);
int illumination_set_thermal_limit(uint32_t brightness);
int illumination_set_thermal_mitigation(uint32_t level, int enable);
int sysals_activate(void);
int sysals_deactivate(void);
int send_light_cmd(const light_state_t *state, const char *light_id);

/* ---- Scenario player ---- */
typedef struct scenario_step {
    const light_state_t *state;
    const char *light_id;
    int32_t delay_ms; /* to the next step; 0 ends the run after this step */
} scenario_step;

typedef struct scenario {
    const char *name;
    const scenario_step *step_table;
    int32_t step_count;
} scenario;

typedef struct scenario_player scenario_player;

scenario_player *get_player(scenario *sc, void (*done_cb)(scenario *sc));
void put_player(scenario_player *player);
int play_scenario(scenario_player *player);
int kill_scenario(scenario_player *player);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
