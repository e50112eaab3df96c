// Sysfs attribute writer: the descriptor cache, path building, failures and their
// messages, the wake lock and the device search by attribute.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "fd_probe.h"
#include "lumen/board_descriptor.h"
#include "lumen/sysfs.h"
#include "lumen_test.h"
#include "platform/sys.h"

namespace {

using lumen::test::is_open;
using lumen::test::LumenTest;
using lumen::test::open_count;

// Runs the attribute writer and the device search against a fixture file tree and judges them by
// four kinds of evidence: returned codes, file contents, recorded trace and log lines, and the
// descriptors this process holds. The cache tests first fill fifteen entries, then write further
// paths and look at which files stayed open. Failure tests either use device files such as
// /dev/full or put substitute functions into lumen::sys::table(), some of them steered by the
// atomics declared beside them. The fixture destructors restore that table, so a test that stops
// at a failed ASSERT does not pass its substitutes on.
class SysfsTest : public LumenTest {
  protected:
    ~SysfsTest() override { lumen::sys::reset_table(); }

    static std::string cache_path(int i) { return "/sys/cache/f" + std::to_string(i); }
    // Makes attribute files f0 .. f<n-1>.
    void make_files(int n) {
        for (int i = 0; i < n; ++i) {
            tree().write(cache_path(i), "x");
        }
    }
    int put(int i, const char *value) { return write_to_path(cache_path(i).c_str(), value); }
    // Descriptors are looked up by their real target, so the tree path is turned into its host
    // path first.
    bool cached(int i) { return is_open(tree().host(cache_path(i))); }
};

TEST_F(SysfsTest, FifteenPathsStayOpenAndASixteenthClosesTheFirstOpened) {
    make_files(16);
    // Taken before the first write, so descriptors the process already holds do not disturb the
    // counts below.
    const int base = open_count();
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(0, put(i, "1")) << i;
    }
    EXPECT_EQ(base + 15, open_count());
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(cached(i)) << i;
    }

    // One open and one close cancel out: the count stays at base + 15 while f0 is exchanged for
    // f15.
    ASSERT_EQ(0, put(15, "1"));
    EXPECT_EQ(base + 15, open_count());
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(15));

    // The first path comes back as the newest entry and pushes out the second.
    ASSERT_EQ(0, put(0, "2"));
    EXPECT_EQ(base + 15, open_count());
    EXPECT_TRUE(cached(0));
    EXPECT_FALSE(cached(1));
    EXPECT_EQ("2", read(cache_path(0)));
}

// Eviction goes by the order of opening, not by last use. f0 is written again just before the
// sixteenth path arrives and is still the one closed.
TEST_F(SysfsTest, RewritingACachedPathDoesNotProtectItFromEviction) {
    make_files(16);
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(0, put(i, "1"));
    }
    // Here the base already includes the fifteen cached descriptors, so a hit must leave it
    // unchanged.
    const int base = open_count();
    ASSERT_EQ(0, put(0, "5"));  // a hit: no open, no reordering
    EXPECT_EQ(base, open_count());
    ASSERT_EQ(0, put(15, "1"));
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(1));
    EXPECT_EQ("5", read(cache_path(0)));
}

// On the board's own tree: the first output's first LED class device, whatever it is.
TEST_F(SysfsTest, EachStoreReplacesTheAttributeAndIsTraced) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    if (board->output_count == 0) {
        GTEST_SKIP() << "the board has no output";
    }
    tree().make_board({});
    const std::string path =
        std::string("/sys/class/leds/") + board->outputs[0].devices[0] + "/brightness";
    EXPECT_EQ(0, write_to_path(path.c_str(), "255"));
    // The shorter second value shows how the file is replaced: appending would leave "2557", and
    // overwriting without cutting the rest would leave "755".
    EXPECT_EQ(0, write_to_path(path.c_str(), "7"));
    EXPECT_EQ("7", read(path)) << "no terminator, no newline, no append";
    EXPECT_EQ((std::vector<std::string>{"255", "7"}), trace_values(path));
    for (const auto &t : trace()) {
        EXPECT_EQ(0, t.result) << t.path;
    }
}

