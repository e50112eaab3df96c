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

}  // namespace lumen::store
