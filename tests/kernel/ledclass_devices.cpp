// Real devices for the LED class cases of the kernel test group (ledclass_devices.h).
// The reader thread is the device's own: it sleeps in poll() on the device and a stop
// pipe, and records under the device's mutex.
#include "tests/kernel/ledclass_devices.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "tests/kernel/kernel_devices.h"

namespace lumen::kernel_test {
namespace {

// A game pad collection with vendor-page reports: input 1 (63 data bytes), output 2 (62),
// features 5 (40), 9 (19) and 0x20 (63). hid-playstation needs only the sizes to match.
const uint8_t kDualSenseDescriptor[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,              // generic desktop, game pad
    0x06, 0x00, 0xFF, 0x15, 0x00, 0x26, 0xFF, 0x00,  // vendor page, 0..255
    0x75, 0x08,                                      // report size 8
    0x85, 0x01, 0x09, 0x20, 0x95, 0x3F, 0x81, 0x02,  // report 1: input, 63 bytes
    0x85, 0x02, 0x09, 0x21, 0x95, 0x3E, 0x91, 0x02,  // report 2: output, 62 bytes
    0x85, 0x05, 0x09, 0x22, 0x95, 0x28, 0xB1, 0x02,  // report 5: feature, 40 bytes
    0x85, 0x09, 0x09, 0x23, 0x95, 0x13, 0xB1, 0x02,  // report 9: feature, 19 bytes
    0x85, 0x20, 0x09, 0x24, 0x95, 0x3F, 0xB1, 0x02,  // report 0x20: feature, 63 bytes
    0xC0,
};

// Whole microseconds, with the nanosecond remainder cut off: 2 s and 1999 ns give 2000001.
uint64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// stat() follows symlinks, so an entry whose target is gone counts as absent, as does one that
// fails for another reason.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool write_event(int fd, const struct uhid_event &ev) {
    return ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

// load_module uses the same string for the .ko file, so one spelling must fit both; the kernel
// lists modules with underscores.
bool module_loaded(const std::string &name) {
    return exists("/sys/module/" + name);
}

}  // namespace

bool load_module(const std::string &name) {
    if (module_loaded(name)) {
        return true;
    }
    int fd = ::open(("/mods/" + name + ".ko").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    long r = ::syscall(SYS_finit_module, fd, "", 0);
    ::close(fd);
    // A refused load still counts when the module has got in by another way in the meantime.
    return r == 0 || module_loaded(name);
}

bool unload_module(const std::string &name) {
    if (!module_loaded(name)) {
        return true;
    }
    // O_NONBLOCK makes the call fail at once for a module still in use, and the result is then
    // false.
    long r = ::syscall(SYS_delete_module, name.c_str(), O_NONBLOCK);
    return r == 0 || !module_loaded(name);
}

std::string read_attr(const std::string &path) {
    char buf[512];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    // At most 511 bytes are taken; longer content is cut without notice.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) {
        return "";
    }
    // "255\n" becomes "255". An attribute holding only a newline gives "", the same as one that
    // cannot be read.
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) {
        --n;
    }
    return std::string(buf, static_cast<size_t>(n));
}

DualSense::DualSense() = default;

DualSense::~DualSense() {
    destroy();
}

// Call it only with no device up: assigning to a reader_ that is still joinable would end the
// process. After a false return, whatever was opened or started stays until destroy().
bool DualSense::create() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        return false;
    }
    // The driver reads three feature reports while it binds: the reader must run first.
    reader_ = std::thread([this] { run(); });
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_CREATE2;
    snprintf(reinterpret_cast<char *>(ev.u.create2.name), sizeof ev.u.create2.name,
             "Sony Interactive Entertainment DualSense Wireless Controller");
    snprintf(reinterpret_cast<char *>(ev.u.create2.phys), sizeof ev.u.create2.phys,
             "uhid-dualsense");
    ev.u.create2.rd_size = sizeof kDualSenseDescriptor;
    ev.u.create2.bus = 0x03;  // BUS_USB
    ev.u.create2.vendor = 0x054c;
    ev.u.create2.product = 0x0ce6;
    ev.u.create2.version = 0x0100;
    memcpy(ev.u.create2.rd_data, kDualSenseDescriptor, sizeof kDualSenseDescriptor);
    if (!write_event(fd_, ev)) {
        return false;
    }
    // The suffix has 14 characters, and something must stand before it: "input2:rgb:indicator" has
    // 20, so the comparison starts at index 6.
    auto is_bar = [](const std::string &n) {
        return n.size() > 14 && n.compare(n.size() - 14, 14, ":rgb:indicator") == 0;
    };
    // Each try stores its result in lightbar_, and an empty path means the LED has not appeared
    // yet.
    return wait_until([&] { return !(lightbar_ = find_led(is_bar)).empty(); });
}

