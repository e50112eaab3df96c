// The platform's local-socket client. On a host the library's own (platform/socket.cpp)
// connects to "/dev/socket/<name>" under the device root. On the device, and in a build
// with Android's own platform libraries (LUMEN_PLATFORM_ANDROID), it is libcutils'.
#pragma once

#if defined(__ANDROID__) || defined(LUMEN_PLATFORM_ANDROID)

#include <cutils/sockets.h>
#include <errno.h>
#include <stdio.h>
#include <sys/un.h>

#include "platform/sys.h"

// libcutils' reserved namespace is the absolute /dev/socket/<name>, which on a host is
// the machine's own, not the simulated device's. So a reserved name is connected as its
// device path "/dev/socket/<name>" resolved under the device root, in libcutils'
// filesystem namespace: on the device the root is "/" and that is the very socket the
// reserved namespace names. The library's calls reach these through the two macros.
namespace lumen::cutils {

// A Unix socket path holds at most 107 bytes; a longer one fails with ENAMETOOLONG
// rather than being cut, as on the host layer.
constexpr size_t kSocketPathMax = sizeof(sockaddr_un{}.sun_path);

// `name` as libcutils' filesystem-namespace path in `buf`, or null with errno set.
inline const char *socket_path(const char *name, int namespace_id, char *buf, size_t size) {
    char device_path[256];
    const char *path = name;
    if (namespace_id == ANDROID_SOCKET_NAMESPACE_RESERVED) {
        int n = snprintf(device_path, sizeof device_path, "%s/%s", ANDROID_SOCKET_DIR, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof device_path) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        path = device_path;
    } else if (namespace_id != ANDROID_SOCKET_NAMESPACE_FILESYSTEM) {
        return name;  // the abstract namespace is not on the device tree
    }
    return lumen::sys::resolve(path, buf, size);
}

inline int local_client_connect(int fd, const char *name, int namespace_id, int type) {
    char path[kSocketPathMax];
    const char *p = socket_path(name, namespace_id, path, sizeof path);
    if (!p) {
        return -1;
    }
    int ns = p == name ? namespace_id : ANDROID_SOCKET_NAMESPACE_FILESYSTEM;
    return ::socket_local_client_connect(fd, p, ns, type);
}

inline int local_client(const char *name, int namespace_id, int type) {
    char path[kSocketPathMax];
    const char *p = socket_path(name, namespace_id, path, sizeof path);
    if (!p) {
        return -1;
    }
    int ns = p == name ? namespace_id : ANDROID_SOCKET_NAMESPACE_FILESYSTEM;
    return ::socket_local_client(p, ns, type);
}

}  // namespace lumen::cutils

#define socket_local_client_connect lumen::cutils::local_client_connect
#define socket_local_client lumen::cutils::local_client

#else

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

#ifdef __cplusplus
extern "C" {
#endif

// A connected descriptor, or -1 with errno set.
int socket_local_client(const char *name, int namespace_id, int type);
// Connects the caller's socket `fd` (options already set) to `name`; `fd` on success, or
// -1 with errno set and `fd` left open for the caller to close.
int socket_local_client_connect(int fd, const char *name, int namespace_id, int type);

#ifdef __cplusplus
}
#endif

#endif
