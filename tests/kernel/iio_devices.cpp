// Real IIO light sensors for the kernel test group (iio_devices.h). Each device's thread
// sleeps in poll() on its uhid descriptor and a stop pipe and answers the kernel under
// the device's mutex; the test's thread sets values under the same mutex.
#include "tests/kernel/iio_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/kernel/kernel_devices.h"

namespace lumen::kernel_test {
namespace {

// A sensor hub with one ambient light sensor, report id 1: feature (reporting state,
// power state, report interval u32 ms, relative and absolute change sensitivity u16),
// input (illuminance u32).
const uint8_t kAlsDescriptor[] = {
    0x05, 0x20, 0x09, 0x41, 0xA1, 0x00, 0x85, 0x01, 0x0A, 0x16, 0x03, 0x15, 0x00, 0x25, 0x05,
    0x75, 0x08, 0x95, 0x01, 0xA1, 0x02, 0x0A, 0x40, 0x08, 0x0A, 0x41, 0x08, 0x0A, 0x42, 0x08,
    0x0A, 0x43, 0x08, 0x0A, 0x44, 0x08, 0x0A, 0x45, 0x08, 0xB1, 0x00, 0xC0, 0x0A, 0x19, 0x03,
    0x15, 0x00, 0x25, 0x05, 0x75, 0x08, 0x95, 0x01, 0xA1, 0x02, 0x0A, 0x50, 0x08, 0x0A, 0x51,
    0x08, 0x0A, 0x52, 0x08, 0x0A, 0x53, 0x08, 0x0A, 0x54, 0x08, 0x0A, 0x55, 0x08, 0xB1, 0x00,
    0xC0, 0x0A, 0x0E, 0x03, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0xFF, 0x7F, 0x75, 0x20, 0x95, 0x01,
    0x55, 0x00, 0xB1, 0x02, 0x0A, 0xD1, 0xE4, 0x15, 0x00, 0x26, 0x10, 0x27, 0x75, 0x10, 0x95,
    0x01, 0x55, 0x0E, 0xB1, 0x02, 0x0A, 0xD1, 0x14, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10,
    0x95, 0x01, 0x55, 0x00, 0xB1, 0x02, 0x0A, 0xD1, 0x04, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0xFF,
    0x7F, 0x75, 0x20, 0x95, 0x01, 0x55, 0x00, 0x81, 0x02, 0xC0,
};

// The CP2112's vendor reports with the sizes hid-cp2112 expects.
#define FEAT(id, n) 0x85, id, 0x09, id, 0x95, n, 0xB1, 0x02
#define OUTP(id, n) 0x85, id, 0x09, id, 0x95, n, 0x91, 0x02
#define INP(id, n) 0x85, id, 0x09, id, 0x95, n, 0x81, 0x02
// Each count leaves out the report id byte, so a report is one byte longer than its number here:
// FEAT(0x06, 13) matches the 14 bytes of smbus_config_, FEAT(0x02, 4) the 5 of gpio_config_, and
// INP(0x16, 6) the 7 bytes output() sends as transfer status.
const uint8_t kCp2112Descriptor[] = {
    0x06,           0x00,          0xFF,           0x09,          0x01,          0xA1,
    0x01,           0x15,          0x00,           0x26,          0xFF,          0x00,
    0x75,           0x08,          FEAT(0x02, 4),  FEAT(0x03, 1), FEAT(0x04, 2), FEAT(0x05, 2),
    FEAT(0x06, 13), OUTP(0x10, 3), OUTP(0x11, 20), OUTP(0x12, 2), INP(0x13, 63), OUTP(0x14, 63),
    OUTP(0x15, 1),  INP(0x16, 6),  OUTP(0x17, 1),  0xC0,
};
#undef FEAT
#undef OUTP
#undef INP

// The 7-bit address. On the wire it comes shifted left by one, as 0x72. The text written to
// new_device and delete_device must name the same address.
constexpr unsigned kTslAddress = 0x39;

// A file that is missing or unreadable gives "", so a device that vanishes during a scan just
// fails the name comparison.
std::string read_line(const std::string &path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// There is no O_CREAT, so an absent attribute is a failure. The text goes out in one write because
// sysfs takes each write as a complete value; a short write counts as failed.
bool write_text(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The 10 skips the length of "iio:device": a path ending in "iio:device12" gives 12, and a path
// without that part gives -1.
int number_of(const std::string &dir) {
    size_t at = dir.rfind("iio:device");
    return at == std::string::npos ? -1 : atoi(dir.c_str() + at + 10);
}

}  // namespace

std::string find_iio(const std::string &name) {
    DIR *d = ::opendir("/sys/bus/iio/devices");
    if (!d) {
        return "";
    }
    std::string found;
    int best = -1;
    while (struct dirent *e = ::readdir(d)) {
        if (strncmp(e->d_name, "iio:device", 10) != 0) {
            continue;
        }
        std::string dir = std::string("/sys/bus/iio/devices/") + e->d_name;
        int n = number_of(dir);
        // readdir() has no set order, so among devices of the same name the lowest number is
        // picked. The comparison is numeric: 2 wins over 10, which a comparison of the names would
        // reverse.
        if (read_line(dir + "/name") == name && (best < 0 || n < best)) {
            best = n;
            found = dir;
        }
    }
    ::closedir(d);
    return found;
}

uint64_t monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication. 2 s and 5000999 ns give 2005000; the rest
    // below a microsecond is dropped.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// ---- HidAls ----

HidAls::HidAls() {
    // Reporting and power state 0, report interval 100 ms.
    feature_[0] = 1;
    // Low byte of the little-endian u32 at bytes 3 to 6, the others staying 0. Byte 0 is the
    // report id, and the two sensitivities fill bytes 7 to 10, which makes the 11 bytes.
    feature_[3] = 100;
}

HidAls::~HidAls() {
    destroy();
}

// On failure the parts made so far stay in place for destroy(), which the destructor also calls.
bool HidAls::create() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        raw_reads_ = 0;
    }
    // The reader runs before the device exists because the kernel's drivers request reports while
    // they bind; with nobody to answer, the binding would stall or fail.
    reader_ = std::thread([this] { run(); });
    if (!create_uhid(fd_, "lumen test ALS sensor hub", 0x1234, 0x5678, kAlsDescriptor,
                     sizeof kAlsDescriptor)) {
        return false;
    }
    // The condition also stores its result: dir_ stays "" until the device is found, and destroy()
    // uses that to tell whether there is a directory to wait for.
    if (!wait_until([&] { return !(dir_ = find_iio("als")).empty(); })) {
        return false;
    }
    number_ = number_of(dir_);
    // The sysfs directory and the /dev node appear separately, so finding the first does not mean
    // the node can be opened yet.
    return wait_until([&] { return path_exists("/dev/iio:device" + std::to_string(number_)); });
}

// The order matters. The reader is still running while the kernel takes the device down, so late
// requests get an answer; the descriptor is closed after the reader has stopped, since the reader
// polls it. The fields are reset so that create() can follow, and a second call skips the kernel
// steps because fd_ is -1.
void HidAls::destroy() {
    if (fd_ >= 0) {
        destroy_uhid(fd_);
        if (!dir_.empty()) {
            wait_until([&] { return !path_exists(dir_); });
        }
    }
    stop_reader(stop_, reader_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    dir_.clear();
    number_ = -1;
}

void HidAls::set(uint32_t value) {
    std::lock_guard<std::mutex> guard(mutex_);
    value_ = value;
}

bool HidAls::write_event(const void *event) {
    return ::write(fd_, event, sizeof(struct uhid_event)) ==
           static_cast<ssize_t>(sizeof(struct uhid_event));
}

// Also updates value_, so a raw read after the sample gives the same number.
uint64_t HidAls::send(uint32_t value) {
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_INPUT2;
    // One byte of report id and four of illuminance.
    ev.u.input2.size = 5;
    uint8_t *d = ev.u.input2.data;
    d[0] = 1;
    for (int i = 0; i < 4; ++i) {
        // Low byte first: 3000 is 0x0BB8 and goes out as B8 0B 00 00.
        d[1 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    std::lock_guard<std::mutex> guard(mutex_);
    value_ = value;
    // Taken once the mutex is held, so waiting for the reader does not count, and before the
    // write, so a latency measured from it includes the kernel's whole path.
    uint64_t at = monotonic_us();
    return write_event(&ev) ? at : 0;
}

int HidAls::raw_reads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return raw_reads_;
}

int HidAls::power_state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return feature_[2];
}

// Answers feature and input report requests until wait_readable() ends the loop. Other uhid events
// are read and dropped.
void HidAls::run() {
    struct uhid_event ev;
    while (wait_readable(fd_, stop_[0])) {
        memset(&ev, 0, sizeof ev);
        if (::read(fd_, &ev, sizeof ev) <= 0) {
            continue;
        }
        struct uhid_event out;
        memset(&out, 0, sizeof out);
        // Locked after the read, so the thread sleeps without the mutex and the test can set
        // values meanwhile. It is held through the reply, which keeps value and count consistent.
        std::lock_guard<std::mutex> guard(mutex_);
        if (ev.type == UHID_GET_REPORT) {
            out.type = UHID_GET_REPORT_REPLY;
            // The kernel matches a reply to its waiting request by this id.
            out.u.get_report_reply.id = ev.u.get_report.id;
            uint8_t *d = out.u.get_report_reply.data;
            if (ev.u.get_report.rtype == UHID_FEATURE_REPORT) {
                out.u.get_report_reply.size = sizeof feature_;
                memcpy(d, feature_, sizeof feature_);
            } else if (ev.u.get_report.rtype == UHID_INPUT_REPORT) {
                ++raw_reads_;
                out.u.get_report_reply.size = 5;
                d[0] = 1;
                for (int i = 0; i < 4; ++i) {
                    d[1 + i] = static_cast<uint8_t>(value_ >> (8 * i));
                }
            } else {
                // An error reply ends the kernel's request at once instead of leaving it to time
                // out.
                out.u.get_report_reply.err = EIO;
            }
            (void)write_event(&out);
        } else if (ev.type == UHID_SET_REPORT) {
            // A report of another type or too short leaves feature_ as it was, but is still
            // acknowledged below so that the kernel does not wait.
            if (ev.u.set_report.rtype == UHID_FEATURE_REPORT &&
                ev.u.set_report.size >= sizeof feature_) {
                memcpy(feature_, ev.u.set_report.data, sizeof feature_);
            }
            out.type = UHID_SET_REPORT_REPLY;
            out.u.set_report_reply.id = ev.u.set_report.id;
            (void)write_event(&out);
        }
    }
}

// ---- Cp2112Tsl ----

Cp2112Tsl::Cp2112Tsl() {
    regs_[0x92] = 0x30;  // CHIPID: the driver binds only to a TSL2772
}

Cp2112Tsl::~Cp2112Tsl() {
    destroy();
}

bool Cp2112Tsl::create() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        return false;
    }
    // Started before the bridge is made, as in HidAls: the bridge's driver reads the version and
    // configuration reports while it binds.
    reader_ = std::thread([this] { run(); });
    if (!create_uhid(fd_, "CP2112 HID USB-to-SMBus Bridge (lumen test)", 0x10c4, 0xea90,
                     kCp2112Descriptor, sizeof kCp2112Descriptor)) {
        return false;
    }
    // Finds the bridge's I2C adapter by the start of its name, as the bus number is not known
    // beforehand. If several match, the last one listed is kept.
    auto bus = [&] {
        DIR *d = ::opendir("/sys/bus/i2c/devices");
        if (!d) {
            return false;
        }
        while (struct dirent *e = ::readdir(d)) {
            std::string dir = std::string("/sys/bus/i2c/devices/") + e->d_name;
            if (strncmp(e->d_name, "i2c-", 4) == 0 &&
                read_line(dir + "/name").rfind("CP2112", 0) == 0) {
                bus_dir_ = dir;
            }
        }
        ::closedir(d);
        return !bus_dir_.empty();
    };
    if (!wait_until(bus)) {
        return false;
    }
    // I2C devices do not announce themselves, so the chip is declared by name and address. The
    // driver's probe then reads the chip id through this bridge, which the reader answers.
    if (!write_text(bus_dir_ + "/new_device", "tsl2772 0x39\n")) {
        return false;
    }
    if (!wait_until([&] { return !(dir_ = find_iio("tsl2772")).empty(); })) {
        return false;
    }
    number_ = number_of(dir_);
    return write_text(dir_ + "/in_intensity0_integration_time", "0.2\n");
}

