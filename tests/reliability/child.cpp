// Child processes of the reliability tests: the registry of child scenarios, the
// dispatch in main(), and the parent's view of a running child. Single-threaded on
// both sides: the registry is filled by static initialisers before main().
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

extern char **environ;

// The build's emulator command (blank-separated words) when the tests are built for
// another CPU, else empty.
#ifndef LUMEN_TEST_EMULATOR
#define LUMEN_TEST_EMULATOR ""
#endif

namespace lumen::test {
namespace {

std::map<std::string, ChildFn> &registry() {
    static std::map<std::string, ChildFn> r;
    return r;
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The command that starts this binary again. On the host that is /proc/self/exe. Under
// qemu-user the process the kernel sees is the emulator, so /proc/self/exe would start
// the emulator without a program; the emulator answers readlink of it with the test
// binary's own path, which is started through the emulator again (no binfmt
// registration needed).
std::vector<std::string> self_command() {
    std::vector<std::string> words;
    const char *emulator = LUMEN_TEST_EMULATOR;
    for (const char *p = emulator; *p;) {
        size_t n = strcspn(p, " ");
        if (n > 0) {
            words.emplace_back(p, n);
        }
        p += n;
        p += strspn(p, " ");
    }
    if (words.empty()) {
        words.push_back("/proc/self/exe");
        return words;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        throw std::runtime_error("readlink /proc/self/exe failed");
    }
    words.emplace_back(self, static_cast<size_t>(n));
    return words;
}

}  // namespace

ChildRegistrar::ChildRegistrar(const char *name, ChildFn fn) {
    registry()[name] = fn;
}

int run_child_if_asked(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "--child") != 0) {
        return -1;
    }
    auto it = registry().find(argv[2]);
    if (it == registry().end()) {
        fprintf(stderr, "no child scenario '%s'\n", argv[2]);
        return 2;
    }
    std::vector<std::string> args(argv + 3, argv + argc);
    return it->second(args);
}

void report(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // Room is kept for the line feed; a longer line is cut.
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 2);
    line[len++] = '\n';
    // Straight to the descriptor: a child may die at any moment, and a line must be
    // either whole in the pipe or absent.
    ssize_t w;
    do {
        w = ::write(1, line, len);
    } while (w < 0 && errno == EINTR);
}

Child::Child(const std::string &name, const std::vector<std::string> &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> all = self_command();
    all.push_back("--child");
    all.push_back(name);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The emulator is looked up on PATH, like ctest's own commands.
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + strerror(rc));
    }
    out_ = fds[0];
}

Child::~Child() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) {
        close(out_);
    }
}

bool Child::read_line(std::string *line, int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (eof_) {
            return false;
        }
        int64_t left = end - now_ms();
        if (left <= 0) {
            return false;
        }
        pollfd p = {out_, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t got = ::read(out_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            eof_ = true;  // a cut last line (none is written so) is dropped
            continue;
        }
        buffer_.append(buf, static_cast<size_t>(got));
    }
}

std::vector<std::string> Child::rest(int timeout_ms) {
    std::vector<std::string> lines;
    std::string line;
    int64_t end = now_ms() + timeout_ms;
    while (read_line(&line, static_cast<int>(std::max<int64_t>(end - now_ms(), 1)))) {
        lines.push_back(line);
    }
    return lines;
}

void Child::kill(int sig) {
    if (!reaped_) {
        ::kill(pid_, sig);
    }
}

int Child::wait() {
    if (!reaped_) {
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status_;
}

std::string describe_status(int status) {
    char buf[96];
    if (WIFEXITED(status)) {
        snprintf(buf, sizeof buf, "exit %d", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        snprintf(buf, sizeof buf, "signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    } else {
        snprintf(buf, sizeof buf, "status 0x%x", status);
    }
    return buf;
}

}  // namespace lumen::test
