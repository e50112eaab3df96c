// Descriptor cache hints: a hint saves the compare of paths while its slot still holds
// the entry it named, and never sends a value through another path's descriptor once the
// entry was evicted, the slot reused or the open failed. Hinted writes leave the cache
// exactly as writes by path do.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fd_probe.h"
#include "lumen/sysfs.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"

namespace {

using lumen::sysfs::CacheHint;
using lumen::sysfs::CacheSnapshot;
using lumen::sysfs::hinted_slot;
using lumen::sysfs::snapshot_cache;
using lumen::sysfs::write_to_path_hinted;
using lumen::test::LumenTest;
using lumen::test::open_count;

class SysfsHintTest : public LumenTest {
  protected:
    static std::string path(int i) { return "/sys/hint/f" + std::to_string(i); }
    void make_files(int n) {
        for (int i = 0; i < n; ++i) {
            tree().write(path(i), "x");
        }
    }
    int put(int i, const char *value) { return write_to_path(path(i).c_str(), value); }
    int put_hinted(int i, const char *value, CacheHint *hint) {
        return write_to_path_hinted(path(i).c_str(), value, hint);
    }
    // The slot whose entry holds `i`'s path, or -1.
    static int slot_of(int i) {
        CacheSnapshot c;
        snapshot_cache(&c);
        for (int s = c.newest; s != c.oldest;
             s = (s + lumen::sysfs::kCacheSlots - 1) % lumen::sysfs::kCacheSlots) {
            if (path(i) == c.paths[s]) {
                return s;
            }
        }
        return -1;
    }
};

TEST_F(SysfsHintTest, AValidHintWritesWithoutAnOpenAndChangesNothingInTheCache) {
    make_files(15);
    std::vector<CacheHint> hints(15);
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(0, put_hinted(i, "1", &hints[i])) << i;
        EXPECT_EQ(slot_of(i), hinted_slot(hints[i])) << i;
    }
    CacheSnapshot before;
    snapshot_cache(&before);
    const int base = open_count();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 15; ++i) {
            ASSERT_EQ(0, put_hinted(i, round % 2 ? "7" : "8", &hints[i])) << i;
        }
    }
    CacheSnapshot after;
    snapshot_cache(&after);
    EXPECT_EQ(base, open_count());
    EXPECT_EQ(before.oldest, after.oldest);
    EXPECT_EQ(before.newest, after.newest);
    for (int s = 0; s < lumen::sysfs::kCacheSlots; ++s) {
        EXPECT_EQ(before.descriptors[s], after.descriptors[s]) << s;
        EXPECT_EQ(before.generations[s], after.generations[s]) << s;
        EXPECT_STREQ(before.paths[s], after.paths[s]) << s;
    }
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ("8", read(path(i))) << i;
    }
}

// A hint whose entry was evicted, and whose slot now holds another path, must go back to
// the lookup by path: the value belongs to its own file, never to the slot's new one.
// Each case evicts the hinted entry with `others` further paths (written by path or with
// hints of their own), which puts a different path, or the boundary, into its slot.
TEST_F(SysfsHintTest, AStaleHintNeverWritesThroughTheDescriptorOfAnotherPath) {
    struct Case {
        int others;
        bool others_hinted;
    };
    for (const Case c : {Case{15, false}, Case{16, false}, Case{16, true}, Case{17, true},
                         Case{30, false}, Case{31, true}}) {
        SCOPED_TRACE("others " + std::to_string(c.others));
        const int first = 1000 * (c.others + (c.others_hinted ? 1 : 0));
        const int target = first;
        tree().write(path(target), "x");
        for (int k = 1; k <= c.others; ++k) {
            tree().write(path(first + k), "x");
        }

        CacheHint hint;
        ASSERT_EQ(0, put_hinted(target, "1", &hint));
        const int old_slot = hinted_slot(hint);
        ASSERT_GE(old_slot, 0);

        std::vector<CacheHint> other_hints(static_cast<size_t>(c.others) + 1);
        for (int k = 1; k <= c.others; ++k) {
            int r =
                c.others_hinted ? put_hinted(first + k, "o", &other_hints[k]) : put(first + k, "o");
            ASSERT_EQ(0, r) << k;
        }
        EXPECT_EQ(-1, slot_of(target)) << "evicted";
        EXPECT_EQ(-1, hinted_slot(hint)) << "the hint went stale with its entry";

        const int opens = open_count();
        ASSERT_EQ(0, put_hinted(target, "2", &hint));
        EXPECT_EQ("2", read(path(target)));
        for (int k = 1; k <= c.others; ++k) {
            EXPECT_EQ("o", read(path(first + k))) << "another path's file got the value: " << k;
        }
        EXPECT_EQ(opens, open_count()) << "the file was opened again and the oldest closed";
        EXPECT_EQ(slot_of(target), hinted_slot(hint)) << "the hint follows the new entry";
    }
}

