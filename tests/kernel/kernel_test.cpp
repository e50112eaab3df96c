// The library against Linux's own LED class and input devices, inside the test VM
// (scripts/kernel-test.sh). The board comes from its descriptor: a simulated tree as
// usual, in which the notification light's outputs have their "brightness" pointed at a
// uhid blink(1)'s LED class devices, the backlight's and the keys' at uinput EV_LED
// devices, and the TSL2772's input directory and event nodes at the real ones. The other
// attributes ("pattern", "als_enable", the LM3533 rates) stay simulated files.
//
// Each case asserts what the device received, from the device's side: the blink(1)'s
// colour reports, the uinput device's EV_LED records, the descriptor the library holds
// on the event node. Outside the VM every case skips. The light requests and the
// sensor's filter run on the manual clock; the kernel works on real time (stores reach
// the device through a kernel work item, the reader is a real thread), so what it does is
// waited for, never timed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
// The library's own priority constant of the same name wins; nothing here uses the
// scheduler's.
#undef PRIO_MAX
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lumen/board_descriptor.h"
#include "lumen/host.h"
#include "lumen/inspect.h"
#include "lumen/leds.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "sim/thread_ticks.h"
#include "tests/kernel/kernel_devices.h"

namespace lumen::test {
namespace {

using kernel_test::Blink1;
using kernel_test::file_of;
using kernel_test::UinputLeds;
using kernel_test::UinputSensor;

// ---- The store door: every write, pwrite and ftruncate the library makes, by the file
// its descriptor is open on. ----

struct Call {
    std::string op;
    std::string file;  // what /proc/self/fd says
    std::string data;
};
std::mutex g_calls_mutex;
std::vector<Call> g_calls;  // under g_calls_mutex
sys::Table g_plain;

void record(const char *op, int fd, const void *data, size_t n) {
    std::lock_guard<std::mutex> guard(g_calls_mutex);
    g_calls.push_back({op, file_of(fd), std::string(static_cast<const char *>(data), n)});
}
ssize_t counted_write(int fd, const void *buf, size_t n) {
    record("write", fd, buf, n);
    return g_plain.write(fd, buf, n);
}
ssize_t counted_pwrite(int fd, const void *buf, size_t n, off_t off) {
    record("pwrite", fd, buf, n);
    return g_plain.pwrite(fd, buf, n, off);
}
int counted_ftruncate(int fd, off_t len) {
    record("ftruncate", fd, "", 0);
    return g_plain.ftruncate(fd, len);
}

// The descriptors of this process open on `file`.
std::vector<int> fds_on(const std::string &file) {
    std::vector<int> out;
    for (int fd = 0; fd < 8192; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 && file_of(fd) == file) {
            out.push_back(fd);
        }
    }
    return out;
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : "";
}

std::string read_file(const std::string &path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "(" + std::string(strerror(errno)) + ")";
    }
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// A traced device path as the kernel resolves it: the LED drivers' paths begin with
// "//sys/class/leds".
std::string plain(std::string path) {
    for (size_t at; (at = path.find("//")) != std::string::npos;) {
        path.erase(at, 1);
    }
    return path;
}

// The outputs fed by `light`, in descriptor order.
std::vector<const lumen_board_output *> outputs_of(const lumen_board_descriptor *d,
                                                   const char *light) {
    std::vector<const lumen_board_output *> out;
    for (int i = 0; light && i < d->light_count; ++i) {
        if (strcmp(d->lights[i].name, light) != 0) {
            continue;
        }
        for (int o = 0; o < d->output_count; ++o) {
            if (d->lights[i].output_mask & (1u << o)) {
                out.push_back(&d->outputs[o]);
            }
        }
    }
    return out;
}

// 'r', 'g' or 'b': the strongest component of the output's plot colour "#rrggbb".
char channel_of(const lumen_board_output *o) {
    unsigned r = 0, g = 0, b = 0;
    if (!o->plot_colour || sscanf(o->plot_colour, "#%2x%2x%2x", &r, &g, &b) != 3) {
        return '?';
    }
    return r >= g && r >= b ? 'r' : g >= b ? 'g' : 'b';
}

const lumen_board_sensor *tsl2772_of(const lumen_board_descriptor *d) {
    for (int i = 0; i < d->sensor_count; ++i) {
        if (d->sensors[i].kind == LUMEN_SENSOR_TSL2772) {
            return &d->sensors[i];
        }
    }
    return nullptr;
}

class RealKernel : public LumenTest {
  protected:
    ~RealKernel() override {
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
        tree().make_board({});
    }