// The order matters: the reader keeps answering the driver until the LED is gone, then it is
// stopped, and only then are the descriptors closed, because run() uses them without a lock.
// Members are reset on the way, so a second call, or one after a failed create(), does no harm.
void DualSense::destroy() {
    if (fd_ >= 0) {
        struct uhid_event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = UHID_DESTROY;
        (void)write_event(fd_, ev);
        if (!lightbar_.empty()) {
            wait_until([&] { return !exists(lightbar_); });
        }
    }
    if (reader_.joinable()) {
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        reader_.join();
    }
    for (int &fd : stop_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // reports_ is kept, so reports() still returns what the removed device recorded.
    lightbar_.clear();
}

std::vector<DualSense::Report> DualSense::reports() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
}

// Only the newest report with lightbar values counts; later ones without them are skipped. After
// (34, 64, 98) and then a player-only report, waiting for 34, 64, 98 succeeds at once. An older
// match that another colour has replaced does not.
bool DualSense::wait_for_rgb(int r, int g, int b, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (auto it = reports_.rbegin(); it != reports_.rend(); ++it) {
            if (it->lightbar) {
                return it->r == r && it->g == g && it->b == b;
            }
        }
        return false;
    });
}

void DualSense::run() {
    struct uhid_event ev;
    for (;;) {
        struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // An interrupted poll() is simply tried again.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The stop pipe goes first: a stop ends the thread even with events still queued.
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        memset(&ev, 0, sizeof ev);
        if (::read(fd_, &ev, sizeof ev) > 0) {
            answer(&ev);
        }
    }
}

// Runs on the reader thread. The kernel pairs a reply with its request by id, so each reply copies
// it.
void DualSense::answer(const void *event) {
    const struct uhid_event *in = static_cast<const struct uhid_event *>(event);
    struct uhid_event out;
    memset(&out, 0, sizeof out);
    if (in->type == UHID_OUTPUT) {
        const uint8_t *d = in->u.output.data;
        // The highest byte read below is d[47], hence at least 48 bytes.
        if (d[0] == 0x02 && in->u.output.size >= 48) {
            std::lock_guard<std::mutex> guard(mutex_);
            // Reports without the lightbar flag are kept too, marked false, so their colour bytes
            // are not taken for a change.
            reports_.push_back(Report{now_us(), d[45], d[46], d[47], d[44], (d[2] & 0x04) != 0});
            cv_.notify_all();
        }
    } else if (in->type == UHID_SET_REPORT) {
        // The zeroed err field reports success; the data sent is ignored.
        out.type = UHID_SET_REPORT_REPLY;
        out.u.set_report_reply.id = in->u.set_report.id;
        (void)write_event(fd_, out);
    } else if (in->type == UHID_GET_REPORT) {
        const unsigned rn = in->u.get_report.rnum;
        out.type = UHID_GET_REPORT_REPLY;
        out.u.get_report_reply.id = in->u.get_report.id;
        uint8_t *d = out.u.get_report_reply.data;
        // One more than the descriptor's data sizes, for the report number in front: 40 + 1 = 41
        // for report 5. Zero marks an unknown report.
        const unsigned size = rn == 0x05 ? 41 : rn == 0x09 ? 20 : rn == 0x20 ? 64 : 0;
        if (size == 0 || in->u.get_report.rtype != UHID_FEATURE_REPORT) {
            // The error is still sent as a reply, so the driver's request ends without waiting for
            // a timeout.
            out.u.get_report_reply.err = EIO;
        } else {
            d[0] = static_cast<uint8_t>(rn);
            if (rn == 0x09) {  // pairing: the MAC, little-endian in bytes 1..6
                const uint8_t mac[6] = {0x01, 0x22, 0x33, 0x44, 0x55, 0x66};
                memcpy(d + 1, mac, sizeof mac);
            } else if (rn == 0x20) {  // hardware, firmware and update versions
                d[24] = 0x01;
                d[28] = 0x10;
                d[44] = 0x21;
                d[45] = 0x02;
            }
            out.u.get_report_reply.size = static_cast<uint16_t>(size);
        }
        (void)write_event(fd_, out);
    }
}

}  // namespace lumen::kernel_test
