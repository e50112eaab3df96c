// Device faults of the theme file: whatever a misbehaving system leaves at
// /data/light_themes or at its temporary name (a link to a device, a FIFO with no
// writer, a file far larger than any the writer makes, a directory, a link out of
// /data), start-up returns, a persistent theme's set returns 0 and leaves a regular
// theme file holding the table, and nothing outside the two names is written.
//
// On the core tests' own board: two persistent themes, "day" and "night". A watchdog
// ends the process with a message when a case hangs, so that a regression fails at once.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../core/core_test.h"
#include "platform/sys.h"

namespace lumen::test {
namespace {

constexpr char kFile[] = "/data/light_themes";
constexpr char kTemp[] = "/data/light_themes.tmp";
// A file of the tree outside /data that a link may point at.
constexpr char kOutside[] = "/outside/precious";
constexpr char kOutsideText[] = "not the lights' file";
constexpr off_t kHuge = 100 << 20;

std::string file_of(uint32_t day, uint32_t night) {
    return theme_record("day", day) + theme_record("night", night);
}

// Bytes read from the huge file, counted by the door's read.
std::atomic<long> g_huge_bytes{0};
sys::Table g_plain;

ssize_t counting_read(int fd, void *buf, size_t n) {
    ssize_t got = g_plain.read(fd, buf, n);
    struct stat st;
    if (got > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kHuge) {
        g_huge_bytes += got;
    }
    return got;
}

struct KindCase {
    const char *name;
    // Puts the misbehaving thing in place; `tree` and the host path of kOutside.
    std::function<void(const sim::DeviceTree &tree, const std::string &outside)> setup;
    uint32_t day_restored;  // what start-up restores, 0 for nothing
    uint32_t night_restored;
};

void PrintTo(const KindCase &c, std::ostream *os) {
    *os << c.name;
}

class ThemeFileKind : public CoreTest, public ::testing::WithParamInterface<KindCase> {
  protected:
    void SetUp() override {
        std::thread([name = std::string(GetParam().name)] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            fprintf(stderr, "%s: hung for 10 s\n", name.c_str());
            _exit(1);
        }).detach();
        ASSERT_EQ(0, add_sw_led(make_led("day_led")));
        ASSERT_EQ(0, add_sw_led(make_led("night_led")));
        ASSERT_EQ(0, assign_theme("day", "day_led", THEME_PERSIST | THEME_SCALE));
        ASSERT_EQ(0, assign_theme("night", "night_led", THEME_PERSIST | THEME_SCALE));
        tree().write(kOutside, kOutsideText);
        g_plain = sys::table();
        sys::table().read = counting_read;
    }
    ~ThemeFileKind() override { sys::reset_table(); }

    mode_t kind_of(const char *device_path) {
        struct stat st;
        return ::lstat(tree().host(device_path).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    }
    static uint32_t color_of(int slot) {
        core::CoreLock lock;
        return core::themes[slot].color;
    }
};

TEST_P(ThemeFileKind, StartAndSetReturnAndOnlyTheThemeFileIsWritten) {
    const KindCase &c = GetParam();
    c.setup(tree(), tree().host(kOutside));
    const std::string outside = read(kOutside);
    FakeOut *day = make_out("day_out", 0);
    FakeOut *night = make_out("night_out", 0);
    start({{&day->api, "day_led", "white", 0, 0}, {&night->api, "night_led", "white", 0, 0}});
    EXPECT_EQ(c.day_restored, color_of(0));
    EXPECT_EQ(c.night_restored, color_of(1));
    EXPECT_LE(g_huge_bytes.load(), static_cast<long>(2 * core::theme_file::kRecordSize))
        << "read more than a theme file can hold";

    light_state_t s = state_of(0x0A0A0A);
    EXPECT_EQ(0, set_led("day", &s));
    EXPECT_EQ(S_IFREG, kind_of(kFile));
    EXPECT_EQ(bytes_of(file_of(0x0A0A0A, c.night_restored)), bytes_of(read(kFile)));
    EXPECT_FALSE(tree().exists(kTemp));
    EXPECT_EQ(S_IFREG, kind_of(kOutside));
    EXPECT_EQ(outside, read(kOutside));
    // And again, from a file of its own making.
    s = state_of(0x0B0B0B);
    EXPECT_EQ(0, set_led("day", &s));
    EXPECT_EQ(bytes_of(file_of(0x0B0B0B, c.night_restored)), bytes_of(read(kFile)));
}

using Tree = const sim::DeviceTree &;

INSTANTIATE_TEST_SUITE_P(
    Table, ThemeFileKind,
    ::testing::Values(
        // Reading it would never end.
        KindCase{"FileLinksToDevZero",
                 [](Tree t, const std::string &) { t.symlink("/dev/zero", kFile); }, 0, 0},
        // Opening it would wait for a writer for ever.
        KindCase{"FileIsAFifo", [](Tree t, const std::string &) { t.fifo(kFile); }, 0, 0},
        // Its records come first; the rest is never read.
        KindCase{"FileOf100MB",
                 [](Tree t, const std::string &) {
                     t.write(kFile, file_of(0x010101, 0x020202));
                     ASSERT_EQ(0, ::truncate(t.host(kFile).c_str(), kHuge));
                 },
                 0x010101, 0x020202},
        // A link to a file the lights may read but must not follow.
        KindCase{"FileLinksOutside",
                 [](Tree t, const std::string &outside) {
                     t.write(kOutside, file_of(0x030303, 0x040404));
                     t.symlink(outside, kFile);
                 },
                 0, 0},
        // A killed writer's leftover.
        KindCase{"TempLeftOver",
                 [](Tree t, const std::string &) { t.write(kTemp, "half a record"); }, 0, 0},
        // Opening it for writing would wait for a reader for ever.
        KindCase{"TempIsAFifo", [](Tree t, const std::string &) { t.fifo(kTemp); }, 0, 0},
        // Opening it for writing fails with EISDIR.
        KindCase{"TempIsADirectory", [](Tree t, const std::string &) { t.mkdirs(kTemp); }, 0, 0},
        // Writing through it would overwrite the outside file, and the rename would make
        // the theme file a link to it.
        KindCase{"TempLinksOutside",
                 [](Tree t, const std::string &outside) { t.symlink(outside, kTemp); }, 0, 0}));

}  // namespace
}  // namespace lumen::test
