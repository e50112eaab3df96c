// Persistent theme colours survive a process killed at any moment.
//
// A child process restores the theme colours from /data/light_themes at start-up and
// then sets them in a loop, reporting each completed set_led; the test kills it with
// SIGKILL after a random delay, checks that the file holds a complete set of records,
// the one before or the one after the last completed call, and starts the next child,
// which must restore exactly what the file holds. Two persistent themes make each file
// a set of two records, so a file cut between records is caught too.
//
// LUMEN_THEME_KILLS sets the number of kills (default 150); LUMEN_THEME_SEED the seed.
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "core/core.h"
#include "host/fault/fault.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "platform/log.h"

namespace lumen::test {
namespace {

const char kThemeA[] = "alpha";
const char kThemeB[] = "beta";

// Step s (0, 1, 2, ...) sets theme A on even steps and theme B on odd ones, to the
// colour s + 1; 0 stands for a theme never set.
uint32_t color_of_step(uint64_t s) {
    return static_cast<uint32_t>((s + 1) & 0x00FFFFFFu);
}

struct Colors {
    uint32_t a = 0;
    uint32_t b = 0;
    bool operator==(const Colors &o) const { return a == o.a && b == o.b; }
};

// The theme colours once steps 0..s are done (s = -1: none).
Colors after_step(int64_t s) {
    Colors c;
    if (s >= 0) {
        int64_t last_a = (s % 2 == 0) ? s : s - 1;
        int64_t last_b = (s % 2 == 1) ? s : s - 1;
        c.a = last_a >= 0 ? color_of_step(static_cast<uint64_t>(last_a)) : 0;
        c.b = last_b >= 0 ? color_of_step(static_cast<uint64_t>(last_b)) : 0;
    }
    return c;
}

// The last step done, from the colours restored (-1 when nothing was stored).
int64_t step_of(const Colors &c) {
    int64_t a = c.a ? static_cast<int64_t>(c.a) - 1 : -1;
    int64_t b = c.b ? static_cast<int64_t>(c.b) - 1 : -1;
    return a > b ? a : b;
}

void drop_line(const char *, int, const char *, const char *, void *) {}

sw_led g_led_a;
sw_led g_led_b;

void define_led(sw_led *led, const char *name) {
    led->common.name = name;
    led->channels[LED_CHANNEL_WHITE].name = "white";
    led->channels[LED_CHANNEL_RED].name = "red";
    led->channels[LED_CHANNEL_GREEN].name = "green";
    led->channels[LED_CHANNEL_BLUE].name = "blue";
}

// The writer: restore, report what was restored, then set colours until killed.
LUMEN_CHILD(theme_writer) {
    (void)args;
    log::set_sink(drop_line, nullptr, false);
    define_led(&g_led_a, "theme_led_a");
    define_led(&g_led_b, "theme_led_b");
    if (add_sw_led(&g_led_a) != 0 || add_sw_led(&g_led_b) != 0 ||
        assign_theme(kThemeA, "theme_led_a", THEME_PERSIST) != 0 ||
        assign_theme(kThemeB, "theme_led_b", THEME_PERSIST | THEME_SCALE) != 0) {
        report("E setup");
        return 3;
    }
    leds_core_init();  // restores the stored colours (no board in this binary)
    Colors restored{g_led_a.theme_color, g_led_b.theme_color};
    report("R %u %u", restored.a, restored.b);
    for (uint64_t s = static_cast<uint64_t>(step_of(restored) + 1); s < 0x00FFFFFFu; ++s) {
        light_state_t st = {};
        st.color = color_of_step(s);
        int32_t r = set_led(s % 2 == 0 ? kThemeA : kThemeB, &st);
        if (r != 0) {
            report("E set_led %d", r);
            return 4;
        }
        report("S %llu", static_cast<unsigned long long>(s));
    }
    return 0;
}

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Decodes a complete theme file of the two records; false (with the reason) otherwise.
bool decode(const std::string &file, Colors *out, std::string *why) {
    if (file.size() != 2 * LIGHT_THEME_RECORD_SIZE) {
        *why = "size " + std::to_string(file.size());
        return false;
    }
    const char *names[2] = {kThemeA, kThemeB};
    uint32_t colors[2];
    for (int i = 0; i < 2; ++i) {
        const unsigned char *rec =
            reinterpret_cast<const unsigned char *>(file.data()) + i * LIGHT_THEME_RECORD_SIZE;
        char expect[32] = {};
        memcpy(expect, names[i], strlen(names[i]));
        if (memcmp(rec, expect, 32) != 0) {
            *why = "record " + std::to_string(i) + " does not name " + names[i];
            return false;
        }
        colors[i] = le32(rec + 32);
    }
    out->a = colors[0];
    out->b = colors[1];
    return true;
}

std::string show(const Colors &c) {
    return "{" + std::to_string(c.a) + ", " + std::to_string(c.b) + "}";
}

class ThemeKillTest : public LumenTest {
  protected:
    ThemeKillTest() { tree().mkdirs("/data"); }

