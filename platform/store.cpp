// Attribute store primitive; stateless, any thread.
#include "platform/store.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "platform/sys.h"

namespace lumen::store {

Kind kind_of(int fd) {
    // Asked first: on the phone every attribute is on sysfs, where this one call settles
    // it. A sysfs attribute is a regular file to fstat, yet pwrite and ftruncate would
    // make each store two system calls to the kernel's attribute code.
    struct statfs fs;
    if (sys::fstatfs(fd, &fs) == 0 && fs.f_type == SYSFS_MAGIC) {
        return Kind::kPlain;
    }
    struct stat st;
    if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        return Kind::kRegular;
    }
    return Kind::kPlain;
}

ssize_t put(int fd, Kind kind, const char *value, size_t len) {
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
