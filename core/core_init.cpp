// The core's load-time constructor (the core mutex and the shared work queue), the
// scoped holder of core_mutex and the check that a caller holds it. The constructor
// runs first among the library's constructors, on the loader's thread; CoreLock and the
// check run on every thread that enters the core.
#include <pthread.h>

#include <atomic>

#include "core/core.h"
#include "lumen/work_queue.h"
#include "platform/hot.h"
#include "platform/log.h"
#include "platform/startup.h"

pthread_mutex_t core_mutex;
work_queue common_wq;

extern "C" void lights_core_init(void) {
    lumen::startup::mark("lights_core_init");
    pthread_mutex_init(&core_mutex, nullptr);
    work_queue_init(&common_wq, "shared_lights_wq", 1);
}

LUMEN_RUN_AT_LOAD(LUMEN_CTOR_CORE, lights_core_init)

namespace lumen::core {

std::atomic<const void *> core_owner{nullptr};

[[gnu::weak]] void core_lock_missing(const char *function) {
    __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: called without core_mutex", function);
}

LUMEN_HOT CoreLock::CoreLock() {
    pthread_mutex_lock(&core_mutex);
    core_owner.store(__builtin_thread_pointer(), std::memory_order_relaxed);
}

LUMEN_HOT CoreLock::~CoreLock() {
    core_owner.store(nullptr, std::memory_order_relaxed);
    pthread_mutex_unlock(&core_mutex);
}

}  // namespace lumen::core
