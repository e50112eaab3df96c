// The scenario player: sends a user's timed sequence of light commands from the
// common_wq thread, one step per run of the player's step work.
//
// No lock of its own. The step work runs on the common_wq thread only; play_scenario()
// and kill_scenario() run on callers' threads and first cancel the step work
// synchronously, so that the player's fields are never written by two threads at once
// (the queue's lock orders the hand-over). put_player() expects an idle player.
#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "illumination/illumination.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace {

scenario_player *player_of(work *w) {
    return LUMEN_CONTAINER_OF(w, scenario_player, step_work);
}

}  // namespace

void scenario_step_work(work *w) {
    scenario_player *player = player_of(w);
    const scenario *sc = player->scenario;
    int32_t i = player->next_step;
    if (i < 0 || i >= sc->step_count) {
        return;  // not reachable through play_scenario(); never read past the table
    }
    player->next_step = i + 1;
    const scenario_step &step = sc->step_table[i];
    int32_t delay_ms = i < sc->step_count - 1 ? step.delay_ms : 0;
    // A failed send is logged by send_light_cmd and does not stop the run.
    send_light_cmd(step.state, step.light_id);
    if (delay_ms != 0) {
        // Counted from the end of the send: the next run is scheduled only now.
        schedule_delayed_work(&common_wq, w, static_cast<uint32_t>(delay_ms));
        return;
    }
    // The run has ended. The callback may play the player again or free it, so it is
    // the last thing that touches the player.
    void (*done_cb)(scenario *) = player->done_cb;
    if (done_cb) {
        done_cb(player->scenario);
    }
}

extern "C" scenario_player *get_player(scenario *sc, void (*done_cb)(scenario *sc)) {
    if (!sc) {
        return nullptr;
    }
    // A negative count is as empty as 0: there is no step to start with.
    if (sc->step_count <= 0 || !sc->step_table) {
        __android_log_print(ANDROID_LOG_ERROR, SCENARIO_TAG, "%s: zero-size scenario '%s'",
                            "get_player", sc->name ? sc->name : "");
        return nullptr;
    }
    auto *player = static_cast<scenario_player *>(lumen::sys::malloc(sizeof(scenario_player)));
    if (!player) {
        __android_log_print(ANDROID_LOG_ERROR, SCENARIO_TAG, "%s: no memory", "get_player");
        return nullptr;
    }
    memset(player, 0, sizeof *player);
    player->scenario = sc;
    work_init(&player->step_work, "scenario", scenario_step_work);
    player->done_cb = done_cb;
    player->next_step = 0;
    return player;
}

extern "C" void put_player(scenario_player *player) {
    lumen::sys::free(player);
}

extern "C" int play_scenario(scenario_player *player) {
    if (!player) {
        return -EINVAL;
    }
    // A run that is still going on restarts from step 0: its pending step is dropped
    // (and a step being sent on the queue's thread is waited for) before the counter is
    // reset, so the counter is never written under a running step. From the player's
    // own done_cb this only drops what is pending.
    cancel_work_sync(&common_wq, &player->step_work);
    player->next_step = 0;
    return schedule_work(&common_wq, &player->step_work);
}

extern "C" int kill_scenario(scenario_player *player) {
    if (!player) {
        return 0;
    }
    return cancel_work_sync(&common_wq, &player->step_work);
}
