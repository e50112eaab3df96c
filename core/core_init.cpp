// The core's load-time constructor (the shared work queue) and core_mutex. The
// constructor runs first among the library's constructors, on the loader's thread.
#include "core/core.h"
#include "lumen/work_queue.h"
#include "platform/log.h"
#include "platform/startup.h"

lumen::Lock core_mutex;
work_queue common_wq;

extern "C" void lights_core_init(void) {
    lumen::startup::mark("lights_core_init");
    work_queue_init(&common_wq, "shared_lights_wq", 1);
}

LUMEN_RUN_AT_LOAD(LUMEN_CTOR_CORE, lights_core_init)