void Cp2112Tsl::destroy() {
    // The chip is removed while the bridge and its reader still work, so transfers made by the
    // driver on its way out are answered. Skipped if create() did not get as far as the IIO
    // device.
    if (!bus_dir_.empty() && !dir_.empty()) {
        (void)write_text(bus_dir_ + "/delete_device", "0x39\n");
        wait_until([&] { return !path_exists(dir_); });
    }
    if (fd_ >= 0) {
        destroy_uhid(fd_);
    }
    stop_reader(stop_, reader_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    dir_.clear();
    bus_dir_.clear();
    number_ = -1;
}

// Counts are stored low byte first: 1000 is 0x03E8, so 0x94 gets E8 and 0x95 gets 03. The lock
// covers both channels, so a transfer sees either the old registers or the new ones.
void Cp2112Tsl::set_channels(uint16_t ch0, uint16_t ch1) {
    std::lock_guard<std::mutex> guard(mutex_);
    regs_[0x93] = 0x01;  // STATUS: valid
    regs_[0x94] = static_cast<uint8_t>(ch0);
    regs_[0x95] = static_cast<uint8_t>(ch0 >> 8);
    regs_[0x96] = static_cast<uint8_t>(ch1);
    regs_[0x97] = static_cast<uint8_t>(ch1 >> 8);
}

int Cp2112Tsl::transfers() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return transfers_;
}

