/*
 * Client of the illumination service (local socket "illumination", reserved
 * namespace; on a host, $LUMEN_ROOT/dev/socket/illumination) and the scenario player.
 *
 * Conventions of this header:
 *  - The library only sends: one 52-byte illumination_msg per send call, never reading
 *    an answer. Each one-shot call opens its own connection, sends one message and
 *    closes it, so the service sees the end of the stream after every message.
 *  - Results are 0 or negative: -1 (connection failed, errno set), -22 (null argument,
 *    or a light id longer than 31 characters), -5 (the message did not go out whole),
 *    or minus errno where a function says so.
 *  - Sends use MSG_NOSIGNAL: a service that has gone away costs an error result, never
 *    a SIGPIPE that would end the calling process.
 *  - Threads and locks: the client keeps no state and takes no lock, so any thread may
 *    call it, also with other locks held (send_light_cmd runs under the LED core's
 *    mutex for "button_dark"). The calls block for the connection and the send; the
 *    one-shot calls (all but illumination_connect and illumination_set_light_state)
 *    give up after 100 ms for each, with errno EAGAIN, so that a service that has
 *    stopped accepting or reading cannot hold the caller (or the LED core's mutex).
 *  - Pointer arguments are read during the call only.
 *  - Every message is logged at priority 6 (E), with the tag "illumination_api", except
 *    send_light_cmd's ("lights-utils") and the scenario player's ("lights-scenario").
 *  - On a host, every message a call tries to send appends a trace line to $LUMEN_TRACE:
 *    "illumination:<id>" as the path, "0x<color>,<flashMode>,<flashOnMS>,<flashOffMS>,
 *    <brightnessMode>" as the value, and 0, -5 for a short send, or minus the errno of
 *    the failed connection or send.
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

/* The message on the wire, in host byte order: the five fields of a light state, then
 * a light id of at most 31 characters, NUL-terminated and zero-padded to 32 bytes. */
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

/* Connects a stream socket to the service. Result: the connected descriptor, which the
 * caller owns and closes; or -1 with errno set (ENAMETOOLONG on a host whose device
 * root makes the socket path longer than 107 bytes). Logs nothing. */
int illumination_connect(void);
/* Sends one message for `light_id` with `state` on `sock`, a descriptor from
 * illumination_connect() that stays the caller's and stays open; several messages may
 * go out on one connection.
 * Result: 0; -22 for a null id or state, or an id longer than 31 characters (nothing
 * sent); -5 when the send failed or was short.
 * Logs "%s: Light id '%s' too long" ("illumination_set_light_state", id) and
 * "Error sending '%s': %s" (id, errno text). */
int illumination_set_light_state(int sock, const char *light_id, const light_state_t *state);
/* Sends colour brightness * 0x010101 (red, green and blue alike, alpha 0; not masked, so
 * a value above 255 spills into the neighbouring bytes), other fields 0, for `light_id`,
 * on a connection of its own.
 * Result: as illumination_set_light_state(); -1 when the connection fails, logged as
 * "Failed to connect to illumination service: %s" (errno text). */
int illumination_set_brightness(const char *light_id, uint32_t brightness);
/* illumination_set_brightness("thermal", brightness): the thermal brightness limit.
 * Results and messages as there. */
int illumination_set_thermal_limit(uint32_t brightness);
/* As illumination_set_thermal_limit(level), with brightnessMode 1 when `enable` is
 * non-zero and 0 otherwise. Results and messages as illumination_set_brightness(). */
int illumination_set_thermal_mitigation(uint32_t level, int enable);
/* Switch the system ambient light sensor on or off: colour 1 (activate) or 0
 * (deactivate), other fields 0, under the id "system_als", on a connection of its own.
 * Result: 0; -1 when the connection fails ("Failed to connect to illumination service:
 * %s") or the send fails ("Error writing to illumination service (%s)", errno text);
 * -5 when the send was short (no message). */
int sysals_activate(void);
int sysals_deactivate(void);
/* One message for `light_id` with `state` on a connection of its own; an id longer than
 * 31 characters is cut to its first 31, not refused. The scenario player's steps and the
 * board's "button_dark" go out through it.
 * Result: 0; -22 for a null state or id; minus errno when the connection fails; -5 when
 * the send failed or was short, so a caller can tell that the service never got it.
 * Logs, with the tag "lights-utils": "Error connecting to illuminatino service: %s" and
 * "Error sending '%s': %s" (id, errno text).
 * May be called with core_mutex held: it takes no lock and allocates nothing. */
int send_light_cmd(const light_state_t *state, const char *light_id);

/* ---- Scenario player ----
 *
 * Plays a user's timed sequence of light commands on the common_wq thread, one step per
 * run of the player's work, each step sent with send_light_cmd(). The user owns the
 * scenario, its steps, their states and ids, which must stay valid and unchanged while a
 * player of them runs; the library allocates the player. The player takes no lock of
 * its own. Messages: tag "lights-scenario", priority 6. */
typedef struct scenario_step {
    const light_state_t *state;
    const char *light_id;
    int32_t delay_ms; /* to the next step, counted from the end of this step's send;
                         0 ends the run after this step; ignored for the last step */
} scenario_step;

typedef struct scenario {
    const char *name;
    const scenario_step *step_table;
    int32_t step_count;
} scenario;

typedef struct scenario_player scenario_player;

/* A new, idle player for `sc` (which must outlive it), owned by the caller until
 * put_player(). `done_cb` (may be null) runs on the common_wq thread when a run ends by
 * itself, as the last thing the run does: it may play the player again or release it,
 * and must not block long (fades and blinks share the thread). Any thread.
 * Result: the player; null for a null `sc` (no message), for a scenario without steps
 * (step_count 0 or below, or no step table): "%s: zero-size scenario '%s'"
 * ("get_player", name); or when no memory is left: "%s: no memory" ("get_player"). */
scenario_player *get_player(scenario *sc, void (*done_cb)(scenario *sc));
/* Releases an idle player (kill_scenario first if a run may be going on); the scenario
 * stays the caller's. Null is allowed. Any thread, also the player's own done_cb. */
void put_player(scenario_player *player);
/* Starts a run at step 0: the first step goes out as soon as the common_wq thread gets
 * to it, each later one after the delay of the step before. A failed send is logged
 * and the run goes on. On a running player the run restarts: its pending step is
 * dropped (waiting for a step being sent on another thread) and step 0 is sent next.
 * Any thread, also the player's own done_cb; calls on one player must not overlap each
 * other. Must not be called with a lock held that a common_wq handler takes (it may
 * wait for a step being sent). Result: 0 (the result of schedule_work()); -22 for a
 * null player. */
int play_scenario(scenario_player *player);
/* Stops a run: on return no step is being sent and none will be, and done_cb is not
 * called for it (a step being sent on the common_wq thread is waited for, so the caller
 * must not hold a lock that a common_wq handler takes). Any thread; from the player's
 * own done_cb it only drops a pending step. Result: 1 when a pending step was dropped,
 * else 0 (also for an idle or null player). */
int kill_scenario(scenario_player *player);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
