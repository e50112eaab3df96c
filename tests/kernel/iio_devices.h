// Real IIO light sensors for the kernel test group, made from user space in the test VM:
//
// - HidAls: a HID sensor hub with one ambient light sensor on /dev/uhid; hid-sensor-als
//   makes the IIO device "als" (in_illuminance_raw, scale 1, offset 0, a buffer whose
//   samples are the reports this side sends). Its thread answers the kernel's
//   GET_REPORT (a raw read) with the current illuminance and stores its SET_REPORTs.
// - Cp2112Tsl: a CP2112 USB-to-SMBus bridge on /dev/uhid with a TSL2772's registers
//   behind it at 0x39, and the kernel's tsl2772 driver bound to it by name; the IIO
//   device "tsl2772" has in_illuminance0_input (lux), no buffer. Its thread answers the
//   bridge's transfers from a register file the test sets.
//
// Each device owns one thread that sleeps in poll() on its uhid descriptor and a stop
// pipe; its state is guarded by the device's mutex. Load the modules before create()
// (kernel-test.sh loads them at boot): the kernel binds drivers only during the create.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <thread>

namespace lumen::kernel_test {

// The IIO device directory "/sys/bus/iio/devices/iio:deviceN" named `name`, or "".
std::string find_iio(const std::string &name);

// CLOCK_MONOTONIC in microseconds, the clock the fixtures stamp their reports with.
uint64_t monotonic_us();

class HidAls {
  public:
    HidAls();
    ~HidAls();
    // Makes the device and waits until its IIO device and node are there.
    bool create();
    // Removes the device and waits until its IIO device is gone.
    void destroy();
    // The value the next raw read is answered with; no report is sent.
    void set(uint32_t value);
    // Sets the value and sends one input report (one sample while buffered); the
    // CLOCK_MONOTONIC time just before the send, in microseconds, or 0 on failure.
    uint64_t send(uint32_t value);

    const std::string &iio_dir() const { return dir_; }  // "" while not there
    int number() const { return number_; }
    // Raw reads answered (GET_REPORT of the input report) since the device was made.
    int raw_reads() const;
    // The power state of the last feature report the kernel set (2 on, 5 off; 0: none).
    int power_state() const;

  private:
    void run();
    bool write_event(const void *event);

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::string dir_;
    int number_ = -1;
    mutable std::mutex mutex_;
    uint32_t value_ = 0;        // under mutex_
    uint8_t feature_[11] = {};  // under mutex_
    int raw_reads_ = 0;         // under mutex_
};

class Cp2112Tsl {
  public:
    Cp2112Tsl();
    ~Cp2112Tsl();
    // Makes the bridge, binds tsl2772 at 0x39 and sets its integration time to 0.2 s
    // (so that readings do not saturate); waits for the IIO device.
    bool create();
    void destroy();
    // Channel 0 and 1 counts, with the status register's valid bit.
    void set_channels(uint16_t ch0, uint16_t ch1);

    const std::string &iio_dir() const { return dir_; }
    int number() const { return number_; }
    // Bus transfers the kernel made since the device was made.
    int transfers() const;

  private:
    void run();
    void output(const uint8_t *d, size_t n);
    void input(const uint8_t *d, size_t n);

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::string dir_;
    std::string bus_dir_;  // "/sys/bus/i2c/devices/i2c-B"
    int number_ = -1;
    mutable std::mutex mutex_;
    // The emulated chip and the bridge's last transfer, under mutex_.
    uint8_t regs_[256] = {};
    uint8_t pointer_ = 0;
    uint8_t status0_ = 0;
    uint8_t status1_ = 0;
    unsigned length_ = 0;
    uint8_t rbuf_[512] = {};
    unsigned rlen_ = 0;
    unsigned rpos_ = 0;
    uint8_t smbus_config_[14] = {0x06, 0, 1, 0x86, 0xa0, 0x02, 0, 0, 0, 0, 0, 0, 0, 1};
    uint8_t gpio_config_[5] = {0x02, 0, 0, 0, 0};
    int transfers_ = 0;
};

}  // namespace lumen::kernel_test
