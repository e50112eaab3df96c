// The IIO light-sensor driver against simulated IIO devices, on the manual clock: the
// device found by name at each enable, polled and buffered reading, the filters, the
// clamps, the failures and a device that goes and comes again.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "als/iio.h"
#include "lumen/iio_light_sensor.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "platform/sys.h"
#include "report_capture.h"
#include "sim/device_tree.h"

namespace {

using lumen::sim::DeviceTree;
using lumen::sim::IioAls;
using lumen::test::ReportCapture;

// What the kernel does and a plain file does not: a read through a descriptor whose
// attribute has been removed fails with ENODEV. Also counts the reads and can make
// them fail or stall.
lumen::sys::Table g_saved;
// Atomic because the driver's reads can run on another thread than the test's. Failed reads count
// too, so an unchanged count means that no read was even tried.
std::atomic<int> g_reads{0};
// Stays in force until a test sets it back to 0, so each poll in between fails with it.
std::atomic<int> g_fail_errno{0};
// Good for one read: the read that takes it sets it back to 0.
std::atomic<int> g_stall_ms{0};

// Stands in the system table in place of read(). Regular files are the simulated attributes;
// anything else, such as the buffer's FIFO, goes straight through uncounted, so g_reads says
// nothing of samples.
ssize_t kernel_like_read(int fd, void *buf, size_t n) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ++g_reads;
        // An unlinked file lives on while a descriptor is open, and a plain read would still
        // return its old text. A link count of 0 is how the removal shows here. It is tested
        // before the injected error, so a removed attribute gives ENODEV whatever g_fail_errno
        // holds.
        if (st.st_nlink == 0) {
            errno = ENODEV;
            return -1;
        }
        if (int err = g_fail_errno.load()) {
            errno = err;
            return -1;
        }
        // A real sleep on the calling thread; the manual clock does not shorten it.
        if (int ms = g_stall_ms.exchange(0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    // Through the saved copy: the live table's read is this function, and calling that would
    // recurse without end.
    return g_saved.read(fd, buf, n);
}

class IioTest : public lumen::test::LumenTest {
  protected:
    void SetUp() override {
        // The copy must be taken before the entry is replaced, as kernel_like_read and TearDown
        // both depend on the original. The counters are globals that outlive a test, hence the
        // resets.
        g_saved = lumen::sys::table();
        lumen::sys::table().read = kernel_like_read;
        g_reads = 0;
        g_fail_errno = 0;
        g_stall_ms = 0;
    }
    // The sensor goes first, while the node's writer is open and the replaced read is still in the
    // table; the table is put back last.
    void TearDown() override {
        if (sensor) {
            // A test that leaves by a failed assertion may still be subscribed. The flag keeps one
            // that unsubscribed itself from doing it twice.
            if (subscribed) {
                light_sensor_unsubscribe(sensor, capture.client());
            }
            remove_iio_light_sensor(sensor);
        }
        close_writer();
        lumen::sys::table() = g_saved;
    }
    // A failed ASSERT here returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void add(iio_light_sensor_config config) {
        sensor = add_iio_light_sensor("iio_als", &config);
        ASSERT_NE(nullptr, sensor) << log().dump();
    }
    // The fields left at zero give the driver's defaults: the tests below see a 200 ms period, no
    // scaling and no filter.
    static iio_light_sensor_config polled(const char *name = "als") {
        iio_light_sensor_config c = {};
        c.device_name = name;
        c.mode = IIO_LIGHT_SENSOR_POLLED;
        return c;
    }
    static iio_light_sensor_config buffered(const char *name = "als") {
        iio_light_sensor_config c = polled(name);
        c.mode = IIO_LIGHT_SENSOR_BUFFERED;
        return c;
    }
    // Subscribing does not wait for the device, so the clock is settled to let the queued enable
    // and its first read finish before the test looks at the capture.
    void subscribe() {
        light_sensor_subscribe(sensor, capture.client());
        subscribed = true;
        lumen::clock::settle();
    }
    void unsubscribe() {
        light_sensor_unsubscribe(sensor, capture.client());
        subscribed = false;
        lumen::clock::settle();
    }
    // Writes the file that the driver is expected to read: the channel's name with "_input" for a
    // device that gives lux, "_raw" otherwise. An empty text leaves a lone newline.
    void set_raw(const IioAls &als, const std::string &text) {
        tree().write(
            DeviceTree::iio_dir(als.number) + "/" + als.channel + (als.input ? "_input" : "_raw"),
            text + "\n");
    }
    // Holds as long as the light_sensor handed out lies at the very start of its iio_light_sensor.
    iio_light_sensor *iio() { return reinterpret_cast<iio_light_sensor *>(sensor); }
    // The empty text matches whatever the message, so this counts the driver's lines since the
    // last clear, the one from the add included.
    int iio_lines() { return log().count("", IIO_ALS_TAG); }

    // The buffer node's writer: the test is the kernel's end of the buffer. Read and
    // write, so that it opens before the sensor's reader does.
    void open_writer(const IioAls &als) {
        close_writer();
        // A write-only, non-blocking open of a FIFO fails with ENXIO while nobody reads it;
        // opening for both directions does not on Linux.
        writer = ::open(tree().host(DeviceTree::iio_node(als.number)).c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0) << strerror(errno);
    }
    // Harmless without a writer, as -1 marks none; open_writer, the tests and TearDown can each
    // call it.
    void close_writer() {
        if (writer >= 0) {
            ::close(writer);
            writer = -1;
        }
    }
    // Writes samples and waits until the reader has handed them to the queue and the
    // queue has taken them.
    void send(const std::string &bytes, uint32_t samples) {
        // Taken before the write: the reader may count the samples as soon as they are in the
        // FIFO, and a later look could already include them.
        uint32_t before = lumen::als::iio_samples_read();
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(writer, bytes.data(), bytes.size()));
        // The reader is not driven by the manual clock, so this waits in real time and settles on
        // each try.
        ASSERT_TRUE(wait_for([&] {
            lumen::clock::settle();
            return lumen::als::iio_samples_read() >= before + samples;
        })) << log().dump();
        // The count may have risen just after the last settle within the wait. This one runs the
        // work those samples queued.
        lumen::clock::settle();
    }
    void send_value(const IioAls &als, int64_t value) {
        send(DeviceTree::iio_sample(als, value), 1);
    }

