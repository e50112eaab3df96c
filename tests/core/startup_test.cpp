// Start-up: preparing the outputs, linking each software LED through the link table
// (and every way a row can fail), the theme table and the restore of persistent theme
// colours from /data/light_themes.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "core_test.h"
#include "platform/sys.h"

namespace {

using lumen::test::CoreTest;
using lumen::test::FakeOut;
using lumen::test::make_led;
using lumen::test::make_out;
using lumen::test::state_of;
using lumen::test::theme_record;
namespace core = lumen::core;

// The messages of one priority, in order.
class StartupTest : public CoreTest {
  protected:
    // Tag and priority must both match, and log order is kept, so a caller that compares the whole
    // vector also catches extra or reordered messages. The numbers passed here follow Android's
    // log levels: 4 info, 5 warning, 6 error.
    std::vector<std::string> messages(int priority) {
        std::vector<std::string> v;
        for (const auto &l : log().lines()) {
            if (l.priority == priority && l.tag == "lights-core") {
                v.push_back(l.message);
            }
        }
        return v;
    }
};

// Covers three outcomes in one start: an LED with three outputs, one with a single output, and one
// that no row mentions.
TEST_F(StartupTest, LinkingFillsChannelsAndSlotsAndAndsTheCaps) {
    sw_led *rgb = make_led("rgb");
    sw_led *mono = make_led("mono");
    sw_led *lonely = make_led("lonely");
    for (sw_led *l : {rgb, mono, lonely}) {
        ASSERT_EQ(0, add_sw_led(l));
    }
    FakeOut *r = make_out("r", 0x07);
    FakeOut *g = make_out("g", 0x0F);
    FakeOut *b = make_out("b", 0x07);
    FakeOut *k = make_out("k", 0);
    r->api.active_prio = 3;  // whatever the output held before is reset
    // A stale owner is planted in a slot that no row of this test uses. The null check after start
    // shows that preparing an output clears its whole slot array, not just the slots about to be
    // filled.
    r->api.slots[5].owner = &lonely->common;
    // Each row gives an output, an LED name, a channel name and a priority. The priority is also
    // the index of the output's slot, so the rgb rows with priority 2 fill slots[2] of r, g and b.
    start({{&r->api, "rgb", "red", 2, 0},
           {&g->api, "rgb", "green", 2, 0},
           {&b->api, "rgb", "blue", 2, 0},
           {&k->api, "ghost", "white", 0, 0},  // no such LED: skipped silently
           {&k->api, "mono", "white", 1, 0}});

    EXPECT_EQ(PRIO_NONE, r->api.active_prio);
    EXPECT_EQ(PRIO_NONE, r->api.pending_prio);
    EXPECT_EQ(nullptr, r->api.slots[5].owner);
    EXPECT_STREQ("r", r->api.fade_work.name);
    EXPECT_EQ(&r->api, rgb->channels[LED_CHANNEL_RED].hw[0].api);
    EXPECT_EQ(2u, rgb->channels[LED_CHANNEL_RED].hw[0].prio);
    EXPECT_EQ(&b->api, rgb->channels[LED_CHANNEL_BLUE].hw[0].api);
    EXPECT_EQ(nullptr, rgb->channels[LED_CHANNEL_WHITE].hw[0].api);
    // Linking runs both ways: the LED's channel entry points at the output, and the output's slot
    // at that priority points back at the LED. The two directions are checked separately because
    // one can succeed without the other.
    EXPECT_EQ(&rgb->common, g->api.slots[2].owner);
    EXPECT_EQ(2u, g->api.slots[2].prio);
    EXPECT_EQ(&mono->common, k->api.slots[1].owner);
    EXPECT_EQ(nullptr, k->api.slots[0].owner);

    // The caps start at 0xFF and are ANDed with each linked output's mask: 0x07 & 0x0F & 0x07
    // gives 0x07 for rgb, and one output with mask 0 gives 0x00 for mono. An LED with no output
    // keeps the starting 0xFF.
    EXPECT_EQ(0x07u, rgb->hw_caps);
    EXPECT_EQ(0x00u, mono->hw_caps);
    EXPECT_EQ(0xFFu, lonely->hw_caps);

    EXPECT_EQ((std::vector<std::string>{
                  "link_sw_led: SW led 'rgb' implements 3 HW interfaces with HW caps 0x07",
                  "link_sw_led: SW led 'mono' implements 1 HW interfaces with HW caps 0x00",
                  "link_sw_led: no implemetation found for led 'lonely'",
              }),
              messages(5));
    EXPECT_EQ((std::vector<std::string>{"leds_core_init: led 'rgb' found",
                                        "leds_core_init: led 'mono' found"}),
              messages(4));
    // The order of these errors shows the order of start-up: the backlight's theme is assigned
    // first, then the LEDs are linked, and the stored themes are loaded last.
    EXPECT_EQ((std::vector<std::string>{"assign_theme: No led 'backlight' found",
                                        "leds_core_init: led 'lonely' error",
                                        "load_themes: unable to open '/data/light_themes'"}),
              messages(6));
    EXPECT_FALSE(log().contains("ghost"));
}

// Four LEDs each fail in a different way: no room left in a channel, a priority out of range, a
// slot already taken and an unknown channel name. "first" links without trouble and is the one
// that holds the slot "second" wants.
TEST_F(StartupTest, FailedRowStopsTheLedsLinkingAndKeepsWhatWasMade) {
    const char *names[] = {"full", "range", "first", "second", "purple"};
    sw_led *leds[5];
    for (int i = 0; i < 5; ++i) {
        leds[i] = make_led(names[i]);
        ASSERT_EQ(0, add_sw_led(leds[i]));
    }
    FakeOut *o[10];
    const char *onames[] = {"o0", "o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"};
    for (int i = 0; i < 10; ++i) {
        // One output gets the narrower mask 0x03, so the caps of "full" show that rows linked
        // before the failure were counted: 0xFF & 0x07 & 0x03 & 0x07 is 0x03.
        o[i] = make_out(onames[i], i == 1 ? 0x03 : 0x07);
    }
    start({
        {&o[0]->api, "full", "white", 0, 0},
        {&o[1]->api, "full", "white", 0, 0},
        {&o[2]->api, "full", "white", 0, 0},
        {&o[3]->api, "full", "white", 0, 0},  // a fourth output: no room
        {&o[4]->api, "range", "red", 3, 0},
        {&o[5]->api, "range", "red", 11, 0},   // bound, but no slot 11
        {&o[6]->api, "range", "green", 0, 0},  // not looked at
        {&o[7]->api, "first", "white", 4, 0},
        {&o[7]->api, "second", "blue", 4, 0},  // taken by "first"
        {&o[8]->api, "purple", "purple", 0, 0},
        {&o[9]->api, "purple", "white", 0, 0},  // not looked at
    });

    sw_led *full = leds[0], *range = leds[1], *second = leds[3], *purple = leds[4];
    EXPECT_EQ(&o[2]->api, full->channels[LED_CHANNEL_WHITE].hw[2].api);
    EXPECT_EQ(&full->common, o[2]->api.slots[0].owner) << "slots made before the failure stay";
    // The fourth output fails while being added to the channel, which comes before the back link,
    // so its slot stays empty.
    EXPECT_EQ(nullptr, o[3]->api.slots[0].owner);
    EXPECT_EQ(0x03u, full->hw_caps);

    EXPECT_EQ(&o[5]->api, range->channels[LED_CHANNEL_RED].hw[1].api)
        << "the binding stays when the back link fails";
    // The LED's side is filled in before the output's slot index is checked, so the out-of-range
    // priority 11 remains recorded here.
    EXPECT_EQ(11u, range->channels[LED_CHANNEL_RED].hw[1].prio);
    EXPECT_EQ(nullptr, range->channels[LED_CHANNEL_GREEN].hw[0].api);
    EXPECT_EQ(&range->common, o[4]->api.slots[3].owner);

    // Same order of steps as for "range": "second" keeps its binding to o7, while slot 4 of o7
    // still belongs to "first".
    EXPECT_EQ(&o[7]->api, second->channels[LED_CHANNEL_BLUE].hw[0].api);
    EXPECT_EQ(&leds[2]->common, o[7]->api.slots[4].owner);

    // The unknown channel name ends the linking at this LED's first row. The valid white row after
    // it is not reached, and the caps keep their starting 0xFF.
    EXPECT_EQ(nullptr, purple->channels[LED_CHANNEL_WHITE].hw[0].api);
    EXPECT_EQ(0xFFu, purple->hw_caps);

    // Errors come in the order the LEDs were added, not grouped by kind. "purple" has just the
    // general line, because an unknown channel name logs no message of its own at this priority.
    std::vector<std::string> errors = messages(6);
    EXPECT_EQ((std::vector<std::string>{
                  "assign_theme: No led 'backlight' found",
                  "add_hw_api: no room to add interface 'o3'",
                  "leds_core_init: led 'full' error",
                  "add_back_link: prio out of range: 11",
                  "leds_core_init: led 'range' error",
                  "add_back_link: 'o7': prio 4 already used by 'first'",
                  "leds_core_init: led 'second' error",
                  "leds_core_init: led 'purple' error",
                  "load_themes: unable to open '/data/light_themes'",
              }),
              errors);
    // The warning about a missing implementation also appears for LEDs that hold some working
    // links, such as "full" with three outputs. It therefore means that linking did not complete,
    // not that nothing was linked.
    for (const char *n : {"full", "range", "second", "purple"}) {
        EXPECT_EQ(
            1, log().count(std::string("link_sw_led: no implemetation found for led '") + n + "'"))
            << n;
    }
    EXPECT_EQ(1, log().count("leds_core_init: led 'first' found"));
}

TEST_F(StartupTest, LedOfAnotherKindIsNotLinked) {
    // Static storage keeps the struct valid after the test body returns. Type 1 differs from the
    // type 0 that the linker asks for, as the expected message shows.
    static led_common own;
    own.name = "own";
    own.type = 1;
    ASSERT_EQ(0, add_led_common(&own, nullptr, nullptr));
    FakeOut *o = make_out("o", 0);
    start({{&o->api, "own", "white", 0, 0}});
    EXPECT_EQ(nullptr, o->api.slots[0].owner);
    EXPECT_EQ(1, log().count("LED 'own' is not of type 0"));
    // The LED is passed over before linking is tried, so it gets the type message and not the
    // warning about a missing implementation.
    EXPECT_FALSE(log().contains("no implemetation"));
}

TEST_F(StartupTest, BacklightGetsTheThermalClampAndTheBoardRunsFirst) {
    sw_led *bl = make_led("backlight");
    ASSERT_EQ(0, add_sw_led(bl));
    FakeOut *o = make_out("lcd", 0);
    // The board hook captures nothing, so it reaches the LED and reports what it saw through
    // statics. The checks wait until start has returned.
    static sw_led *s_bl;
    static bool themed, unlinked;
    s_bl = bl;
    lumen::test::g_board_init = [] {
        themed = s_bl->common.theme != nullptr;
        unlinked = s_bl->channels[LED_CHANNEL_WHITE].hw[0].api == nullptr;
    };
    start({{&o->api, "backlight", "white", 0, 0}});
    EXPECT_TRUE(themed) << "the theme comes before the board's table";
    EXPECT_TRUE(unlinked) << "the board's table comes before any linking";
    // No theme was assigned before start, so the one start-up adds for the backlight takes the
    // first entry of the table.
    EXPECT_STREQ("thermal", core::themes[0].name);
    EXPECT_EQ(THEME_CLAMP, core::themes[0].flags);
    EXPECT_STREQ("thermal", bl->common.theme);

    light_state_t s = state_of(0x00FFFFFF);
    ASSERT_EQ(0, set_led("backlight", &s));
    light_state_t t = state_of(0x00404040);
    ASSERT_EQ(0, set_led("thermal", &t));
    settle();
    // Both values reach the output although settle runs once, after both requests: full white
    // gives 255, then the thermal colour 0x404040 clamps it to 0x40.
    EXPECT_EQ((std::vector<uint32_t>{255, 0x40}), brightness(o));
    EXPECT_EQ("", read("/data/light_themes")) << "no persistent theme: no records";
}

// Before start-up no light is linked to its outputs: a request then is refused and
// changes nothing, so the same request after start-up is shown like any first one. A
// theme set then would write the file before the restore read it.
TEST_F(StartupTest, RequestsBeforeStartUpAreRefusedAndChangeNothing) {
    sw_led *led = make_led("led");
    ASSERT_EQ(0, add_sw_led(led));
    // Registering an LED and assigning a theme work before start-up; it is set_led that is refused
    // until then.
    ASSERT_EQ(0, assign_theme("mine", "led", THEME_PERSIST));
    FakeOut *o = make_out("out", 0);
    light_state_t s = state_of(0x00FFFFFF);
    light_state_t t = state_of(0x00808080);
    EXPECT_EQ(-EAGAIN, set_led("led", &s));
    EXPECT_EQ(-EAGAIN, set_led("-led", &s));
    EXPECT_EQ(-EAGAIN, set_led("mine", &t));
    EXPECT_EQ(0u, led->common.state.color);
    // The "-led" request was refused as well, so it left no mark on the disabled state.
    EXPECT_EQ(0, led->common.disabled);
    EXPECT_EQ(1, log().count("set_led: 'led' before leds_core_init, refused")) << log().dump();
    // "mine" is persistent, so an accepted set would have created this file and replaced stored
    // colours before they were read.
    EXPECT_FALSE(tree().exists("/data/light_themes"));

    start({{&o->api, "led", "white", 0, 0}});
    s = state_of(0x00FFFFFF);
    ASSERT_EQ(0, set_led("led", &s));
    settle();
    // Exactly one write is expected. A refused request that had been queued would add a write, and
    // one remembered as already shown would suppress this one.
    EXPECT_EQ((std::vector<uint32_t>{255}), brightness(o));
}

// ---- Themes ----

TEST_F(StartupTest, AssignThemeKeepsTheFirstFlagsAndHoldsTwoThemes) {
    sw_led *a = make_led("a");
    sw_led *b = make_led("b");
    ASSERT_EQ(0, add_sw_led(a));
    ASSERT_EQ(0, add_sw_led(b));
    EXPECT_EQ(0, assign_theme("one", "a", THEME_SCALE));
    // Assigning a known theme again succeeds, but the new flags are dropped: the entry keeps
    // THEME_SCALE from the first call.
    EXPECT_EQ(0, assign_theme("one", "a", THEME_PERSIST));
    EXPECT_EQ(THEME_SCALE, core::themes[0].flags);
    EXPECT_EQ(0, assign_theme("two", "b", THEME_CLAMP));
    // The table has two entries, both now in use, so a third name gives -12 (-ENOMEM). The failure
    // comes before the LED is touched, which is why b still has "two".
    EXPECT_EQ(-12, assign_theme("three", "b", THEME_CLAMP));
    EXPECT_STREQ("two", b->common.theme) << "the LED keeps its theme";
    // The theme exists here, so -19 (-ENODEV) can come only from the unknown LED name.
    EXPECT_EQ(-19, assign_theme("one", "nobody", 0));
    EXPECT_EQ(1, log().count("Too many themes."));
    EXPECT_EQ(1, log().count("assign_theme: No led 'nobody' found"));
    EXPECT_EQ(0u, core::themes[0].color) << "no colour until one is set";
    // A full table does not stop an existing theme from being given to another LED. This also
    // moves "a" from "one" to "two".
    EXPECT_EQ(0, assign_theme("two", "a", THEME_SCALE));
    EXPECT_STREQ("two", a->common.theme);
}

// Call with_themes before boot: it creates the LEDs, themes and outputs, and boot dereferences the
// output pointers, which are null until then.
class RestoreTest : public StartupTest {
  protected:
    // "a" carries theme `first`, "b" theme `second` (when given); both persistent.
    void with_themes(const char *first, const char *second = nullptr) {
        a = make_led("a");
        b = make_led("b");
        ASSERT_EQ(0, add_sw_led(a));
        ASSERT_EQ(0, add_sw_led(b));
        ASSERT_EQ(0, assign_theme(first, "a", THEME_PERSIST | THEME_CLAMP));
        if (second) {
            ASSERT_EQ(0, assign_theme(second, "b", THEME_PERSIST | THEME_SCALE));
        }
        oa = make_out("oa", 0);
        ob = make_out("ob", 0);
    }
    void boot(const std::string &file) {
        // The file must be in place before start, because the restore runs during start-up.
        tree().write("/data/light_themes", file);
        start({{&oa->api, "a", "white", 0, 0}, {&ob->api, "b", "white", 0, 0}});
    }
    std::string file() { return bytes_of(read("/data/light_themes")); }
    sw_led *a = nullptr, *b = nullptr;
    FakeOut *oa = nullptr, *ob = nullptr;
};

TEST_F(RestoreTest, OnePersistentTheme) {
    with_themes("night");
    boot(theme_record("night", 0x00112233));
    EXPECT_EQ(0x112233u, core::themes[0].color);
    // The restored colour must reach the LED as well as the table; a colour held just in the table
    // would not affect the light.
    EXPECT_EQ(0x112233u, a->theme_color);
    EXPECT_EQ(bytes_of(theme_record("night", 0x112233)), file());
}

TEST_F(RestoreTest, BothPersistentThemesSurviveTheRewrite) {
    with_themes("day", "night");
    boot(theme_record("day", 0x00111111) + theme_record("night", 0x00222222));
    EXPECT_EQ(0x111111u, core::themes[0].color);
    EXPECT_EQ(0x222222u, core::themes[1].color);
    EXPECT_EQ(0x111111u, a->theme_color);
    EXPECT_EQ(0x222222u, b->theme_color);
    EXPECT_EQ(bytes_of(theme_record("day", 0x111111) + theme_record("night", 0x222222)), file());
}

// Applying a colour rewrites the file: every record has been read by then, and every
// rewrite already holds all the stored colours.
TEST_F(RestoreTest, EveryRecordIsReadBeforeTheFirstColourIsApplied) {
    static std::vector<std::string> calls;
    static std::vector<std::string> written;
    static lumen::sys::Table plain;
    static lumen::sim::DeviceTree *t;
    t = &tree();
    // The plain table is copied before any entry is replaced. Copied later, its entries would be
    // the hooks themselves, and each hook would call itself without end.
    plain = lumen::sys::table();
    lumen::sys::table().open = [](const char *path, int flags, mode_t mode) {
        calls.push_back(std::string("open ") + (strstr(path, ".tmp") ? "tmp" : "file"));
        return plain.open(path, flags, mode);
    };
    lumen::sys::table().read = [](int fd, void *buf, size_t n) {
        calls.push_back("read");
        return plain.read(fd, buf, n);
    };
    lumen::sys::table().rename = [](const char *from, const char *to) {
        // The temporary file is complete just before the rename, so its content here is what the
        // theme file is about to become. This read goes through the simulated tree and adds no
        // entry to calls.
        written.push_back(t->read("/data/light_themes.tmp"));
        return plain.rename(from, to);
    };
    with_themes("day", "night");
    boot(theme_record("day", 0x00111111) + theme_record("night", 0x00222222));
    // The real entries are put back before the checks, so a failed assertion cannot leave the
    // hooks in place.
    lumen::sys::reset_table();
    // The whole file, as much as the table's slots can take, in one read.
    EXPECT_EQ((std::vector<std::string>{"open file", "read", "open tmp", "open tmp"}), calls);
    const std::string both =
        bytes_of(theme_record("day", 0x111111) + theme_record("night", 0x222222));
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ(both, bytes_of(written[0])) << "the first rewrite keeps the second colour";
    EXPECT_EQ(both, bytes_of(written[1]));
}

// The match compares as many characters as the theme's name has, so the stored "night2" matches
// the theme "night".
TEST_F(RestoreTest, RecordNamedWithAThemesNameAsPrefixIsTaken) {
    with_themes("night");
    boot(theme_record("night2", 0x00010203));
    EXPECT_EQ(0x010203u, core::themes[0].color);
    EXPECT_EQ(bytes_of(theme_record("night", 0x010203)), file()) << "rewritten under its own name";
}

// A record is 36 bytes: 32 for the name and 4 for the colour. So 40 bytes hold one record and 4
// ignored bytes, 36 + 20 = 56 bytes still hold one, and 35 bytes hold none.
TEST_F(RestoreTest, OnlyWholeRecordsCount) {
    struct Case {
        const char *what;
        std::string file;
        uint32_t first, second;
    } cases[] = {
        {"40 bytes", theme_record("day", 0x000A0B0C) + std::string("\x01\x02\x03\x04", 4), 0x0A0B0C,
         0},
        {"one and a half",
         theme_record("day", 0x00000005) + theme_record("night", 0x00000006).substr(0, 20), 5, 0},
        {"short", theme_record("day", 0x00000007).substr(0, 35), 0, 0},
        {"empty", "", 0, 0},
    };
    with_themes("day", "night");
    tree().write("/data/light_themes", "");
    start({{&oa->api, "a", "white", 0, 0}, {&ob->api, "b", "white", 0, 0}});
    for (const Case &c : cases) {
        // The colours are cleared for each case; otherwise a colour from an earlier case would
        // remain where "short" and "empty" expect 0.
        core::themes[0].color = core::themes[1].color = 0;
        // The file is written anew each time, because applying a restored colour rewrites it.
        tree().write("/data/light_themes", c.file);
        core::load_themes();
        EXPECT_EQ(c.first, core::themes[0].color) << c.what;
        EXPECT_EQ(c.second, core::themes[1].color) << c.what;
    }
}

TEST_F(RestoreTest, ThermalRecordIsIgnored) {
    sw_led *bl = make_led("backlight");
    ASSERT_EQ(0, add_sw_led(bl));
    with_themes("day");
    boot(theme_record("thermal", 0x00050505));
    // "day" was assigned before start and has the first entry, so the theme that start-up gives
    // the backlight lands in the second.
    EXPECT_STREQ("thermal", core::themes[1].name);
    EXPECT_EQ(0u, core::themes[1].color) << "thermal is not persistent";
    EXPECT_EQ(0u, bl->theme_color);
    EXPECT_EQ(bytes_of(theme_record("thermal", 0x050505)), file()) << "nothing was rewritten";
}

TEST_F(RestoreTest, NamesFillingAll32BytesMatchWithinThem) {
    static const std::string n32(32, 'n');
    static const std::string n33(33, 'n');
    // The two names agree in their first 32 characters. A comparison simply cut off at the field's
    // end would give the record to both themes, so the longer name has to be ruled out separately.
    with_themes(n32.c_str(), n33.c_str());
    // A record name with no terminator in its 32 bytes.
    boot(theme_record(n32, 0x00000042));
    EXPECT_EQ(0x42u, core::themes[0].color);
    EXPECT_EQ(0u, core::themes[1].color) << "a 33-character name cannot be in 32 bytes";
}

}  // namespace

