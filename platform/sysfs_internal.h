// Internals of the sysfs writer (platform/sysfs.cpp) for the library's own drivers: the
// write with a descriptor cache hint and the path builder. Also a test-only view of the
// descriptor cache, for the tests that check the cache after injected faults and hints
// after evictions. Not exported from liblumen.so.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/store.h"
#include "platform/sync.h"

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

// The parts of write_to_path_hinted that stay in platform/sysfs.cpp.
namespace detail {
lumen::Lock *cache_lock();
// The descriptor for `path` (opened and cached when it is not), its kind and slot, or a
// negative error; `*cached` tells whether it was in the cache before this call. Needs
// the cache lock held.
int open_hinted_locked(const char *path, CacheHint *hint, store::Kind *kind, int *slot,
                       bool *cached);
// After a store through `slot`: drops the entry whose device went away (-ENODEV) and
// writes the trace line. Needs the cache lock held.
void after_store_locked(const char *path, const char *value, size_t len, int slot, int result);
// A store through a cached descriptor found its device gone (-ENODEV, entry dropped):
// opens the path again and stores once more, so that a device created again gets the
// value at once. The store's result (-ENODEV when the path cannot be opened again), with
// its errno in `*err`. Needs the cache lock held.
int store_again_locked(const char *path, const char *value, size_t len, CacheHint *hint, int *err);
// The error message of a failed open (err 0) or store, which leaves errno at the
// failure's reason. A refusal for good that the path gave last time too is not logged
// again (platform/store_failure.h).
void report_failure(const char *path, const char *value, int result, int err);

// One store through `fd`: 0, or minus its errno (also in `*err`).
inline int store_once(int fd, store::Kind kind, const char *value, size_t len, int *err) {
    errno = 0;
    ssize_t n = store::put(fd, kind, value, len);
    if (n >= 0 && static_cast<size_t>(n) == len) {
        return 0;
    }
    // A short write leaves errno alone; it must not read as success.
    *err = errno ? errno : EIO;
    return -*err;
}
}  // namespace detail

// write_to_path(path, value) with a hint: the same result, messages, trace line and
// cache changes; a valid hint only saves comparing paths. `hint` may be null.
//
// Inline, so that a driver's push makes the store from its own frame: after the store's
// system call every return to a frame that was live across it is mispredicted. The store
// is made with the cache lock held (see platform/sysfs.cpp).
//
// `len` is strlen(value), which the drivers know from building the text. Always inlined:
// the second try after ENODEV made it too big for the compiler to inline by itself, and
// that try is a call, out of line.
[[gnu::always_inline]] inline int write_to_path_hinted(const char *path, const char *value,
                                                       size_t len, CacheHint *hint) {
    int result;
    int err = 0;
    {
        lumen::LockGuard guard(*detail::cache_lock());
        store::Kind kind;
        int slot = -1;
        bool cached = false;
        int fd = detail::open_hinted_locked(path, hint, &kind, &slot, &cached);
        if (fd < 0) {
            result = fd;
        } else {
            result = detail::store_once(fd, kind, value, len, &err);
            detail::after_store_locked(path, value, len, slot, result);
            if (result == -ENODEV && cached) {
                result = detail::store_again_locked(path, value, len, hint, &err);
            }
        }
    }
    if (result < 0) {
        detail::report_failure(path, value, result, err);
    }
    return result;
}

inline int write_to_path_hinted(const char *path, const char *value, CacheHint *hint) {
    return write_to_path_hinted(path, value, strlen(value), hint);
}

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