    // Null while no sensor exists. TearDown goes by it, so a test that removes the sensor itself
    // must clear or replace it.
    light_sensor *sensor = nullptr;
    bool subscribed = false;
    ReportCapture capture;
    int writer = -1;
};

// The 200 ms default is pinned from both sides: after 199 ms there is still one report, one more
// millisecond brings the 300. The next 1000 ms then make 1000 / 200 = 5 reads and no report.
TEST_F(IioTest, PolledReadsEveryPeriodWhileSubscribedAndNeverWithout) {
    IioAls als;
    als.raw = "120";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    advance_ms(5000);
    EXPECT_EQ(0, g_reads.load()) << "no subscriber, no read";

    subscribe();
    EXPECT_EQ((std::vector<uint32_t>{120}), capture.values()) << "the first read at the enable";
    // The simulated device has a buffer unless a test turns it off, so this shows that the polled
    // mode passes it over.
    EXPECT_FALSE(iio()->buffered);
    set_raw(als, "300");
    advance_ms(199);
    EXPECT_EQ(1u, capture.count());
    advance_ms(1);
    EXPECT_EQ((std::vector<uint32_t>{120, 300}), capture.values());
    // Taken again so that the difference covers just the coming second, without the reads of the
    // enable.
    int reads = g_reads.load();
    advance_ms(1000);
    EXPECT_EQ(reads + 5, g_reads.load()) << "one read per period";
    EXPECT_EQ(2u, capture.count()) << "an unchanged reading is not reported again";

    unsubscribe();
    reads = g_reads.load();
    set_raw(als, "500");
    advance_ms(10000);
    EXPECT_EQ(reads, g_reads.load()) << "no read once the last subscriber left";
    EXPECT_EQ(2u, capture.count());
    EXPECT_EQ(0, iio_lines() - 1) << log().dump();  // the add's own line
}

