// The IIO light-sensor driver against the kernel's own light-sensor drivers, inside the
// test VM (scripts/kernel-test.sh): hid-sensor-als on a uhid sensor hub (buffered) and
// tsl2772 behind a uhid CP2112 bridge (polled). The board comes from its descriptor in a
// simulated tree as in kernel_test.cpp; the tree's /sys/bus/iio/devices is the kernel's,
// and /dev/iio:deviceN points at the kernel's node. The board's backlight is bound to
// the IIO sensor with the board's own level function, so a reading goes the whole way
// to a store on the backlight's brightness file, which the store door time-stamps.
//
// Everything runs on real time: the kernel's devices do, and what is measured here (the
// latency from the device's report to the backlight's store) is real. Outside the VM
// every case skips.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumen/board_descriptor.h"
#include "lumen/iio_light_sensor.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "sim/thread_ticks.h"
#include "tests/als/report_capture.h"
#include "tests/kernel/iio_devices.h"
#include "tests/kernel/kernel_devices.h"

namespace lumen::test {
namespace {

using kernel_test::Cp2112Tsl;
using kernel_test::HidAls;
using kernel_test::monotonic_us;
using kernel_test::wait_until;

// ---- Stores on the backlight's brightness file, time-stamped ----

struct Store {
    uint64_t us;  // CLOCK_MONOTONIC
    int value;
};
std::mutex g_mutex;
std::vector<Store> g_stores;   // under g_mutex
std::string g_backlight_file;  // the host file the stores go to; set before the door
sys::Table g_plain;

std::string file_of(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}
void note(int fd, const void *buf, size_t n) {
    uint64_t at = monotonic_us();
    if (file_of(fd) == g_backlight_file) {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_stores.push_back({at, atoi(std::string(static_cast<const char *>(buf), n).c_str())});
    }
}
ssize_t noted_write(int fd, const void *buf, size_t n) {
    note(fd, buf, n);
    return g_plain.write(fd, buf, n);
}
ssize_t noted_pwrite(int fd, const void *buf, size_t n, off_t off) {
    note(fd, buf, n);
    return g_plain.pwrite(fd, buf, n, off);
}

std::vector<Store> stores() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_stores;
}

class RealIio : public LumenTest {
  protected:
    RealIio() : LumenTest(false) {}
    ~RealIio() override {
        if (sensor_) {
            remove_iio_light_sensor(sensor_);
        }
        if (door_) {
            sys::reset_table();
        }
    }

    void SetUp() override {
        std::string why;
        if (!kernel_test::devices_available(&why)) {
            GTEST_SKIP() << why;
        }
        board_ = lumen_board_descriptor_get();
        if (!board_->roles.backlight) {
            GTEST_SKIP() << "the board has no backlight";
        }
        if (board_->sensor_count == 0) {
            GTEST_SKIP() << "the board has no light sensor, so its backlight no level function";
        }
        tree().make_board({});
        sim::remove_tree(tree().host("/sys/bus/iio"));
        backlight_attr_ = backlight_attr();
        ASSERT_FALSE(backlight_attr_.empty()) << "the backlight has no LED class device";
        char real[PATH_MAX];
        ASSERT_NE(nullptr, ::realpath(tree().host(backlight_attr_).c_str(), real));
        g_backlight_file = real;
        {
            std::lock_guard<std::mutex> guard(g_mutex);
            g_stores.clear();
        }
        g_plain = sys::table();
        sys::table().write = noted_write;
        sys::table().pwrite = noted_pwrite;
        door_ = true;
    }

    std::string backlight_attr() const {
        for (int i = 0; i < board_->light_count; ++i) {
            if (strcmp(board_->lights[i].name, board_->roles.backlight) != 0) {
                continue;
            }
            for (int o = 0; o < board_->output_count; ++o) {
                if ((board_->lights[i].output_mask & (1u << o)) &&
                    board_->outputs[o].device_count > 0) {
                    return std::string("/sys/class/leds/") + board_->outputs[o].devices[0] +
                           "/brightness";
                }
            }
        }
        return "";
    }

    void link_iio() { tree().symlink("/sys/bus/iio", "/sys/bus/iio"); }

    // The node /dev/iio:deviceN of the device now, in the tree.
    void link_node(int number) {
        std::string node = "/dev/iio:device" + std::to_string(number);
        tree().symlink(node, node);
    }