// An empty value must not even truncate the attribute: the old text stays, and neither a trace
// line nor a log line appears.
TEST_F(SysfsTest, EmptyValueStoresNothingAndSucceeds) {
    tree().write("/sys/a/attr", "old");
    EXPECT_EQ(0, write_to_path("/sys/a/attr", ""));
    EXPECT_EQ("old", read("/sys/a/attr"));
    EXPECT_TRUE(trace().empty());
    EXPECT_TRUE(log().lines().empty()) << log().dump();
}

TEST_F(SysfsTest, WriteStrPathOfAtMost127Characters) {
    struct Case {
        size_t name_len;
        int result;
    };
    // "//d" + "/" + name + "/a": 6 characters besides the name.
    for (const Case c : {Case{121, 0}, Case{122, -22}}) {
        std::string name(c.name_len, 'n');
        std::string path = "//d/" + name + "/a";
        // The tree is addressed with one leading slash, while the writer's trace shows the path as
        // built, with two. Both name the same file.
        tree().write("/d/" + name + "/a", "old");
        log().clear();
        const int fds = open_count();
        EXPECT_EQ(c.result, write_str("/d", name.c_str(), "a", "1")) << path.size();
        if (c.result == 0) {
            EXPECT_EQ(127u, path.size());
            EXPECT_EQ("1", read("/d/" + name + "/a"));
            EXPECT_EQ((std::vector<std::string>{"1"}), trace_values(path));
        } else {
            EXPECT_EQ(128u, path.size());
            EXPECT_EQ("old", read("/d/" + name + "/a"));
            EXPECT_EQ(fds, open_count()) << "nothing opened";
            EXPECT_TRUE(trace_values(path).empty());
            // The message shows the path as far as it fitted: the last component is cut.
            std::string cut = path.substr(0, 127);
            // With 122 characters in the name, "//d/" + name + "/" already fills 127, so the path
            // in the message ends in the slash and lacks the final "a".
            EXPECT_EQ(1, log().count("path truncated: '" + cut + "'", "lights-utils"))
                << log().dump();
        }
    }
}

TEST_F(SysfsTest, WriteStrSkipsNullComponentsAndSlashesEachPresentOne) {
    tree().write("/sys/dev/attr", "0");
    // The slash is put before a component even if it starts with one itself, hence
    // "//sys/dev/attr" in the trace.
    EXPECT_EQ(0, write_str("/sys/dev", nullptr, "attr", "3"));
    EXPECT_EQ("3", read("/sys/dev/attr"));
    EXPECT_EQ((std::vector<std::string>{"3"}), trace_values("//sys/dev/attr"));
    // With the first component null, "sys/dev" gets the only leading slash. The same file is
    // reached, but the trace records it under a different path text.
    EXPECT_EQ(0, write_str(nullptr, "sys/dev", "attr", "4"));
    EXPECT_EQ((std::vector<std::string>{"4"}), trace_values("/sys/dev/attr"));
}

// Three null components would give an empty path; the call must return before it opens or traces
// anything.
TEST_F(SysfsTest, WriteStrWithoutAnyComponentIsRefused) {
    const int fds = open_count();
    EXPECT_EQ(-22, write_str(nullptr, nullptr, nullptr, "1"));
    EXPECT_EQ(fds, open_count());
    EXPECT_TRUE(trace().empty());
}