// The offset comes off before the division: (4 x 1000 - 832) / 3 = 1056. For 100 the difference is
// 400 - 832, below zero, and 0 is reported rather than a wrapped unsigned number.
TEST_F(IioTest, TheBoardChoosesThePeriodAndTheScaling) {
    IioAls als;
    als.raw = "1000";
    tree().make_iio_als(als);
    iio_light_sensor_config c = polled();
    c.period_ms = 50;
    c.scale_mul = 4;
    c.scale_div = 3;
    c.scale_offset = 832;
    ASSERT_NO_FATAL_FAILURE(add(c));
    subscribe();
    set_raw(als, "100");
    advance_ms(49);
    EXPECT_EQ((std::vector<uint32_t>{1056}), capture.values());
    advance_ms(1);
    EXPECT_EQ((std::vector<uint32_t>{1056, 0}), capture.values()) << "below the offset is 0";
}

// The offset is added before the scale is applied: (1000 - 100) x 0.5 = 450.
TEST_F(IioTest, ScaleAndOffsetAreReadOncePerEnable) {
    IioAls als;
    als.raw = "1000";
    als.scale = "0.500000000";
    als.offset = "-100";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    subscribe();
    EXPECT_EQ((std::vector<uint32_t>{450}), capture.values());
    tree().write(DeviceTree::iio_dir(0) + "/in_illuminance_scale", "2.0\n");
    tree().write(DeviceTree::iio_dir(0) + "/in_illuminance_offset", "0\n");
    // With the scale and offset of the enable, (1003 - 100) x 0.5 = 451.5, cut to 451. Had the new
    // files been read, the report would be 2006, which is what the second enable gives.
    set_raw(als, "1003");
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{450, 451}), capture.values()) << "still the enable's scale";
    unsubscribe();
    subscribe();
    EXPECT_EQ((std::vector<uint32_t>{450, 451, 2006}), capture.values());
}

// The lux attribute has its fraction cut, 4895.5 to 4895. The decoy raw value of 5 would show in
// the reports if the wrong channel were chosen.
TEST_F(IioTest, LuxInputIsTakenWhereTheDriverHasIt) {
    IioAls als;
    als.name = "tsl2772";
    als.parent = "0-0039";
    als.channel = "in_illuminance0";
    als.input = true;
    als.buffer = false;
    als.raw = "188";
    tree().make_iio_als(als);
    // A raw channel beside it is not used.
    tree().write(DeviceTree::iio_dir(0) + "/in_illuminance0_raw", "5\n");
    iio_light_sensor_config c = polled("tsl2772");
    c.mode = IIO_LIGHT_SENSOR_AUTO;
    ASSERT_NO_FATAL_FAILURE(add(c));
    subscribe();
    EXPECT_EQ((std::vector<uint32_t>{188}), capture.values()) << log().dump();
    EXPECT_STREQ("/sys/bus/iio/devices/iio:device0/in_illuminance0_input", iio()->value_path);
    EXPECT_FALSE(iio()->buffered) << "no buffer: polled";
    set_raw(als, "4895.5");
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{188, 4895}), capture.values());
}

// One row of the table: the attribute texts as the driver reads them, the value reported, and
// whether the clamp is logged. The name becomes part of the test's name, so it must be unique and
// hold just letters and digits.
struct ExtremeCase {
    const char *name;
    const char *raw;
    const char *offset;
    const char *scale;
    uint32_t value;
    bool clamped;
};

// Found by GoogleTest through the argument's type, so that a failure shows the row's name instead
// of the struct's bytes.
void PrintTo(const ExtremeCase &c, std::ostream *os) {
    *os << c.name;
}

class IioExtreme : public IioTest, public ::testing::WithParamInterface<ExtremeCase> {};

