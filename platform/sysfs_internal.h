// A test-only view of the sysfs writer's descriptor cache (platform/sysfs.cpp), for the
// reliability tests that check the cache after injected faults. Not exported from
// liblumen.so; nothing in the library calls it.
#pragma once

#include <stdint.h>

namespace lumen::sysfs {

constexpr int kCacheSlots = 16;

struct CacheSnapshot {
    int descriptors[kCacheSlots];
    bool has_path[kCacheSlots];
    char paths[kCacheSlots][256];  // each slot's path, cut to fit
    uint8_t oldest;
    uint8_t newest;
};

// Copies the cache, taking its lock.
void snapshot_cache(CacheSnapshot *out);

}  // namespace lumen::sysfs