TEST_F(SysfsTest, WriteIntFormatsIntoElevenCharacters) {
    struct Case {
        const char *format;
        int value;
        const char *text;
    };
    // "x4294967295" is exactly eleven characters and survives whole. "xx4294967295" would be
    // twelve, so its final 5 is lost and the call still returns 0.
    const Case cases[] = {
        {"%d", -5, "-5"},           {"%d", 255, "255"},          {"%u", -1, "4294967295"},
        {"x%u", -1, "x4294967295"}, {"xx%u", -1, "xx429496729"},  // longer output is cut without a
                                                                  // message
    };
    // The attribute has to exist beforehand, because the writer does not create a missing file.
    tree().write("/sys/a/attr", "");
    for (const Case &c : cases) {
        EXPECT_EQ(0, write_int("/sys/a", nullptr, "attr", c.value, c.format)) << c.format;
        EXPECT_EQ(c.text, read("/sys/a/attr")) << c.format;
    }
    EXPECT_TRUE(log().lines().empty()) << log().dump();
}

TEST_F(SysfsTest, FailedOpenLogsTwiceAndIsTriedAgainNextTime) {
    const char *path = "/sys/missing/attr";
    EXPECT_EQ(-1, write_to_path(path, "1"));
    auto lines = log().lines();
    // One failure gives two lines: the first carries the system's error text, the second the code
    // handed back to the caller.
    ASSERT_EQ(2u, lines.size()) << log().dump();
    EXPECT_EQ("E/lights-utils: Unable to open '/sys/missing/attr': No such file or directory",
              lines[0].line);
    EXPECT_EQ("E/lights-utils: Unable to open '/sys/missing/attr' (-1)", lines[1].line);
    EXPECT_TRUE(trace().empty()) << "no store was made";

    // Once the file exists the same path works, so a failed open must leave nothing behind in the
    // cache that would answer for it.
    tree().write(path, "0");
    EXPECT_EQ(0, write_to_path(path, "1"));
    EXPECT_EQ("1", read(path));
}

TEST_F(SysfsTest, FailedWriteReturnsMinusErrnoAndKeepsTheDescriptor) {
    // /dev/full can be opened but answers writes with ENOSPC, which gives a real store failure
    // without a substitute function.
    tree().symlink("/dev/full", "/sys/full/attr");
    const int base = open_count();
    // Cleared first, so that the ENOSPC found afterwards can only come from the call.
    errno = 0;
    EXPECT_EQ(-ENOSPC, write_to_path("/sys/full/attr", "255"));
    EXPECT_EQ(ENOSPC, errno) << "errno survives the writer's own logging";
    EXPECT_EQ(1, log().count("Unable to write '255': No space left on device", "lights-utils"))
        << log().dump();
    EXPECT_EQ(base + 1, open_count());
    // /proc/self/fd shows the resolved target of the link, so the probe asks for /dev/full and not
    // for the attribute's path.
    EXPECT_TRUE(is_open("/dev/full"));

    EXPECT_EQ(-ENOSPC, write_to_path("/sys/full/attr", "255"));
    EXPECT_EQ(base + 1, open_count()) << "the failed file stays cached";
    auto t = trace();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ("/sys/full/attr", t[1].path);
    EXPECT_EQ("255", t[1].value);
    // Failed stores are traced too, with the negative errno as their result.
    EXPECT_EQ(-ENOSPC, t[1].result);
}

// The errno that short_write leaves behind; 0 imitates a short write that gives no reason.
std::atomic<int> g_short_errno{0};

ssize_t short_write(int fd, const void *buf, size_t n) {
    // Drops the last byte when there is more than one: "123" is written as "12" and 2 is returned.
    ssize_t done = ::write(fd, buf, n > 1 ? n - 1 : n);
    // Set after the real write, so the test's value is what the writer finds in errno.
    errno = g_short_errno.load();
    return done;
}

TEST_F(SysfsTest, ShortWriteIsAFailure) {
    tree().symlink("/dev/null", "/sys/null/attr");  // a plain store goes through write()
    struct Case {
        int err;
        int result;
    };
    // Without an errno of its own a short write still must not read as success.
    for (const Case c : {Case{EAGAIN, -EAGAIN}, Case{0, -EIO}}) {
        g_short_errno = c.err;
        lumen::sys::table().write = short_write;
        EXPECT_EQ(c.result, write_to_path("/sys/null/attr", "123")) << c.err;
        lumen::sys::reset_table();
    }
    EXPECT_EQ(2, log().count("Unable to write '123': ", "lights-utils")) << log().dump();
    // With the real write back in place the same path succeeds, so the earlier failures left no
    // lasting error state.
    EXPECT_EQ(0, write_to_path("/sys/null/attr", "123"));
}

