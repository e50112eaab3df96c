// Real devices for the kernel test group (kernel_devices.h). The reader threads are the
// devices' own: each sleeps in poll() on its device and a stop pipe, and records under
// the device's mutex.
#include "tests/kernel/kernel_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace lumen::kernel_test {
namespace {

// hid-led matches devices by bus, vendor and product, so these two ids, with BUS_USB in
// create_uhid(), are what make it bind the device.
constexpr uint16_t kThingmVendor = 0x27b8;
constexpr uint16_t kBlink1Product = 0x01ed;

// The blink(1)'s own report descriptor: one vendor feature report, id 1, 8 bytes.
const uint8_t kBlink1Descriptor[] = {
    0x06, 0xab, 0xff,  // usage page (vendor 0xffab)
    0x0a, 0x00, 0x20,  // usage (0x2000)
    0xa1, 0x01,        // collection (application)
    0x15, 0x00,        //   logical minimum (0)
    0x26, 0xff, 0x00,  //   logical maximum (255)
    0x75, 0x08,        //   report size (8)
    0x85, 0x01,        //   report id (1)
    0x95, 0x08,        //   report count (8)
    0x09, 0x00,        //   usage (0)
    0xb2, 0x02, 0x01,  //   feature (data, variable, absolute, buffered bytes)
    0xc0,              // end collection
};

// One write() has to carry the whole record. A short write counts as failure and is not retried,
// since a second call would start a new record instead of finishing this one.
bool write_all(int fd, const void *data, size_t size) {
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// "inputN" of a uinput device.
std::string sysname(int fd) {
    // The ioctl is given 63 bytes, so the zero in the last place always ends the string. The name
    // exists only after UI_DEV_CREATE, so both callers ask after that.
    char name[64] = {};
    if (::ioctl(fd, UI_GET_SYSNAME(sizeof name - 1), name) < 0) {
        return "";
    }
    return name;
}

}  // namespace

// stat() follows links, so an entry that points to something already gone counts as missing. Every
// other stat() error gives false too, and so does an empty path.
bool path_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void stop_reader(int stop[2], std::thread &reader) {
    if (reader.joinable()) {
        // Nobody reads this byte, so the pipe stays readable and a reader that has not reached
        // poll() yet still sees the stop. The join comes before the closes below, so the thread
        // never polls a closed descriptor.
        char c = 0;
        (void)!::write(stop[1], &c, 1);
        reader.join();
    }
    for (int i = 0; i < 2; ++i) {
        // Both ends are still -1 when create() failed before pipe2(). Setting them back to -1
        // makes a repeated call do nothing.
        if (stop[i] >= 0) {
            ::close(stop[i]);
            stop[i] = -1;
        }
    }
}

bool wait_readable(int fd, int stop) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    // The timeout of -1 means no limit: only input, a device error, the stop pipe or a signal ends
    // the sleep.
    if (::poll(fds, 2, -1) < 0) {
        return true;  // a signal: look again
    }
    // The stop pipe wins over pending input: if both are ready the result is false and the loop
    // ends with that input unread.
    return fds[1].revents == 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// The caller must keep `size` within the fixed rd_data array, as the copy below does not check it.
// True means only that the kernel took the request; the driver binds later, so callers wait for
// its sysfs entries.
bool create_uhid(int fd, const char *name, uint16_t vendor, uint16_t product, const uint8_t *desc,
                 size_t size) {
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_CREATE2;
    snprintf(reinterpret_cast<char *>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", name);
    ev.u.create2.rd_size = static_cast<uint16_t>(size);
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = vendor;
    ev.u.create2.product = product;
    memcpy(ev.u.create2.rd_data, desc, size);
    return write_all(fd, &ev, sizeof ev);
}

void destroy_uhid(int fd) {
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_DESTROY;
    (void)write_all(fd, &ev, sizeof ev);
}

std::string file_of(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink() does not end the text with a zero, so the string is built from the returned
    // length. For fd 7 the link read is /proc/self/fd/7.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// `why` is written only when the result is false, and names the first check that failed. The
// environment variable is tested first, so a root user outside the VM is still turned away.
bool devices_available(std::string *why) {
    if (getenv("LUMEN_REAL_KERNEL") == nullptr) {
        *why = "real devices are made only inside the kernel test VM (scripts/kernel-test.sh)";
        return false;
    }
    if (::geteuid() != 0) {
        *why = "not root";
        return false;
    }
    for (const char *dev : {"/dev/uhid", "/dev/uinput"}) {
        if (::access(dev, R_OK | W_OK) != 0) {
            *why = std::string("no ") + dev;
            return false;
        }
    }
    return true;
}

bool wait_until(const std::function<bool()> &pred, int timeout_ms) {
    // steady_clock keeps the limit unaffected by changes to the wall clock. `pred` runs before the
    // first look at the time, so it is tried at least once even with a timeout of 0.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // The kernel's side has no event to wait on here: a device bound or gone shows
        // only in sysfs.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string find_led(const std::function<bool(const std::string &)> &match) {
    std::string found;
    DIR *dir = ::opendir("/sys/class/leds");
    if (dir == nullptr) {
        return found;
    }
    while (struct dirent *e = ::readdir(dir)) {
        // The first match in directory order is taken, and that order is not sorted, so `match`
        // should fit a single device. The name is copied before closedir(), which frees the entry.
        if (e->d_name[0] != '.' && match(e->d_name)) {
            found = std::string("/sys/class/leds/") + e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// ---- Blink1 ----

Blink1::Blink1() = default;

Blink1::~Blink1() {
    destroy();
}

// After a false result the descriptors and the reader may still be live; destroy() or the
// destructor releases them. Call destroy() before another create(), because assigning to a thread
// that is still joinable ends the program.
bool Blink1::create() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_ = 0;
        last_ = {-1, -1, -1};
        history_.clear();
    }
    // hid-led asks for the firmware version while it binds: the reader must run first.
    reader_ = std::thread([this] { run(); });
    if (!create_uhid(fd_, "ThingM blink(1)", kThingmVendor, kBlink1Product, kBlink1Descriptor,
                     sizeof kBlink1Descriptor)) {
        return false;
    }
    std::string red;
    auto is_red = [](const std::string &n) {
        // For "thingm0:red", 11 characters long, the compare starts at 7 and sees ":red". The size
        // test keeps the subtraction from wrapping below zero.
        return n.rfind("thingm", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ":red") == 0;
    };
    if (!wait_until([&] { return !(red = find_led(is_red)).empty(); })) {
        return false;
    }
    // Cuts the directory and the ":red" ending: "/sys/class/leds/thingm0:red" has 27 characters,
    // less 16 and 4 leaves the 7 of "thingm0". It must be set before the next wait, since
    // led_dir() returns "" without it.
    prefix_ = red.substr(strlen("/sys/class/leds/"), red.size() - strlen("/sys/class/leds/") - 4);
    return wait_until([&] { return path_exists(led_dir('g')) && path_exists(led_dir('b')); });
}

// The device goes first, while the reader still runs and the descriptor is open; then the thread
// is joined, and only then is fd_ closed, because run() uses it. After a create() that never found
// the LEDs prefix_ is empty and the wait is skipped. A timeout of that wait is not reported.
void Blink1::destroy() {
    if (fd_ >= 0) {
        destroy_uhid(fd_);
        std::string red = led_dir('r');
        if (!red.empty()) {
            wait_until([&] { return !path_exists(red); });
        }
    }
    stop_reader(stop_, reader_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    prefix_.clear();
}

std::string Blink1::led_dir(char channel) const {
    if (prefix_.empty()) {
        return "";
    }
    // Any letter other than 'r' and 'g' gives blue.
    const char *colour = channel == 'r' ? "red" : channel == 'g' ? "green" : "blue";
    return "/sys/class/leds/" + prefix_ + ":" + colour;
}

int Blink1::reports() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
}

Blink1::Rgb Blink1::last() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_;
}

std::vector<Blink1::Timed> Blink1::history() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return history_;
}

bool Blink1::wait_for(const Rgb &want, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a colour that is already the last one returns at
    // once. Only the latest colour counts: one overwritten before this thread wakes is missed here
    // but stays in history().
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return last_ == want; });
}

