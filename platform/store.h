// Attribute stores. On the phone a write to a sysfs attribute is one store and the
// attribute reads back as the last value. A regular file on a host would append, so
// there the value replaces the whole content instead: written at offset 0 in one call,
// the file then cut to the value's length. Files on sysfs itself (regular files to
// fstat, but stores to the kernel) and every other kind of file (FIFOs, character
// devices) get the plain write: one system call per store.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "platform/sys.h"

namespace lumen::store {

enum class Kind { kPlain, kRegular };

// Looks at what `fd` refers to, through the system-call door; done once when a
// descriptor is opened.
Kind kind_of(int fd);
// One store of `len` bytes; the write's own result (count, or -1 with errno). An empty
// value stores nothing and returns 0. Inline, so that the system calls return straight
// into the driver's frame: each return to a frame that was live across a system call is
// mispredicted afterwards, and a regular file's store is two of them.
inline ssize_t put(int fd, Kind kind, const char *value, size_t len) {
    if (len == 0) {
        return 0;
    }
    if (kind == Kind::kPlain) {
        return sys::write(fd, value, len);
    }
    ssize_t n = sys::pwrite(fd, value, len, 0);
    if (n > 0) {
        sys::ftruncate(fd, n);
    }
    return n;
}

}  // namespace lumen::store