TEST_F(SysfsHintTest, AFailedOpenLeavesNoHintAndTheNextWriteOpensAgain) {
    CacheHint hint;
    hint.slot = 3;  // whatever it held before
    EXPECT_EQ(-1, put_hinted(1, "1", &hint));
    EXPECT_EQ(-1, hint.slot);
    EXPECT_EQ(1, log().count("Unable to open '/sys/hint/f1' (-1)")) << log().dump();

    make_files(2);
    EXPECT_EQ(0, put_hinted(1, "1", &hint));
    EXPECT_EQ("1", read(path(1)));
    EXPECT_EQ(slot_of(1), hinted_slot(hint));
}

TEST_F(SysfsHintTest, AFailedWriteKeepsItsEntryAndItsHint) {
    tree().symlink("/dev/full", "/sys/hint/full");
    CacheHint hint;
    EXPECT_EQ(-ENOSPC, write_to_path_hinted("/sys/hint/full", "5", &hint));
    const int slot = hinted_slot(hint);
    EXPECT_GE(slot, 0);
    EXPECT_EQ(-ENOSPC, write_to_path_hinted("/sys/hint/full", "5", &hint));
    EXPECT_EQ(slot, hinted_slot(hint));
    EXPECT_EQ(2, log().count("Unable to write '5': No space left on device")) << log().dump();
    auto t = trace();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ("/sys/hint/full", t[1].path);
}

TEST_F(SysfsHintTest, BuildPathMakesWriteStrsPathsAndRefusesWhatWouldNotFit) {
    char out[lumen::sysfs::kPathMax];
    ASSERT_TRUE(lumen::sysfs::build_path(out, "/sys/class/leds", "red", "brightness"));
    EXPECT_STREQ("//sys/class/leds/red/brightness", out);
    ASSERT_TRUE(lumen::sysfs::build_path(out, "/sys/dev", nullptr, "attr"));
    EXPECT_STREQ("//sys/dev/attr", out);
    EXPECT_FALSE(lumen::sysfs::build_path(out, nullptr, nullptr, nullptr));

    // 127 characters fit, 128 do not, as in write_str.
    std::string dir(120, 'd');
    ASSERT_TRUE(lumen::sysfs::build_path(out, dir.c_str(), "abcde", nullptr));
    EXPECT_EQ(127u, std::string(out).size());
    EXPECT_FALSE(lumen::sysfs::build_path(out, dir.c_str(), "abcdef", nullptr));
}

// A store of "E" fails as from a device that went away.
ssize_t gone_write(int fd, const void *buf, size_t n) {
    if (n > 0 && static_cast<const char *>(buf)[0] == 'E') {
        errno = ENODEV;
        return -1;
    }
    return ::write(fd, buf, n);
}
ssize_t gone_pwrite(int fd, const void *buf, size_t n, off_t off) {
    if (n > 0 && static_cast<const char *>(buf)[0] == 'E') {
        errno = ENODEV;
        return -1;
    }
    return ::pwrite(fd, buf, n, off);
}

// Whatever the writer does with an entry whose device went away (keep it, or drop it and
// move the newer entries down), the hints of every other path keep writing their own
// files, and the failed path's next store reaches its file again.
TEST_F(SysfsHintTest, HintsOfOtherPathsSurviveAFailedDevice) {
    make_files(6);
    std::vector<CacheHint> hints(6);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(0, put_hinted(i, "1", &hints[i])) << i;
    }
    lumen::sys::table().write = gone_write;
    lumen::sys::table().pwrite = gone_pwrite;
    EXPECT_EQ(-ENODEV, put_hinted(2, "E", &hints[2]));
    lumen::sys::reset_table();
    for (int i : {3, 4, 5, 0, 1, 2}) {
        ASSERT_EQ(0, put_hinted(i, std::to_string(10 + i).c_str(), &hints[i])) << i;
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::to_string(10 + i), read(path(i))) << i;
        EXPECT_EQ(slot_of(i), hinted_slot(hints[i])) << i;
    }
}

}  // namespace
