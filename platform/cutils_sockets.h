// The platform's local-socket client. On the device it comes from libcutils; on a host
// the library's own (platform/socket.cpp) connects to "/dev/socket/<name>" under the
// device root.
#pragma once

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