    // Points the notification light's three outputs at the blink(1)'s LEDs.
    void wire_notification() {
        const char *light = board_->roles.notification;
        auto outs = outputs_of(board_, light);
        std::string channels;
        for (const lumen_board_output *o : outs) {
            channels += channel_of(o);
        }
        std::sort(channels.begin(), channels.end());
        if (outs.size() != 3 || channels != "bgr") {
            GTEST_SKIP() << "the notification light is not one RGB LED of three outputs";
        }
        ASSERT_TRUE(blink_.create()) << "no blink(1) LED class devices";
        for (const lumen_board_output *o : outs) {
            ASSERT_EQ(1, o->device_count) << o->name;
            std::string attr = std::string("/sys/class/leds/") + o->devices[0] + "/brightness";
            notification_attr_[channel_of(o)] = attr;
            tree().symlink(blink_.led_dir(channel_of(o)) + "/brightness", attr);
            real_attrs_.push_back(real_path(blink_.led_dir(channel_of(o)) + "/brightness"));
        }
    }

    // Points every LED class device of the backlight's and the keys' outputs at a
    // uinput EV_LED device's LEDs, one each.
    void wire_one_colour() {
        for (const char *light : {board_->roles.backlight, board_->roles.keys}) {
            for (const lumen_board_output *o : outputs_of(board_, light)) {
                for (int i = 0; i < o->device_count; ++i) {
                    one_colour_attr_.push_back(std::string("/sys/class/leds/") + o->devices[i] +
                                               "/brightness");
                    one_colour_light_.push_back(light);
                }
            }
        }
        if (one_colour_attr_.empty() || one_colour_attr_.size() > 11) {
            GTEST_SKIP() << "no backlight or keys with LED class devices";
        }
        std::vector<int> codes;
        for (size_t i = 0; i < one_colour_attr_.size(); ++i) {
            codes.push_back(static_cast<int>(i));  // LED_NUML, LED_CAPSL, ...
        }
        leds_ = std::make_unique<UinputLeds>(codes);
        ASSERT_TRUE(leds_->create()) << "no input-leds LED class devices";
        for (size_t i = 0; i < one_colour_attr_.size(); ++i) {
            tree().symlink(leds_->led_dir(i) + "/brightness", one_colour_attr_[i]);
            real_attrs_.push_back(real_path(leds_->led_dir(i) + "/brightness"));
        }
    }

    // The sensor's input device under its board name, and the kernel's input directory
    // and event nodes in the tree.
    void wire_sensor() {
        const lumen_board_sensor *tsl = tsl2772_of(board_);
        if (tsl == nullptr) {
            GTEST_SKIP() << "the board has no TSL2772";
        }
        sensor_name_ = tsl->name;
        als_ = std::make_unique<UinputSensor>(tsl->input_name);
        ASSERT_TRUE(als_->create()) << "no uinput sensor";
        sim::remove_tree(tree().host("/sys/devices/virtual/input"));
        tree().symlink("/sys/devices/virtual/input", "/sys/devices/virtual/input");
        tree().symlink("/dev/input", "/dev/input");
    }

    void count_stores() {
        g_plain = sys::table();
        sys::Table &t = sys::table();
        t.write = counted_write;
        t.pwrite = counted_pwrite;
        t.ftruncate = counted_ftruncate;
        door_ = true;
    }

    void start() {
        leds_core_init();
        if (als_) {
            ASSERT_EQ(0, lumen_host_count_sensor_orders(sensor_name_.c_str())) << log().dump();
        }
    }

    int set(const char *light, uint32_t colour) {
        light_state_t s = state_of(colour);
        return set_led(light, &s);
    }
    const char *notification() const { return board_->roles.notification; }
    const char *keys() const { return board_->roles.keys; }

    // What the library's three notification attributes read back from the kernel.
    Blink1::Rgb read_back() {
        auto level = [&](char c) {
            return atoi(read_file(tree().host(notification_attr_.at(c))).c_str());
        };
        return {level('r'), level('g'), level('b')};
    }
    static Blink1::Rgb rgb(uint32_t colour) {
        return {static_cast<int>((colour >> 16) & 0xff), static_cast<int>((colour >> 8) & 0xff),
                static_cast<int>(colour & 0xff)};
    }

