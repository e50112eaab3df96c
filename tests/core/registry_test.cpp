// The registry and control API: id bounds, the enable/disable prefixes, the theme branch
// and its file, registration, the properties and the debug level.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_test.h"
#include "host/fault/fault.h"
#include "platform/sys.h"

namespace {

using lumen::test::CoreTest;
using lumen::test::FakeOut;
using lumen::test::make_led;
using lumen::test::make_out;
using lumen::test::state_of;
using lumen::test::theme_record;
namespace core = lumen::core;

// The fixture does no work of its own before a test: a case calls one_led() or builds its own
// LEDs, and led and out stay null until then. Cases that need different wiring, such as ids of
// exactly 31 characters or LEDs of another kind, skip the helper.
class RegistryTest : public CoreTest {
  protected:
    // One white LED "led" on one output without capabilities.
    void one_led() {
        // The LED is registered before start() hands over the row that names it. Clearing the log
        // last drops the start-up messages, so a test can assert on an empty log or an exact
        // count.
        led = make_led("led");
        ASSERT_EQ(0, add_sw_led(led));
        out = make_out("out", 0);
        start({{&out->api, "led", "white", 0, 0}});
        log().clear();
    }
    sw_led *led = nullptr;
    FakeOut *out = nullptr;
};

TEST_F(RegistryTest, IdBoundCountsThePrefix) {
    const std::string id31(31, 'a');
    // The registered name has to outlive this test's local string, because the core keeps pointers
    // to its records for the life of the process. Hence a heap copy that is not freed.
    sw_led *l = make_led(strdup(id31.c_str()));
    ASSERT_EQ(0, add_sw_led(l));
    FakeOut *o = make_out("out", 0);
    start({{&o->api, l->common.name, "white", 0, 0}});
    log().clear();

    struct Case {
        std::string id;
        int32_t result;
    } cases[] = {
        {id31, 0}, {std::string(32, 'a'), -22}, {"+" + id31, -22}, {"-" + std::string(30, 'a'), 0},
        {"", -22},
    };
    for (const Case &c : cases) {
        light_state_t s = state_of(0x00FFFFFF);
        EXPECT_EQ(c.result, set_led(c.id.c_str(), &s)) << "id of " << c.id.size() << " chars";
    }
    settle();
    EXPECT_EQ(std::vector<uint32_t>{255}, brightness(o)) << "only the 31-character id lit it";
    // The fragment matches both the "Disabling" and the "Re-enabling" message. The single hit
    // comes from the 31-character "-" id, which is logged although no LED has that name; the
    // refused "+" id must log nothing.
    EXPECT_EQ(1, log().count("abling Light ID")) << log().dump();
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, NullIdOrStateIsRefusedSilently) {
    one_led();
    light_state_t s = state_of(0x00FFFFFF);
    EXPECT_EQ(-22, set_led(nullptr, &s));
    EXPECT_EQ(-22, set_led("led", nullptr));
    EXPECT_EQ(-22, set_led("+led", nullptr));
    settle();
    EXPECT_EQ(0, out->count);
    EXPECT_TRUE(log().lines().empty()) << log().dump();
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, IdsAreNeverReadPastTheirBound) {
    one_led();
    // 32 bytes with no terminator: anything reading further trips the address sanitizer.
    char *id = static_cast<char *>(malloc(32));
    memset(id, 'l', 32);
    light_state_t s = state_of(0x00FFFFFF);
    // The same unterminated id gives different answers by entry point: set_led reports a bad
    // argument, whereas lookup and the property setter treat it as a name that was not found.
    EXPECT_EQ(-22, set_led(id, &s));
    EXPECT_EQ(nullptr, lookup(id));
    EXPECT_EQ(-19, set_led_property_dim(id, 1, 1));
    free(id);
}

TEST_F(RegistryTest, PlusOnAnEnabledLedChangesNothing) {
    one_led();
    // The arguments are non-zero so that a saved state written over the caller's copy would show.
    // Only a "+" on a disabled LED writes into the caller's state; on an enabled one it logs,
    // returns 0 and stores nothing.
    light_state_t s = state_of(0x00123456, 1, 7, 8, 1);
    const light_state_t before = s;
    EXPECT_EQ(0, set_led("+led", &s));
    EXPECT_EQ(0, memcmp(&before, &s, sizeof s)) << "caller's state untouched";
    settle();
    EXPECT_EQ(0, out->count);
    EXPECT_TRUE(log().contains("Re-enabling Light ID 'led'"));
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, MinusDarkensZeroesTheCallerAndKeepsTheFirstSavedState) {
    one_led();
    light_state_t on = state_of(0x00404040);
    ASSERT_EQ(0, set_led("led", &on));

    // The first disable saves the state the LED was showing, 0x00404040, and not the one passed
    // in. The passed state is zeroed.
    light_state_t s = state_of(0x00FFFFFF, 1, 100, 100, 1);
    EXPECT_EQ(0, set_led("-led", &s));
    light_state_t zero = {};
    EXPECT_EQ(0, memcmp(&zero, &s, sizeof s)) << "the caller's state is zeroed";
    EXPECT_TRUE(led->common.disabled);
    EXPECT_EQ(0x00404040u, led->common.saved_state.color);

    // A second disable must not save again: the LED is dark by now, so saving would replace
    // 0x00404040 with zero and a later "+led" would bring back nothing.
    light_state_t again = state_of(0x00FFFFFF);
    EXPECT_EQ(0, set_led("-led", &again));
    EXPECT_EQ(0x00FFFFFFu, again.color) << "second disable leaves the caller's state";
    EXPECT_EQ(0x00404040u, led->common.saved_state.color);
    settle();
    // settle() runs only here, after all three calls, so the record also proves that the first
    // store was not merged away by the disable, and that the second disable added none.
    EXPECT_EQ((std::vector<uint32_t>{0x40, 0}), brightness(out));

    int infos = 0;
    for (const auto &l : log().lines()) {
        if (l.message == "Disabling Light ID 'led'") {
            EXPECT_EQ(4, l.priority);
            ++infos;
        }
    }
    // The message is logged for each request, including the second one that changes nothing.
    EXPECT_EQ(2, infos);
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, DisabledLedParksTheStateUntilReenabled) {
    one_led();
    light_state_t off = state_of(0);
    ASSERT_EQ(0, set_led("-led", &off));
    light_state_t s = state_of(0x00202020, 0, 0, 0, 1);
    EXPECT_EQ(0, set_led("led", &s));
    settle();
    // The count also covers the disable itself: the LED was already dark, so going dark again
    // causes no store.
    EXPECT_EQ(0, out->count) << "nothing reaches the hardware while disabled";
    // Unlike a repeated "-led", a plain set on a disabled LED does replace the saved state, in
    // full, so the latest request is the one that comes back.
    EXPECT_EQ(0, memcmp(&s, &led->common.saved_state, sizeof s));

    // The white passed here is overwritten by the saved state, so the output gets 0x20 and not
    // 255.
    light_state_t plus = state_of(0x00FFFFFF);
    EXPECT_EQ(0, set_led("+led", &plus));
    EXPECT_EQ(0, memcmp(&s, &plus, sizeof s)) << "the re-enable writes S into its state";
    EXPECT_FALSE(led->common.disabled);
    settle();
    EXPECT_EQ(std::vector<uint32_t>{0x20}, brightness(out));
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, UnknownIdReturnsZeroAndLogsNothing) {
    one_led();
    light_state_t s = state_of(0x00FFFFFF);
    EXPECT_EQ(0, set_led("nobody", &s));
    EXPECT_TRUE(log().lines().empty()) << log().dump();
    // The lookup messages appear only with the debug level raised. Changing the level logs a line
    // itself, so the log is cleared afterwards.
    set_debug_level(1);
    log().clear();
    EXPECT_EQ(nullptr, lookup("nobody"));
    EXPECT_NE(nullptr, lookup("led"));
    EXPECT_TRUE(log().contains("lookup: no led with id 'nobody' found"));
    EXPECT_TRUE(log().contains("lookup: led with id 'led' found"));
}

TEST_F(RegistryTest, HandlersGetACopyTheCallerKeepsItsState) {
    one_led();
    // With the alpha property on, the colour channels are scaled by the top byte: 0xFF at alpha
    // 0x80 becomes 0x80, which gives 0x80808080 in the LED's state with the alpha byte kept.
    ASSERT_EQ(0, set_led_property_alpha("led", 1));
    light_state_t s = state_of(0x80FFFFFF);
    ASSERT_EQ(0, set_led("led", &s));
    EXPECT_EQ(0x80FFFFFFu, s.color);
    EXPECT_EQ(0x80808080u, led->common.state.color);
}

TEST_F(RegistryTest, ClientLedsOfTheirOwnKindAreSetThroughTheirHandler) {
    // These are static because handlers are plain function pointers: a lambda that converts to one
    // cannot capture, so it can reach only static data. The record must also outlive the test
    // body, since the core links it into its list.
    static led_common own;
    static light_state_t seen;
    static uint32_t theme_rgb;
    own.name = "own";
    own.type = 7;
    auto on_state = [](led_common *, light_state_t *s) -> int32_t {
        seen = *s;
        return -5;  // ignored
    };
    auto on_theme = [](led_common *, uint32_t rgb, uint32_t) -> int32_t {
        theme_rgb = rgb;
        return 0;
    };
    start({});
    ASSERT_EQ(0, add_led_common(&own, on_state, on_theme));
    EXPECT_EQ(&own, lookup("own"));
    light_state_t s = state_of(0xFF112233, 2, 3, 4, 1);
    EXPECT_EQ(0, set_led("own", &s));
    EXPECT_EQ(0, memcmp(&s, &seen, sizeof s));

    // The theme handler receives the colour without its top byte, so 0xAA445566 arrives as
    // 0x445566. The state handler above gets all four bytes.
    EXPECT_EQ(0, assign_theme("own_theme", "own", THEME_CLAMP));
    light_state_t t = state_of(0xAA445566);
    EXPECT_EQ(0, set_led("own_theme", &t));
    EXPECT_EQ(0x445566u, theme_rgb);

    // A type other than 0 gives the same -19 as an unknown name, but with one log line per call,
    // hence the count of two.
    EXPECT_EQ(-19, set_led_property_dim("own", 1, 2));
    EXPECT_EQ(-19, set_led_property_alpha("own", 1));
    EXPECT_EQ(2, log().count("LED 'own' is not of type 0")) << log().dump();
}

TEST_F(RegistryTest, DuplicateRegistrationLeavesTheRegisteredLed) {
    static led_common first, second;
    first.name = "dup";
    second.name = "dup";
    auto h1 = [](led_common *, light_state_t *) -> int32_t { return 0; };
    auto h2 = [](led_common *, light_state_t *) -> int32_t { return 1; };
    auto t2 = [](led_common *, uint32_t, uint32_t) -> int32_t { return 1; };
    ASSERT_EQ(0, add_led_common(&first, h1, nullptr));
    // Recognisable values are put in before the refused call, so that any write to the record
    // beyond the two handlers would show.
    second.disabled = 1;
    second.node.next = second.node.prev = nullptr;
    EXPECT_EQ(-22, add_led_common(&second, h2, t2));
    EXPECT_EQ(&first, lookup("dup"));
    // The unary plus turns a captureless lambda into its function pointer, which can then be
    // compared with the stored handler.
    EXPECT_EQ(+h1, first.set_state);
    EXPECT_EQ(nullptr, first.set_theme);
    EXPECT_EQ(+h2, second.set_state) << "the handlers are stored before the check";
    EXPECT_EQ(+t2, second.set_theme);
    EXPECT_EQ(1, second.disabled) << "nothing else of the refused record changes";
    EXPECT_EQ(nullptr, second.node.next);

    sw_led *a = make_led("swdup");
    sw_led *b = make_led("swdup");
    ASSERT_EQ(0, add_sw_led(a));
    EXPECT_EQ(-22, add_sw_led(b));
    // add_sw_led refuses a duplicate before it fills in the record, so the handlers stay null
    // here, in contrast to add_led_common above.
    EXPECT_EQ(nullptr, b->common.set_state);
    EXPECT_EQ(nullptr, b->blink_work.handler);
    EXPECT_EQ(&a->common, lookup("swdup"));

    int errors = 0;
    for (const auto &l : log().lines()) {
        if (l.message == "add_led_common_locked 'dup' already exists" ||
            l.message == "add_led_common_locked 'swdup' already exists") {
            EXPECT_EQ(6, l.priority);
            EXPECT_EQ("lights-core", l.tag);
            ++errors;
        }
    }
    EXPECT_EQ(2, errors) << log().dump();
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, RegistrationKeepsInsertionOrderAndRemovalUnlinksOnly) {
    sw_led *a = make_led("a");
    sw_led *b = make_led("b");
    sw_led *c = make_led("c");
    ASSERT_EQ(0, add_sw_led(a));
    ASSERT_EQ(0, add_sw_led(b));
    ASSERT_EQ(0, add_sw_led(c));
    std::vector<std::string> names;
    // The list is circular with led_list as its head, which belongs to no LED, so the walk ends on
    // returning to it and must not convert it with led_of_node.
    for (led_node *n = core::led_list.next; n != &core::led_list; n = n->next) {
        names.push_back(core::led_of_node(n)->name);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);

    remove_led_common(&b->common);
    EXPECT_EQ(nullptr, lookup("b"));
    EXPECT_EQ(&c->common.node, a->common.node.next);
    EXPECT_EQ(&a->common.node, c->common.node.prev);
    // Since removal leaves these links in place, a non-null link does not show that an LED is
    // still registered.
    EXPECT_EQ(&c->common.node, b->common.node.next) << "the removed LED keeps its own links";
    EXPECT_EQ(&a->common.node, b->common.node.prev);
}

TEST_F(RegistryTest, DimAndAlphaProperties) {
    one_led();
    EXPECT_EQ(-19, set_led_property_dim("nobody", 1, 2));
    EXPECT_EQ(-19, set_led_property_alpha("nobody", 1));
    EXPECT_TRUE(log().lines().empty()) << log().dump();

    // 4000000000 is above the largest signed 32-bit value, 2147483647, so a signed conversion in
    // the field or in the log format would show up as a negative number.
    EXPECT_EQ(0, set_led_property_dim("led", 300, 4000000000u));
    EXPECT_EQ(300u, led->dim_up_ms);
    EXPECT_EQ(4000000000u, led->dim_down_ms);
    auto lines = log().lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("'led' dim-up in 300 ms, dim-dn in 4000000000 ms", lines[0].message);
    EXPECT_EQ(4, lines[0].priority);

    EXPECT_EQ(0, set_led_property_alpha("led", 0x101));
    EXPECT_EQ(1, led->alpha);
    EXPECT_EQ(0, set_led_property_alpha("led", 0x100));
    EXPECT_EQ(0, led->alpha) << "only the low byte counts";
    EXPECT_TRUE(core_mutex_free());
}

TEST_F(RegistryTest, DebugLevelChangeIsAlwaysLogged) {
    // Both changes must be logged whatever the level is, including the step to -1, and the
    // negative level is stored as given.
    set_debug_level(2);
    set_debug_level(-1);
    EXPECT_EQ(-1, debug_level());
    auto lines = log().lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Debug level 0 -> 2", lines[0].message);
    EXPECT_EQ("Debug level 2 -> -1", lines[1].message);
    EXPECT_EQ(5, lines[1].priority);
}

// ---- Themes ----

class ThemeTest : public RegistryTest {
  protected:
    // Order matters: "day" is assigned first and takes themes[0], "night" takes themes[1], and the
    // tests index the table by these positions. Only "led" has an output, so a theme set on
    // "other" changes the table without a store.
    void SetUp() override {
        led = make_led("led");
        ASSERT_EQ(0, add_sw_led(led));
        other = make_led("other");
        ASSERT_EQ(0, add_sw_led(other));
        out = make_out("out", 0);
        start({{&out->api, "led", "white", 0, 0}});
        ASSERT_EQ(0, assign_theme("day", "led", THEME_CLAMP | THEME_PERSIST));
        ASSERT_EQ(0, assign_theme("night", "other", THEME_SCALE));
        log().clear();
    }
    std::string file() { return read("/data/light_themes"); }
    bool temp_left() { return tree().exists("/data/light_themes.tmp"); }
    sw_led *other = nullptr;
};

TEST_F(ThemeTest, ThemeColourReachesItsLedsAndThePersistentRecords) {
    light_state_t s = state_of(0x00FFFFFF);
    ASSERT_EQ(0, set_led("led", &s));
    // The top byte is dropped on the way in. Clamping white to 0x102030 takes the smaller value of
    // each channel, giving 0x00102030, and the output then receives 0x30, equal to the largest
    // channel.
    light_state_t t = state_of(0xAB102030);
    EXPECT_EQ(0, set_led("day", &t));
    EXPECT_EQ(0xAB102030u, t.color) << "the theme branch leaves the caller's state";
    EXPECT_EQ(0x102030u, led->theme_color);
    EXPECT_EQ(0x102030u, core::themes[0].color);
    EXPECT_EQ(0u, core::themes[1].color);
    EXPECT_EQ(0x00102030u, led->common.state.color) << "clamped per channel";
    EXPECT_EQ(bytes_of(theme_record("day", 0x102030)), bytes_of(file()))
        << "only persistent themes";

    light_state_t n = state_of(0x00808080);
    // A theme without THEME_PERSIST still updates its table colour, but the file keeps its single
    // "day" record.
    EXPECT_EQ(0, set_led("night", &n));
    EXPECT_EQ(0x808080u, core::themes[1].color);
    EXPECT_EQ(bytes_of(theme_record("day", 0x102030)), bytes_of(file()));
    settle();
    EXPECT_EQ((std::vector<uint32_t>{255, 0x30}), brightness(out));

    struct stat st;
    ASSERT_EQ(0, stat(tree().host("/data/light_themes").c_str(), &st));
    // umask can be read only by setting it, so it is set to 0 and put back at once. The expected
    // mode follows the mask of the environment the test runs in.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(0700u & ~mask, st.st_mode & 0777u);
    EXPECT_FALSE(temp_left());
}

TEST_F(ThemeTest, ThemeThatNoLedCarriesTouchesNothing) {
    // The slot is renamed in place. THEME_PERSIST is set so that a file would appear if the theme
    // branch went ahead.
    core::themes[1].name = "free";  // in the table, but no LED carries it
    core::themes[1].flags = THEME_PERSIST;
    light_state_t t = state_of(0x00FFFFFF);
    EXPECT_EQ(0, set_led("free", &t));
    EXPECT_EQ(0u, core::themes[1].color);
    EXPECT_FALSE(tree().exists("/data/light_themes"));
}

TEST_F(ThemeTest, ThemeNamesLongerThan31AreStoredCut) {
    // The table holds only a pointer to the name, so the string is static.
    static const std::string long_name(40, 'x');
    core::themes[1].name = long_name.c_str();
    core::themes[1].flags = THEME_PERSIST;
    core::themes[1].color = 0x00010203;
    light_state_t t = state_of(0x00445566);
    ASSERT_EQ(0, set_led("day", &t));
    // Setting "day" writes a record for each persistent theme in table order, so slot 1 appears
    // with its existing colour although it was not the one set. The cut at 31 leaves the last of
    // the 32 name bytes as NUL.
    EXPECT_EQ(
        bytes_of(theme_record("day", 0x445566) + theme_record(std::string(31, 'x'), 0x010203)),
        bytes_of(file()));
}

// Every way the file can fail to be replaced returns minus its errno, keeps the old
// file and every theme colour, and leaves no temporary file.
TEST_F(ThemeTest, FailedReplaceKeepsTheOldFileAndColours) {
    light_state_t first = state_of(0x00111111);
    ASSERT_EQ(0, set_led("day", &first));
    const std::string old = file();

    struct Case {
        const char *what;
        void (*arm)();
        int32_t result;
    } cases[] = {
        {"create",
         [] {
             lumen::fault::arm({lumen::fault::Op::kOpen, "light_themes.tmp", 1, false, EACCES});
         },
         -EACCES},
        {"write",
         [] {
             lumen::fault::arm({lumen::fault::Op::kWrite, "light_themes", 1, false, ENOSPC});
         },
         -ENOSPC},
        {"fsync",
         [] {
             lumen::sys::table().fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         -EIO},
        {"rename",
         [] {
             lumen::sys::table().rename = [](const char *, const char *) {
                 errno = EXDEV;
                 return -1;
             };
         },
         -EXDEV},
    };
    for (const Case &c : cases) {
        c.arm();
        light_state_t s = state_of(0x00222222);
        EXPECT_EQ(c.result, set_led("day", &s)) << c.what;
        // The count is taken before the faults are removed, and they are removed before the checks
        // so that neither the checks nor the next case runs with them. Only the create and write
        // cases use lumen::fault; the other two replace entries of the sys table, so no count is
        // expected of them.
        const int fired = lumen::fault::fired();
        lumen::fault::disarm();
        lumen::sys::reset_table();
        if (c.result == -EACCES || c.result == -ENOSPC) {
            EXPECT_EQ(1, fired) << c.what;
        }
        // After a failure the table and the LED disagree: the table keeps 0x111111, matching the
        // old file, while the LED already carries 0x222222.
        EXPECT_EQ(0x111111u, core::themes[0].color) << c.what;
        EXPECT_EQ(0x222222u, led->theme_color) << c.what << ": the handlers had already run";
        EXPECT_EQ(bytes_of(old), bytes_of(file())) << c.what;
        EXPECT_FALSE(temp_left()) << c.what;
        EXPECT_TRUE(core_mutex_free()) << c.what;
    }
    // The failures are reported through the return value alone.
    EXPECT_TRUE(log().lines().empty()) << log().dump();
}

TEST_F(ThemeTest, MissingDataDirectoryReturnsMinusErrno) {
    // rmdir succeeds only on an empty directory, so this also confirms that the set-up has written
    // no theme file yet.
    ASSERT_EQ(0, rmdir(tree().host("/data").c_str()));
    light_state_t s = state_of(0x00333333);
    EXPECT_EQ(-ENOENT, set_led("day", &s));
    EXPECT_EQ(0u, core::themes[0].color);
    EXPECT_TRUE(core_mutex_free());
}

}  // namespace