std::atomic<int> g_fail_next_store{0};  // errno for the next pwrite, 0: none
std::atomic<int> g_failing_stores{1};   // how many stores in a row fail with it

// Stands in for pwrite and fails as many stores as are armed, then disarms itself. With a count of
// 2, the first call lowers it to 1 and keeps the error; the second reaches 0, clears the error and
// sets the count back to 1, so the third call really writes.
ssize_t failing_pwrite(int fd, const void *buf, size_t n, off_t off) {
    // Read before the disarming below, so the last armed store still reports its error.
    int err = g_fail_next_store.load();
    if (err) {
        if (--g_failing_stores <= 0) {
            g_fail_next_store = 0;
            g_failing_stores = 1;
        }
        errno = err;
        return -1;
    }
    return ::pwrite(fd, buf, n, off);
}

TEST_F(SysfsTest, StoreFailingWithENODEVDropsOnlyThatEntryAndKeepsTheOrder) {
    // f0 to f14 fill the cache; f15 and f16 are kept back for the two evictions at the end.
    make_files(17);
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(0, put(i, "1")) << i;
    }
    const int base = open_count();
    lumen::sys::table().pwrite = failing_pwrite;

    // The count is left at its default of 1, so only this store fails and the next phase starts
    // disarmed.
    g_fail_next_store = EIO;
    EXPECT_EQ(-EIO, put(5, "2"));
    EXPECT_TRUE(cached(5)) << "other failures keep the descriptor";

    // The device behind f5 went away, and the open made for the second try answers the
    // same: both descriptors are closed, the rest stay.
    g_failing_stores = 2;
    g_fail_next_store = ENODEV;
    EXPECT_EQ(-ENODEV, put(5, "2"));
    // Two stores fail, the cached one and the retry, but the caller's single write yields a single
    // message.
    EXPECT_EQ(1, log().count("Unable to write '2': No such device", "lights-utils"))
        << log().dump();
    EXPECT_FALSE(cached(5));
    // One less than the full cache: f5's old descriptor and the one opened for the retry are both
    // gone.
    EXPECT_EQ(base - 1, open_count());
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(i != 5, cached(i)) << i;
    }

    // Opened again, it is now the newest entry; nothing was evicted for it.
    ASSERT_EQ(0, put(5, "3"));
    EXPECT_EQ("3", read(cache_path(5)));
    // The dropped entry left room, so the count returns to base and f0 remains open.
    EXPECT_EQ(base, open_count());
    EXPECT_TRUE(cached(0));

    // Eviction still follows the order of opening: f0, then f1, ..., f5 after f14.
    ASSERT_EQ(0, put(15, "1"));
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(1));
    ASSERT_EQ(0, put(16, "1"));
    EXPECT_FALSE(cached(1));
    EXPECT_TRUE(cached(5));
    EXPECT_EQ(base, open_count());
}

// A store through a cached descriptor that finds its device gone is made once more
// through a fresh open; a fresh descriptor that answers so is not tried again.
struct DeviceGoneCase {
    const char *name;
    bool cached;          // f0 was written before, so its descriptor is cached
    int enodev_stores;    // stores in a row that answer ENODEV
    bool path_gone;       // the attribute file is gone when the store is made
    int result;           // of the store of "7"
    int stores;           // trace lines of it
    const char *content;  // f0 afterwards
    bool cached_after;
};

// GoogleTest picks this up to print a failing parameter by its name instead of its raw bytes.
void PrintTo(const DeviceGoneCase &c, std::ostream *os) {
    *os << c.name;
}