    // The values stored on `attr`, in order.
    std::vector<std::string> stores_on(const std::string &attr) const {
        std::vector<std::string> out;
        for (const TraceLine &t : trace()) {
            if (plain(t.path) == attr) {
                out.push_back(t.value);
            }
        }
        return out;
    }

    // ---- the sensor ----

    // Waits until the reader has carried out the library's orders and read `records`
    // more records than before, then runs the filter for `ms` of device time.
    void reader_and_filter(uint32_t records, uint64_t ms = 15000) {
        records_ += records;
        ASSERT_EQ(0, lumen_host_wait_sensor_reader(records_, 10000))
            << "reader read " << lumen_host_sensor_records_read() << " of " << records_ << "\n"
            << log().dump();
        advance_ms(ms);
    }
    uint32_t sensor_value() {
        lumen_inspect_snapshot snap;
        lumen_inspect(&snap);
        return snap.sensor_count > 0 ? snap.sensors[0].value : 0;
    }
    // The library's descriptors on the event node `node`.
    static std::vector<int> library_fds_on(const std::string &node) { return fds_on(node); }

    const lumen_board_descriptor *board_ = nullptr;
    Blink1 blink_;
    std::map<char, std::string> notification_attr_;  // channel: device path
    std::unique_ptr<UinputLeds> leds_;
    std::vector<std::string> one_colour_attr_;
    std::vector<const char *> one_colour_light_;
    std::unique_ptr<UinputSensor> als_;
    std::string sensor_name_;
    std::vector<std::string> real_attrs_;  // the kernel's attribute files the tree points at
    uint32_t records_ = 0;
    bool door_ = false;
};

// ---- Stores ----

TEST_F(RealKernel, EveryStoreOnARealAttributeIsOneWrite) {
    ASSERT_NO_FATAL_FAILURE(wire_notification());
    ASSERT_NO_FATAL_FAILURE(wire_one_colour());
    count_stores();
    ASSERT_NO_FATAL_FAILURE(start());
    for (uint32_t colour : {0xff224062u, 0xff0000ffu, 0xffffffffu, 0xff000000u}) {
        ASSERT_EQ(0, set(notification(), colour));
        ASSERT_TRUE(blink_.wait_for(rgb(colour))) << std::hex << colour;
    }
    ASSERT_EQ(0, set(keys(), 0xffffffffu));
    ASSERT_EQ(0, set(board_->roles.backlight, 0xffffffffu));
    advance_ms(5000);  // software fades run to their end

    std::lock_guard<std::mutex> guard(g_calls_mutex);
    int stores = 0;
    for (const Call &c : g_calls) {
        bool real = std::find(real_attrs_.begin(), real_attrs_.end(), c.file) != real_attrs_.end();
        if (!real) {
            continue;
        }
        ++stores;
        EXPECT_EQ("write", c.op) << c.file;
    }
    // Each traced store on a wired attribute is one of those writes, with its value.
    int traced = 0;
    for (const TraceLine &t : trace()) {
        bool wired = std::count(one_colour_attr_.begin(), one_colour_attr_.end(), plain(t.path));
        for (const auto &kv : notification_attr_) {
            wired = wired || plain(t.path) == kv.second;
        }
        if (wired) {
            ++traced;
            EXPECT_EQ(0, t.result) << t.path << " " << t.value;
        }
    }
    EXPECT_GT(stores, 0);
    EXPECT_EQ(traced, stores) << "stores traced against write calls on the kernel's attributes";
}

TEST_F(RealKernel, ColourReachesEveryChannelAndAnUnchangedRequestWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(wire_notification());
    ASSERT_NO_FATAL_FAILURE(start());
    for (uint32_t colour : {0xff224062u, 0xffff8001u, 0xff00ff00u, 0xffffffffu, 0xff000000u}) {
        ASSERT_EQ(0, set(notification(), colour));
        ASSERT_TRUE(blink_.wait_for(rgb(colour)))
            << std::hex << colour << " not shown; the device last got " << std::dec
            << blink_.last().r << "," << blink_.last().g << "," << blink_.last().b;
        EXPECT_EQ(rgb(colour), read_back()) << std::hex << colour;

        // The same request again writes nothing: the next change of one channel is the
        // only report that follows.
        size_t lines = trace().size();
        int reports = blink_.reports();
        ASSERT_EQ(0, set(notification(), colour));
        EXPECT_EQ(lines, trace().size()) << std::hex << colour;
        uint32_t next = colour ^ 0x00010000u;
        ASSERT_EQ(0, set(notification(), next));
        ASSERT_TRUE(blink_.wait_for(rgb(next)));
        EXPECT_EQ(reports + 1, blink_.reports()) << std::hex << colour;
    }
}

// The LED's device removed while the library holds its descriptors, and made again; the
// new device starts dark. Every channel of the next colour must reach it, also the one
// whose value did not change.
struct RecreateCase {
    const char *name;
    bool request_while_gone;  // a request finds the device gone
};

std::ostream &operator<<(std::ostream &out, const RecreateCase &c) {
    return out << c.name;
}

class RecreatedLed : public RealKernel, public ::testing::WithParamInterface<RecreateCase> {};

TEST_P(RecreatedLed, ShowsTheWholeColour) {
    const uint32_t before = 0xff114011u;  // green as in the colour that follows
    const uint32_t after = 0xff224062u;
    ASSERT_NO_FATAL_FAILURE(wire_notification());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(0, set(notification(), before));
    ASSERT_TRUE(blink_.wait_for(rgb(before)));

    blink_.destroy();
    if (GetParam().request_while_gone) {
        set(notification(), after);
        EXPECT_TRUE(log().contains("No such device")) << log().dump();
    }
    ASSERT_TRUE(blink_.create());
    EXPECT_EQ(0, blink_.reports()) << "a new device starts without a colour";
    set(notification(), after);
    EXPECT_TRUE(blink_.wait_for(rgb(after))) << "the device shows " << blink_.last().r << ","
                                             << blink_.last().g << "," << blink_.last().b << "\n"
                                             << log().dump();
    EXPECT_EQ(rgb(after), read_back());
}

INSTANTIATE_TEST_SUITE_P(Table, RecreatedLed,
                         ::testing::Values(RecreateCase{"BetweenRequests", false},
                                           RecreateCase{"WhileARequestFindsItGone", true}),
                         [](const ::testing::TestParamInfo<RecreateCase> &info) {
                             return std::string(info.param.name);
                         });

// The kernel clamps a store above max_brightness (1 for an input device's LED): the
// library's store succeeds, the device gets 1 and the attribute reads back 1.
TEST_F(RealKernel, KernelClampsAStoreAboveMaxBrightness) {
    ASSERT_NO_FATAL_FAILURE(wire_one_colour());
    ASSERT_NO_FATAL_FAILURE(start());
    int clamped = 0;
    for (uint32_t colour : {0xffffffffu, 0xff000000u, 0xff808080u}) {
        for (const char *light : {board_->roles.backlight, keys()}) {
            ASSERT_EQ(0, set(light, colour));
        }
        advance_ms(5000);  // software fades run to their end
        for (size_t i = 0; i < one_colour_attr_.size(); ++i) {
            std::vector<std::string> stored = stores_on(one_colour_attr_[i]);
            ASSERT_FALSE(stored.empty()) << one_colour_attr_[i] << "\n" << log().dump();
            const int asked = atoi(stored.back().c_str());
            const int shown = asked > 0 ? 1 : 0;
            clamped += asked > 1;
            EXPECT_TRUE(leds_->wait_for(i, shown)) << one_colour_attr_[i] << " stored " << asked;
            EXPECT_EQ(std::to_string(shown), read_file(tree().host(one_colour_attr_[i])))
                << one_colour_attr_[i] << " stored " << asked;
        }
    }
    EXPECT_GT(clamped, 0) << "no store above 1 was made";
    for (const TraceLine &t : trace()) {
        if (std::count(one_colour_attr_.begin(), one_colour_attr_.end(), plain(t.path))) {
            EXPECT_EQ(0, t.result) << t.path << " " << t.value;
        }
    }
}

// ---- The sensor ----

class RealSensor : public RealKernel {
  protected:
    void SetUp() override {
        RealKernel::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(wire_sensor());
    }
    // The keys subscribe to the sensor while lit: an enable, or a disable.
    void keys_on() { ASSERT_EQ(0, set(keys(), 0xffffffffu)); }
    void keys_off() { ASSERT_EQ(0, set(keys(), 0xff000000u)); }
    // Lux `value` from the device, read by the library and filtered to rest.
    void lux(UinputSensor &from, int32_t value, uint32_t records = 2) {
        ASSERT_TRUE(from.send(value));
        ASSERT_NO_FATAL_FAILURE(reader_and_filter(records));
    }
    static bool near(uint32_t got, uint32_t want) {
        uint32_t slack = want / 20 + 1;
        return got + slack >= want && got <= want + slack;
    }
};

struct SensorCase {
    const char *name;
    bool another_takes_the_number;  // another input device is made first
};

std::ostream &operator<<(std::ostream &out, const SensorCase &c) {
    return out << c.name;
}

class RecreatedSensor : public RealSensor, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(RecreatedSensor, NextEnableReadsTheRightDevice) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(keys_on());
    ASSERT_NO_FATAL_FAILURE(reader_and_filter(0, 0));
    ASSERT_NO_FATAL_FAILURE(lux(*als_, 500));
    ASSERT_TRUE(near(sensor_value(), 500)) << sensor_value() << "\n" << log().dump();
    const std::string old_node = als_->event_path();
    const int old_number = als_->event_number();