    // The library up, the backlight bound to an IIO sensor of `config` with the board's
    // level function, and lit in sensor mode.
    void start(const iio_light_sensor_config &config) {
        // The kernel's IIO devices come into the tree after the board's bring-up: a board
        // that looks for an IIO sensor of its own finds none, and the case's is the only
        // one.
        leds_core_init();
        link_iio();
        sensor_ = add_iio_light_sensor("iio_als", &config);
        ASSERT_NE(nullptr, sensor_) << log().dump();
        sw_led *bl = reinterpret_cast<sw_led *>(lookup(board_->roles.backlight));
        ASSERT_NE(nullptr, bl);
        ASSERT_NE(nullptr, bl->level_fn) << "the backlight has no level function";
        ASSERT_EQ(0, assign_sw_als(board_->roles.backlight, sensor_, bl->level_fn)) << log().dump();
        light_sensor_subscribe(sensor_, capture_.client());
        light_state_t s = state_of(0xffffffffu, 0, 0, 0, 1);
        ASSERT_EQ(0, set_led(board_->roles.backlight, &s));
    }

    // Waits until the sensor has reported `value` (after what came before).
    bool reported(uint32_t value, int timeout_ms = 10000) {
        return wait_until(
            [&] {
                std::vector<uint32_t> v = capture_.values();
                return !v.empty() && v.back() == value;
            },
            timeout_ms);
    }
    // The backlight's last store, once the stores have been still for 300 ms.
    int settled_backlight() {
        size_t seen = SIZE_MAX;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            size_t now = stores().size();
            if (now == seen) {
                break;
            }
            seen = now;
        }
        std::vector<Store> s = stores();
        return s.empty() ? -1 : s.back().value;
    }
    // The first store after `since`, in microseconds after it; 0 when none came.
    uint64_t first_store_after(uint64_t since, int timeout_ms = 5000) {
        uint64_t found = 0;
        wait_until(
            [&] {
                for (const Store &s : stores()) {
                    if (s.us >= since) {
                        found = s.us - since;
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return found;
    }

    const lumen_board_descriptor *board_ = nullptr;
    std::string backlight_attr_;
    light_sensor *sensor_ = nullptr;
    ReportCapture capture_;
    bool door_ = false;
};

iio_light_sensor_config config_of(const char *name, iio_light_sensor_mode mode,
                                  iio_light_sensor_filter filter) {
    iio_light_sensor_config c = {};
    c.device_name = name;
    c.mode = mode;
    c.filter = filter;
    return c;
}

// A board that brings up an IIO sensor of its own finds the kernel's and drives its
// backlight with it.
TEST_F(RealIio, TheBoardsOwnIioSensorDrivesTheBacklight) {
    bool has_iio = false;
    for (int i = 0; i < board_->sensor_count; ++i) {
        has_iio |= board_->sensors[i].kind == LUMEN_SENSOR_IIO;
    }
    if (!has_iio) {
        GTEST_SKIP() << "the board looks for no IIO sensor";
    }
    HidAls als;
    ASSERT_TRUE(als.create()) << "no hid-sensor-als IIO device";
    link_iio();
    link_node(als.number());
    als.set(10);
    leds_core_init();
    sw_led *bl = reinterpret_cast<sw_led *>(lookup(board_->roles.backlight));
    ASSERT_NE(nullptr, bl);
    ASSERT_NE(nullptr, bl->sensor) << "the board found no sensor\n" << log().dump();
    light_state_t s = state_of(0xffffffffu, 0, 0, 0, 1);
    ASSERT_EQ(0, set_led(board_->roles.backlight, &s));
    const int dim = settled_backlight();
    ASSERT_GE(dim, 0) << "no store on " << backlight_attr_ << "\n" << log().dump();
    ASSERT_NE(0u, als.send(3000));
    EXPECT_TRUE(wait_until([&] {
        std::vector<Store> st = stores();
        return !st.empty() && st.back().value > dim;
    })) << "the backlight stays at "
        << dim << "\n"
        << log().dump();
}

// tsl2772 has lux in in_illuminance0_input and no buffer: polled every 200 ms.
TEST_F(RealIio, PolledTsl2772BacklightFollows) {
    Cp2112Tsl tsl;
    ASSERT_TRUE(tsl.create()) << "no tsl2772 behind the CP2112 bridge";
    tsl.set_channels(1000, 200);  // 188 lux
    ASSERT_NO_FATAL_FAILURE(
        start(config_of("tsl2772", IIO_LIGHT_SENSOR_AUTO, IIO_LIGHT_SENSOR_FILTER_NONE)));
    ASSERT_TRUE(reported(188)) << log().dump();
    const int dim = settled_backlight();
    ASSERT_GE(dim, 0) << "no store on " << backlight_attr_;

    tsl.set_channels(20000, 2000);  // 4895 lux
    ASSERT_TRUE(reported(4895)) << log().dump();
    const int bright = settled_backlight();
    EXPECT_GT(bright, dim) << "the backlight follows the light";
    int transfers = tsl.transfers();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_GT(tsl.transfers(), transfers) << "polled while subscribed";

    // No subscriber: no read.
    light_state_t off = state_of(0xff000000u);
    ASSERT_EQ(0, set_led(board_->roles.backlight, &off));
    light_sensor_unsubscribe(sensor_, capture_.client());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    transfers = tsl.transfers();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(transfers, tsl.transfers()) << "read with no subscriber";
    EXPECT_EQ(0, log().count("", "lights-iio-als") - 1) << log().dump();
}

// hid-sensor-als has a buffer: its reports become samples that the library reads as
// they come, and a step from 10 to 3000 lux reaches the backlight.
TEST_F(RealIio, BufferedHidAlsStepReachesTheBacklight) {
    HidAls als;
    ASSERT_TRUE(als.create()) << "no hid-sensor-als IIO device";
    link_node(als.number());
    als.set(10);
    ASSERT_NO_FATAL_FAILURE(
        start(config_of("als", IIO_LIGHT_SENSOR_AUTO, IIO_LIGHT_SENSOR_FILTER_NONE)));
    ASSERT_TRUE(reported(10)) << "the attribute's value at the enable\n" << log().dump();
    ASSERT_TRUE(wait_until([&] {
        return kernel_test::find_iio("als") == als.iio_dir() &&
               access((als.iio_dir() + "/buffer/enable").c_str(), R_OK) == 0 &&
               std::string("1") == [&] {
                   char c = 0;
                   int fd = ::open((als.iio_dir() + "/buffer/enable").c_str(), O_RDONLY);
                   (void)!::read(fd, &c, 1);
                   ::close(fd);
                   return std::string(1, c);
               }();
    })) << log().dump();
    const int dim = settled_backlight();
    ASSERT_GE(dim, 0) << "no store on " << backlight_attr_;
    const int raw_reads = als.raw_reads();

    // The figure: from the device's report to the first backlight store, 20 steps.
    std::vector<uint64_t> latency;
    for (int i = 0; i < 20; ++i) {
        const uint32_t lux = i % 2 == 0 ? 3000 : 10;
        uint64_t sent = als.send(lux);
        ASSERT_NE(0u, sent);
        ASSERT_TRUE(reported(lux)) << "step " << i << "\n" << log().dump();
        uint64_t took = first_store_after(sent);
        ASSERT_NE(0u, took) << "step " << i << ": no backlight store";
        latency.push_back(took);
        if (i == 0) {
            EXPECT_GT(settled_backlight(), dim) << "the backlight follows the light";
        } else {
            settled_backlight();
        }
    }
    EXPECT_EQ(raw_reads, als.raw_reads()) << "samples came from the buffer, not raw reads";
    std::sort(latency.begin(), latency.end());
    printf(
        "figure: lux step -> first backlight store, buffered hid-sensor-als: median %.1f ms, "
        "worst %.1f ms (20 steps)\n",
        (latency[9] + latency[10]) / 2000.0, latency.back() / 1000.0);
    RecordProperty("latency_median_us", static_cast<int>((latency[9] + latency[10]) / 2));
    RecordProperty("latency_worst_us", static_cast<int>(latency.back()));

    light_sensor_unsubscribe(sensor_, capture_.client());
    light_state_t off = state_of(0xff000000u);
    ASSERT_EQ(0, set_led(board_->roles.backlight, &off));
    EXPECT_TRUE(wait_until([&] {
        char c = 0;
        int fd = ::open((als.iio_dir() + "/buffer/enable").c_str(), O_RDONLY);
        (void)!::read(fd, &c, 1);
        ::close(fd);
        return c == '0';
    })) << "the buffer stops at the disable";
}

// Buffered at rest: the reader and the queue sleep; polled, the queue wakes each period.
TEST_F(RealIio, BufferedWakesNeverAtRestPolledEachPeriod) {
    HidAls als;
    ASSERT_TRUE(als.create()) << "no hid-sensor-als IIO device";
    link_node(als.number());
    als.set(500);
    ASSERT_NO_FATAL_FAILURE(
        start(config_of("als", IIO_LIGHT_SENSOR_BUFFERED, IIO_LIGHT_SENSOR_FILTER_NONE)));
    ASSERT_TRUE(reported(500)) << log().dump();
    als.send(600);
    ASSERT_TRUE(reported(600)) << log().dump();
    settled_backlight();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long reader = sim::thread_wakeups("iio_als_reader");
    long queue = sim::thread_wakeups("iio_als");
    long ticks = sim::thread_ticks("iio_als_reader") + sim::thread_ticks("iio_als");
    ASSERT_GE(reader, 0);
    ASSERT_GE(queue, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    long reader_wakes = sim::thread_wakeups("iio_als_reader") - reader;
    long queue_wakes = sim::thread_wakeups("iio_als") - queue;
    EXPECT_EQ(0, reader_wakes) << "the reader woke at rest";
    EXPECT_EQ(0, queue_wakes) << "the queue woke at rest";
    EXPECT_EQ(ticks, sim::thread_ticks("iio_als_reader") + sim::thread_ticks("iio_als"))
        << "CPU time at rest";
    printf("figure: wake-ups per second at rest, buffered: reader %.1f, queue %.1f\n",
           reader_wakes / 5.0, queue_wakes / 5.0);

    // The same device polled.
    light_sensor_force_suspend(sensor_);
    remove_iio_light_sensor(sensor_);
    sensor_ = nullptr;
    iio_light_sensor_config c =
        config_of("als", IIO_LIGHT_SENSOR_POLLED, IIO_LIGHT_SENSOR_FILTER_NONE);
    light_sensor *polled = add_iio_light_sensor("iio_polled", &c);
    ASSERT_NE(nullptr, polled);
    ReportCapture capture;
    light_sensor_subscribe(polled, capture.client());
    ASSERT_TRUE(wait_until([&] { return capture.count() > 0; })) << log().dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = sim::thread_wakeups("iio_polled");
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    long polled_wakes = sim::thread_wakeups("iio_polled") - before;
    EXPECT_GE(polled_wakes, 20) << "a read every 200 ms";
    printf("figure: wake-ups per second at rest, polled every 200 ms: queue %.1f\n",
           polled_wakes / 5.0);
    light_sensor_unsubscribe(polled, capture.client());
    remove_iio_light_sensor(polled);
}

// The sensor removed, another IIO device made first, the sensor made again under
// another N: one line, no spin, the right device at the next enable.
TEST_F(RealIio, RemovedAndMadeAgainUnderAnotherNumber) {
    HidAls als;
    ASSERT_TRUE(als.create()) << "no hid-sensor-als IIO device";
    link_node(als.number());
    als.set(100);
    ASSERT_NO_FATAL_FAILURE(
        start(config_of("als", IIO_LIGHT_SENSOR_AUTO, IIO_LIGHT_SENSOR_FILTER_NONE)));
    ASSERT_TRUE(reported(100)) << log().dump();
    const int old_number = als.number();

    // The buffer node gives no sign of the loss: the reader sleeps on.
    als.destroy();
    long ticks = sim::thread_ticks("iio_als_reader") + sim::thread_ticks("iio_als");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(sim::thread_ticks("iio_als_reader") + sim::thread_ticks("iio_als") - ticks, 2)
        << "spins while the device is gone";
    EXPECT_EQ(1, log().count("", "lights-iio-als")) << log().dump();

    Cp2112Tsl other;  // takes the old number
    ASSERT_TRUE(other.create());
    other.set_channels(20000, 2000);
    // The library's node keeps the old number taken until the disable closes it.
    EXPECT_NE(old_number, other.number());
    ASSERT_TRUE(als.create());
    EXPECT_NE(old_number, als.number());
    link_node(als.number());
    als.set(2500);

    // The next enable: a suspend and resume, as the backlight and the capture stay
    // subscribed.
    light_sensor_force_suspend(sensor_);
    light_sensor_reenable(sensor_);
    ASSERT_TRUE(reported(2500)) << log().dump();
    EXPECT_EQ(1, log().count("iio_als_disable: '/sys/bus/iio/devices/iio:device" +
                                 std::to_string(old_number) + "' is gone",
                             "lights-iio-als"))
        << log().dump();
    EXPECT_EQ(2, log().count("", "lights-iio-als")) << "one line for the loss\n" << log().dump();
    als.send(700);
    ASSERT_TRUE(reported(700)) << log().dump();
    for (uint32_t v : capture_.values()) {
        EXPECT_NE(4895u, v) << "the other device was read";
    }
}

// 0, a value that the kernel reads as negative, and 2^31 - 1, through the buffer and
// through the attribute.
TEST_F(RealIio, ExtremeValues) {
    HidAls als;
    ASSERT_TRUE(als.create()) << "no hid-sensor-als IIO device";
    link_node(als.number());
    als.set(0xffffffffu);  // in_illuminance_raw reads -1
    ASSERT_NO_FATAL_FAILURE(
        start(config_of("als", IIO_LIGHT_SENSOR_AUTO, IIO_LIGHT_SENSOR_FILTER_NONE)));
    ASSERT_TRUE(reported(0)) << "negative counts as 0\n" << log().dump();
    for (uint32_t v : {0x7fffffffu, 0u, 0xffffffffu, 0x7fffffffu}) {
        als.send(v);
        uint32_t want = v == 0xffffffffu ? 0 : v;
        ASSERT_TRUE(reported(want)) << v << "\n" << log().dump();
    }
    EXPECT_EQ(0, log().count("beyond the sensor range")) << "2^31 - 1 is in range";
    settled_backlight();
    EXPECT_EQ(1, log().count("", "lights-iio-als")) << log().dump();
}

}  // namespace
}  // namespace lumen::test
