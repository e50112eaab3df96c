// Internal interface of the illumination client, shared by its source files and its
// white-box tests.
//
// The scenario player record is private: users hold it only through the opaque pointer
// of lumen/illumination.h. It takes no lock; its fields are written by play_scenario()
// on the caller's thread only after cancel_work_sync() has made sure the step work is
// neither pending nor running, and otherwise only by scenario_step_work() on the
// common_wq thread, so the queue's own lock orders every access.
#pragma once

#include <stdint.h>

#include "lumen/illumination.h"
#include "lumen/work_queue.h"
#include "platform/log.h"

#define ILLUMINATION_TAG "illumination_api"
#define SCENARIO_TAG "lights-scenario"

struct scenario_player {
    struct scenario *scenario;           // played, owned by the user
    void (*done_cb)(struct scenario *);  // run ended by itself; may be null
    work step_work;                      // "scenario", handler scenario_step_work
    int32_t next_step;                   // index of the step to send next
};

// The step work's handler; runs on the common_wq thread.
void scenario_step_work(work *w);
