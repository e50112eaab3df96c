// The core's load-time constructor (the core mutex and the shared work queue), the
// scoped holder of core_mutex and the check that a caller holds it. The constructor
// runs first among the library's constructors, on the loader's thread; CoreLock and the
// check run on every thread that enters the core.
#include <pthread.h>

#include <atomic>

#include "core/core.h"
#include "lumen/work_queue.h"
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

namespace {
// The thread inside a CoreLock; written only by that thread while it holds the mutex,
// so the holder always reads its own id back. Atomic because a thread that calls a
// checked function without the lock reads it while the holder writes it.
std::atomic<pthread_t> g_core_owner{};
}  // namespace

bool core_held_by_me() {
    return pthread_equal(g_core_owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

[[gnu::weak]] void core_lock_missing(const char *function) {
    __android_log_print(LOG_PRIO_ERROR, CORE_TAG, "%s: called without core_mutex", function);
}

CoreLock::CoreLock() {
    pthread_mutex_lock(&core_mutex);
    g_core_owner.store(pthread_self(), std::memory_order_relaxed);
}

CoreLock::~CoreLock() {
    g_core_owner.store(pthread_t{}, std::memory_order_relaxed);
    pthread_mutex_unlock(&core_mutex);
}

}  // namespace lumen::core
