// Shared pieces of the LED core's tests: fake outputs that record every state their
// driver receives, a pool of software LEDs, a fake light sensor with counting driver
// operations, the test board's link table, and a fixture that brings them together.
//
// Records live in static pools, like a board's static data: the core keeps pointers
// to them for the life of the process, and every test case runs in its own process.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/theme_file.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"

namespace lumen::test {

// An output whose driver records what it is given. Written under core_mutex by the
// core; read by a test once the queues are idle.
struct FakeOut {
    hw_api api;  // first, as in every driver's record
    static constexpr int kMax = 4096;
    hw_state sets[kMax];  // the first kMax sets
    hw_state last_set;    // the latest set, however many came
    int count;
    int pre_set_calls;
    int32_t pre_set_result;
    uint32_t pre_set_brightness;  // written into the state by the hook when non-zero
};

// A sensor record of a driver's usual shape, with counting operations.
struct FakeSensor {
    light_sensor base;
    work_queue queue;
    int enables;
    int disables;
    int refreshes;
};

// The test board: the link rows its bring_up hands back, and a hook it runs first (the real
// board binds its sensor lights there).
extern std::vector<link_entry> g_board_rows;
extern void (*g_board_init)();

FakeOut *make_out(const char *name, uint32_t caps);
sw_led *make_led(const char *name, uint32_t dim_up = 0, uint32_t dim_down = 0,
                 int32_t als_mode = ALS_MODE_CLIENT);
FakeSensor *make_sensor(const char *name);
// Installs a pre_set hook on the output that counts calls, returns pre_set_result and
// may rewrite the brightness.
void install_pre_set(FakeOut *out);

// One 36-byte record of /data/light_themes: the name NUL-padded (at most 32 bytes of
// it), then the colour little-endian.
inline std::string theme_record(const std::string &name, uint32_t color) {
    using namespace lumen::core::theme_file;
    std::string r(kRecordSize, '\0');
    memcpy(&r[0], name.data(), name.size() < kNameBytes ? name.size() : kNameBytes);
    for (int i = 0; i < 4; ++i) {
        r[kColorOffset + i] = static_cast<char>((color >> (8 * i)) & 0xFF);
    }
    return r;
}

class CoreTest : public LumenTest {
  protected:
    explicit CoreTest(bool manual_clock = true);
    ~CoreTest() override;

    // Hands the rows to the core through the test board and runs start-up.
    void start(const std::vector<link_entry> &rows);
    // Runs what is due now on every queue and waits for them to go idle.
    void settle();

    static std::vector<uint32_t> brightness(const FakeOut *out);
    static const hw_state &last(const FakeOut *out) { return out->last_set; }
    static std::string bytes_of(const std::string &s);

    // core_mutex is free again (checked from the test's thread).
    static bool core_mutex_free();
};

}  // namespace lumen::test
