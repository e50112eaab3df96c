// The one door to the operating system.
//
// Every file-system path the library opens, creates, tests, lists or connects to is a
// device path ("/sys/...", "/data/..."). On the phone the device root is "/"; on a host
// it is $LUMEN_ROOT, read once at the first file-system access. Only the system call
// sees the prefixed path; messages and results keep the device path.
//
// Each call goes through `table()`, a set of function pointers that the project's
// reliability tests replace to inject faults (the default entries are the plain system
// calls). Nothing here is exported from liblumen.so.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

namespace lumen::sys {

// The system calls as the library sees them. Path arguments are already resolved.
struct Table {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*access)(const char *path, int mode);
    DIR *(*opendir)(const char *path);
    FILE *(*fopen)(const char *path, const char *mode);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t off);
    int (*ftruncate)(int fd, off_t len);
    off_t (*lseek)(int fd, off_t off, int whence);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*pipe)(int fds[2]);
    int (*socket)(int domain, int type, int protocol);
    int (*connect)(int fd, const struct sockaddr *addr, socklen_t len);
    ssize_t (*send)(int fd, const void *buf, size_t n, int flags);
    void *(*malloc)(size_t n);
    void *(*realloc)(void *p, size_t n);
    // 0, or the error number that starting a thread should fail with.
    int (*thread_start)(const char *name);
    int (*poll)(struct pollfd *fds, nfds_t n, int timeout_ms);
    int (*fstat)(int fd, struct stat *st);
    int (*fstatfs)(int fd, struct statfs *st);
    int (*setsockopt)(int fd, int level, int name, const void *value, socklen_t len);
    int (*nanosleep)(const struct timespec *want, struct timespec *left);
    struct dirent *(*readdir)(DIR *dir);
    int (*fcntl)(int fd, int cmd, int arg);
    int (*getsockopt)(int fd, int level, int name, void *value, socklen_t *len);
    // EVIOCGNAME on an input event device: the device's name into `buf`, at most `size`
    // bytes; the ioctl's result (the length, or -1 with errno).
    int (*eviocgname)(int fd, char *buf, size_t size);
    int (*closedir)(DIR *dir);
    int (*fclose)(FILE *stream);
    int (*rmdir)(const char *path);
    ssize_t (*readlink)(const char *path, char *buf, size_t size);
};

Table &table();
// Restores the plain system calls.
void reset_table();

// ---- Device root ----

// The root prefix in effect ("" when the root is "/").
const char *root();
// Replaces the root; for tools and tests that pick a root before the library's first
// file-system access (later calls still take effect for later accesses).
void set_root(const char *root);
// Writes the host path of device path `path` into `buf`. Absolute paths get the root
// prefixed; relative ones are used as they stand. Null with errno ENAMETOOLONG when
// `buf` is too small.
const char *resolve(const char *path, char *buf, size_t size);

// ---- Calls on device paths ----
int open(const char *path, int flags, mode_t mode = 0);
int access(const char *path, int mode);
DIR *opendir(const char *path);
// The stream is close-on-exec ("e" is added to `mode`).
FILE *fopen(const char *path, const char *mode);
int rename(const char *from, const char *to);
int unlink(const char *path);
int rmdir(const char *path);
// A host path taken as it stands, never under the root (the write trace's file, which
// $LUMEN_TRACE names on the host); adds O_CLOEXEC like open().
int open_host(const char *host_path, int flags, mode_t mode = 0);

// ---- Calls on descriptors and memory ----
ssize_t read(int fd, void *buf, size_t n);
ssize_t write(int fd, const void *buf, size_t n);
ssize_t pwrite(int fd, const void *buf, size_t n, off_t off);
int ftruncate(int fd, off_t len);
off_t lseek(int fd, off_t off, int whence);
int fsync(int fd);
int close(int fd);
// Both ends close-on-exec, like every descriptor the library opens.
int pipe(int fds[2]);
int socket(int domain, int type, int protocol);
int connect(int fd, const struct sockaddr *addr, socklen_t len);
ssize_t send(int fd, const void *buf, size_t n, int flags);
void *malloc(size_t n);
void *realloc(void *p, size_t n);
void free(void *p);
// 0 when a thread may be started, else the error number to report.
int thread_start(const char *name);
int poll(struct pollfd *fds, nfds_t n, int timeout_ms);
int fstat(int fd, struct stat *st);
int fstatfs(int fd, struct statfs *st);
int setsockopt(int fd, int level, int name, const void *value, socklen_t len);
int nanosleep(const struct timespec *want, struct timespec *left);
struct dirent *readdir(DIR *dir);
// fcntl with an int argument (F_GETFL, F_SETFL and the like).
int fcntl(int fd, int cmd, int arg = 0);
int getsockopt(int fd, int level, int name, void *value, socklen_t *len);
// The name of the input device behind `fd` (EVIOCGNAME), always terminated: 0, or -1
// with errno when the device cannot say (not an input device, or one going away).
int input_device_name(int fd, char *buf, size_t size);
int closedir(DIR *dir);
int fclose(FILE *stream);
// The target of the link at device path `path`, always terminated: its length, or -1
// with errno.
ssize_t readlink(const char *path, char *buf, size_t size);

}  // namespace lumen::sys