TEST_P(IioExtreme, ValuesOutsideTheRangeAreClampedAndSaidOnce) {
    const ExtremeCase &c = GetParam();
    IioAls als;
    als.raw = c.raw;
    als.offset = c.offset;
    als.scale = c.scale;
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    subscribe();
    // Five more polls of the same value: neither the report nor the clamp line may come a second
    // time.
    advance_ms(1000);
    EXPECT_EQ(std::vector<uint32_t>{c.value}, capture.values()) << log().dump();
    EXPECT_EQ(c.clamped ? 1 : 0, log().count("beyond the sensor range", IIO_ALS_TAG))
        << log().dump();
}

// Twice 2147483647 is 4294967294, cut to 2147483647 and logged. A negative result, such as 10 - 50
// = -40, becomes 0 without a line, and 3 x 0.333333333 = 0.999999999 is truncated to 0, also
// without one.
INSTANTIATE_TEST_SUITE_P(
    Table, IioExtreme,
    ::testing::Values(ExtremeCase{"Zero", "0", "0", "1.000000000", 0, false},
                      ExtremeCase{"NegativeThroughOffset", "10", "-50", "1.000000000", 0, false},
                      ExtremeCase{"NegativeRaw", "-7", "0", "1.000000000", 0, false},
                      ExtremeCase{"Largest", "2147483647", "0", "1.000000000", 2147483647u, false},
                      ExtremeCase{"LargestTimesTwo", "2147483647", "0", "2", 2147483647u, true},
                      ExtremeCase{"Unsigned32", "4294967295", "0", "1", 2147483647u, true},
                      ExtremeCase{"Fraction", "3", "0", "0.333333333", 0, false}),
    [](const ::testing::TestParamInfo<ExtremeCase> &info) { return std::string(info.param.name); });

// Failures are logged by streak, not by poll. The two bad texts in a row share one line although
// ten polls meet them; the good 41 ends that streak, so the read error gets a line of its own: two
// in all.
TEST_F(IioTest, EachFailureIsOneLineAndNoReport) {
    IioAls als;
    als.raw = "40";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    subscribe();
    ASSERT_EQ(1u, capture.count());
    log().clear();

    set_raw(als, "forty");
    advance_ms(1000);
    EXPECT_EQ(1, log().count("holds no number", IIO_ALS_TAG)) << log().dump();
    set_raw(als, "");
    advance_ms(1000);
    EXPECT_EQ(1, iio_lines()) << "one line for the streak: " << log().dump();

    set_raw(als, "41");
    // Lets the poll take 41 before reads begin to fail; otherwise the error would go on with the
    // old streak.
    advance_ms(200);
    g_fail_errno = EIO;
    advance_ms(1000);
    g_fail_errno = 0;
    EXPECT_EQ(1, log().count("read failed: Input/output error", IIO_ALS_TAG)) << log().dump();
    set_raw(als, "42");
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{40, 41, 42}), capture.values()) << "polling went on";
    EXPECT_EQ(2, iio_lines()) << log().dump();
}

// Both faults make the enable fail, so there is one line and no polling after it: a second passes
// without a further line or report.
TEST_F(IioTest, ADeviceWithoutIlluminanceOrScaleNumberIsOneLine) {
    IioAls als;
    als.scale = "one";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    log().clear();
    subscribe();
    advance_ms(1000);
    EXPECT_EQ(1, iio_lines()) << log().dump();
    EXPECT_TRUE(log().contains("in_illuminance_scale' holds no number: 'one'")) << log().dump();
    EXPECT_EQ(0u, capture.count());
    unsubscribe();

    // "accel" has no illuminance channel and is never taken, also when named.
    tree().write("/sys/devices/platform/accel/iio:device1/name", "accel\n");
    tree().write("/sys/devices/platform/accel/iio:device1/in_accel_x_raw", "1\n");
    // The target is relative to the link's directory, /sys/bus/iio/devices: three levels up is
    // /sys, and from there it leads to devices/platform/accel.
    tree().symlink("../../../devices/platform/accel/iio:device1", DeviceTree::iio_dir(1));
    remove_iio_light_sensor(sensor);
    // Keeps TearDown from removing the sensor a second time should the test end before the next
    // add.
    sensor = nullptr;
    ASSERT_NO_FATAL_FAILURE(add(polled("accel")));
    log().clear();
    subscribe();
    EXPECT_EQ(1, iio_lines()) << log().dump();
    EXPECT_TRUE(log().contains("iio_als_enable: 'iio_als': no IIO device 'accel'")) << log().dump();
    advance_ms(1000);
    EXPECT_EQ(0u, capture.count());
}