    als_->destroy();
    ASSERT_TRUE(kernel_test::wait_until([&] {
        return library_fds_on(old_node + " (deleted)").empty();
    })) << "the library still holds the removed event device";
    EXPECT_EQ(1, log().count("closed until the next enable", "lights-tsl2772-als")) << log().dump();
    long before = sim::thread_ticks("tsl_thread");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long after = sim::thread_ticks("tsl_thread");
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 5) << "the reader spins while the device is gone";

    UinputSensor other("lumen-test-other");
    if (GetParam().another_takes_the_number) {
        ASSERT_TRUE(other.create());
        ASSERT_EQ(old_number, other.event_number()) << "the kernel did not reuse the number";
    }
    ASSERT_TRUE(als_->create());
    EXPECT_EQ(GetParam().another_takes_the_number, als_->event_number() != old_number);

    ASSERT_NO_FATAL_FAILURE(keys_off());
    ASSERT_NO_FATAL_FAILURE(keys_on());
    ASSERT_NO_FATAL_FAILURE(reader_and_filter(0, 0));
    if (other.exists()) {
        ASSERT_TRUE(other.send(3000));
    }
    ASSERT_NO_FATAL_FAILURE(lux(*als_, 10));
    EXPECT_TRUE(near(sensor_value(), 10)) << "the library follows " << sensor_value() << "\n"
                                          << log().dump();
    EXPECT_EQ(1u, library_fds_on(als_->event_path()).size())
        << "the library has the sensor's own node " << als_->event_path() << " open";
    EXPECT_EQ(1, log().count("closed until the next enable", "lights-tsl2772-als")) << log().dump();
}