class SysfsDeviceGone : public SysfsTest, public ::testing::WithParamInterface<DeviceGoneCase> {};

TEST_P(SysfsDeviceGone, StoreIsTriedOnceMoreOnlyThroughAFreshOpenAfterACachedDescriptor) {
    const DeviceGoneCase &c = GetParam();
    make_files(1);
    if (c.cached) {
        ASSERT_EQ(0, put(0, "1"));
    }
    // The priming write of a cached case has left its own trace line, so only lines from this
    // index on belong to the store under test.
    const int before = static_cast<int>(trace().size());
    // Removing the file leaves the cached descriptor usable, so the first store still reaches
    // failing_pwrite; only the reopening fails.
    if (c.path_gone) {
        tree().remove(cache_path(0));
    }
    lumen::sys::table().pwrite = failing_pwrite;
    g_failing_stores = c.enodev_stores;
    g_fail_next_store = ENODEV;
    log().clear();

    EXPECT_EQ(c.result, put(0, "7"));
    // Disarmed by hand in case the writer made fewer stores than planned, as the global outlives
    // this test.
    g_fail_next_store = 0;
    std::vector<lumen::test::TraceLine> lines = trace();
    ASSERT_EQ(before + c.stores, static_cast<int>(lines.size()));
    for (int i = before; i < static_cast<int>(lines.size()); ++i) {
        EXPECT_EQ("7", lines[i].value);
        // Only the last store carries the final result; one before it must be the ENODEV that
        // caused the retry.
        EXPECT_EQ(i + 1 == static_cast<int>(lines.size()) ? c.result : -ENODEV, lines[i].result);
    }
    if (!c.path_gone) {
        EXPECT_EQ(c.content, read(cache_path(0)));
    }
    EXPECT_EQ(c.cached_after, cached(0));
    // A retry that succeeds stays silent about the first failure; otherwise the write is reported
    // once.
    EXPECT_EQ(c.result == 0 ? 0 : 1,
              log().count("Unable to write '7': No such device", "lights-utils"))
        << log().dump();
    // A failed reopening is logged, yet the caller still gets the store's -ENODEV rather than the
    // open's -1.
    EXPECT_EQ(c.path_gone ? 1 : 0, log().count("Unable to open '/sys/cache/f0': ", "lights-utils"))
        << log().dump();
}

// The expected content tells which store got through: "7" is the retried value, "1" the priming
// write, and "x" the text from make_files. It is not compared where the path is gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SysfsDeviceGone,
    ::testing::Values(
        DeviceGoneCase{"CachedDeviceBack", true, 1, false, 0, 2, "7", true},
        DeviceGoneCase{"CachedDeviceStillGoing", true, 2, false, -ENODEV, 2, "1", false},
        DeviceGoneCase{"CachedPathGone", true, 1, true, -ENODEV, 1, "", false},
        DeviceGoneCase{"FreshOpenNotTriedAgain", false, 1, false, -ENODEV, 1, "x", false}),
    [](const ::testing::TestParamInfo<DeviceGoneCase> &info) { return info.param.name; });

void *no_memory(size_t) {
    return nullptr;
}
void *no_more_memory(void *, size_t) {
    return nullptr;
}