// The two light sensors have the same name and differ in parent and number, so 22 can come only
// from a match on the parent.
TEST_F(IioTest, TheDeviceIsFoundByNameAndParent) {
    IioAls accel;
    accel.name = "accel";  // lowest N, but no illuminance
    accel.number = 0;
    accel.input = true;
    accel.channel = "in_accel";
    tree().make_iio_als(accel);
    IioAls first;
    first.number = 1;
    first.parent = "HID-SENSOR-200041.1.auto";
    first.raw = "11";
    tree().make_iio_als(first);
    IioAls second;
    second.number = 2;
    second.parent = "HID-SENSOR-200041.2.auto";
    second.raw = "22";
    tree().make_iio_als(second);

    iio_light_sensor_config c = polled();
    c.parent_name = "HID-SENSOR-200041.2.auto";
    ASSERT_NO_FATAL_FAILURE(add(c));
    subscribe();
    EXPECT_EQ(std::vector<uint32_t>{22}, capture.values());
    unsubscribe();
    remove_iio_light_sensor(sensor);

    // No name: the first device, by N, with an illuminance channel.
    capture.clear();
    // Without a name, device 0 would be first by number, but it has no illuminance channel; device
    // 1 and its 11 must win.
    c = polled(nullptr);
    sensor = add_iio_light_sensor("iio_als", &c);
    ASSERT_NE(nullptr, sensor);
    subscribe();
    EXPECT_EQ(std::vector<uint32_t>{11}, capture.values());
    EXPECT_TRUE(log().contains("'iio_als' for IIO device 'any'")) << log().dump();
}

TEST_F(IioTest, GoneWhilePolledIsOneLineAndTheNextEnableFindsItUnderAnotherNumber) {
    IioAls als;
    als.raw = "10";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    subscribe();
    log().clear();
    tree().remove_iio_als(als);
    // One period, enough for the poll that meets ENODEV and closes the device. The count is taken
    // after it, so the next 10 seconds must add nothing.
    advance_ms(200);
    int reads = g_reads.load();
    advance_ms(10000);
    EXPECT_EQ(reads, g_reads.load()) << "no retry, no spin";
    EXPECT_EQ(1, iio_lines()) << log().dump();
    EXPECT_TRUE(
        log().contains("'/sys/bus/iio/devices/iio:device0/in_illuminance_raw' read failed: "
                       "No such device, closed until the next enable"))
        << log().dump();

    // Another device takes N 0; the sensor comes back as 3.
    IioAls other;
    // A decoy at the old path: a driver that kept the path instead of searching by name again
    // would report 999.
    other.name = "gyro";
    other.raw = "999";
    tree().make_iio_als(other);
    als.number = 3;
    als.raw = "3000";
    tree().make_iio_als(als);
    // The search belongs to the enable, so the last subscriber has to leave and come back before
    // the device is found at number 3.
    unsubscribe();
    subscribe();
    EXPECT_EQ((std::vector<uint32_t>{10, 3000}), capture.values());
    EXPECT_STREQ("/sys/bus/iio/devices/iio:device3", iio()->dir);
}

