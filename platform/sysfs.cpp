// Sysfs attribute writer and device helpers.
//
// Owns the process-wide descriptor cache: 16 slots holding at most 15 open attribute
// files, evicted first in, first out. An entry whose store fails with ENODEV is dropped
// at once: its device went away (a driver unbound and bound again, an LED removed and
// created again), the descriptor will answer ENODEV for ever, and only a fresh open
// reaches the new device. A cached descriptor that answers so is opened again and the
// store made once more at once: the device that is back then gets the very value that
// found the old one gone, and the request is not lost. `g_cache.lock`
// guards every field of the cache and is the innermost lock of the library: under it
// only the system door, the store primitive, the trace and the log are called (the
// trace clock's lock nests inside it).
//
// The store itself is made with the lock held. A descriptor handed out by the lookup
// could otherwise be evicted and closed by another thread's insertion before the store,
// and its number reused by an unrelated open, so the value would land in the wrong
// file. The store is one short system call (on a host regular file, pwrite + ftruncate),
// and every LED driver write already runs serialised under the core mutex, so keeping
// the lock across it costs next to nothing and needs no pinning or deferred close.
//
// A caller that writes the same path again and again (an LED driver's attributes) may
// keep a CacheHint beside it: the slot, the slot's generation and its path buffer at the
// last lookup. Whatever changes what a slot holds (an entry filled in, a descriptor
// closed, an entry moved to another slot) must bump the generation of every slot it
// changes; then a hint whose generation, buffer and open descriptor still match names a
// live entry of that very path and skips the compare of paths, and any other hint falls
// back to the lookup by path. The buffer check alone already fails for an entry that
// moved, since every slot owns a buffer of its own. Hints change nothing in the cache:
// the same slots, evictions, opens and closes.
//
// The hinted write itself is inline in platform/sysfs_internal.h, so that a driver makes
// the store from its own frame; its lookup, clean-up and messages are here (detail::).
//
// A store that an attribute refuses for good (platform/store_failure.h) is logged once:
// the writer keeps the path and the reason in a small table of refusals, under the
// cache lock, and the same refusal there again is not logged again until a store to the
// path lands or fails in another way. Only a broken device fills the table; a path it
// pushes out is logged once more. The table also keeps the paths that answered ENODEV,
// until a store to them lands: while their device is away, a path that cannot be opened
// (ENOENT) answers ENODEV too, a failure that passes, not an attribute the device lacks.
//
// Threads: any. power_wake_lock and dev_phys_path_by_attr take no lock.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "lumen/sysfs.h"
#include "platform/device_gone.h"
#include "platform/hot.h"
#include "platform/log.h"
#include "platform/startup.h"
#include "platform/store.h"
#include "platform/store_failure.h"
#include "platform/sync.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {

using lumen::sysfs::kCacheSlots;
using lumen::sysfs::kPathMax;  // write_str's path buffer

struct FdCache {
    lumen::Lock lock;
    int descriptors[kCacheSlots];
    char *paths[kCacheSlots];
    // What each live descriptor refers to, looked at once when it was opened.
    lumen::store::Kind kinds[kCacheSlots];
    // Bumped whenever the slot's entry is filled in or its descriptor closed; 64 bits,
    // so that it never comes round again.
    uint64_t generations[kCacheSlots];
    uint8_t oldest;  // boundary slot, just before the oldest live entry
    uint8_t newest;  // slot of the newest live entry
};

// Constant-initialised, lock included, so the cache is usable even before the load-time
// constructor; utils_init() sets the slots up again, once.
FdCache g_cache = {
    {}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, {}, {}, {}, 0, 0,
};
pthread_once_t g_init_once = PTHREAD_ONCE_INIT;

// Paths whose last store was refused for good, and why; and paths that answered as a
// device gone (ENODEV), until a store to them lands. g_cache.lock.
constexpr int kRefusalSlots = 16;
struct Refusals {
    char paths[kRefusalSlots][kPathMax];
    int errs[kRefusalSlots];
    uint8_t count;
    uint8_t next;  // the slot a new refusal takes when all are in use
};
Refusals g_refusals;

uint8_t slot_after(uint8_t slot) {
    return static_cast<uint8_t>((slot + 1) % kCacheSlots);
}
uint8_t slot_before(uint8_t slot) {
    return static_cast<uint8_t>((slot + kCacheSlots - 1) % kCacheSlots);
}

