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

#include <stddef.h>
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
#define LUMEN_ILLUMINATION_ASSERT static_assert
#else
#define LUMEN_ILLUMINATION_ASSERT _Static_assert
#endif
/* The service reads the bytes at these offsets; a padding change would break it. */
LUMEN_ILLUMINATION_ASSERT(sizeof(illumination_msg) == 52, "illumination message is 52 bytes");
LUMEN_ILLUMINATION_ASSERT(offsetof(illumination_msg, state) == 0, "state at 0");
LUMEN_ILLUMINATION_ASSERT(offsetof(light_state_t, color) == 0, "color at 0");
LUMEN_ILLUMINATION_ASSERT(offsetof(light_state_t, flashMode) == 4, "flashMode at 4");
LUMEN_ILLUMINATION_ASSERT(offsetof(light_state_t, flashOnMS) == 8, "flashOnMS at 8");
LUMEN_ILLUMINATION_ASSERT(offsetof(light_state_t, flashOffMS) == 12, "flashOffMS at 12");
LUMEN_ILLUMINATION_ASSERT(offsetof(light_state_t, brightnessMode) == 16, "brightnessMode at 16");
LUMEN_ILLUMINATION_ASSERT(offsetof(illumination_msg, light_id) == 20, "light id at 20");
#undef LUMEN_ILLUMINATION_ASSERT

/* A connected stream socket to the service, or -1 with errno set. The caller closes it. */
int illumination_connect(void);
/* Sends one message on `sock`, which stays open. 0; -22 for an id longer than 31
 * characters (nothing sent); -5 when the send failed or was short. */
int illumination_set_light_state(int sock, const char *light_id, const light_state_t *state);
/* Colour brightness * 0x010101, other fields 0, on a connection of its own. As
 * illumination_set_light_state, or -1 when the connection fails. */
int illumination_set_brightness(const char *light_id, uint32_t brightness);
/* illumination_set_brightness under the id "thermal". */
int illumination_set_thermal_limit(uint32_t brightness);
/* As illumination_set_thermal_limit with brightnessMode 1 when `enable` is non-zero. */
int illumination_set_thermal_mitigation(uint32_t level, int enable);
/* Colour 1 (activate) or 0 under "system_als". 0; -1 when the connection or the send
 * fails; -5 when the send was short. */
int sysals_activate(void);
int sysals_deactivate(void);
/* One message on a connection of its own; an id longer than 31 characters is cut. 0;
 * minus errno when the connection fails; -5 when the send failed or was short. May be
 * called with core_mutex held: it takes no lock and allocates nothing. */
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

/* A player for `sc` (which must outlive it), or null for a scenario without steps or
 * when no memory is left. `done_cb` (may be null) runs on the common_wq thread when a
 * run ends by itself; it may play the player again or release it. */
scenario_player *get_player(scenario *sc, void (*done_cb)(scenario *sc));
/* Releases an idle player (kill_scenario first if a run may be going on). */
void put_player(scenario_player *player);
/* Starts a run at step 0. On a running player the run restarts: its pending step is
 * dropped (waiting for a step being sent on another thread) and step 0 is sent next.
 * The result of schedule_work(). Calls on one player must not overlap each other. */
int play_scenario(scenario_player *player);
/* Stops a run: on return no step is being sent and none will be, and done_cb is not
 * called for it. The result of cancel_work_sync(). */
int kill_scenario(scenario_player *player);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