INSTANTIATE_TEST_SUITE_P(Table, RecreatedSensor,
                         ::testing::Values(SensorCase{"SameEventNumber", false},
                                           SensorCase{"AnotherEventNumber", true}),
                         [](const ::testing::TestParamInfo<SensorCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(RealSensor, EventDeviceAtADescriptorPast1023) {
    rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1300) {
        GTEST_SKIP() << "the hard descriptor limit is " << lim.rlim_max;
    }
    lim.rlim_cur = 1300;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
    std::vector<int> filler;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        filler.push_back(fd);
        if (fd >= 1023) {
            break;
        }
    }
    ASSERT_GE(filler.back(), 1023);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(keys_on());
    ASSERT_NO_FATAL_FAILURE(reader_and_filter(0, 0));
    std::vector<int> fds = library_fds_on(als_->event_path());
    ASSERT_EQ(1u, fds.size());
    EXPECT_GE(fds[0], 1024);
    ASSERT_NO_FATAL_FAILURE(lux(*als_, 800));
    EXPECT_TRUE(near(sensor_value(), 800)) << sensor_value() << "\n" << log().dump();
    for (int fd : filler) {
        ::close(fd);
    }
}

// The input core drops an ABS_MISC value equal to the last one, with its SYN_REPORT: the
// reader never sees it, and the next different value comes as the next two records.
TEST_F(RealSensor, RepeatedIdenticalLuxValueNeverReachesTheReader) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(keys_on());
    ASSERT_NO_FATAL_FAILURE(reader_and_filter(0, 0));
    ASSERT_NO_FATAL_FAILURE(lux(*als_, 600));
    ASSERT_TRUE(als_->send(600));
    ASSERT_NO_FATAL_FAILURE(lux(*als_, 200));
    EXPECT_EQ(4u, lumen_host_sensor_records_read());
    EXPECT_TRUE(near(sensor_value(), 200)) << sensor_value() << "\n" << log().dump();
}

}  // namespace
}  // namespace lumen::test
