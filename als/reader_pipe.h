// What the light-sensor drivers with a reader thread of their own share: the wake pipe
// the sensor's operations write to and the reader waits on, and the start of the reader
// itself. No lock and no state of their own; they run on whichever thread adds or
// removes the sensor.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stdint.h>

#include <system_error>
#include <thread>

#include "platform/sys.h"

namespace lumen::als {

// Both ends close-on-exec and non-blocking: the reader drains the pipe, and a wake must
// never wait for room. 0 with the ends in `*rd` and `*wr`, or -1 with errno and both
// left as they were.
int open_wake_pipe(int32_t *rd, int32_t *wr);

// Closes the ends that are open and marks both closed (-1).
void close_wake_pipe(int32_t *rd, int32_t *wr);

// Starts `run` on `*reader`, a thread named `name` (a string that outlives the thread).
// 0, or the error number the start failed with; no exception leaves it.
template <typename Run>
int start_reader(std::thread *reader, const char *name, Run run) {
    int err = lumen::sys::thread_start(name);
    if (err != 0) {
        return err;
    }
    try {
        *reader = std::thread([name, run] {
            pthread_setname_np(pthread_self(), name);
            run();
        });
    } catch (const std::system_error &e) {
        return e.code().value();
    } catch (...) {
        return EAGAIN;
    }
    return 0;
}

}  // namespace lumen::als
