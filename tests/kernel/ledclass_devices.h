// Real devices for the LED class cases of the kernel test group, made from user space
// inside the test VM:
//
// - DualSense: a Sony DualSense on /dev/uhid. hid-playstation binds it and makes the
//   multicolor lightbar "inputN:rgb:indicator" (multi_index "red green blue", max 255)
//   and five "inputN:white:player-K" LEDs (max 1); every LED change reaches this side as
//   one 63-byte output report, whose bytes 45-47 hold the lightbar's R G B
//   (brightness x intensity / 255, rounded) and byte 44 the player LED bits.
//
// The device owns one reader thread that sleeps in poll() on its descriptor and a stop
// pipe; what it records is guarded by its mutex and waited for on its condition
// variable. Times are CLOCK_MONOTONIC microseconds.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumen::kernel_test {

// Loads a module of /mods (the VM's initramfs) or removes one; true when it is in (or
// out of) the kernel afterwards.
bool load_module(const std::string &name);
bool unload_module(const std::string &name);

// Reads a sysfs attribute, without its newline; "" when it cannot be read.
std::string read_attr(const std::string &path);

class DualSense {
  public:
    struct Report {
        uint64_t us;
        int r, g, b;
        int players;
        bool lightbar;  // valid_flag1 bit 2: the lightbar bytes were meant
    };

    DualSense();
    ~DualSense();
    // Makes the device and waits until its lightbar LED is there.
    bool create();
    void destroy();

    // "/sys/class/leds/input2:rgb:indicator"; "" while the device is not there.
    const std::string &lightbar_dir() const { return lightbar_; }
    std::vector<Report> reports() const;
    // Waits until the last report with lightbar values shows r, g, b.
    bool wait_for_rgb(int r, int g, int b, int timeout_ms = 5000) const;

  private:
    void run();
    void answer(const void *event);

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::string lightbar_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Report> reports_;  // under mutex_
};

}  // namespace lumen::kernel_test
