// The host facilities of lumen/host.h: thin C entry points over the clock, the log
// sink, the trace and the device root, and the order count of a TSL2772 reader for
// tools that move the manual clock. Main thread of the tool or test, except the
// counting wrappers, which run wherever the sensor core calls a sensor operation (with
// core_mutex held); the counters are atomics. Not exported from liblumen.so.
#include "lumen/host.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "als/als.h"
#include "als/iio.h"
#include "core/core.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"

namespace {

// The operations of the counted sensor, and what went through them. Set once by
// lumen_host_count_sensor_orders() before lights are set.
light_sensor_op g_enable;
light_sensor_op g_disable;
light_sensor_op g_refresh;
std::atomic<uint32_t> g_sent{0};
std::atomic<bool> g_open{false};
std::atomic<bool> g_counting{false};
uint32_t g_commands_base = 0;
uint32_t g_records_base = 0;

void counted_enable(light_sensor *s) {
    g_sent.fetch_add(1);
    g_open.store(true);
    g_enable(s);
}
void counted_disable(light_sensor *s) {
    g_sent.fetch_add(1);
    g_open.store(false);
    g_disable(s);
}
void counted_refresh(light_sensor *s) {
    g_sent.fetch_add(1);
    g_refresh(s);
}

light_sensor *bound_sensor(const char *name) {
    using namespace lumen::core;
    CoreLock lock;
    for (led_node *n = led_list.next; n != &led_list; n = n->next) {
        led_common *led = led_of_node(n);
        if (led->type != 0) {
            continue;
        }
        light_sensor *s = as_sw_led(led)->sensor;
        if (s && strncmp(s->name, name, sizeof s->name) == 0) {
            return s;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

uint64_t lumen_host_now_us(void) {
    return lumen::clock::now_us();
}

void lumen_host_use_manual_clock(uint64_t start_us) {
    lumen::clock::use_manual(start_us);
}

void lumen_host_advance_us(uint64_t delta_us) {
    lumen::clock::advance_us(delta_us);
}

void lumen_host_settle(void) {
    lumen::clock::settle();
}

void lumen_host_set_log_sink(lumen_host_log_sink sink, void *user, int to_stderr) {
    lumen::log::set_sink(sink, user, to_stderr != 0);
}

void lumen_host_set_trace_file(const char *host_path) {
    lumen::trace::set_file(host_path);
}

void lumen_host_set_root(const char *root) {
    lumen::sys::set_root(root);
}

int32_t lumen_host_count_sensor_orders(const char *sensor_name) {
    light_sensor *s = bound_sensor(sensor_name);
    if (!s) {
        return -ENODEV;
    }
    // Nothing has subscribed yet, so no other thread looks at these pointers now.
    g_enable = s->enable;
    g_disable = s->disable;
    g_refresh = s->refresh;
    s->enable = g_enable ? counted_enable : nullptr;
    s->disable = g_disable ? counted_disable : nullptr;
    s->refresh = g_refresh ? counted_refresh : nullptr;
    g_commands_base = lumen::als::tsl_commands_done();
    g_records_base = lumen::als::tsl_records_read();
    g_counting.store(true);
    return 0;
}

int32_t lumen_host_wait_sensor_reader(uint32_t records, uint32_t timeout_ms) {
    if (!g_counting.load()) {
        return 0;
    }
    const uint32_t commands = g_commands_base + g_sent.load();
    const uint32_t want_records = g_records_base + records;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (lumen::als::tsl_commands_done() < commands ||
           lumen::als::tsl_records_read() < want_records) {
        if (std::chrono::steady_clock::now() > end) {
            return -ETIMEDOUT;
        }
        // The reader runs on real time and nothing signals its progress: sleep briefly.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

uint32_t lumen_host_sensor_records_read(void) {
    return lumen::als::tsl_records_read() - g_records_base;
}

int32_t lumen_host_sensor_reader_open(void) {
    return g_open.load() ? 1 : 0;
}

uint32_t lumen_host_iio_samples_read(void) {
    return lumen::als::iio_samples_read();
}

uint32_t lumen_host_iio_nodes_watched(void) {
    return lumen::als::iio_nodes_watched();
}

}  // extern "C"
