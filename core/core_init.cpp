// The core's load-time constructor (the core mutex and the shared work queue) and the
// scoped holder of core_mutex. The constructor runs first among the library's
// constructors, on the loader's thread; CoreLock runs on every thread that enters the
// core.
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

namespace lumen::core {

#ifndef NDEBUG
namespace {
// Per thread, so reading it needs no synchronisation.
thread_local bool t_core_held = false;
}  // namespace

bool core_held_by_me() {
    return t_core_held;
}

CoreLock::CoreLock() {
    pthread_mutex_lock(&core_mutex);
    t_core_held = true;
}

CoreLock::~CoreLock() {
    t_core_held = false;
    pthread_mutex_unlock(&core_mutex);
}
#else
CoreLock::CoreLock() {
    pthread_mutex_lock(&core_mutex);
}
CoreLock::~CoreLock() {
    pthread_mutex_unlock(&core_mutex);
}
#endif

}  // namespace lumen::core
