// The library-wide debug level. Stored without a lock: a 32-bit word read and written
// whole, looked at by every subsystem to gate its debug messages.
#include <atomic>

#include "core/core.h"
#include "platform/hot.h"
#include "platform/log.h"

namespace {
std::atomic<int32_t> g_debug_level{0};
}

extern "C" void set_debug_level(int32_t level) {
    int32_t old = g_debug_level.exchange(level, std::memory_order_relaxed);
    __android_log_print(LOG_PRIO_WARN, CORE_TAG, "Debug level %d -> %d", old, level);
}

extern "C" LUMEN_HOT int32_t debug_level(void) {
    return g_debug_level.load(std::memory_order_relaxed);
}