void Blink1::run() {
    struct uhid_event ev;
    while (wait_readable(fd_, stop_[0])) {
        // answer() ignores the size it is given, so clearing the event first makes sure that bytes
        // a short read leaves unfilled are 0 and not left over from the event before.
        memset(&ev, 0, sizeof ev);
        ssize_t n = ::read(fd_, &ev, sizeof ev);
        if (n <= 0) {
            continue;
        }
        answer(&ev, static_cast<size_t>(n));
    }
}

void Blink1::answer(const void *event, size_t) {
    const struct uhid_event *in = static_cast<const struct uhid_event *>(event);
    struct uhid_event out;
    memset(&out, 0, sizeof out);
    if (in->type == UHID_GET_REPORT) {
        // The firmware version: major '1', so hid-led makes one RGB LED.
        out.type = UHID_GET_REPORT_REPLY;
        // The kernel pairs a reply with its waiting request by this id. The size of 9 is the
        // report id byte plus the 8 bytes the descriptor declares.
        out.u.get_report_reply.id = in->u.get_report.id;
        out.u.get_report_reply.size = 9;
        const uint8_t version[9] = {1, 'v', 0, '1', '0', 0, 0, 0, 0};
        memcpy(out.u.get_report_reply.data, version, sizeof version);
        (void)write_all(fd_, &out, sizeof out);
    } else if (in->type == UHID_SET_REPORT) {
        const uint8_t *d = in->u.set_report.data;
        // Bytes 0 to 4 are read, hence the minimum size of 5. A report 01 63 ff 80 00 is stored as
        // {255, 128, 0}. Other reports are not counted, but still get the reply below.
        if (in->u.set_report.size >= 5 && d[0] == 1 && d[1] == 'c') {
            std::lock_guard<std::mutex> guard(mutex_);
            ++reports_;
            last_ = {d[2], d[3], d[4]};
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // Seconds and nanoseconds become microseconds: 12 s and 345678901 ns give 12345678.
            // The cast comes first so that the product is computed in 64 bits.
            history_.push_back(Timed{static_cast<uint64_t>(ts.tv_sec) * 1000000u +
                                         static_cast<uint64_t>(ts.tv_nsec) / 1000u,
                                     last_});
            cv_.notify_all();
        }
        // The reply goes out after the record is made and the mutex released, so the colour is
        // already visible here when the kernel's request completes. The error field stays 0 from
        // the memset, which means success.
        out.type = UHID_SET_REPORT_REPLY;
        out.u.set_report_reply.id = in->u.set_report.id;
        (void)write_all(fd_, &out, sizeof out);
    }
}

