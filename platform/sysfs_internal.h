// Internals of the sysfs writer (platform/sysfs.cpp) for the library's own drivers: the
// write with a descriptor cache hint and the path builder. Also a test-only view of the
// descriptor cache, for the tests that check the cache after injected faults and hints
// after evictions. Not exported from liblumen.so.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace lumen::sysfs {

constexpr int kCacheSlots = 16;
constexpr size_t kPathMax = 128;  // longest path with its terminator, as write_str's

// Where a caller's path was found in the descriptor cache: the slot, the slot's
// generation and the slot's path buffer then. The writer reads and updates it under the
// cache lock; the caller keeps it beside the path it belongs to, under whatever guards
// that path, and resets it (slot -1) whenever the path changes. A stale hint costs only
// the ordinary lookup.
struct CacheHint {
    int8_t slot = -1;
    uint64_t generation = 0;
    const char *buffer = nullptr;
};

// write_to_path(path, value) with a hint: the same result, messages, trace line and
// cache changes; a valid hint only saves comparing paths. `hint` may be null.
int write_to_path_hinted(const char *path, const char *value, CacheHint *hint);

// Builds the path that write_str builds from the same components into `out` (kPathMax
// bytes). False, without a message, when it does not fit or every component is null.
bool build_path(char *out, const char *dir, const char *name, const char *attr);

// The cache as it stands, for tests: these two are defined only in the test build's
// objects (LUMEN_TEST_HOOKS), never in the library proper.
struct CacheSnapshot {
    int descriptors[kCacheSlots];
    uint64_t generations[kCacheSlots];
    bool has_path[kCacheSlots];
    char paths[kCacheSlots][256];  // each slot's path, cut to fit
    uint8_t oldest;
    uint8_t newest;
};

// Copies the cache, taking its lock.
void snapshot_cache(CacheSnapshot *out);
// The slot that `hint` would write through now, or -1 when the hint is stale (the
// write would look the path up). Takes the cache's lock.
int hinted_slot(const CacheHint &hint);

}  // namespace lumen::sysfs
