// Host platform layer: device root, attribute stores, write trace, log lines, local
// socket, load-time constructor order.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/fault/fault.h"
#include "lumen/board_descriptor.h"
#include "lumen/leds.h"
#include "lumen/work_queue.h"
#include "lumen_test.h"
#include "platform/cutils_sockets.h"
#include "platform/log.h"
#include "platform/startup.h"
#include "platform/store.h"
#include "platform/sync.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"
#include "platform/trace.h"

namespace {

using lumen::test::LumenTest;
namespace sys = lumen::sys;

class PlatformTest : public LumenTest {};

TEST_F(PlatformTest, DeviceRootAppliesToEveryKindOfAccess) {
    tree().write("/sys/class/leds/red/brightness", "7");
    int fd = sys::open("/sys/class/leds/red/brightness", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(1, sys::read(fd, buf, sizeof buf));
    EXPECT_STREQ("7", buf);
    sys::close(fd);

    EXPECT_EQ(0, sys::access("/sys/class/leds/red/brightness", R_OK));
    EXPECT_NE(0, access("/sys/class/leds/red/brightness", F_OK)) << "not on the host root";

    DIR *d = sys::opendir("/sys/class/leds");
    ASSERT_NE(nullptr, d);
    closedir(d);

    tree().mkdirs("/data");
    FILE *f = sys::fopen("/data/out", "w");
    ASSERT_NE(nullptr, f);
    fputs("x", f);
    fclose(f);
    EXPECT_EQ("x", tree().read("/data/out"));
}

TEST_F(PlatformTest, RelativePathsAreUsedAsTheyStand) {
    char buf[64];
    EXPECT_STREQ("rel/file", sys::resolve("rel/file", buf, sizeof buf));
    EXPECT_EQ(nullptr, sys::resolve("/a/very/long/path/that/does/not/fit", buf, 8));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST_F(PlatformTest, StoreReplacesRegularFileContent) {
    tree().write("/attr", "0,0,0,0");
    int fd = sys::open("/attr", O_WRONLY);
    ASSERT_GE(fd, 0);
    auto kind = lumen::store::kind_of(fd);
    EXPECT_EQ(lumen::store::Kind::kRegular, kind);
    EXPECT_EQ(3, lumen::store::put(fd, kind, "255", 3));
    EXPECT_EQ("255", tree().read("/attr"));
    EXPECT_EQ(1, lumen::store::put(fd, kind, "7", 1));
    EXPECT_EQ("7", tree().read("/attr"));
    EXPECT_EQ(0, lumen::store::put(fd, kind, "", 0));
    EXPECT_EQ("7", tree().read("/attr")) << "an empty value stores nothing";
    sys::close(fd);
}

TEST_F(PlatformTest, StoreOnCharacterDeviceIsPlainWrite) {
    tree().symlink("/dev/full", "/full");
    int fd = sys::open("/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    auto kind = lumen::store::kind_of(fd);
    EXPECT_EQ(lumen::store::Kind::kPlain, kind);
    EXPECT_EQ(-1, lumen::store::put(fd, kind, "1", 1));
    EXPECT_EQ(ENOSPC, errno);
    sys::close(fd);
}

TEST_F(PlatformTest, TraceLinesCarryClockPathValueResult) {
    advance_ms(12);
    lumen::trace::line("/sys/class/leds/red/brightness", "255", 0);
    lumen::trace::line("illumination:button_dark", "0x00ffffff,0,0,0,0", -111);
    auto t = trace();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(12000u, t[0].us);
    EXPECT_EQ("/sys/class/leds/red/brightness", t[0].path);
    EXPECT_EQ("255", t[0].value);
    EXPECT_EQ(0, t[0].result);
    EXPECT_EQ("illumination:button_dark", t[1].path);
    EXPECT_EQ(-111, t[1].result);
}

TEST_F(PlatformTest, LogLineFormatDropsTrailingLineFeeds) {
    __android_log_print(ANDROID_LOG_ERROR, "lights-tsl2772-als", "%s: select failed!\n",
                        "tsl_thread");
    __android_log_print(ANDROID_LOG_INFO, "lights-lm3533", "%s", "lm3533_set");
    __android_log_print(ANDROID_LOG_WARN, "lights-core", "w");
    auto lines = log().lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("E/lights-tsl2772-als: tsl_thread: select failed!", lines[0].line);
    EXPECT_EQ("I/lights-lm3533: lm3533_set", lines[1].line);
    EXPECT_EQ("W/lights-core: w", lines[2].line);
}

TEST_F(PlatformTest, LogLinesGoToStandardErrorWhole) {
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    int saved = dup(STDERR_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    lumen::log::set_sink(nullptr, nullptr, true);
    __android_log_print(ANDROID_LOG_INFO, "tag", "hello %d\n\n", 5);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipefd[1]);
    char buf[64] = {};
    ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
    close(pipefd[0]);
    EXPECT_EQ(std::string("I/tag: hello 5\n"), std::string(buf, n > 0 ? n : 0));
}

TEST_F(PlatformTest, LocalSocketConnectsUnderTheRoot) {
    std::string path = tree().host("/dev/socket/illumination");
    tree().mkdirs("/dev/socket");
    int srv = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(srv, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(srv, 4));
    int fd = socket_local_client("illumination", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
    ASSERT_GE(fd, 0);
    close(fd);
    close(srv);
    errno = 0;
    EXPECT_EQ(-1, socket_local_client("absent", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(PlatformTest, LocalSocketPathTooLongFailsInsteadOfBeingCut) {
    std::string name(120, 'n');
    errno = 0;
    EXPECT_EQ(-1,
              socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

// The light request path's own mutex: exclusive under contention, a sleeper is woken by
// the release, and try_lock fails only while it is held.
TEST(LockTest, ExcludesWakesSleepersAndTries) {
    lumen::Lock lock;
    long counter = 0;  // plain on purpose: only the lock keeps the increments whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lumen::LockGuard guard(lock);
                ++counter;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(80000, counter);

    lock.lock();
    EXPECT_FALSE(lock.try_lock());
    std::atomic<bool> taken{false};
    std::thread sleeper([&] {
        lumen::LockGuard guard(lock);
        taken = true;
    });
    // The sleeper cannot get it while this thread holds it, however long that is.
    usleep(20000);
    EXPECT_FALSE(taken);
    lock.unlock();
    sleeper.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Waits until some thread sleeps on `lock` (bounded by the test's own timeout).
void wait_for_sleeper(const lumen::Lock &lock) {
    while (!lock.has_sleepers()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A thread that lets go and takes the lock again at once cannot keep it from one that
// sleeps: once the sleeper has waited a while, a release hands the lock to it. Each
// round gives the sleeper time to wake, then lets go and takes the lock straight back;
// the second round hands it over, the rest is room for a loaded machine.
TEST(LockTest, SleeperGetsTheLockFromOneThatTakesItBackAtOnce) {
    lumen::Lock lock;
    lock.lock();
    std::atomic<bool> sleeper_had_it{false};
    std::thread sleeper([&] {
        lumen::LockGuard guard(lock);
        sleeper_had_it = true;
    });
    wait_for_sleeper(lock);
    int rounds = 0;
    while (!sleeper_had_it && rounds < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.unlock();
        lock.lock();
        ++rounds;
    }
    EXPECT_TRUE(sleeper_had_it) << "taken back " << rounds << " times in a row";
    lock.unlock();
    sleeper.join();
}

// More threads wait on one lock than a 10-bit count holds: every one of them gets the
// lock and returns (a count that wraps leaves all but the overflow asleep for ever). Small stacks,
// so that 1100 threads fit a 32-bit address space.
TEST(LockTest, ElevenHundredWaitersAllReturn) {
    constexpr uint32_t kWaiters = 1100;
    struct Shared {
        lumen::Lock lock;
        std::atomic<uint32_t> returned{0};
        long counter = 0;  // under the lock
    } shared;
    auto waiter = [](void *arg) -> void * {
        Shared *sh = static_cast<Shared *>(arg);
        {
            lumen::LockGuard guard(sh->lock);
            ++sh->counter;
        }
        sh->returned.fetch_add(1);
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    std::vector<pthread_t> threads(kWaiters);
    shared.lock.lock();
    for (pthread_t &t : threads) {
        ASSERT_EQ(0, pthread_create(&t, &attr, waiter, &shared));
    }
    pthread_attr_destroy(&attr);
    // All of them asleep (counted) before the first release.
    while (shared.lock.sleepers() < kWaiters) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kWaiters, shared.lock.sleepers());
    shared.lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shared.returned.load() < kWaiters && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (shared.returned.load() < kWaiters) {
        // The rest sleep for ever: leave them to the process's end.
        for (pthread_t t : threads) {
            pthread_detach(t);
        }
        FAIL() << shared.returned.load() << " of " << kWaiters << " returned; "
               << shared.lock.sleepers() << " still counted asleep";
    }
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
    EXPECT_EQ(static_cast<long>(kWaiters), shared.counter);
    EXPECT_FALSE(shared.lock.has_sleepers());
    EXPECT_TRUE(shared.lock.try_lock()) << "left free";
    shared.lock.unlock();
}

// What the holder check sees, and what it reports.
void needs_the_test_lock(const lumen::Lock &lock) {
    LUMEN_ASSERT_HELD(lock, "lights-utils", "test_lock");
}

// The check behind every function that needs a lumen::Lock held: it holds for the thread
// that holds the lock and for no other, and a miss names the function and the lock
// (this test build fails at once where the library logs and goes on).
TEST(LockTest, HolderCheckKnowsTheHoldingThread) {
#ifdef LUMEN_TEST_EMULATED
    // The emulator cannot run the test binary again by itself: the child only forks.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    lumen::Lock lock;
    EXPECT_FALSE(lock.held_by_me());
    EXPECT_DEATH(needs_the_test_lock(lock), "needs_the_test_lock called without test_lock");
    {
        // Another thread holds it. Made outside the death statement, so that a child that
        // only forks (under an emulator) makes no thread of its own.
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            lumen::LockGuard guard(lock);
            held = true;
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (!held.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(lock.held_by_me());
        EXPECT_DEATH(needs_the_test_lock(lock), "needs_the_test_lock called without test_lock");
        release = true;
        holder.join();
    }
    {
        lumen::LockGuard guard(lock);
        EXPECT_TRUE(lock.held_by_me());
        needs_the_test_lock(lock);
    }
    EXPECT_FALSE(lock.held_by_me()) << "a release forgets the holder";
    ASSERT_TRUE(lock.try_lock());
    EXPECT_TRUE(lock.held_by_me()) << "try_lock records the holder too";
    lock.unlock();
}

// The descriptor cache's functions that need its lock check it like any other.
TEST_F(PlatformTest, DescriptorCacheFunctionsCheckTheirLock) {
#ifdef LUMEN_TEST_EMULATED
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    tree().write("/sys/class/leds/x/brightness", "");
    lumen::store::Kind kind;
    int slot = -1;
    bool cached = false;
    EXPECT_DEATH(lumen::sysfs::detail::open_hinted_locked("/sys/class/leds/x/brightness", nullptr,
                                                          &kind, &slot, &cached),
                 "open_hinted_locked called without fd_cache.lock");
    lumen::LockGuard guard(*lumen::sysfs::detail::cache_lock());
    EXPECT_GE(lumen::sysfs::detail::open_hinted_locked("/sys/class/leds/x/brightness", nullptr,
                                                       &kind, &slot, &cached),
              0);
}

// The library's constructors come first, then the board's, which have registered every
// light of the board's descriptor by the time the program runs (the board's own tests
// check the order among its constructors).
TEST(Startup, ConstructorsRanInTheirFixedOrder) {
    int n = 0;
    const char *const *marks = lumen::startup::marks(&n);
    std::vector<std::string> names(marks, marks + n);
    ASSERT_GT(names.size(), 2u) << "the board's constructors ran too";
    EXPECT_EQ((std::vector<std::string>{"lights_core_init", "utils_init"}),
              std::vector<std::string>(names.begin(), names.begin() + 2));
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    for (int i = 0; i < board->light_count; ++i) {
        EXPECT_NE(nullptr, lookup(board->lights[i].name)) << board->lights[i].name;
    }
    EXPECT_NE(nullptr, common_wq.impl) << "common_wq is set up at load";
    EXPECT_STREQ("shared_lights_wq", common_wq.name);
}

}  // namespace

namespace {

class FaultTest : public lumen::test::LumenTest {
  protected:
    ~FaultTest() override { lumen::fault::disarm(); }
};

TEST_F(FaultTest, NthMatchingOpenFailsOnceOrFromThenOn) {
    tree().write("/a/x", "");
    tree().write("/b/x", "");
    lumen::fault::arm({lumen::fault::Op::kOpen, "/a/", 2, false, 0});
    std::vector<int> got;
    for (const char *p : {"/b/x", "/a/x", "/a/x", "/a/x"}) {
        int fd = sys::open(p, O_RDONLY);
        got.push_back(fd < 0 ? errno : 0);
        if (fd >= 0)
            sys::close(fd);
    }
    EXPECT_EQ((std::vector<int>{0, 0, EACCES, 0}), got);
    EXPECT_EQ(3, lumen::fault::calls());
    EXPECT_EQ(1, lumen::fault::fired());

    lumen::fault::arm({lumen::fault::Op::kWrite, "/b/", 1, true, EIO});
    int fd = sys::open("/b/x", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, sys::write(fd, "1", 1));
    EXPECT_EQ(-1, sys::write(fd, "1", 1));
    EXPECT_EQ(2, lumen::fault::fired());
    sys::close(fd);
    lumen::fault::disarm();
    fd = sys::open("/b/x", O_WRONLY);
    EXPECT_EQ(1, sys::write(fd, "1", 1));
    sys::close(fd);
}

}  // namespace

namespace {

TEST(DeviceRoot, TooLongRootFailsEveryAbsolutePathRatherThanFallingBackToSlash) {
    std::string root = "/tmp/" + std::string(600, 'r');
    lumen::sys::set_root(root.c_str());
    char buf[4096];
    errno = 0;
    EXPECT_EQ(nullptr, lumen::sys::resolve("/sys/class/leds/red/brightness", buf, sizeof buf));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_EQ(-1, lumen::sys::access("/", F_OK));
    EXPECT_STREQ("relative", lumen::sys::resolve("relative", buf, sizeof buf));
    lumen::sys::set_root("/");
    EXPECT_STREQ("/sys", lumen::sys::resolve("/sys", buf, sizeof buf));
}

}  // namespace