// ---- UinputLeds ----

UinputLeds::UinputLeds(std::vector<int> codes)
    : codes_(std::move(codes)), values_(codes_.size(), -1), records_(codes_.size(), 0) {}

UinputLeds::~UinputLeds() {
    destroy();
}

bool UinputLeds::create() {
    // Indexed by LED_* code, from LED_NUML at 0 to LED_CHARGING at 10. The range check on each
    // code below keeps the lookup inside these 11 names.
    static const char *const kNames[] = {"numlock", "capslock", "scrolllock", "compose",
                                         "kana",    "sleep",    "suspend",    "mute",
                                         "misc",    "mail",     "charging"};
    fd_ = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
    // Event types and LED bits have to be set before UI_DEV_CREATE, which fixes what the device
    // offers.
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 || ::ioctl(fd_, UI_SET_EVBIT, EV_LED) < 0) {
        return false;
    }
    for (int code : codes_) {
        if (code < 0 || code > LED_CHARGING || ::ioctl(fd_, UI_SET_LEDBIT, code) < 0) {
            return false;
        }
    }
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    snprintf(setup.name, sizeof setup.name, "lumen-test-leds");
    if (::ioctl(fd_, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd_, UI_DEV_CREATE) < 0) {
        return false;
    }
    std::string input = sysname(fd_);
    dirs_.clear();
    for (int code : codes_) {
        dirs_.push_back("/sys/class/leds/" + input + "::" + kNames[code]);
    }
    reader_ = std::thread([this] { run(); });
    // Without a name the paths would begin with "::" and never appear, so an empty one fails at
    // once and does not use up the timeout.
    return !input.empty() && wait_until([&] {
        for (const std::string &d : dirs_) {
            if (!path_exists(d)) {
                return false;
            }
        }
        return true;
    });
}