// Text of an error number without the shared buffer of strerror().
const char *err_text(int err, char *buf, size_t size) {
    return strerror_r(err, buf, size);
}

// Logging may touch errno; callers of the writer read it after a failure.
template <typename... Args>
void log_error(const char *fmt, Args... args) {
    int saved = errno;
    __android_log_print(LOG_PRIO_ERROR, LIGHTS_UTILS_TAG, fmt, args...);
    errno = saved;
}

// Every close of a cached descriptor goes through here, so that hints to the slot go
// stale. Needs g_cache.lock held.
void close_slot_locked(uint8_t slot) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    FdCache &c = g_cache;
    lumen::sys::close(c.descriptors[slot]);
    c.descriptors[slot] = -1;
    ++c.generations[slot];
}

// Finds or opens the descriptor of `path`; on success `*slot_out` is its slot and
// `*cached` whether it was found in the cache. Needs g_cache.lock held.
int pull_open_locked(const char *path, int *slot_out, bool *cached) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    FdCache &c = g_cache;
    for (uint8_t s = c.newest; s != c.oldest; s = slot_before(s)) {
        if (strcmp(c.paths[s], path) == 0) {
            *slot_out = s;
            *cached = true;
            return c.descriptors[s];
        }
    }
    *cached = false;

    int fd = lumen::sys::open(path, O_WRONLY);
    if (fd < 0) {
        // Logged by the caller, which knows whether it is a refusal seen before.
        return -1;  // the interface's result for an open that failed, not an errno
    }

    uint8_t next = slot_after(c.newest);
    if (next == c.oldest) {
        c.oldest = slot_after(c.oldest);
        close_slot_locked(c.oldest);
    }

    size_t len = strlen(path);
    if (c.paths[next] && strlen(c.paths[next]) <= len) {
        char *grown = static_cast<char *>(lumen::sys::realloc(c.paths[next], len + 1));
        if (!grown) {
            lumen::sys::free(c.paths[next]);  // too short to be of any use now
        }
        c.paths[next] = grown;
    }
    if (!c.paths[next]) {
        c.paths[next] = static_cast<char *>(lumen::sys::malloc(len + 1));
    }
    if (!c.paths[next]) {
        log_error("%s: realloc failed (%d bytes)", "pull_open", static_cast<int>(len));
        lumen::sys::close(fd);
        return -ENOMEM;
    }

    c.descriptors[next] = fd;
    c.kinds[next] = lumen::store::kind_of(fd);
    memcpy(c.paths[next], path, len + 1);
    ++c.generations[next];
    c.newest = next;
    *slot_out = next;
    return fd;
}

// Removes the entry in `slot` and closes its descriptor. The newer entries each move
// one slot back, so the live entries stay contiguous and in the order of opening, and
// the dropped entry's buffer goes to the slot that is now free. Every slot that changes
// gets a new generation, so no hint names a moved entry. Needs g_cache.lock.
void drop_entry_locked(uint8_t slot) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    FdCache &c = g_cache;
    char *buffer = c.paths[slot];
    close_slot_locked(slot);
    for (uint8_t s = slot; s != c.newest; s = slot_after(s)) {
        uint8_t n = slot_after(s);
        c.descriptors[s] = c.descriptors[n];
        c.paths[s] = c.paths[n];
        c.kinds[s] = c.kinds[n];
        ++c.generations[s];
    }
    ++c.generations[c.newest];
    c.descriptors[c.newest] = -1;
    c.paths[c.newest] = buffer;
    c.newest = slot_before(c.newest);
}

// Whether `hint` names a slot that still holds the entry it named. A slot that is not
// live holds no descriptor, a slot whose entry was replaced or closed has another
// generation, and a slot that took over another slot's entry another buffer, so no scan
// of the live range is needed. Needs g_cache.lock held.
bool hint_valid_locked(const lumen::sysfs::CacheHint &hint) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    const FdCache &c = g_cache;
    if (hint.slot < 0 || hint.slot >= kCacheSlots) {
        return false;
    }
    uint8_t s = static_cast<uint8_t>(hint.slot);
    return c.generations[s] == hint.generation && c.paths[s] == hint.buffer &&
           c.descriptors[s] >= 0;
}

