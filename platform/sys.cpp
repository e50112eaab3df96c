// The system-call door and the device root. The root is read from $LUMEN_ROOT once,
// at the first resolve(); set_root() replaces it. The table is plain data: tests swap
// entries while no other thread of the library is inside a call.
#include "platform/sys.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "platform/hot.h"
#include "platform/log.h"
#include "platform/sync.h"

namespace lumen::sys {
namespace {

// Puts a layer of replaceable function pointers between the library and libc. Calls that take a
// device path first build a host path in a stack buffer through resolve(), which puts the root in
// front of absolute paths, and then go through the matching g_table entry. Calls on descriptors,
// streams and sockets forward straight to their entry, with close-on-exec added where a descriptor
// is created. The root is shared state, filled in lazily under g_root_mutex and announced through
// g_root_ready. A path that cannot be resolved fails with errno set before its table entry is
// reached.
int plain_open(const char *p, int flags, mode_t mode) {
    return ::open(p, flags, mode);
}
// The libc fcntl is variadic, as are open and ioctl, so its address does not fit the table's typed
// pointer; the wrapper gives it a fixed signature.
int plain_fcntl(int fd, int cmd, int arg) {
    return ::fcntl(fd, cmd, arg);
}
int plain_thread_start(const char *) {
    return 0;
}
// pipe2 sets the flag as it creates both ends, so a fork and exec in another thread cannot slip in
// between.
int plain_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC);
}
int plain_eviocgname(int fd, char *buf, size_t size) {
    return ::ioctl(fd, EVIOCGNAME(size), buf);
}

// The initialisers are positional: their order must match the members of Table, and a new member
// needs its entry at the same place.
const Table kPlain = {
    plain_open, ::access,    ::opendir,    ::fopen,          ::rename,
    ::unlink,   ::read,      ::write,      ::pwrite,         ::ftruncate,
    ::lseek,    ::fsync,     ::close,      plain_pipe,       ::socket,
    ::connect,  ::send,      ::malloc,     ::realloc,        plain_thread_start,
    ::poll,     ::fstat,     ::fstatfs,    ::setsockopt,     ::nanosleep,
    ::readdir,  plain_fcntl, ::getsockopt, plain_eviocgname, ::closedir,
    ::fclose,   ::rmdir,     ::readlink,
};

Table g_table = kPlain;

// The root: "" for "/". Written at most by the first resolve() and by set_root().
// A root too long for the buffer is not cut or dropped (either would send the library
// to the host's own /sys): every absolute path then fails with ENAMETOOLONG.
char g_root[512];
// Set together with g_root. While it is true g_root is empty, so the prefix alone cannot be told
// from a root of "/".
bool g_root_too_long;
std::atomic<bool> g_root_ready{false};
lumen::Mutex g_root_mutex;

void store_root_locked(const char *r) {
    LUMEN_ASSERT_HELD(g_root_mutex, LIGHTS_UTILS_TAG, "g_root_mutex");
    size_t n = r ? strlen(r) : 0;
    while (n > 0 && r[n - 1] == '/') {
        --n;  // "/" itself and "dir/" both mean the same root as without the slash
    }
    // The terminator needs a byte too, so the longest root kept has 511 characters, counted after
    // the slashes are stripped: "/tmp/r//" counts as 6.
    g_root_too_long = n >= sizeof g_root;
    if (g_root_too_long) {
        n = 0;
    }
    // With LUMEN_ROOT unset r is null, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n) {
        memcpy(g_root, r, n);
    }
    g_root[n] = '\0';
    // Stored last, with release order, so that a thread that sees the flag in root() also sees the
    // finished text and g_root_too_long.
    g_root_ready.store(true, std::memory_order_release);
}

}  // namespace

Table &table() {
    return g_table;
}
void reset_table() {
    g_table = kPlain;
}

const char *root() {
    if (!g_root_ready.load(std::memory_order_acquire)) {
        lumen::MutexGuard guard(g_root_mutex);
        // Another thread may have stored the root while this one waited for the mutex. The mutex
        // already orders the data, so a relaxed load is enough.
        if (!g_root_ready.load(std::memory_order_relaxed)) {
            store_root_locked(getenv("LUMEN_ROOT"));
        }
    }
    return g_root;
}

// Null or "" selects "/". Since this also sets the ready flag, a call before the first resolve()
// means the environment is not consulted.
void set_root(const char *r) {
    lumen::MutexGuard guard(g_root_mutex);
    store_root_locked(r);
}

