// Real devices for the kernel test group, made from user space inside the test VM:
//
// - Blink1: a ThingM blink(1) on /dev/uhid. hid-led binds it and makes three LED class
//   devices "<prefix>:red|green|blue" (max_brightness 255); each brightness store
//   reaches this side as a 9-byte feature report 01 63 R G B 00 00 LED 00, which the
//   fixture's thread answers and records.
// - UinputLeds: a uinput device with EV_LED bits; input-leds makes "inputN::<led>" LED
//   class devices (max_brightness 1) and every store comes back here as an EV_LED record.
// - UinputSensor: a uinput device with EV_ABS/ABS_MISC under a given name, standing in for
//   a light sensor's input device.
//
// Each device owns one reader thread (the first two) that sleeps in poll() on its
// descriptor and a stop pipe; what it records is guarded by the device's own mutex and
// waited for on its condition variable. The kernel does its work asynchronously (the
// LED core stores through a work item, devices bind on a kernel thread), so the waits
// are on real time, with generous limits that only a broken kernel path reaches.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumen::kernel_test {

// True when this process may make real devices: inside the test VM, as root, with the
// kernel's uhid and uinput devices. Outside it, the group skips.
bool devices_available(std::string *why);

// Waits on real time until `pred` holds; false after `timeout_ms`.
bool wait_until(const std::function<bool()> &pred, int timeout_ms = 5000);

// The LED class device under /sys/class/leds whose name matches, or "".
std::string find_led(const std::function<bool(const std::string &)> &match);

// What the devices' reader threads and set-ups share.
bool path_exists(const std::string &path);
// Writes the stop pipe, joins `reader` and closes both ends of the pipe.
void stop_reader(int stop[2], std::thread &reader);
// Waits for input on `fd`; false when the stop pipe was written or the device failed.
bool wait_readable(int fd, int stop);
// Makes a USB HID device with the report descriptor `desc` on the /dev/uhid
// descriptor `fd`; removes it again.
bool create_uhid(int fd, const char *name, uint16_t vendor, uint16_t product, const uint8_t *desc,
                 size_t size);
void destroy_uhid(int fd);

// The file `fd` is open on, as /proc/self/fd says; "" when it cannot be read.
std::string file_of(int fd);

class Blink1 {
  public:
    struct Rgb {
        int r, g, b;
        bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    };

    Blink1();
    ~Blink1();
    // Makes the device and waits until its LED class devices are there.
    bool create();
    // Removes the device and waits until its LED class devices are gone.
    void destroy();

    // "/sys/class/leds/thingm0:red" and so on; "" while the device is not there.
    std::string led_dir(char channel) const;  // 'r', 'g' or 'b'
    // Colour reports (01 63 ...) received since the device was made.
    int reports() const;
    // The colour of the last report; {-1,-1,-1} before the first.
    Rgb last() const;
    // Waits until the last report shows `want`.
    bool wait_for(const Rgb &want, int timeout_ms = 5000) const;
    // Every colour report since the device was made, stamped with CLOCK_MONOTONIC us.
    struct Timed {
        uint64_t us;
        Rgb rgb;
    };
    std::vector<Timed> history() const;

  private:
    void run();
    void answer(const void *event, size_t size);

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::string prefix_;  // "thingm0"
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    int reports_ = 0;  // under mutex_
    Rgb last_{-1, -1, -1};
    std::vector<Timed> history_;
};

class UinputLeds {
  public:
    // `codes`: LED_* codes the device offers, in the order of led_dir().
    explicit UinputLeds(std::vector<int> codes);
    ~UinputLeds();
    bool create();
    void destroy();

    // "/sys/class/leds/input5::numlock" for codes[i].
    std::string led_dir(size_t i) const;
    // The value the device was last given for codes[i] (-1: never).
    int value(size_t i) const;
    // EV_LED records received for codes[i].
    int records(size_t i) const;
    bool wait_for(size_t i, int want, int timeout_ms = 5000) const;

  private:
    void run();

    std::vector<int> codes_;
    std::vector<std::string> dirs_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<int> values_;  // under mutex_
    std::vector<int> records_;
};

class UinputSensor {
  public:
    explicit UinputSensor(std::string name);
    ~UinputSensor();
    bool create();
    void destroy();
    // Sends ABS_MISC `value` and SYN_REPORT.
    bool send(int32_t value) const;

    bool exists() const { return fd_ >= 0; }
    // "/sys/devices/virtual/input/inputN" and "/dev/input/eventK" of the device now.
    const std::string &sys_dir() const { return sys_dir_; }
    const std::string &event_path() const { return event_path_; }
    int event_number() const { return event_; }

  private:
    std::string name_;
    int fd_ = -1;
    std::string sys_dir_;
    std::string event_path_;
    int event_ = -1;
};

}  // namespace lumen::kernel_test