// pull_open_locked with a caller's hint in front: a hint whose slot still holds the entry
// it named is used without comparing paths; otherwise the lookup by path runs and the
// hint is brought up to date. Needs g_cache.lock held.
// Inlined into the store's lookup and into its second try alike.
LUMEN_HOT [[gnu::always_inline]] inline int pull_open_hinted_locked(const char *path,
                                                                    lumen::sysfs::CacheHint *hint,
                                                                    int *slot_out, bool *cached) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    FdCache &c = g_cache;
    if (!hint) {
        return pull_open_locked(path, slot_out, cached);
    }
    if (hint_valid_locked(*hint)) {
        uint8_t s = static_cast<uint8_t>(hint->slot);
        *slot_out = s;
        *cached = true;
        return c.descriptors[s];
    }
    int fd = pull_open_locked(path, slot_out, cached);
    if (fd >= 0) {
        hint->slot = static_cast<int8_t>(*slot_out);
        hint->generation = c.generations[*slot_out];
        hint->buffer = c.paths[*slot_out];
    } else {
        hint->slot = -1;
    }
    return fd;
}

int refusal_slot_locked(const char *path) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    for (int i = 0; i < g_refusals.count; ++i) {
        if (strcmp(g_refusals.paths[i], path) == 0) {
            return i;
        }
    }
    return -1;
}

// A store to `path` landed, or failed in a way that may pass: a refusal there is over.
void forget_refusal_locked(const char *path) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    int i = refusal_slot_locked(path);
    if (i < 0) {
        return;
    }
    Refusals &r = g_refusals;
    --r.count;
    if (i != r.count) {
        memcpy(r.paths[i], r.paths[r.count], kPathMax);
        r.errs[i] = r.errs[r.count];
    }
    r.next = 0;
}

// Whether `path` answered as a device gone, and no store to it has landed since.
bool gone_before_locked(const char *path) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    const int i = g_refusals.count != 0 ? refusal_slot_locked(path) : -1;
    return i >= 0 && g_refusals.errs[i] == ENODEV;
}

// A store to `path` failed with `err`: whether it is the refusal last seen there, which
// was logged already. Keeps a lasting failure and a device gone (logged every time),
// forgets any other.
bool refusal_seen_locked(const char *path, int err) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    const bool lasts = lumen::platform::failure_lasts(err);
    if (!lasts && err != ENODEV) {
        forget_refusal_locked(path);
        return false;
    }
    Refusals &r = g_refusals;
    int i = refusal_slot_locked(path);
    if (i >= 0) {
        const bool seen = r.errs[i] == err;
        r.errs[i] = err;
        return seen && lasts;
    }
    if (strlen(path) >= kPathMax) {
        return false;  // not kept: logged every time
    }
    if (r.count < kRefusalSlots) {
        i = r.count++;
    } else {
        i = r.next;
        r.next = static_cast<uint8_t>((r.next + 1) % kRefusalSlots);
    }
    memcpy(r.paths[i], path, strlen(path) + 1);
    r.errs[i] = err;
    return false;
}

// Joins "/dir/name/attr" into `out` (kPathMax bytes), leaving out null parts; `*used`
// is the length joined. Null when it all fits, else the first part that does not, with
// `out` and `*used` as they were before it. Built by hand: formatting "/%s" three times
// was most of a light request's instructions.
[[gnu::always_inline]] inline const char *join_path(char *out, const char *dir, const char *name,
                                                    const char *attr, size_t *used) {
    const char *parts[3] = {dir, name, attr};
    for (const char *part : parts) {
        if (!part) {
            continue;
        }
        size_t len = strlen(part);
        if (len + 1 >= kPathMax - *used) {
            return part;
        }
        out[*used] = '/';
        memcpy(out + *used + 1, part, len + 1);
        *used += len + 1;
    }
    return nullptr;
}

void init_cache() {
    lumen::startup::mark("utils_init");
    FdCache &c = g_cache;
    for (int i = 0; i < kCacheSlots; ++i) {
        c.descriptors[i] = -1;
    }
    c.oldest = 0;
    c.newest = 0;
}

}  // namespace