// Unlike Blink1, this does not wait for the LED directories to go. dirs_ is kept, so led_dir()
// still gives the old paths and a caller can wait on them.
void UinputLeds::destroy() {
    if (fd_ >= 0) {
        ::ioctl(fd_, UI_DEV_DESTROY);
    }
    stop_reader(stop_, reader_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string UinputLeds::led_dir(size_t i) const {
    return i < dirs_.size() ? dirs_[i] : "";
}

// An index past the codes throws std::out_of_range here, in records() and in wait_for(), while
// led_dir() returns "" for it.
int UinputLeds::value(size_t i) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return values_.at(i);
}

int UinputLeds::records(size_t i) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.at(i);
}

bool UinputLeds::wait_for(size_t i, int want, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return values_.at(i) == want; });
}

void UinputLeds::run() {
    struct input_event ev;
    while (wait_readable(fd_, stop_[0])) {
        // The read is tested first, so ev.type is looked at only after a full record arrived.
        // Records of other types are dropped.
        if (::read(fd_, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev) || ev.type != EV_LED) {
            continue;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        // The loop does not stop at a match, so a code listed twice is updated in both places.
        for (size_t i = 0; i < codes_.size(); ++i) {
            if (codes_[i] == ev.code) {
                values_[i] = ev.value;
                ++records_[i];
            }
        }
        cv_.notify_all();
    }
}

// ---- UinputSensor ----

UinputSensor::UinputSensor(std::string name) : name_(std::move(name)) {}

UinputSensor::~UinputSensor() {
    destroy();
}

bool UinputSensor::create() {
    fd_ = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::ioctl(fd_, UI_SET_EVBIT, EV_ABS) < 0 ||
        ::ioctl(fd_, UI_SET_ABSBIT, ABS_MISC) < 0) {
        return false;
    }
    struct uinput_abs_setup abs;
    memset(&abs, 0, sizeof abs);
    abs.code = ABS_MISC;
    // The minimum stays 0 from the memset, so the axis is declared as 0 to 65535.
    abs.absinfo.maximum = 65535;
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    snprintf(setup.name, sizeof setup.name, "%s", name_.c_str());
    if (::ioctl(fd_, UI_ABS_SETUP, &abs) < 0 || ::ioctl(fd_, UI_DEV_SETUP, &setup) < 0 ||
        ::ioctl(fd_, UI_DEV_CREATE) < 0) {
        return false;
    }
    std::string input = sysname(fd_);
    sys_dir_ = "/sys/devices/virtual/input/" + input;
    auto find_event = [&] {
        DIR *dir = ::opendir(sys_dir_.c_str());
        if (dir == nullptr) {
            return false;
        }
        while (struct dirent *e = ::readdir(dir)) {
            unsigned k;
            // Of the entries in the device's directory only one such as "event7" matches, giving
            // 7. The node in /dev/input can show up later than the sysfs entry, so both are
            // required before the wait ends.
            if (sscanf(e->d_name, "event%u", &k) == 1) {
                event_ = static_cast<int>(k);
            }
        }
        ::closedir(dir);
        event_path_ = "/dev/input/event" + std::to_string(event_);
        return event_ >= 0 && path_exists(event_path_);
    };
    // Clears the number of an earlier device, which find_event would otherwise accept before the
    // new entry is there.
    event_ = -1;
    return !input.empty() && wait_until(find_event);
}

void UinputSensor::destroy() {
    if (fd_ >= 0) {
        ::ioctl(fd_, UI_DEV_DESTROY);
        ::close(fd_);
        fd_ = -1;
        // event_path_ keeps its value after the removal, so exists() is what tells whether the
        // device is there. If create() never set a path, it is empty and the wait ends at once.
        std::string node = event_path_;
        wait_until([&] { return !path_exists(node); });
    }
}

bool UinputSensor::send(int32_t value) const {
    struct input_event ev[2];
    memset(ev, 0, sizeof ev);
    ev[0].type = EV_ABS;
    ev[0].code = ABS_MISC;
    ev[0].value = value;
    // SYN_REPORT closes the packet; readers of the event device get the value only with it. Both
    // records go in one write, and after destroy() that write fails and gives false.
    ev[1].type = EV_SYN;
    ev[1].code = SYN_REPORT;
    return write_all(fd_, ev, sizeof ev);
}

}  // namespace lumen::kernel_test