// Under mutex_.
void Cp2112Tsl::input(const uint8_t *d, size_t n) {
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<uint16_t>(n);
    memcpy(ev.u.input2.data, d, n);
    (void)!::write(fd_, &ev, sizeof ev);
}

// One output report of the bridge protocol, under mutex_.
void Cp2112Tsl::output(const uint8_t *d, size_t n) {
    // The address byte carries the address in its upper seven bits: 0x72 >> 1 is 0x39. A report of
    // one byte gives 0, which matches no chip here.
    unsigned addr = n > 1 ? d[1] >> 1 : 0;
    // Copies the registers when the read is requested; later force reads hand out this copy, even
    // if set_channels() runs in between. The transfer counts as finished at once, so the next
    // status query reports its result.
    auto read_from_pointer = [&](unsigned len) {
        if (len > sizeof rbuf_) {
            len = sizeof rbuf_;
        }
        for (unsigned i = 0; i < len; ++i) {
            // The pointer byte indexes regs_ just as the driver sends it, with no bits stripped,
            // which is why the chip id sits at 0x92. The cast wraps 0xFF to 0x00 and keeps the
            // index inside the 256 registers.
            rbuf_[i] = regs_[static_cast<uint8_t>(pointer_ + i)];
        }
        rlen_ = len;
        rpos_ = 0;
        status0_ = 2;
        status1_ = 5;
        length_ = len;
    };
    auto nack = [&] {
        status0_ = 3;
        status1_ = 0;
    };
    switch (d[0]) {
        case 0x10:  // read request
            ++transfers_;
            if (addr != kTslAddress) {
                nack();
            } else {
                // The length comes high byte first: 00 02 asks for two bytes.
                read_from_pointer(static_cast<unsigned>(d[2] << 8 | d[3]));
            }
            break;
        case 0x11:  // write-read request
            ++transfers_;
            if (addr != kTslAddress) {
                nack();
            } else {
                pointer_ = d[5];
                read_from_pointer(static_cast<unsigned>(d[2] << 8 | d[3]));
            }
            break;
        case 0x14: {  // write request
            ++transfers_;
            if (addr != kTslAddress) {
                nack();
                break;
            }
            unsigned len = d[2];
            // The first data byte is the register pointer. A write of that byte alone stores
            // nothing and sets up a following read request.
            if (len >= 1) {
                pointer_ = d[3];
            }
            // With a length of 3 and a pointer of 0x8F, d[4] goes to 0x8F and d[5] to 0x90. The
            // second condition keeps the copy within the report when the stated length exceeds it.
            for (unsigned i = 1; i < len && 3 + i < n; ++i) {
                regs_[static_cast<uint8_t>(pointer_ + i - 1)] = d[3 + i];
            }
            status0_ = 2;
            status1_ = 5;
            length_ = len;
            break;
        }
        case 0x15: {  // transfer status
            const uint8_t r[7] = {0x16,
                                  status0_,
                                  status1_,
                                  0,
                                  0,
                                  static_cast<uint8_t>(length_ >> 8),
                                  static_cast<uint8_t>(length_)};
            input(r, sizeof r);
            break;
        }
        case 0x12: {  // force read
            unsigned want = static_cast<unsigned>(d[1] << 8 | d[2]);
            // Cannot go below zero: rpos_ advances by at most what is left, and a new read resets
            // both.
            unsigned left = rlen_ - rpos_;
            unsigned k = want < left ? want : left;
            // A 64-byte report has 61 bytes left after its three header bytes. With 100 bytes
            // buffered and 100 wanted, the first force read gives 61 and the next one the
            // remaining 39.
            if (k > 61) {
                k = 61;
            }
            uint8_t r[64] = {0x13, 2, static_cast<uint8_t>(k)};
            memcpy(r + 3, rbuf_ + rpos_, k);
            rpos_ += k;
            // The report goes out at full length, padded with zeros; its third byte says how many
            // data bytes count, and may be 0.
            input(r, sizeof r);
            break;
        }
        case 0x17:
            status0_ = 0;
            break;
        default:
            break;
    }
}