namespace lumen::sysfs {

#ifdef LUMEN_TEST_HOOKS
void snapshot_cache(CacheSnapshot *out) {
    lumen::LockGuard guard(g_cache.lock);
    for (int i = 0; i < kCacheSlots; ++i) {
        out->descriptors[i] = g_cache.descriptors[i];
        out->generations[i] = g_cache.generations[i];
        out->has_path[i] = g_cache.paths[i] != nullptr;
        snprintf(out->paths[i], sizeof out->paths[i], "%s",
                 g_cache.paths[i] ? g_cache.paths[i] : "");
    }
    out->oldest = g_cache.oldest;
    out->newest = g_cache.newest;
}

int hinted_slot(const CacheHint &hint) {
    lumen::LockGuard guard(g_cache.lock);
    return hint_valid_locked(hint) ? hint.slot : -1;
}
#endif

bool build_path(char *out, const char *dir, const char *name, const char *attr) {
    size_t used = 0;
    return !join_path(out, dir, name, attr, &used) && used > 0;
}

}  // namespace lumen::sysfs

namespace lumen::platform::detail {

// Stores whose cached descriptor answered ENODEV: each one is a device the kernel removed,
// and perhaps created again.
std::atomic<uint32_t> devices_gone{0};

}  // namespace lumen::platform::detail

namespace lumen::sysfs {

namespace detail {

LUMEN_HOT lumen::Lock *cache_lock() {
    return &g_cache.lock;
}

LUMEN_HOT int open_hinted_locked(const char *path, CacheHint *hint, lumen::store::Kind *kind,
                                 int *slot, bool *cached) {
    int fd = pull_open_hinted_locked(path, hint, slot, cached);  // checks the lock first
    if (fd >= 0) {
        *kind = g_cache.kinds[*slot];
    }
    return fd;
}

LUMEN_HOT void after_store_locked(const char *path, const char *value, size_t len, int slot,
                                  int result) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    if (result == -ENODEV) {
        drop_entry_locked(static_cast<uint8_t>(slot));
    }
    if (result == 0 && g_refusals.count != 0) {
        forget_refusal_locked(path);
    }
    if (len > 0) {  // an empty value stores nothing
        lumen::trace::line(path, value, result);
    }
}

int store_again_locked(const char *path, const char *value, size_t len, CacheHint *hint, int *err) {
    LUMEN_ASSERT_HELD(g_cache.lock, LIGHTS_UTILS_TAG, "fd_cache.lock");
    // Counted whether or not the path opens again: either way the devices made with this
    // one (the same chip, the same HID device) may have lost what they showed.
    lumen::platform::detail::devices_gone.fetch_add(1, std::memory_order_relaxed);
    // A descriptor opened just now that answers ENODEV is not tried again: the device is
    // going away as we speak, and the next request will find out what became of it.
    int slot = -1;
    bool cached = false;
    int fd = pull_open_hinted_locked(path, hint, &slot, &cached);
    if (fd < 0) {
        char eb[64];
        log_error("Unable to open '%s': %s", path, err_text(errno, eb, sizeof eb));
        *err = ENODEV;  // the store's own failure
        return -ENODEV;
    }
    int result = store_once(fd, g_cache.kinds[slot], value, len, err);
    after_store_locked(path, value, len, slot, result);
    return result;
}

// Whether the directory that holds `path` is there: an attribute that is missing from
// its device is missing for good, but one whose device is gone comes back with it.
bool parent_exists(const char *path) {
    char dir[kPathMax];
    const char *slash = strrchr(path, '/');
    size_t len = slash ? static_cast<size_t>(slash - path) : 0;
    if (len == 0 || len >= sizeof dir) {
        return true;
    }
    memcpy(dir, path, len);
    dir[len] = '\0';
    return lumen::sys::access(dir, F_OK) == 0;
}

void report_failure(const char *path, const char *value, int result, int err) {
    // An open that failed leaves its reason in errno (-1 is the interface's result).
    const bool open_failed = err == 0 && result == -1;
    const int open_err = errno;
    // A path whose device directory is gone answers as a device that went away; so does
    // one that answered so before and has taken no store since. The kernel takes a
    // device's attributes away before its directory and makes them after it, and a path
    // may reach the device through a link that outlives it: an attribute that was there
    // is missing because its device is, and comes back with it.
    const bool missing = open_failed && open_err == ENOENT;
    int reason = err != 0 ? err : missing && !parent_exists(path) ? ENODEV : open_err;
    bool seen = false;
    if (err != 0 || open_failed) {
        lumen::LockGuard guard(g_cache.lock);
        if (missing && reason == ENOENT && gone_before_locked(path)) {
            reason = ENODEV;
        }
        seen = refusal_seen_locked(path, reason);
    }
    if (!seen) {
        char eb[64];
        if (open_failed) {
            log_error("Unable to open '%s': %s", path, err_text(open_err, eb, sizeof eb));
        }
        if (err == 0) {
            log_error("Unable to open '%s' (%d)", path, result);
        } else {
            log_error("Unable to write '%s': %s", value, err_text(err, eb, sizeof eb));
        }
    }
    errno = reason;
}

}  // namespace detail

}  // namespace lumen::sysfs

