// Device faults of the persistent themes: the theme file's fsync is slow (a busy flash)
// and fails with EIO while two callers set themes, so that two writes overlap and at
// least one fails. Whatever the order, once every call has returned the table holds
// exactly what the file holds, and a retry of the lost colour reaches the file.
//
// On the core's test board: two persistent themes, "day" and "night", each carried by
// a light of its own, restored from a file at start. The door's fsync entry holds the
// first call until the test lets it go (with a time-out of seconds, so that a fault
// shows as a failure rather than a hang) and fails the calls the case names.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "../core/core_test.h"
#include "core/core.h"
#include "platform/sys.h"

namespace lumen::test {
namespace {

// The file as the writer lays it out: day's record, then night's.
std::string file_of(uint32_t day, uint32_t night) {
    return theme_record("day", day) + theme_record("night", night);
}

// Records as "day 0a0a0a, night 020202", so that a failure shows the colours.
std::string shown(const std::string &file) {
    using core::theme_file::color_of;
    using core::theme_file::kRecordSize;
    if (file.size() % kRecordSize != 0) {
        return std::to_string(file.size()) + " bytes";
    }
    std::string out;
    for (size_t at = 0; at < file.size(); at += kRecordSize) {
        const auto *rec = reinterpret_cast<const unsigned char *>(file.data() + at);
        char color[16];
        snprintf(color, sizeof color, " %06x", color_of(rec));
        const std::string name(file.c_str() + at);
        out += (at ? ", " : "") + name + color;
        if (file.compare(at, kRecordSize, theme_record(name, color_of(rec))) != 0) {
            out += " (not as the writer lays it out)";
        }
    }
    return out;
}

constexpr auto kGenerous = std::chrono::seconds(5);
// How long the second caller is given to return on its own while the first write is
// held: a set that had nothing to write comes back at once.
constexpr auto kSecondCallerGrace = std::chrono::milliseconds(200);

constexpr uint32_t kDayStored = 0x010101;
constexpr uint32_t kNightStored = 0x020202;

// The door's fsync: the first call waits for release(); the first `failing` calls fail
// with EIO.
struct SlowFsync {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
    int failing = 0;
};
SlowFsync *g_fsync;
sys::Table g_plain;

int slow_fsync(int fd) {
    std::unique_lock<std::mutex> lock(g_fsync->mutex);
    const int n = ++g_fsync->calls;
    g_fsync->changed.notify_all();
    if (n == 1) {
        g_fsync->changed.wait_for(lock, kGenerous, [] { return g_fsync->released; });
    }
    if (n <= g_fsync->failing) {
        errno = EIO;
        return -1;
    }
    lock.unlock();
    return g_plain.fsync(fd);
}

class ThemeWriteFaults : public CoreTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, add_sw_led(make_led("day_led")));
        ASSERT_EQ(0, add_sw_led(make_led("night_led")));
        ASSERT_EQ(0, assign_theme("day", "day_led", THEME_PERSIST | THEME_SCALE));
        ASSERT_EQ(0, assign_theme("night", "night_led", THEME_PERSIST | THEME_SCALE));
        tree().write("/data/light_themes", file_of(kDayStored, kNightStored));
        FakeOut *day = make_out("day_out", 0);
        FakeOut *night = make_out("night_out", 0);
        start({{&day->api, "day_led", "white", 0, 0}, {&night->api, "night_led", "white", 0, 0}});
        ASSERT_EQ(shown(file_of(kDayStored, kNightStored)), shown(table()));
        g_fsync = &fsync_;
        g_plain = sys::table();
        sys::table().fsync = slow_fsync;
    }
    ~ThemeWriteFaults() override {
        release();
        sys::reset_table();
    }

    // The table's persistent colours in the file's form.
    static std::string table() {
        core::CoreLock lock;
        return file_of(core::themes[0].color, core::themes[1].color);
    }
    static uint32_t color_of(const char *theme) {
        core::CoreLock lock;
        return core::themes[strcmp(theme, "day") == 0 ? 0 : 1].color;
    }
    static std::future<int32_t> set_async(const char *id, uint32_t color) {
        return std::async(std::launch::async, [id, color] {
            light_state_t s = state_of(color);
            return set_led(id, &s);
        });
    }
    bool first_fsync_entered() {
        std::unique_lock<std::mutex> lock(fsync_.mutex);
        return fsync_.changed.wait_for(lock, kGenerous, [this] { return fsync_.calls > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(fsync_.mutex);
        fsync_.released = true;
        fsync_.changed.notify_all();
    }
    void fail_first(int n) {
        std::lock_guard<std::mutex> lock(fsync_.mutex);
        fsync_.failing = n;
    }

    SlowFsync fsync_;
};

struct OverlapCase {
    const char *name;
    const char *second_id;
    uint32_t second_color;
    int failing;  // how many of the first fsyncs fail
    int32_t first_result;
    int32_t second_result;
    std::string file;  // what the file and the table hold once both have returned
};

void PrintTo(const OverlapCase &c, std::ostream *os) {
    *os << c.name;
}

class ThemeWriteOverlap : public ThemeWriteFaults,
                          public ::testing::WithParamInterface<OverlapCase> {};

// "day" is set to 0x0A0A0A and its write waits in fsync; meanwhile the second caller sets
// its theme. Then the held fsync goes on, failing as the case says. Afterwards the
// table and the file agree, and setting day's colour again (with a healthy fsync)
// returns 0 and puts it into both.
TEST_P(ThemeWriteOverlap, TableAndFileAgreeAndARetryReachesTheFile) {
    const OverlapCase &c = GetParam();
    fail_first(c.failing);
    std::future<int32_t> first = set_async("day", 0x0A0A0A);
    ASSERT_TRUE(first_fsync_entered());
    std::future<int32_t> second = set_async(c.second_id, c.second_color);
    ASSERT_TRUE(wait_for([&] { return color_of(c.second_id) == c.second_color; }, kGenerous));
    second.wait_for(kSecondCallerGrace);
    release();
    ASSERT_EQ(std::future_status::ready, first.wait_for(kGenerous));
    ASSERT_EQ(std::future_status::ready, second.wait_for(kGenerous));
    EXPECT_EQ(c.first_result, first.get());
    EXPECT_EQ(c.second_result, second.get());
    EXPECT_EQ(shown(c.file), shown(read("/data/light_themes")));
    EXPECT_EQ(shown(c.file), shown(table())) << "the table is not what the file holds";
    EXPECT_FALSE(tree().exists("/data/light_themes.tmp"));

    sys::table().fsync = g_plain.fsync;
    light_state_t retry = state_of(0x0A0A0A);
    EXPECT_EQ(0, set_led("day", &retry));
    const std::string night = c.file.substr(theme_record("day", 0).size());
    EXPECT_EQ(shown(theme_record("day", 0x0A0A0A) + night), shown(read("/data/light_themes")));
    EXPECT_EQ(shown(read("/data/light_themes")), shown(table()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThemeWriteOverlap,
    ::testing::Values(
        // Both writes fail: neither colour is on the file, so neither stays in the table.
        OverlapCase{"BothFail", "night", 0x0B0B0B, 2, -EIO, -EIO,
                    file_of(kDayStored, kNightStored)},
        // Only the held write fails; the second carries day's colour with its own.
        OverlapCase{"FirstFails", "night", 0x0B0B0B, 1, -EIO, 0, file_of(0x0A0A0A, 0x0B0B0B)},
        // The same colour again while the first write is held: nothing changes in the
        // table, but the file does not hold it yet, so the second set writes it.
        OverlapCase{"SameColourWhileTheWriteFails", "day", 0x0A0A0A, 1, -EIO, 0,
                    file_of(0x0A0A0A, kNightStored)},
        // Nothing fails: both colours reach the file.
        OverlapCase{"NoneFails", "night", 0x0B0B0B, 0, 0, 0, file_of(0x0A0A0A, 0x0B0B0B)}),
    [](const ::testing::TestParamInfo<OverlapCase> &info) { return std::string(info.param.name); });

// A write that fails on its own: the table gives the colour back, and the next set of
// the same theme writes the file even though it changes nothing in the table.
TEST_F(ThemeWriteFaults, AfterAFailedWriteTheNextSetWritesAgain) {
    release();
    fail_first(1);
    light_state_t s = state_of(0x0A0A0A);
    EXPECT_EQ(-EIO, set_led("day", &s));
    EXPECT_EQ(shown(file_of(kDayStored, kNightStored)), shown(table()));
    s = state_of(kDayStored);
    EXPECT_EQ(0, set_led("day", &s));
    std::lock_guard<std::mutex> lock(fsync_.mutex);
    EXPECT_EQ(2, fsync_.calls) << "the set after the failure did not write the file";
}

}  // namespace
}  // namespace lumen::test