TEST_F(IioTest, BufferedTakesSamplesAsTheyComeInTheScanLayout) {
    IioAls als;
    als.raw = "10";
    tree().make_iio_als(als);
    // The writer is open before the enable, so the sensor's end finds the FIFO already attended.
    ASSERT_NO_FATAL_FAILURE(open_writer(als));
    ASSERT_NO_FATAL_FAILURE(add(buffered()));
    subscribe();
    const std::string dir = DeviceTree::iio_dir(0);
    EXPECT_TRUE(iio()->buffered) << log().dump();
    EXPECT_EQ("1\n", read(dir + "/buffer/enable").substr(0, 1) + "\n");
    // The text without a newline is the driver's own store. The intensity's "0\n" below still has
    // the newline the tree gave it, so the driver left that element alone.
    EXPECT_EQ("1", read(dir + "/scan_elements/in_illuminance_en"));
    EXPECT_EQ("1", read(dir + "/scan_elements/in_timestamp_en"));
    EXPECT_EQ("0\n", read(dir + "/scan_elements/in_intensity_both_en"));
    // The value lies at 0, and the 8-byte timestamp is aligned to 8 behind it: 8 + 8 = 16 bytes.
    EXPECT_EQ(16u, iio()->layout.size);
    EXPECT_EQ(0u, iio()->layout.value_offset);
    EXPECT_EQ(std::vector<uint32_t>{10}, capture.values()) << "the attribute's value at the enable";

    int reads = g_reads.load();
    advance_ms(10000);
    EXPECT_EQ(reads, g_reads.load()) << "nothing read at rest";
    send_value(als, 3000);
    EXPECT_EQ((std::vector<uint32_t>{10, 3000}), capture.values());
    // Two samples at once, and one written in two pieces: the latest counts.
    std::string two = DeviceTree::iio_sample(als, 40) + DeviceTree::iio_sample(als, 50);
    // Both samples are in the FIFO with one write, and the 40 is never reported, as the 50 behind
    // it is newer.
    send(two, 2);
    EXPECT_EQ((std::vector<uint32_t>{10, 3000, 50}), capture.values());
    std::string one = DeviceTree::iio_sample(als, 60);
    // Five of 16 bytes: the reader must keep the piece and join it with the 11 that follow.
    // Dropping it would put each later sample out of step.
    ASSERT_EQ(5, ::write(writer, one.data(), 5));
    send(one.substr(5), 1);
    EXPECT_EQ((std::vector<uint32_t>{10, 3000, 50, 60}), capture.values());
    EXPECT_EQ(0, g_reads.load() - reads) << "no attribute read while buffered";

    unsubscribe();
    // The disable stops the buffer as well as closing the node, so the device is not left sampling
    // for nobody.
    EXPECT_EQ("0", read(dir + "/buffer/enable"));
    EXPECT_EQ(-1, iio()->node_fd);
}

// Three elements are on: the intensity takes bytes 0 to 3, the illuminance 4 and 5, and the
// timestamp starts at 8, which gives 16 bytes. The bytes 0x12 0x30 read big-endian are 0x1230, and
// shifted right by 4 they are 0x123.
TEST_F(IioTest, TheLayoutComesFromScanElements) {
    IioAls als;
    als.value_type = "be:s12/16>>4";
    tree().make_iio_als(als);
    // Someone left the intensity enabled: the 16-bit illuminance sits behind it, at 4.
    tree().write(DeviceTree::iio_dir(0) + "/scan_elements/in_intensity_both_en", "1\n");
    ASSERT_NO_FATAL_FAILURE(open_writer(als));
    ASSERT_NO_FATAL_FAILURE(add(buffered()));
    subscribe();
    // An assertion, since without a reader the send below would just wait until it timed out.
    ASSERT_TRUE(iio()->buffered) << log().dump();
    EXPECT_EQ(4u, iio()->layout.value_offset);
    EXPECT_EQ(16u, iio()->layout.size);
    std::string sample(16, '\0');
    sample[4] = 0x12;  // 0x123 << 4, big-endian
    sample[5] = 0x30;
    send(sample, 1);
    EXPECT_EQ((std::vector<uint32_t>{0, 0x123}), capture.values());
}