extern "C" int write_to_path(const char *path, const char *value) {
    return lumen::sysfs::write_to_path_hinted(path, value, nullptr);
}

extern "C" int write_str(const char *dir, const char *name, const char *attr, const char *value) {
    if (!dir && !name && !attr) {
        return -EINVAL;  // no path at all: nothing to write to
    }
    char path[kPathMax];
    path[0] = '\0';
    size_t used = 0;
    // Only a path that does not fit is formatted, so that the message shows the buffer
    // filled as far as it goes.
    if (const char *misfit = join_path(path, dir, name, attr, &used)) {
        snprintf(path + used, kPathMax - used, "/%s", misfit);
        log_error("path truncated: '%s'", path);
        return -EINVAL;
    }
    return write_to_path(path, value);
}

extern "C" int write_int(const char *dir, const char *name, const char *attr, int value,
                         const char *format) {
    char text[12];
    // The drivers' two formats are written by hand, as cheaply as the path; any other
    // goes to snprintf.
    if (format && format[0] == '%' && (format[1] == 'd' || format[1] == 'u') && format[2] == '\0') {
        *lumen::text::append_decimal(text, value, format[1] == 'u') = '\0';
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(text, sizeof text, format, value);
#pragma GCC diagnostic pop
    }
    return write_str(dir, name, attr, text);
}

extern "C" void power_wake_lock(const char *lock_name, int acquire) {
    const char *file = acquire ? "/sys/power/wake_lock" : "/sys/power/wake_unlock";
    int fd = lumen::sys::open(file, O_WRONLY);
    if (fd < 0) {
        log_error("Unable to open: '%s'", file);
        return;
    }
    ssize_t n = lumen::sys::write(fd, lock_name, strlen(lock_name));
    (void)n;
    lumen::sys::close(fd);
}

extern "C" int dev_phys_path_by_attr(const char *attr, const char *text, const char *dir,
                                     char *path_buf, int path_size) {
    DIR *d = lumen::sys::opendir(dir);
    if (!d) {
        log_error("Unable to open '%s'", dir);
        return -1;  // the interface's result for a directory that cannot be opened
    }
    size_t size = path_size > 0 ? static_cast<size_t>(path_size) : 0;
    size_t text_len = strlen(text);
    int result = 1;
    for (;;) {
        // A null entry is the end of the listing only when errno stays 0. Otherwise the
        // listing broke off (EOVERFLOW from a 32-bit readdir over 64-bit directory
        // offsets, say), and the search is cut short for a reason of its own.
        errno = 0;
        struct dirent *e = lumen::sys::readdir(d);
        if (!e) {
            if (errno != 0) {
                char eb[64];
                log_error("Unable to read directory '%s': %s", dir, err_text(errno, eb, sizeof eb));
            }
            break;
        }
        if (e->d_type != DT_DIR && e->d_type != DT_LNK) {
            continue;
        }
        if (e->d_name[0] == '.') {
            continue;
        }
        int n = snprintf(path_buf, size, "%s/%s/%s", dir, e->d_name, attr);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            continue;
        }
        int fd = lumen::sys::open(path_buf, O_RDONLY);
        if (fd < 0) {
            log_error("Unable to open '%s'", path_buf);
            continue;
        }
        char content[32];
        ssize_t got = lumen::sys::read(fd, content, sizeof content - 1);
        lumen::sys::close(fd);
        if (got < 0) {
            log_error("Unable to read '%s'", path_buf);
            continue;
        }
        content[got] = '\0';
        result = strncmp(content, text, text_len);
        if (result == 0) {
            path_buf[strlen(path_buf) - strlen(attr)] = '\0';
            lumen::sys::closedir(d);
            return 0;
        }
    }
    lumen::sys::closedir(d);
    return result;
}

extern "C" void utils_init(void) {
    // A second call must not forget descriptors that are open.
    pthread_once(&g_init_once, init_cache);
}

LUMEN_RUN_AT_LOAD(LUMEN_CTOR_UTILS, utils_init)
