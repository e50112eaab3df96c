// Host local-socket client: Unix-domain stream sockets under the device root.
// Stateless; any thread.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/cutils_sockets.h"
#include "platform/sys.h"

extern "C" int socket_local_client_connect(int fd, const char *name, int namespace_id,
                                           int /*type*/) {
    char device_path[256];
    int n;
    if (namespace_id == ANDROID_SOCKET_NAMESPACE_RESERVED) {
        n = snprintf(device_path, sizeof device_path, "/dev/socket/%s", name);
    } else if (namespace_id == ANDROID_SOCKET_NAMESPACE_FILESYSTEM) {
        n = snprintf(device_path, sizeof device_path, "%s", name);
    } else {
        errno = EINVAL;  // the abstract namespace has no place on the device tree
        return -1;
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof device_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A longer path fails rather than being cut, which would connect somewhere else.
    if (!lumen::sys::resolve(device_path, addr.sun_path, sizeof addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (lumen::sys::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        return -1;
    }
    return fd;
}

extern "C" int socket_local_client(const char *name, int namespace_id, int type) {
    int fd = lumen::sys::socket(AF_UNIX, type, 0);
    if (fd < 0) {
        return -1;
    }
    if (socket_local_client_connect(fd, name, namespace_id, type) < 0) {
        int err = errno;
        lumen::sys::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}