// Sixteen writes leave f1 to f15 cached. Writing f16 evicts f1 and opens the new file before the
// path buffer is found to be missing, so the cache ends one entry short instead of getting f1
// back.
TEST_F(SysfsTest, NoBufferForThePathClosesTheNewDescriptorAndKeepsTheEviction) {
    make_files(17);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(0, put(i, "1"));  // every slot has a buffer now
    }
    const int base = open_count();
    log().clear();
    lumen::sys::table().malloc = no_memory;
    lumen::sys::table().realloc = no_more_memory;
    // -12 is ENOMEM on Linux, which sets this failure apart from the -1 of a file that cannot be
    // opened.
    EXPECT_EQ(-12, put(16, "1"));
    lumen::sys::reset_table();

    auto lines = log().lines();
    ASSERT_EQ(2u, lines.size()) << log().dump();
    // 14 is the number of characters in "/sys/cache/f16".
    EXPECT_EQ("pull_open: realloc failed (14 bytes)", lines[0].message);
    EXPECT_EQ("Unable to open '/sys/cache/f16' (-12)", lines[1].message);
    EXPECT_EQ(base - 1, open_count()) << "the oldest entry was evicted, the new file closed";
    EXPECT_FALSE(cached(1));
    EXPECT_FALSE(cached(16));
    EXPECT_TRUE(trace_values(cache_path(16)).empty());

    EXPECT_EQ(0, put(16, "2"));
    EXPECT_EQ("2", read(cache_path(16)));
    // The free place left by the failure is used, so nothing more is evicted: f2 to f16 make
    // fifteen again.
    EXPECT_EQ(base, open_count());
    for (int i = 2; i <= 16; ++i) {
        EXPECT_TRUE(cached(i)) << i;
    }
}

TEST_F(SysfsTest, WakeLockWritesTheNameToTheLockOrUnlockFile) {
    tree().make_board({});
    power_wake_lock("lumen_test", 1);
    EXPECT_EQ("lumen_test", read("/sys/power/wake_lock"));
    // Checked between the two calls, so a lock request that also touched the unlock file would
    // show up.
    EXPECT_EQ("", read("/sys/power/wake_unlock"));
    power_wake_lock("lumen_test", 0);
    EXPECT_EQ("lumen_test", read("/sys/power/wake_unlock"));
    EXPECT_TRUE(trace().empty()) << "not an attribute store";
    EXPECT_FALSE(is_open(tree().host("/sys/power/wake_lock"))) << "closed, not cached";
}

// No board tree is made here, so both power files are missing and each call must report its own
// path.
TEST_F(SysfsTest, WakeLockFileMissingIsLogged) {
    power_wake_lock("lumen_test", 1);
    power_wake_lock("lumen_test", 0);
    EXPECT_EQ(1, log().count("Unable to open: '/sys/power/wake_lock'", "lights-utils"));
    EXPECT_EQ(1, log().count("Unable to open: '/sys/power/wake_unlock'", "lights-utils"));
}

// Searches with a fixed attribute and text, leaving the directory and the buffer size to vary. The
// destructor undoes the readdir substitute.
class DevPathTest : public LumenTest {
  protected:
    ~DevPathTest() override { lumen::sys::reset_table(); }
    int find(const char *dir, char *buf, int size) {
        return dev_phys_path_by_attr("name", "tsl2772_als", dir, buf, size);
    }
};

TEST_F(DevPathTest, FindsTheDirectoryWhoseAttributeBeginsWithTheText) {
    tree().write("/sys/devices/virtual/input/input1/name", "noa3402\n");
    // The trailing newline does not prevent a match, because only the beginning of the attribute
    // is compared.
    tree().write("/sys/devices/virtual/input/input3/name", "tsl2772_als\n");
    char buf[128];
    EXPECT_EQ(0, find("/sys/devices/virtual/input", buf, sizeof buf));
    EXPECT_STREQ("/sys/devices/virtual/input/input3/", buf) << "a device path ending in a slash";
}

TEST_F(DevPathTest, FollowsSymbolicLinks) {
    tree().write("/sys/devices/virtual/input/input5/name", "tsl2772_als");
    // The relative target is resolved from /sys/class/input, so two steps up lead to /sys. The
    // result keeps the link's own path and not the target's.
    tree().symlink("../../devices/virtual/input/input5", "/sys/class/input/input5");
    char buf[128];
    EXPECT_EQ(0, find("/sys/class/input", buf, sizeof buf));
    EXPECT_STREQ("/sys/class/input/input5/", buf);
}