    // The stored colours; no file counts as nothing stored.
    Colors stored() {
        Colors c;
        if (!tree().exists("/data/light_themes")) {
            return c;
        }
        std::string why;
        EXPECT_TRUE(decode(read("/data/light_themes"), &c, &why)) << why;
        return c;
    }
};

int env_int(const char *name, int fallback) {
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

TEST_F(ThemeKillTest, KilledWriterLeavesOldOrNewCompleteSetAndNextProcessRestoresIt) {
    const int kills = env_int("LUMEN_THEME_KILLS", 150);
    const unsigned seed = static_cast<unsigned>(env_int("LUMEN_THEME_SEED", 20240611));
    std::mt19937 rng(seed);
    // Two kills in three wait for the restore to be reported and land in the writing
    // loop; the others count from the start and land anywhere, also in exec, start-up
    // and the restore (which rewrites the file too).
    std::uniform_int_distribution<int> loop_delay_us(0, 15000);
    std::uniform_int_distribution<int> start_delay_us(0, 40000);

    int mid_write = 0;   // kills that left the temporary file behind
    int mid_loop = 0;    // kills after at least one completed step
    uint64_t steps = 0;  // set_led calls completed, over all children
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
        Colors before = stored();
        if (HasFailure()) {
            return;
        }
        Child child("theme_writer");
        std::vector<std::string> lines;
        int delay;
        if (k % 3 != 0) {
            std::string line;
            while (child.read_line(&line)) {
                lines.push_back(line);
                if (line[0] == 'R' || line[0] == 'E') {
                    break;
                }
            }
            delay = loop_delay_us(rng);
        } else {
            delay = start_delay_us(rng);
        }
        struct timespec ts = {0, static_cast<long>(delay) * 1000};
        nanosleep(&ts, nullptr);
        child.kill(SIGKILL);
        int status = child.wait();

        for (const std::string &l : child.rest()) {
            lines.push_back(l);
        }
        // A child that finished on its own failed: it must have reported why.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << describe_status(status) << (lines.empty() ? "" : ", last line: " + lines.back());
        int64_t last = -2;  // -2: the restore was not reported
        for (const std::string &l : lines) {
            ASSERT_NE(l[0], 'E') << l;
            if (l[0] == 'R') {
                Colors r;
                ASSERT_EQ(sscanf(l.c_str(), "R %u %u", &r.a, &r.b), 2) << l;
                ASSERT_EQ(show(r), show(before)) << "restored colours differ from the file";
                last = step_of(r);
            } else if (l[0] == 'S') {
                long long s = 0;
                ASSERT_EQ(sscanf(l.c_str(), "S %lld", &s), 1) << l;
                ASSERT_EQ(s, last + 1) << "steps out of order";
                last = s;
                ++steps;
            }
        }
        if (last >= 0 && !lines.empty() && lines.back()[0] == 'S') {
            ++mid_loop;
        }
        if (tree().exists("/data/light_themes.tmp")) {
            ++mid_write;
        }

        Colors now = stored();
        if (HasFailure()) {
            return;
        }
        if (last == -2) {
            // Killed before it reported its restore: the file is the old one, or the old
            // one written again by the restore.
            ASSERT_EQ(show(now), show(before));
        } else {
            Colors done = after_step(last);
            Colors next = after_step(last + 1);
            ASSERT_TRUE(now == done || now == next)
                << "file " << show(now) << ", last completed step " << last << " gives "
                << show(done) << ", the one in flight " << show(next);
        }
    }
    // Each figure goes to the output so the long run can be quoted.
    printf(
        "theme kills: %d survived, %d during the writing loop, %d with a temporary "
        "file left, %llu set_led calls completed\n",
        kills, mid_loop, mid_write, static_cast<unsigned long long>(steps));
}

// Restores two stored colours while the second rewrite of the file fails: what the
// first rewrite left must still hold both colours.
LUMEN_CHILD(theme_restore_cut) {
    (void)args;
    log::set_sink(drop_line, nullptr, false);
    define_led(&g_led_a, "theme_led_a");
    define_led(&g_led_b, "theme_led_b");
    add_sw_led(&g_led_a);
    add_sw_led(&g_led_b);
    assign_theme(kThemeA, "theme_led_a", THEME_PERSIST);
    assign_theme(kThemeB, "theme_led_b", THEME_PERSIST);
    // The restore writes two records per rewrite; the third write is the second
    // rewrite's first record.
    fault::arm({fault::Op::kWrite, "light_themes", 3, true, 0});
    leds_core_init();
    fault::disarm();
    report("F %d", fault::fired());
    return 0;
}

TEST_F(ThemeKillTest, RestoreKeepsEveryStoredColourInEachRewrite) {
    std::string file;
    for (auto [name, color] : {std::pair<const char *, uint32_t>{kThemeA, 0x112233},
                               std::pair<const char *, uint32_t>{kThemeB, 0x445566}}) {
        char rec[LIGHT_THEME_RECORD_SIZE] = {};
        memcpy(rec, name, strlen(name));
        for (int i = 0; i < 4; ++i) {
            rec[32 + i] = static_cast<char>(color >> (8 * i));
        }
        file.append(rec, sizeof rec);
    }
    tree().write("/data/light_themes", file);
    Child child("theme_restore_cut");
    std::vector<std::string> lines = child.rest();
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back(), "F 0") << "the second rewrite was not cut";
    Colors now = stored();
    EXPECT_EQ(show(now), show(Colors{0x112233, 0x445566}));
}

}  // namespace
}  // namespace lumen::test
