// Attribute store primitive; stateless, any thread.
#include "platform/store.h"

#include <sys/stat.h>

#include "platform/sys.h"

namespace lumen::store {

Kind kind_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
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