// The plain file and the hidden directory both hold the wanted text, so considering either wrongly
// could show up as a match or as a logged open failure.
TEST_F(DevPathTest, SkipsFilesOtherTypesAndHiddenEntries) {
    tree().write("/sys/s/plain", "tsl2772_als");
    tree().fifo("/sys/s/pipe");
    tree().write("/sys/s/.hidden/name", "tsl2772_als");
    char buf[128];
    // 1 means that the directory was listed without a comparison being made, as opposed to -1 for
    // a directory that cannot be opened.
    EXPECT_EQ(1, find("/sys/s", buf, sizeof buf)) << "no attribute got as far as a comparison";
    EXPECT_TRUE(log().lines().empty()) << "skipped entries are not even tried\n" << log().dump();
}

TEST_F(DevPathTest, UnreadableOrMissingAttributesAreLoggedAndPassedOver) {
    tree().mkdirs("/sys/s/input1");             // no attribute
    // A directory in place of the attribute can be opened for reading, but read() on it fails,
    // which reaches the second message.
    tree().mkdirs("/sys/s/input2/name");        // opens, but cannot be read
    // "tsl" is a beginning of the wanted text, not the other way round, and must not count as a
    // match.
    tree().write("/sys/s/input3/name", "tsl");  // shorter than the text
    char buf[128];
    EXPECT_NE(0, find("/sys/s", buf, sizeof buf));
    EXPECT_EQ(1, log().count("Unable to open '/sys/s/input1/name'", "lights-utils"))
        << log().dump();
    EXPECT_EQ(1, log().count("Unable to read '/sys/s/input2/name'", "lights-utils"))
        << log().dump();
}

TEST_F(DevPathTest, PathThatDoesNotFitIsSkippedSilently) {
    tree().write("/sys/s/input3/name", "tsl2772_als");
    const std::string full = "/sys/s/input3/name";
    char buf[64];
    // The attribute's path has 18 characters, so a size of 18 leaves no room for the terminator
    // and 19 is the smallest that works. The buffer must hold this whole path although the result,
    // "/sys/s/input3/", is shorter.
    EXPECT_NE(0, find("/sys/s", buf, static_cast<int>(full.size())));
    EXPECT_TRUE(log().lines().empty()) << log().dump();
    EXPECT_EQ(0, find("/sys/s", buf, static_cast<int>(full.size() + 1)));
    EXPECT_STREQ("/sys/s/input3/", buf);
}

// A listing that breaks off (as a 32-bit readdir without large-file offsets does, with
// EOVERFLOW, over 64-bit directory offsets) is an error of its own, not "not found".
struct dirent *readdir_overflows(DIR *) {
    // readdir returns null both at the end and on failure; only errno tells the two apart.
    errno = EOVERFLOW;
    return nullptr;
}

TEST_F(DevPathTest, DirectoryReadErrorIsLoggedAndEndsTheSearch) {
    // A matching device does exist, so a result of 0 would mean that the broken listing was not
    // noticed.
    tree().write("/sys/devices/virtual/input/input3/name", "tsl2772_als\n");
    lumen::sys::table().readdir = readdir_overflows;
    char buf[128];
    EXPECT_NE(0, find("/sys/devices/virtual/input", buf, sizeof buf));
    std::vector<lumen::test::LogLine> lines = log().lines();
    ASSERT_EQ(1u, lines.size()) << log().dump();
    EXPECT_EQ("lights-utils", lines[0].tag);
    EXPECT_EQ(6, lines[0].priority);
    // Built with strerror, so the check does not depend on the C library's wording.
    EXPECT_EQ(std::string("Unable to read directory '/sys/devices/virtual/input': ") +
                  strerror(EOVERFLOW),
              lines[0].message);
}

TEST_F(DevPathTest, MissingDirectoryIsMinusOne) {
    char buf[64];
    EXPECT_EQ(-1, find("/sys/none", buf, sizeof buf));
    EXPECT_EQ(1, log().count("Unable to open '/sys/none'", "lights-utils"));
}

}  // namespace