void Cp2112Tsl::run() {
    struct uhid_event ev;
    while (wait_readable(fd_, stop_[0])) {
        memset(&ev, 0, sizeof ev);
        if (::read(fd_, &ev, sizeof ev) <= 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        struct uhid_event out;
        memset(&out, 0, sizeof out);
        if (ev.type == UHID_OUTPUT) {
            // An output report gets no uhid reply; what the bridge has to say comes back as input
            // reports from output().
            output(ev.u.output.data, ev.u.output.size);
        } else if (ev.type == UHID_SET_REPORT) {
            const uint8_t *d = ev.u.set_report.data;
            // Stored whole, id byte included, so that a later GET_REPORT can return the bytes
            // unchanged. Other reports are acknowledged without being kept.
            if (ev.u.set_report.rnum == 0x06 && ev.u.set_report.size >= sizeof smbus_config_) {
                memcpy(smbus_config_, d, sizeof smbus_config_);
            } else if (ev.u.set_report.rnum == 0x02 &&
                       ev.u.set_report.size >= sizeof gpio_config_) {
                memcpy(gpio_config_, d, sizeof gpio_config_);
            }
            out.type = UHID_SET_REPORT_REPLY;
            out.u.set_report_reply.id = ev.u.set_report.id;
            (void)!::write(fd_, &out, sizeof out);
        } else if (ev.type == UHID_GET_REPORT) {
            out.type = UHID_GET_REPORT_REPLY;
            out.u.get_report_reply.id = ev.u.get_report.id;
            uint8_t *d = out.u.get_report_reply.data;
            switch (ev.u.get_report.rnum) {
                case 0x05:  // version: part 0x0C, firmware 3
                    d[0] = 0x05;
                    d[1] = 0x0C;
                    d[2] = 0x03;
                    out.u.get_report_reply.size = 3;
                    break;
                case 0x06:
                    memcpy(d, smbus_config_, sizeof smbus_config_);
                    out.u.get_report_reply.size = sizeof smbus_config_;
                    break;
                case 0x02:
                    memcpy(d, gpio_config_, sizeof gpio_config_);
                    out.u.get_report_reply.size = sizeof gpio_config_;
                    break;
                case 0x03:
                    d[0] = 0x03;
                    d[1] = 0;
                    out.u.get_report_reply.size = 2;
                    break;
                default:
                    out.u.get_report_reply.err = EIO;
            }
            (void)!::write(fd_, &out, sizeof out);
        }
    }
}

}  // namespace lumen::kernel_test
