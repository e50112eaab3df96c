// Test support of the LED core, and the test board's record (the core's test
// binary links no boards/, whose constructors would register the board's LEDs).
#include "core_test.h"

#include <stdio.h>
#include <string.h>

#include "core/board_api.h"
#include "lumen/work_queue.h"
#include "platform/clock.h"

namespace lumen::test {

// test_board_rows hands out a pointer into this vector, so changing the rows afterwards can leave
// that pointer dangling.
std::vector<link_entry> g_board_rows;
// Optional hook, run before the rows are read, so it may still change them.
void (*g_board_init)() = nullptr;

namespace {

// Static storage starts zeroed, so whatever the make functions leave unset begins as zero or null,
// and the addresses handed out stay valid.
FakeOut g_outs[16];
int g_out_count;
sw_led g_leds[16];
int g_led_count;
FakeSensor g_sensors[2];
int g_sensor_count;

int32_t fake_set(hw_api *api, hw_state *state) {
    // The cast relies on api being the first member of FakeOut; sensor_of relies on the same for
    // base.
    FakeOut *out = reinterpret_cast<FakeOut *>(api);
    // Past kMax only the history stops growing: count still rises and last_set still takes the
    // newest state, so long runs can check both.
    if (out->count < FakeOut::kMax) {
        out->sets[out->count] = *state;
    }
    out->last_set = *state;
    ++out->count;
    return 0;
}

int32_t fake_pre_set(hw_api *api, hw_state *state) {
    FakeOut *out = reinterpret_cast<FakeOut *>(api);
    ++out->pre_set_calls;
    // Zero means leave the state alone, so this hook cannot force a brightness of 0.
    if (out->pre_set_brightness) {
        state->brightness = out->pre_set_brightness;
    }
    return out->pre_set_result;
}

FakeSensor *sensor_of(light_sensor *s) {
    return reinterpret_cast<FakeSensor *>(s);
}
void count_enable(light_sensor *s) {
    ++sensor_of(s)->enables;
}
void count_disable(light_sensor *s) {
    ++sensor_of(s)->disables;
}
void count_refresh(light_sensor *s) {
    ++sensor_of(s)->refreshes;
}

}  // namespace

FakeOut *make_out(const char *name, uint32_t caps) {
    FakeOut *out = &g_outs[g_out_count++];
    out->api.name = name;
    out->api.caps = caps;
    out->api.set = fake_set;
    return out;
}

sw_led *make_led(const char *name, uint32_t dim_up, uint32_t dim_down, int32_t als_mode) {
    sw_led *led = &g_leds[g_led_count++];
    led->common.name = name;
    led->channels[LED_CHANNEL_WHITE].name = "white";
    led->channels[LED_CHANNEL_RED].name = "red";
    led->channels[LED_CHANNEL_GREEN].name = "green";
    led->channels[LED_CHANNEL_BLUE].name = "blue";
    led->dim_up_ms = dim_up;
    led->dim_down_ms = dim_down;
    led->als_mode = als_mode;
    return led;
}

FakeSensor *make_sensor(const char *name) {
    FakeSensor *s = &g_sensors[g_sensor_count++];
    // The queue is set up first because the sensor is given a pointer to it; the fixture's
    // destructor kills it.
    work_queue_init(&s->queue, "fake_als_wq", 1);
    light_sensor_init(&s->base, &s->queue, name);
    s->base.enable = count_enable;
    s->base.disable = count_disable;
    s->base.refresh = count_refresh;
    return s;
}

void install_pre_set(FakeOut *out) {
    out->api.pre_set = fake_pre_set;
    // A result of 1 lets the driver call go ahead; a test sets 0 to suppress it.
    out->pre_set_result = 1;
}

CoreTest::CoreTest(bool manual_clock) : LumenTest(manual_clock) {
    tree().mkdirs("/data");
}

CoreTest::~CoreTest() {
    // Queued work finishes before the sensor queues are killed, and while the device tree and log
    // capture of the base class still exist.
    clock::settle();
    for (int i = 0; i < g_sensor_count; ++i) {
        work_queue_kill(&g_sensors[i].queue, 0);
    }
}

void CoreTest::start(const std::vector<link_entry> &rows) {
    // The rows must be in place first, since the core fetches them through the_board during
    // initialisation.
    g_board_rows = rows;
    leds_core_init();
}

void CoreTest::settle() {
    clock::settle();
}

std::vector<uint32_t> CoreTest::brightness(const FakeOut *out) {
    std::vector<uint32_t> v;
    // count may exceed the stored history, hence the second bound.
    for (int i = 0; i < out->count && i < FakeOut::kMax; ++i) {
        v.push_back(out->sets[i].brightness);
    }
    return v;
}

std::string CoreTest::bytes_of(const std::string &s) {
    std::string hex;
    char buf[4];
    // Unsigned, because a negative char would be sign-extended: byte 0xe9 would print as ffffffe9,
    // cut to "fff" by the buffer.
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

bool CoreTest::core_mutex_free() {
    if (!core_mutex.try_lock()) {
        return false;
    }
    core_mutex.unlock();
    return true;
}

}  // namespace lumen::test

namespace {

int test_board_rows(const link_entry **table) {
    using namespace lumen::test;
    if (g_board_init) {
        g_board_init();
    }
    *table = g_board_rows.empty() ? nullptr : g_board_rows.data();
    return static_cast<int>(g_board_rows.size());
}

}  // namespace

// Like the phone's board, the test board gives "backlight" the clamping theme "thermal".
namespace lumen::core {
namespace {
const board_theme kTestThemes[] = {{"thermal", "backlight", THEME_CLAMP}};
}  // namespace
// The 1 is the length of kTestThemes and must change with it.
const board_api the_board = {kTestThemes, 1, test_board_rows};
}  // namespace lumen::core