// One sample keeps the filter going without new ones: the first step comes at once, 1000 / 10 =
// 100, the next a period later, 100 + 900 / 10 = 190. Within the following 40 periods it stops
// after 29 reports, at 952.
TEST_F(IioTest, BufferedFilterStepsEveryPeriodAfterASample) {
    IioAls als;
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(open_writer(als));
    iio_light_sensor_config c = buffered();
    c.filter = IIO_LIGHT_SENSOR_FILTER_TSL2772;
    ASSERT_NO_FATAL_FAILURE(add(c));
    subscribe();
    // Drops what the enable itself reported, so the counts below start with the sample.
    capture.clear();
    send_value(als, 1000);
    EXPECT_EQ(std::vector<uint32_t>{100}, capture.values());
    advance_ms(199);
    EXPECT_EQ(1u, capture.count());
    advance_ms(1);
    EXPECT_EQ((std::vector<uint32_t>{100, 190}), capture.values());
    advance_ms(200 * 40);
    ASSERT_EQ(29u, capture.count());
    EXPECT_EQ(952u, capture.values().back());
    advance_ms(5000);
    EXPECT_EQ(29u, capture.count()) << "at rest";
}

TEST_F(IioTest, PolledNoaFilterMatchesTheNoa3402) {
    IioAls als;
    als.raw = "100";
    tree().make_iio_als(als);
    iio_light_sensor_config c = polled();
    c.filter = IIO_LIGHT_SENSOR_FILTER_NOA3402;
    ASSERT_NO_FATAL_FAILURE(add(c));
    subscribe();
    // 80 periods for 27 reports: the filter has long come to rest, and the remaining polls of the
    // same 100 add nothing.
    advance_ms(200 * 80);
    EXPECT_EQ((std::vector<uint32_t>{10, 19, 27, 34, 40, 46, 51, 55, 59, 63, 66, 69, 72, 74,
                                     76, 78, 80, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91}),
              capture.values());
}

// The enable succeeds with no writer on the node. After the first feeder closes, the sensor must
// still take the second one's 700, without a new enable and without a line beyond the add's.
TEST_F(IioTest, AutoTakesTheBufferAndAFinishedWriterIsNoEnd) {
    IioAls als;
    als.raw = "7";
    tree().make_iio_als(als);
    iio_light_sensor_config c = polled();
    c.mode = IIO_LIGHT_SENSOR_AUTO;
    ASSERT_NO_FATAL_FAILURE(add(c));
    subscribe();
    ASSERT_TRUE(iio()->buffered) << log().dump();
    for (int v : {70, 700}) {
        ASSERT_NO_FATAL_FAILURE(open_writer(als));
        send_value(als, v);
        close_writer();  // a feeder that comes and goes
    }
    EXPECT_EQ((std::vector<uint32_t>{7, 70, 700}), capture.values());
    EXPECT_EQ(1, iio_lines()) << log().dump();
}

TEST_F(IioTest, BufferGoneIsOneLineAndTheNextEnableFindsItAgain) {
    IioAls als;
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(open_writer(als));
    ASSERT_NO_FATAL_FAILURE(add(buffered()));
    subscribe();
    log().clear();
    // The device goes: its node ends for the reader.
    tree().remove_iio_als(als);
    // The device must be removed before this: a writer that closes while the device is still there
    // is no failure, as the test above shows.
    close_writer();
    // The end of the node is noticed in real time, by the reader, so advancing the manual clock
    // alone would not be enough.
    ASSERT_TRUE(wait_for([&] {
        lumen::clock::settle();
        return iio_lines() > 0;
    }));
    advance_ms(2000);
    EXPECT_EQ(1, iio_lines()) << log().dump();
    EXPECT_TRUE(log().contains("'/dev/iio:device0' read failed")) << log().dump();

    als.number = 4;
    als.raw = "1234";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(open_writer(als));
    unsubscribe();
    subscribe();
    EXPECT_STREQ("/dev/iio:device4", iio()->node_path);
    send_value(als, 4321);
    // 0 and 1234 are the attribute's values at the two enables; 4321 is the sample from the new
    // node.
    EXPECT_EQ((std::vector<uint32_t>{0, 1234, 4321}), capture.values());
}