// The theme file module on its own: what encode writes is the record the tests expect,
// replace puts whole records in place that the reader gives back, no more than asked for, and
// names and color_of read them as the restore does.
TEST_F(StartupTest, ThemeFileRoundTrip) {
    namespace tf = core::theme_file;
    // The third name has 31 characters, the longest that leaves room for a terminator in the
    // 32-byte field. 0xFF000001 checks that the colour's top byte survives encoding.
    struct Case {
        const char *name;
        uint32_t color;
    } cases[] = {{"day", 0x00112233}, {"n", 0xFF000001}, {"x31_characters_long_theme_name_", 0}};
    std::string expect;
    unsigned char bytes[3 * tf::kRecordSize];
    for (size_t i = 0; i < 3; ++i) {
        unsigned char *rec = bytes + i * tf::kRecordSize;
        tf::encode(cases[i].name, cases[i].color, rec);
        EXPECT_EQ(bytes_of(theme_record(cases[i].name, cases[i].color)),
                  bytes_of(std::string(reinterpret_cast<char *>(rec), tf::kRecordSize)));
        expect += theme_record(cases[i].name, cases[i].color);
    }
    ASSERT_EQ(0, tf::replace(bytes, sizeof bytes));
    EXPECT_EQ(bytes_of(expect), bytes_of(read(tf::kPath)));
    EXPECT_FALSE(tree().exists(tf::kTempPath));
    // There is room for four records while the file holds three, so the returned length shows that
    // reading stops at the end of the file and not at the end of the buffer.
    unsigned char file[4 * tf::kRecordSize];
    ASSERT_EQ(static_cast<ssize_t>(sizeof bytes), tf::read_file(file, sizeof file))
        << "three records, then the end";
    const unsigned char *rec = file;
    for (const Case &c : cases) {
        EXPECT_TRUE(tf::names(rec, c.name)) << c.name;
        EXPECT_EQ(c.color, tf::color_of(rec));
        rec += tf::kRecordSize;
    }
    EXPECT_EQ(static_cast<ssize_t>(tf::kRecordSize), tf::read_file(file, tf::kRecordSize))
        << "no more than it is asked for";
    rec = file;
    // The prefix rule works one way: a stored name may be longer than the theme's name, but "dayx"
    // does not match the stored "day".
    EXPECT_FALSE(tf::names(rec, "dayx"));
}
