// The core's load-time constructor (the shared work queue), core_mutex and the record
// of its holder, and the report of a caller that does not hold it. The constructor runs
// first among the library's constructors, on the loader's thread; the report on any
// thread that enters the core.
#include <atomic>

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

namespace lumen::core {

std::atomic<const void *> core_owner{nullptr};

[[gnu::weak]] void core_lock_missing(const char *function) {
    __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: called without core_mutex", function);
}

}  // namespace lumen::core