// The writer stays open here, so the reader sees no end of the node and has nothing to tell it
// that the device went.
TEST_F(IioTest, ABufferedDeviceGoneSilentlyIsSaidAtTheNextEnable) {
    IioAls als;
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(open_writer(als));
    ASSERT_NO_FATAL_FAILURE(add(buffered()));
    subscribe();
    // Gone, and the node never readable again: nothing to see until the next enable.
    tree().remove_iio_als(als);
    als.number = 2;
    als.raw = "77";
    tree().make_iio_als(als);
    advance_ms(5000);
    log().clear();
    // A suspend and re-enable runs the driver's disable and enable with the subscriber still in
    // place. The disable finds the directory gone and says so; the enable finds number 2.
    light_sensor_force_suspend(sensor);
    light_sensor_reenable(sensor);
    lumen::clock::settle();
    EXPECT_EQ(1, iio_lines()) << log().dump();
    EXPECT_TRUE(log().contains("iio_als_disable: '/sys/bus/iio/devices/iio:device0' is gone"))
        << log().dump();
    // The re-enable's refresh may report 77 once more, or coalesce with the first.
    std::vector<uint32_t> got = capture.values();
    // Joins neighbouring equal values, so 0, 77, 77 and 0, 77 both pass.
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 77}), got);
}

// Asking for the buffer outright does not fall back to polling, as the automatic mode does: the
// enable fails, and even the attribute's value is not reported.
TEST_F(IioTest, BufferedWithoutABufferIsOneLine) {
    IioAls als;
    als.buffer = false;
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(buffered()));
    log().clear();
    subscribe();
    advance_ms(1000);
    EXPECT_EQ(1, iio_lines()) << log().dump();
    EXPECT_TRUE(log().contains("has no buffer")) << log().dump();
    EXPECT_EQ(0u, capture.count());
}

// An unchanged 55 would not be reported by a poll, so the second subscriber's value comes from its
// own subscription.
TEST_F(IioTest, RefreshReportsTheCurrentValueToANewSubscriber) {
    IioAls als;
    als.raw = "55";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    subscribe();
    ReportCapture second;
    light_sensor_subscribe(sensor, second.client());
    lumen::clock::settle();
    EXPECT_EQ(std::vector<uint32_t>{55}, second.values());
    // The capture is local and the sensor outlives it until TearDown, so its client has to leave
    // first.
    light_sensor_unsubscribe(sensor, second.client());
}

TEST_F(IioTest, ASlowFirstReadStallsOnlyTheSensorsQueue) {
    IioAls als;
    als.raw = "5";
    tree().make_iio_als(als);
    ASSERT_NO_FATAL_FAILURE(add(polled()));
    g_stall_ms = 300;
    auto start = std::chrono::steady_clock::now();
    // Called directly, since the fixture's subscribe() also settles, and that would fall within
    // the time measured. The flag is set by hand for TearDown.
    light_sensor_subscribe(sensor, capture.client());
    subscribed = true;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(100)) << "the enable never waits for the device";
    // The shared queue runs meanwhile.
    std::atomic<bool> ran{false};
    // The callback is handed just the work, so it steps back by the offset of w to reach the Probe
    // around it, and through that the flag.
    struct Probe {
        work w;
        std::atomic<bool> *ran;
    } probe;
    probe.ran = &ran;
    work_init(&probe.w, "probe", [](work *w) {
        reinterpret_cast<Probe *>(reinterpret_cast<char *>(w) - offsetof(Probe, w))
            ->ran->store(true);
    });
    schedule_work(&common_wq, &probe.w);
    // The limit is shorter than the 300 ms stall, so a probe queued behind the stalled read would
    // miss it.
    EXPECT_TRUE(wait_for([&] { return ran.load(); }, std::chrono::milliseconds(200)));
    EXPECT_TRUE(wait_for([&] { return capture.count() == 1; })) << log().dump();
}

}  // namespace
