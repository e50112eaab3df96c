// Device faults of the LED core's themes and of the illumination client.
//
// Themes: "thermal" is set again and again when the phone is hot, and a persistent
// theme's file write waits for an fsync that a busy flash may take hundreds of
// milliseconds to finish; neither may write what did not change, nor hold every other
// light while the flash is busy. The door's fsync entry here can hold a write until the
// test lets it go (with a time-out of seconds, so that a fault shows as a failure rather
// than a hang).
//
// Illumination client: a signal that arrives while a one-shot call connects or sends
// makes the call return EINTR (its socket time-out makes it non-restartable); the
// message must still go out. The door's connect and send entries here act out those
// interruptions, including a connection that the kernel finished or went on with while
// the call was interrupted; one case sends a real signal to a connect that waits in the
// kernel.
//
// Close-on-exec: the binary links with --wrap=socket_local_client, and the wrapper
// makes its socket as the device's libcutils does, without close-on-exec.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/core_test.h"
#include "core/core.h"
#include "lumen/board_descriptor.h"
#include "lumen/illumination.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "platform/cutils_sockets.h"
#include "platform/sys.h"
#include "sim/illumination_service.h"

// The device's libcutils: a plain socket(), which an exec'd child inherits.
extern "C" int __wrap_socket_local_client(const char *name, int namespace_id, int type) {
    int fd = ::socket(AF_LOCAL, type, 0);
    if (fd < 0) {
        return -1;
    }
    if (socket_local_client_connect(fd, name, namespace_id, type) < 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

namespace lumen::test {
namespace {

using Service = sim::IlluminationService;

// Long enough that only a fault reaches it.
constexpr auto kGenerous = std::chrono::seconds(5);

// ---- The door entries ----

sys::Table g_plain;

// Calls that touch the theme file.
std::atomic<int> g_theme_opens{0};
std::atomic<int> g_renames{0};
std::atomic<int> g_fsyncs{0};

int counting_open(const char *path, int flags, mode_t mode) {
    if (strstr(path, "light_themes")) {
        ++g_theme_opens;
    }
    return g_plain.open(path, flags, mode);
}
int counting_rename(const char *from, const char *to) {
    ++g_renames;
    return g_plain.rename(from, to);
}

// The first fsync waits until released (or kGenerous passes); later ones go through.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};
Latch *g_latch;

int held_fsync(int fd) {
    if (++g_fsyncs == 1) {
        std::unique_lock<std::mutex> lock(g_latch->mutex);
        g_latch->entered = true;
        g_latch->changed.notify_all();
        g_latch->changed.wait_for(lock, kGenerous, [] { return g_latch->released; });
    }
    return g_plain.fsync(fd);
}

// The board's lights these tests use, from its descriptor: the backlight carries
// "thermal", the notification light is the other light that is set meanwhile, and the
// persistent theme goes on a third light.
struct ThemeLights {
    const char *backlight;
    const char *other;
    const char *tinted = nullptr;
    ThemeLights() {
        const lumen_board_descriptor *board = lumen_board_descriptor_get();
        backlight = board->roles.backlight;
        other = board->roles.notification;
        for (int i = 0; i < board->light_count && backlight && other && !tinted; ++i) {
            const char *name = board->lights[i].name;
            if (strcmp(name, other) != 0 && strcmp(name, backlight) != 0) {
                tinted = name;
            }
        }
    }
};

class ThemeFaultTest : public LumenTest {
  protected:
    void SetUp() override {
        if (!lights_.backlight || !lights_.other || !lights_.tinted) {
            GTEST_SKIP() << "the board has no backlight, notification light and third light";
        }
        tree().make_board(sim::BoardOptions{});
        leds_core_init();
        // A board that gives the backlight "thermal" itself keeps its own flags.
        ASSERT_EQ(0, assign_theme("thermal", lights_.backlight, THEME_CLAMP));
        ASSERT_EQ(0, assign_theme("tint", lights_.tinted, THEME_PERSIST | THEME_SCALE));
        g_plain = sys::table();
        g_latch = &latch_;
        sys::table().open = counting_open;
        sys::table().rename = counting_rename;
        sys::table().fsync = held_fsync;
    }
    ~ThemeFaultTest() override {
        release();
        sys::reset_table();
    }

    bool wait_entered() {
        std::unique_lock<std::mutex> lock(latch_.mutex);
        return latch_.changed.wait_for(lock, kGenerous, [this] { return latch_.entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(latch_.mutex);
        latch_.released = true;
        latch_.changed.notify_all();
    }
    bool released() {
        std::lock_guard<std::mutex> lock(latch_.mutex);
        return latch_.released;
    }
    static uint32_t theme_color(int slot) {
        core::CoreLock lock;
        return core::themes[slot].color;
    }

    Latch latch_;
    ThemeLights lights_;
};

// A set_led on its own thread.
class Call {
  public:
    Call(const char *id, uint32_t color) : done_(result_.get_future()) {
        thread_ = std::thread([this, id, color] {
            light_state_t s = state_of(color);
            result_.set_value(set_led(id, &s));
        });
    }
    ~Call() { thread_.join(); }
    // True once set_led has returned (waits at most kGenerous).
    bool wait() { return done_.wait_for(kGenerous) == std::future_status::ready; }
    int32_t result() { return done_.get(); }

  private:
    std::promise<int32_t> result_;
    std::future<int32_t> done_;
    std::thread thread_;
};

// Sets that change no persistent record write nothing; each persistent change writes
// the file once.
TEST_F(ThemeFaultTest, OnlyAChangedPersistentRecordIsWritten) {
    release();  // no fsync is held here
    struct Case {
        const char *what;
        const char *id;
        int sets;
        uint32_t same_color;  // 0: a new colour each time
        int writes;
    } cases[] = {
        {"thermal storm", "thermal", 2000, 0, 0},
        {"persistent theme, new colours", "tint", 3, 0, 3},
        {"persistent theme, the colour it has", "tint", 3, 0x00101012, 0},
    };
    for (const Case &c : cases) {
        g_theme_opens = g_renames = g_fsyncs = 0;
        for (int i = 0; i < c.sets; ++i) {
            light_state_t s = state_of(c.same_color ? c.same_color : 0x00101010u + i);
            EXPECT_EQ(0, set_led(c.id, &s)) << c.what;
        }
        EXPECT_EQ(c.writes, g_theme_opens.load()) << c.what;
        EXPECT_EQ(c.writes, g_renames.load()) << c.what;
        EXPECT_EQ(c.writes, g_fsyncs.load()) << c.what;
    }
    EXPECT_EQ(0x101010u + 1999, theme_color(0)) << "thermal takes every colour";
    EXPECT_EQ(0x101012u, theme_color(1));
    EXPECT_EQ(theme_record("tint", 0x101012), read("/data/light_themes"));
    // The handlers still give the backlight its clamp.
    core::CoreLock lock;
    EXPECT_EQ(0x101010u + 1999, core::as_sw_led(lookup(lights_.backlight))->theme_color);
}

// While a persistent write waits for its fsync, other lights, "thermal" and a second
// writer of the theme all get through; the file ends with the second writer's table.
TEST_F(ThemeFaultTest, SlowFsyncHoldsNoOtherLightAndTheLatestTableWins) {
    Call first("tint", 0x00111111);
    ASSERT_TRUE(wait_entered());
    Call other(lights_.other, 0x00FF0000);
    Call thermal("thermal", 0x00404040);
    Call second("tint", 0x00222222);
    EXPECT_TRUE(other.wait()) << "a light waits for the theme file's fsync";
    EXPECT_TRUE(thermal.wait()) << "thermal waits for the theme file's fsync";
    EXPECT_FALSE(released()) << "the fsync was let go before the others returned";
    // The second writer's colour is in the table and on its LED before its write.
    EXPECT_TRUE(wait_for([] { return theme_color(1) == 0x222222u; }, kGenerous));
    EXPECT_EQ(1, g_fsyncs.load());
    release();
    EXPECT_EQ(0, first.result());
    EXPECT_EQ(0, second.result());
    EXPECT_EQ(0, other.result());
    EXPECT_EQ(0, thermal.result());
    EXPECT_EQ(theme_record("tint", 0x222222), read("/data/light_themes"));
    EXPECT_FALSE(tree().exists("/data/light_themes.tmp"));
    // The other light reached its outputs: one of them (its red one) was handed 255.
    lumen_inspect_snapshot snap;
    ASSERT_EQ(0, lumen_inspect(&snap));
    uint32_t brightest = 0;
    for (int l = 0; l < snap.light_count; ++l) {
        if (strcmp(snap.lights[l].name, lights_.other) != 0) {
            continue;
        }
        for (int i = 0; i < snap.output_count; ++i) {
            if (snap.lights[l].output_mask & (1u << i)) {
                brightest = std::max(brightest, snap.outputs[i].current.brightness);
            }
        }
    }
    EXPECT_EQ(255u, brightest);
}

// ---- Illumination client ----

enum class Fault {
    kConnectInterrupted,    // EINTR before anything happened
    kConnectDoneMeanwhile,  // EINTR, the connection made all the same: EISCONN next
    kConnectGoesOn,         // EINTR, then EALREADY while the kernel goes on with it
    kSendInterrupted,       // EINTR before any byte was taken
};

std::atomic<int> g_connects{0};
std::atomic<int> g_sends{0};
Fault g_fault;

int faulty_connect(int fd, const sockaddr *addr, socklen_t len) {
    int n = ++g_connects;
    if (n == 1 && g_fault == Fault::kConnectInterrupted) {
        errno = EINTR;
        return -1;
    }
    if (n == 1 && (g_fault == Fault::kConnectDoneMeanwhile || g_fault == Fault::kConnectGoesOn)) {
        if (g_plain.connect(fd, addr, len) != 0) {
            return -1;
        }
        errno = EINTR;
        return -1;
    }
    if (n == 2 && g_fault == Fault::kConnectGoesOn) {
        errno = EALREADY;
        return -1;
    }
    return g_plain.connect(fd, addr, len);
}

ssize_t faulty_send(int fd, const void *buf, size_t n, int flags) {
    if (++g_sends == 1 && g_fault == Fault::kSendInterrupted) {
        errno = EINTR;
        return -1;
    }
    return g_plain.send(fd, buf, n, flags);
}

class ClientFaultTest : public LumenTest {
  protected:
    ClientFaultTest() : LumenTest(false) {}
    ~ClientFaultTest() override {
        sys::reset_table();
        service_.reset();
    }
    void SetUp() override { service_ = std::make_unique<Service>(tree().root()); }
    std::unique_ptr<Service> service_;
};

TEST_F(ClientFaultTest, SignalDuringConnectOrSendLosesNoMessage) {
    struct FaultCase {
        const char *what;
        Fault fault;
    } faults[] = {
        {"connect interrupted", Fault::kConnectInterrupted},
        {"connect interrupted, connected meanwhile", Fault::kConnectDoneMeanwhile},
        {"connect interrupted, still in progress", Fault::kConnectGoesOn},
        {"send interrupted", Fault::kSendInterrupted},
    };
    struct CallCase {
        const char *id;
        uint32_t color;
        int (*call)();
    } calls[] = {
        {"button_dark", 0x00FFFFFF,
         [] {
             light_state_t s = state_of(0x00FFFFFF);
             return send_light_cmd(&s, "button_dark");
         }},
        {"thermal", 0x00808080, [] { return illumination_set_thermal_limit(128); }},
        {"system_als", 1, [] { return sysals_activate(); }},
    };
    g_plain = sys::table();
    size_t expected = 0;
    for (const FaultCase &f : faults) {
        for (const CallCase &c : calls) {
            g_fault = f.fault;
            g_connects = g_sends = 0;
            sys::table().connect = faulty_connect;
            sys::table().send = faulty_send;
            int r = c.call();
            sys::reset_table();
            EXPECT_EQ(0, r) << f.what << ", " << c.id;
            ++expected;
            ASSERT_TRUE(service_->wait_for_messages(expected, kGenerous))
                << f.what << ", " << c.id << ": the message never arrived";
            const sim::IlluminationMessage m = service_->messages().back();
            EXPECT_EQ(c.id, m.light_id) << f.what;
            EXPECT_EQ(c.color, m.color) << f.what << ", " << c.id;
        }
    }
    EXPECT_EQ(0u, service_->stray_bytes());
    EXPECT_FALSE(log().contains("Error")) << log().dump();
}

// A real signal, delivered while the connect waits in the kernel for room in the
// listener's backlog: the listener here is the test's own (backlog 0, filled), so that
// the test can make room once the call has been interrupted and has gone back to
// waiting. Each step waits for the state it needs (the thread's system call in
// /proc), not for a time; the call's own 100 ms bound is many times what the steps take.
std::atomic<int> g_signals{0};
void count_signal(int) {
    ++g_signals;
}

// The system call the thread waits in (-1 when it runs or the file cannot be read).
[[maybe_unused]] long waiting_syscall(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    FILE *f = fopen(path, "re");
    if (!f) {
        return -1;
    }
    long nr = -1;
    if (fscanf(f, "%ld", &nr) != 1) {
        nr = -1;
    }
    fclose(f);
    return nr;
}

#ifdef LUMEN_TEST_EMULATED
// Whether the thread sleeps in the kernel ('S' in its stat line).
bool sleeping(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE *f = fopen(path, "re");
    if (!f) {
        return false;
    }
    char line[512] = {};
    bool asleep = false;
    if (fgets(line, sizeof line, f)) {
        const char *end = strrchr(line, ')');  // the name may hold blanks
        asleep = end && end[1] == ' ' && end[2] == 'S';
    }
    fclose(f);
    return asleep;
}

// The emulator makes the target's calls as the host's, whose numbers /proc shows: the
// caller asleep once it has started is as close as it gets (it makes no other waiting
// call before its connect).
bool in_connect(pid_t tid) {
    return sleeping(tid);
}
#else
bool in_connect(pid_t tid) {
    return waiting_syscall(tid) == SYS_connect;
}
#endif

TEST_F(ClientFaultTest, RealSignalDuringTheConnectLosesNoMessage) {
    service_.reset();
    const std::string path = tree().host("/dev/socket/illumination");
    tree().mkdirs("/dev/socket");
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(listener, 0));
    std::vector<int> fds;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(EAGAIN, errno) << strerror(errno);
            close(fd);
            break;
        }
        fds.push_back(fd);
        ASSERT_LT(fds.size(), 64u) << "the backlog never filled";
    }
    struct sigaction sa {};
    sa.sa_handler = count_signal;  // no SA_RESTART
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

    std::atomic<pid_t> tid{0};
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread caller([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        light_state_t s = state_of(0x00ABCDEF);
        result.set_value(send_light_cmd(&s, "button_dark"));
    });
    auto waits_in_connect = [&] { return tid.load() && in_connect(tid); };
    auto step = [&](const std::function<bool()> &pred) {
        auto end = std::chrono::steady_clock::now() + kGenerous;
        while (!pred() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return pred();
    };
    EXPECT_TRUE(step(waits_in_connect)) << "the connect never waited";
    pthread_kill(caller.native_handle(), SIGUSR1);
    EXPECT_TRUE(step([&] { return g_signals.load() == 1; }));
    // Interrupted: either back to waiting (the retry) or returned.
    step([&] {
        return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               waits_in_connect();
    });
    int first = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // room for one
    ASSERT_GE(first, 0);
    fds.push_back(first);
    ASSERT_EQ(std::future_status::ready, done.wait_for(kGenerous));
    caller.join();
    EXPECT_EQ(0, done.get()) << log().dump();
    sigaction(SIGUSR1, &old, nullptr);

    // The caller's connection is the last in the queue; its message is waiting there.
    ASSERT_EQ(0, fcntl(listener, F_SETFL, O_NONBLOCK));
    std::string got;
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            break;
        }
        fds.push_back(c);
        char buf[Service::kMessageSize];
        ssize_t n = recv(c, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.assign(buf, static_cast<size_t>(n));
        }
    }
    for (int fd : fds) {
        close(fd);
    }
    close(listener);
    ASSERT_EQ(Service::kMessageSize, got.size());
    EXPECT_STREQ("button_dark", got.c_str() + 20);
}

// Signals without end: the call still returns within its bound, as a connection that
// timed out.
TEST_F(ClientFaultTest, EndlessSignalsEndAtTheBound) {
    g_plain = sys::table();
    sys::table().connect = [](int, const sockaddr *, socklen_t) {
        timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
        errno = EINTR;
        return -1;
    };
    auto start = std::chrono::steady_clock::now();
    light_state_t s = state_of(0x00FFFFFF);
    EXPECT_EQ(-EAGAIN, send_light_cmd(&s, "button_dark"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kGenerous);
    EXPECT_EQ(1, log().count("Error connecting to illuminatino service: ", "lights-utils"));
}

// Every socket the client opens is close-on-exec, whatever the platform's
// socket_local_client makes.
std::vector<int> g_cloexec;  // FD_CLOEXEC of each socket, as it was connected

int recording_connect(int fd, const sockaddr *addr, socklen_t len) {
    g_cloexec.push_back(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    return g_plain.connect(fd, addr, len);
}

TEST_F(ClientFaultTest, EverySocketIsCloseOnExec) {
    int fd = illumination_connect();
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC) << "illumination_connect";
    light_state_t s = state_of(0x00010203);
    EXPECT_EQ(0, illumination_set_light_state(fd, "notifications", &s));
    close(fd);

    g_plain = sys::table();
    sys::table().connect = recording_connect;
    EXPECT_EQ(0, send_light_cmd(&s, "button_dark"));
    EXPECT_EQ(0, illumination_set_brightness("buttons", 7));
    EXPECT_EQ(0, illumination_set_thermal_mitigation(3, 1));
    EXPECT_EQ(0, sysals_deactivate());
    int again = illumination_connect();
    ASSERT_GE(again, 0);
    close(again);
    sys::reset_table();
    EXPECT_EQ((std::vector<int>(5, FD_CLOEXEC)), g_cloexec);
    EXPECT_TRUE(service_->wait_for_messages(5, kGenerous));
}

}  // namespace
}  // namespace lumen::test
