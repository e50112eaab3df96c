// The core's load-time constructor: the core mutex and the shared work queue. Runs
// first among the library's constructors, on the loader's thread.
#include <pthread.h>

#include "core/core.h"
#include "lumen/work_queue.h"
#include "platform/startup.h"

pthread_mutex_t core_mutex;
work_queue common_wq;

extern "C" void lights_core_init(void) {
    lumen::startup::mark("lights_core_init");
    pthread_mutex_init(&core_mutex, nullptr);
    work_queue_init(&common_wq, "shared_lights_wq", 1);
}

LUMEN_RUN_AT_LOAD(LUMEN_CTOR_CORE, lights_core_init)
