// Fault injection. The wrappers sit in the system-call table while a plan is armed, in
// front of the descriptor record (descriptors.h) that gives a descriptor call its path;
// g_mutex guards the plan and the counters. Test-only: the wrappers allocate (the
// record) and serialise every call. Arming again while armed swaps the plan under
// g_mutex and leaves the table alone, so a test that must not touch the table while
// library threads run arms once early and then re-arms.
//
// Also the stand-in answer to EVIOCGNAME of lumen/host.h, for the simulated tree's
// input event nodes; arming and disarming keep it in the table.
#include "host/fault/fault.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/un.h>

#include <atomic>
#include <mutex>
#include <string>

#include "host/fault/descriptors.h"
#include "lumen/host.h"
#include "platform/sys.h"

namespace {

std::atomic<lumen_host_input_name_fn> g_name_answer{nullptr};
int (*g_system_name)(int, char *, size_t) = nullptr;  // the entry the answer stands before

int answered_eviocgname(int fd, char *buf, size_t size) {
    lumen_host_input_name_fn answer = g_name_answer.load();
    int n = answer ? answer(fd, buf, size) : -1;
    return n >= 0 ? n : g_system_name(fd, buf, size);
}

// Puts the answer in the table, when there is one and it is not there yet.
void install_name_answer() {
    lumen::sys::Table &t = lumen::sys::table();
    if (g_name_answer.load() && t.eviocgname != answered_eviocgname) {
        g_system_name = t.eviocgname;
        t.eviocgname = answered_eviocgname;
    }
}

}  // namespace

namespace lumen::fault {
namespace {

std::mutex g_mutex;
Plan g_plan;
std::string g_part;
int g_calls;
int g_fired;
sys::Table g_plain;

int default_err(Op op) {
    switch (op) {
        case Op::kOpen:
        case Op::kOpendir:
            return EACCES;
        case Op::kWrite:
            return EIO;
        case Op::kRead:
            return EIO;
        case Op::kPipe:
            return EMFILE;
        case Op::kThread:
            return EAGAIN;
        case Op::kConnect:
            return ECONNREFUSED;
        case Op::kAlloc:
            return ENOMEM;
    }
    return EIO;
}

// True when this call must fail; sets errno then.
bool hit(Op op, const std::string &path) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (op != g_plan.op) {
        return false;
    }
    if (!g_part.empty() && path.find(g_part) == std::string::npos) {
        return false;
    }
    ++g_calls;
    bool fail = g_plan.persistent ? g_calls >= g_plan.nth : g_calls == g_plan.nth;
    if (fail) {
        ++g_fired;
        errno = g_plan.err ? g_plan.err : default_err(op);
    }
    return fail;
}

int f_open(const char *path, int flags, mode_t mode) {
    if (hit(Op::kOpen, path)) {
        return -1;
    }
    return g_plain.open(path, flags, mode);
}

FILE *f_fopen(const char *path, const char *mode) {
    if (hit(Op::kOpen, path)) {
        return nullptr;
    }
    return g_plain.fopen(path, mode);
}

DIR *f_opendir(const char *path) {
    if (hit(Op::kOpendir, path)) {
        return nullptr;
    }
    return g_plain.opendir(path);
}

ssize_t f_read(int fd, void *buf, size_t n) {
    if (hit(Op::kRead, descriptor_path(fd))) {
        return -1;
    }
    return g_plain.read(fd, buf, n);
}

ssize_t f_write(int fd, const void *buf, size_t n) {
    if (hit(Op::kWrite, descriptor_path(fd))) {
        return -1;
    }
    return g_plain.write(fd, buf, n);
}

ssize_t f_pwrite(int fd, const void *buf, size_t n, off_t off) {
    if (hit(Op::kWrite, descriptor_path(fd))) {
        return -1;
    }
    return g_plain.pwrite(fd, buf, n, off);
}

ssize_t f_send(int fd, const void *buf, size_t n, int flags) {
    if (hit(Op::kWrite, descriptor_path(fd))) {
        return -1;
    }
    return g_plain.send(fd, buf, n, flags);
}

int f_pipe(int fds[2]) {
    if (hit(Op::kPipe, "")) {
        return -1;
    }
    return g_plain.pipe(fds);
}

int f_connect(int fd, const struct sockaddr *addr, socklen_t len) {
    std::string path;
    if (addr && addr->sa_family == AF_UNIX) {
        path = reinterpret_cast<const sockaddr_un *>(addr)->sun_path;
    }
    if (hit(Op::kConnect, path)) {
        return -1;
    }
    return g_plain.connect(fd, addr, len);
}

void *f_malloc(size_t n) {
    if (hit(Op::kAlloc, "")) {
        return nullptr;
    }
    return g_plain.malloc(n);
}

void *f_realloc(void *p, size_t n) {
    if (hit(Op::kAlloc, "")) {
        return nullptr;
    }
    return g_plain.realloc(p, n);
}

int f_thread_start(const char *name) {
    if (hit(Op::kThread, name ? name : "")) {
        return errno;
    }
    return g_plain.thread_start(name);
}

}  // namespace

void arm(const Plan &plan) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_plan = plan;
        g_part = plan.path_part ? plan.path_part : "";
        g_calls = 0;
        g_fired = 0;
    }
    sys::Table &t = sys::table();
    // Re-arming only changes the plan: the table is plain data that threads of the
    // library may be reading at this moment (a sensor's reader inside sys::read).
    if (t.open == f_open) {
        return;
    }
    sys::reset_table();
    install_name_answer();
    track_descriptors();
    g_plain = t;
    t.open = f_open;
    t.fopen = f_fopen;
    t.opendir = f_opendir;
    t.read = f_read;
    t.write = f_write;
    t.pwrite = f_pwrite;
    t.send = f_send;
    t.pipe = f_pipe;
    t.connect = f_connect;
    t.malloc = f_malloc;
    t.realloc = f_realloc;
    t.thread_start = f_thread_start;
}

void disarm() {
    sys::reset_table();
    install_name_answer();
}

int calls() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_calls;
}

int fired() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_fired;
}

}  // namespace lumen::fault

extern "C" void lumen_host_set_input_name_answer(lumen_host_input_name_fn answer) {
    g_name_answer.store(answer);
    install_name_answer();
}