const char *resolve(const char *path, char *buf, size_t size) {
    // root() has to run before g_root_too_long is tested, because its first call is what sets that
    // flag.
    const char *prefix = path[0] == '/' ? root() : "";
    if (path[0] == '/' && g_root_too_long) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    size_t a = strlen(prefix);
    size_t b = strlen(path);
    // The 1 is for the terminator: root "/tmp/r" and path "/sys/a" need 6 + 6 + 1 = 13 bytes. On
    // failure buf is left untouched.
    if (a + b + 1 > size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(buf, prefix, a);
    memcpy(buf + a, path, b + 1);
    return buf;
}

// Expects a parameter called path and declares host in the caller's own scope, so it cannot be
// wrapped in a block or used twice in one function.
#define LUMEN_RESOLVE_OR(fail)               \
    char host[4096];                         \
    if (!resolve(path, host, sizeof host)) { \
        return fail;                         \
    }

int open(const char *path, int flags, mode_t mode) {
    LUMEN_RESOLVE_OR(-1);
    return g_table.open(host, flags | O_CLOEXEC, mode);
}

int open_host(const char *host_path, int flags, mode_t mode) {
    return g_table.open(host_path, flags | O_CLOEXEC, mode);
}

int access(const char *path, int mode) {
    LUMEN_RESOLVE_OR(-1);
    return g_table.access(host, mode);
}

DIR *opendir(const char *path) {
    LUMEN_RESOLVE_OR(nullptr);
    return g_table.opendir(host);
}

FILE *fopen(const char *path, const char *mode) {
    LUMEN_RESOLVE_OR(nullptr);
    // A forked helper that execs must not inherit the library's streams.
    char m[16];
    size_t n = strlen(mode);
    // Room for the added 'e' and the terminator: a mode of up to 14 characters fits, and "r"
    // becomes "re".
    if (n + 2 > sizeof m) {
        errno = EINVAL;
        return nullptr;
    }
    memcpy(m, mode, n);
    m[n] = 'e';
    m[n + 1] = '\0';
    return g_table.fopen(host, m);
}

int rename(const char *from, const char *to) {
    char a[4096];
    char b[4096];
    // Both names must resolve before anything is renamed, and each needs its own buffer because
    // both are in use at the call.
    if (!resolve(from, a, sizeof a) || !resolve(to, b, sizeof b)) {
        return -1;
    }
    return g_table.rename(a, b);
}

int unlink(const char *path) {
    LUMEN_RESOLVE_OR(-1);
    return g_table.unlink(host);
}

int rmdir(const char *path) {
    LUMEN_RESOLVE_OR(-1);
    return g_table.rmdir(host);
}

#undef LUMEN_RESOLVE_OR

// The result and errno pass through as they are: short counts and EINTR are left to the caller,
// here and in the calls below.
ssize_t read(int fd, void *buf, size_t n) {
    return g_table.read(fd, buf, n);
}
LUMEN_HOT ssize_t write(int fd, const void *buf, size_t n) {
    return g_table.write(fd, buf, n);
}
LUMEN_HOT ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
    return g_table.pwrite(fd, buf, n, off);
}
LUMEN_HOT int ftruncate(int fd, off_t len) {
    return g_table.ftruncate(fd, len);
}
off_t lseek(int fd, off_t off, int whence) {
    return g_table.lseek(fd, off, whence);
}
int fsync(int fd) {
    return g_table.fsync(fd);
}
int close(int fd) {
    return g_table.close(fd);
}
int pipe(int fds[2]) {
    return g_table.pipe(fds);
}
int socket(int domain, int type, int protocol) {
    return g_table.socket(domain, type | SOCK_CLOEXEC, protocol);
}
int connect(int fd, const struct sockaddr *addr, socklen_t len) {
    return g_table.connect(fd, addr, len);
}
ssize_t send(int fd, const void *buf, size_t n, int flags) {
    return g_table.send(fd, buf, n, flags);
}
void *malloc(size_t n) {
    return g_table.malloc(n);
}
void *realloc(void *p, size_t n) {
    return g_table.realloc(p, n);
}
// Does not go through the table, so a replaced malloc or realloc entry must still return memory
// that the C library's free accepts.
void free(void *p) {
    ::free(p);
}
int thread_start(const char *name) {
    return g_table.thread_start(name);
}
int poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    return g_table.poll(fds, n, timeout_ms);
}
int fstat(int fd, struct stat *st) {
    return g_table.fstat(fd, st);
}
int fstatfs(int fd, struct statfs *st) {
    return g_table.fstatfs(fd, st);
}
int setsockopt(int fd, int level, int name, const void *value, socklen_t len) {
    return g_table.setsockopt(fd, level, name, value, len);
}
int nanosleep(const struct timespec *want, struct timespec *left) {
    return g_table.nanosleep(want, left);
}
struct dirent *readdir(DIR *dir) {
    return g_table.readdir(dir);
}
int fcntl(int fd, int cmd, int arg) {
    return g_table.fcntl(fd, cmd, arg);
}
int getsockopt(int fd, int level, int name, void *value, socklen_t *len) {
    return g_table.getsockopt(fd, level, name, value, len);
}
int input_device_name(int fd, char *buf, size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    // The kernel copies at most size bytes and need not terminate a name that fills
    // them.
    int n = g_table.eviocgname(fd, buf, size - 1);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    // A result of size or more, which a replaced entry could return, is held to the last byte of
    // buf.
    buf[static_cast<size_t>(n) < size ? n : size - 1] = '\0';
    return 0;
}
int closedir(DIR *dir) {
    return g_table.closedir(dir);
}
int fclose(FILE *stream) {
    return g_table.fclose(stream);
}
ssize_t readlink(const char *path, char *buf, size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    char host[4096];
    if (!resolve(path, host, sizeof host)) {
        buf[0] = '\0';
        return -1;
    }
    // One byte is kept for the terminator: with size 8 at most 7 characters arrive, so a result of
    // size - 1 may be a target cut short. The target is returned as the link stores it, with no
    // root removed.
    ssize_t n = g_table.readlink(host, buf, size - 1);
    buf[n < 0 ? 0 : n] = '\0';
    return n;
}

}  // namespace lumen::sys
