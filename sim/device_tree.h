// A simulated device tree: the files a board's kernel drivers would offer, made under
// a host directory that the library then uses as its device root (LUMEN_ROOT).
//
// Used by the tests and by lumenctl. The board's part of the tree (LED class devices,
// display-mode files, the NOA3402's value file) comes from the board descriptor. Plain files stand
// for sysfs attributes (the library replaces their content on each store), FIFOs for input event
// devices.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace lumen::sim {

// Removes a directory and everything under it, in this process: children before their
// directory, links removed and never followed. What cannot be removed stays.
void remove_tree(const std::string &path);

// Which ambient light sensor the simulated board carries.
enum class Sensor { kNone, kNoa3402, kTsl2772, kIio };
// The sensor a command line names: "noa", "tsl" or "none"; false for another name.
bool parse_sensor(const std::string &name, Sensor *out);
// The simulated sensor of a board's sensor kind (lumen_board_sensor_kind).
Sensor sensor_of_kind(int kind);

// An IIO light sensor of the simulated tree. The defaults are the kernel's hid-sensor-als:
// "in_illuminance_raw" with scale and offset, and a buffer whose scan holds intensity
// (index 0), illuminance (1) and a timestamp (2).
struct IioAls {
    std::string name = "als";
    std::string parent = "HID-SENSOR-200041.1.auto";  // the parent device's directory
    int number = 0;                                   // N of iio:deviceN
    std::string channel = "in_illuminance";           // "in_illuminance0" for an indexed one
    bool input = false;  // "<channel>_input" (lux) instead of "_raw", "_scale", "_offset"
    std::string raw = "0";
    std::string scale = "1.000000000";
    std::string offset = "0";
    bool buffer = true;
    std::string value_type = "le:u32/32>>0";  // the illuminance scan element's type
};

struct BoardOptions {
    Sensor sensor = Sensor::kNone;
    // Whether the board's first and second display-mode files exist (descriptor order).
    bool first_mode_file = true;
    bool second_mode_file = false;
    int tsl_input = 3;  // input device number of the TSL2772
    // Number of its event device ("eventK" in the input device's directory and
    // /dev/input/eventK); -1 means the input number. The kernel numbers the two apart,
    // so after a re-bind they may differ.
    int tsl_event = -1;
};

class DeviceTree {
  public:
    // Makes a fresh directory under $TMPDIR (or /tmp), short enough for socket paths.
    DeviceTree();
    // Uses an existing directory (created when missing); it is not removed.
    explicit DeviceTree(const std::string &root);
    ~DeviceTree();
    DeviceTree(const DeviceTree &) = delete;
    DeviceTree &operator=(const DeviceTree &) = delete;

    const std::string &root() const { return root_; }
    // Host path of a device path.
    std::string host(const std::string &device_path) const;

    void mkdirs(const std::string &device_path) const;
    // Writes a file (parents made), replacing its content.
    void write(const std::string &device_path, const std::string &content) const;
    std::string read(const std::string &device_path) const;
    bool exists(const std::string &device_path) const;
    void remove(const std::string &device_path) const;
    void fifo(const std::string &device_path) const;
    void symlink(const std::string &target, const std::string &device_path) const;
    // Gives the input event node at `device_path`, as it is now, the name that EVIOCGNAME
    // answers for it: the name of the input device behind it, as the kernel has it. A
    // node is a FIFO here and has no name of its own (the ioctl fails with ENOTTY) until
    // it is given one; a node made again anew has none. The first call installs the
    // simulated answer in the system-call door, where it stays until the door's table is
    // reset. Defined in sim/input_names.cpp.
    void name_input_node(const std::string &device_path, const std::string &name) const;

    // The board's tree, from its descriptor: the LED class attributes of its outputs, its
    // display-mode files, /data, /dev/socket and the chosen sensor's files (none when the
    // board has no sensor of that kind).
    void make_board(const BoardOptions &options);

    // Single devices, for tests of a driver on its own, whatever the board: an LED class
    // device with "brightness" and the attribute files of `attrs`
    // (LUMEN_BOARD_ATTR_*); a NOA3402 value file reading 0; a TSL2772 input device
    // `input` named `input_name`, "als_lux" 0, and its event FIFO (`event` -1: the input
    // number).
    void make_led(const std::string &device, uint32_t attrs) const;
    // A standard LED class device (sim/led_class.cpp): "brightness" 0, "max_brightness"
    // `max`, "trigger" listing `triggers` (the first active, in brackets; the timer's and
    // the pattern trigger's files are made when listed), and with `multi_index` (as
    // "red green blue") "multi_index" and "multi_intensity". `class_dir` may also be
    // "/sys/class/backlight" (then "bl_power" too, and no trigger).
    void make_led_class(const std::string &device, int max,
                        const std::string &triggers = "none timer pattern",
                        const std::string &multi_index = "",
                        const std::string &class_dir = "/sys/class/leds") const;
    void make_noa3402(const std::string &value_path) const;
    void make_tsl2772(const std::string &input_name, int input, int event = -1) const;
    // An IIO light sensor, as /sys/bus/iio/devices/iio:deviceN (a link into /sys/devices)
    // and, with a buffer, the FIFO /dev/iio:deviceN standing in for its node. Defined in
    // sim/iio_devices.cpp.
    void make_iio_als(const IioAls &als) const;
    // Removes the device's directory, link and node.
    void remove_iio_als(const IioAls &als) const;
    static std::string iio_dir(int number);
    // The IIO device the board's tree carries: its descriptor's name, hid-sensor-als's
    // files and buffer.
    static IioAls board_iio_als();
    static std::string iio_node(int number);
    // One sample of `als`'s buffer with illuminance `value` (the layout of its
    // scan_elements with illuminance and timestamp enabled).
    static std::string iio_sample(const IioAls &als, int64_t value);

    // Device paths of the board's fixed files.
    static const char *noa_value_path();
    static std::string tsl_input_dir(int input);
    static std::string tsl_event_path(int input);
    static const std::vector<std::string> &led_names();

    // The NOA3402's value file holds four hex digits, rewritten in place.
    static std::string noa_value_text(uint32_t reading);
    // The smallest NOA3402 reading that the board's scale turns into at least `level`.
    static uint32_t noa_reading_for(uint32_t level);

  private:
    std::string root_;
    bool owned_ = false;
};

}  // namespace lumen::sim
