// Simulated device tree. Touches only the host file system under its root; no state
// beyond the root path, no threads.
#include "sim/device_tree.h"

#include "lumen/board_descriptor.h"
#include "sim/board_lookup.h"

#include <errno.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumen::sim {
namespace {

// Makes every prefix of the path in turn, so missing parents come first: for "/a/b" the prefixes
// are "" (skipped), "/a" and "/a/b". An empty path makes nothing, which parent_of relies on.
void mkdir_p(const std::string &path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') {
        cur = "";
    }
    size_t pos = 0;
    // The bound includes path.size() itself; the round that handles the last component sets pos to
    // size + 1 and so ends the loop.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        cur = path.substr(0, next);
        if (!cur.empty()) {
            // EEXIST is the usual answer for the leading prefixes and must not end the walk; any
            // other error throws with the prefix that failed.
            if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
                throw std::runtime_error("mkdir " + cur + ": " + strerror(errno));
            }
        }
        pos = next + 1;
    }
}

// ::remove takes files and empty directories alike, so one callback serves both kinds; FTW_DEPTH
// in remove_tree delivers a directory after its contents. A non-zero return would stop the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    ::remove(path);  // what cannot go stays, as with rm -rf; the walk goes on
    return 0;
}

// "/a/b" gives "/a"; "/a" and a name without a slash both give "", for which mkdir_p does nothing.
std::string parent_of(const std::string &p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

// Not through a shell: a fork of a threaded process under qemu-user can deadlock the
// child on the emulator's own locks, and the path is never parsed by anyone.
void remove_tree(const std::string &path) {
    ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

DeviceTree::DeviceTree() : owned_(true) {
    // A TMPDIR of 40 characters or more is passed over for /tmp. With at most 39, the root has at
    // most 39 + 13 = 52 characters, and "/dev/socket/illumination" adds 24, so that socket path
    // stays within 76.
    const char *tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp && *tmp && strlen(tmp) < 40 ? tmp : "/tmp") + "/lumen.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminating NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    }
    root_ = buf.data();
}

// owned_ keeps its default of false here, which is what makes the destructor leave the directory
// alone.
DeviceTree::DeviceTree(const std::string &root) : root_(root) {
    mkdir_p(root_);
}

DeviceTree::~DeviceTree() {
    // Only the presence of LUMEN_KEEP_TREE counts: even an empty value keeps the tree.
    if (owned_ && !getenv("LUMEN_KEEP_TREE")) {
        remove_tree(root_);
    }
}

// Plain joining, with a slash put in when the device path lacks one: "/data" and "data" name the
// same host path. Nothing is normalised, and links are not resolved.
std::string DeviceTree::host(const std::string &device_path) const {
    if (!device_path.empty() && device_path[0] == '/') {
        return root_ + device_path;
    }
    return root_ + "/" + device_path;
}

void DeviceTree::mkdirs(const std::string &device_path) const {
    mkdir_p(host(device_path));
}

void DeviceTree::write(const std::string &device_path, const std::string &content) const {
    std::string h = host(device_path);
    mkdir_p(parent_of(h));
    // A failed open leaves the stream in its failed state, so the one check after the output
    // reports that case as well.
    std::ofstream out(h, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("write " + h);
    }
}

// A missing file reads as an empty string, just like an empty one; ask exists() to tell the two
// apart.
std::string DeviceTree::read(const std::string &device_path) const {
    std::ifstream in(host(device_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat looks at the last component itself, so a link counts as present even when its target is
// gone.
bool DeviceTree::exists(const std::string &device_path) const {
    struct stat st;
    return ::lstat(host(device_path).c_str(), &st) == 0;
}

// The result of unlink is ignored, so removing a path that is not there does nothing. Directories
// are not removed this way; that takes remove_tree on the host path.
void DeviceTree::remove(const std::string &device_path) const {
    ::unlink(host(device_path).c_str());
}

// An old entry is unlinked first because mkfifo fails on an existing path. The result is a new
// node: a process that still holds the old FIFO open is not connected to it.
void DeviceTree::fifo(const std::string &device_path) const {
    std::string h = host(device_path);
    mkdir_p(parent_of(h));
    ::unlink(h.c_str());
    if (::mkfifo(h.c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo " + h + ": " + strerror(errno));
    }
}

// The target is stored as given and does not go through host(). An absolute target would therefore
// lead outside the simulated root; a relative one, as make_iio_als uses, stays inside it.
void DeviceTree::symlink(const std::string &target, const std::string &device_path) const {
    std::string h = host(device_path);
    mkdir_p(parent_of(h));
    ::unlink(h.c_str());
    if (::symlink(target.c_str(), h.c_str()) != 0) {
        throw std::runtime_error("symlink " + h + ": " + strerror(errno));
    }
}

namespace {

// Gives the first sensor of that kind in descriptor order, as a pointer into the descriptor's own
// table, or null when the board has none. Callers have to handle null.
const lumen_board_sensor *board_sensor_of(lumen_board_sensor_kind kind) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    return find_entry(board->sensors, board->sensor_count,
                      [kind](const lumen_board_sensor &s) { return s.kind == kind; });
}

}  // namespace

bool parse_sensor(const std::string &name, Sensor *out) {
    if (name == "noa") {
        *out = Sensor::kNoa3402;
    } else if (name == "tsl") {
        *out = Sensor::kTsl2772;
    } else if (name == "iio") {
        *out = Sensor::kIio;
    } else if (name == "none") {
        *out = Sensor::kNone;
    } else {
        // *out is left untouched for an unknown name, so a default set by the caller survives.
        return false;
    }
    return true;
}

// Takes an int, so any value outside the known kinds is accepted and ends up as kNone.
Sensor sensor_of_kind(int kind) {
    switch (kind) {
        case LUMEN_SENSOR_NOA3402:
            return Sensor::kNoa3402;
        case LUMEN_SENSOR_TSL2772:
            return Sensor::kTsl2772;
        case LUMEN_SENSOR_IIO:
            return Sensor::kIio;
        default:
            return Sensor::kNone;
    }
}

const char *DeviceTree::noa_value_path() {
    const lumen_board_sensor *noa = board_sensor_of(LUMEN_SENSOR_NOA3402);
    return noa ? noa->value_path : "";
}

std::string DeviceTree::tsl_input_dir(int input) {
    return "/sys/devices/virtual/input/input" + std::to_string(input);
}

// The number is that of the event node, not of the input device: make_tsl2772 passes its event
// number, which may differ from the input number.
std::string DeviceTree::tsl_event_path(int input) {
    return "/dev/input/event" + std::to_string(input);
}

// Built once, on the first call, by walking each output's devices in descriptor order. A device
// that two outputs share is listed twice.
const std::vector<std::string> &DeviceTree::led_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        const lumen_board_descriptor *board = lumen_board_descriptor_get();
        for (int i = 0; i < board->output_count; ++i) {
            for (int d = 0; d < board->outputs[i].device_count; ++d) {
                v.push_back(board->outputs[i].devices[d]);
            }
        }
        return v;
    }();
    return names;
}

std::string DeviceTree::noa_value_text(uint32_t reading) {
    char text[8];
    // Only the low 16 bits are kept, so the text is always four digits plus the NUL: 26 gives
    // "001a" and 0x12345 gives "2345".
    snprintf(text, sizeof text, "%04x", reading & 0xFFFFu);
    return text;
}

uint32_t DeviceTree::noa_reading_for(uint32_t level) {
    const lumen_board_sensor *noa = board_sensor_of(LUMEN_SENSOR_NOA3402);
    // Without a NOA3402 there is no scale to invert, and the level is returned unchanged.
    if (!noa) {
        return level;
    }
    // Solves level = (reading * mul - offset) / div for the reading and rounds up by adding mul -
    // 1. With div 10, offset 3 and mul 4, level 5 gives (50 + 3 + 3) / 4 = 14; 14 maps back to 53
    // / 10 = 5, while 13 would give only 4. The first factor is widened so that the product does
    // not wrap in 32 bits. scale_mul must not be zero.
    uint64_t r = (uint64_t{noa->scale_div} * level + noa->scale_offset + noa->scale_mul - 1) /
                 noa->scale_mul;
    // Saturates instead of wrapping; noa_value_text still cuts whatever it is given to 16 bits.
    return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

void DeviceTree::make_led(const std::string &device, uint32_t attrs) const {
    // Either of these attributes hands the whole device to make_led_class, and the pattern and
    // als_enable bits below are then not looked at.
    if (attrs & (LUMEN_BOARD_ATTR_LED_CLASS | LUMEN_BOARD_ATTR_MULTICOLOR)) {
        make_led_class(device, 255, "none timer",
                       (attrs & LUMEN_BOARD_ATTR_MULTICOLOR) ? "red green blue" : "");
        return;
    }
    std::string dir = "/sys/class/leds/" + device;
    write(dir + "/brightness", "0");
    if (attrs & LUMEN_BOARD_ATTR_PATTERN) {
        write(dir + "/pattern", "0,0,0,0");
    }
    if (attrs & LUMEN_BOARD_ATTR_ALS_ENABLE) {
        write(dir + "/als_enable", "0");
    }
}

void DeviceTree::make_noa3402(const std::string &value_path) const {
    write(value_path, noa_value_text(0));
}

void DeviceTree::make_tsl2772(const std::string &input_name, int input, int event) const {
    std::string dir = tsl_input_dir(input);
    // Input 3 with event -1 gives input3/event3 and /dev/input/event3; with event 5 both become
    // event5 while the directory stays input3. The child directory and the FIFO must carry the
    // same number, since that is what ties the two together.
    if (event < 0) {
        event = input;
    }
    write(dir + "/name", input_name + "\n");
    write(dir + "/als_lux", "0\n");
    // The input class device's child, as the kernel lists it (a directory there).
    mkdirs(dir + "/event" + std::to_string(event));
    fifo(tsl_event_path(event));
}

// Adds to the tree and clears nothing first: a second call with other options rewrites the files
// it makes but leaves earlier mode or sensor files in place.
void DeviceTree::make_board(const BoardOptions &options) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    for (int i = 0; i < board->output_count; ++i) {
        const lumen_board_output &out = board->outputs[i];
        for (int d = 0; d < out.device_count; ++d) {
            make_led(out.devices[d], out.attrs);
        }
    }
    // The board writes the first writable mode file; the simulated panel 0 is always
    // there as a directory, so that dropping its file is what makes panel 1 count.
    const bool panel_file[] = {options.first_mode_file, options.second_mode_file};
    // panel_file has two entries, hence the second bound; further mode paths in the descriptor are
    // not made.
    for (int i = 0; i < board->display_mode_path_count && i < 2; ++i) {
        std::string path = board->display_mode_paths[i];
        if (panel_file[i]) {
            write(path, "1");
        } else if (i == 0) {
            mkdirs(path.substr(0, path.rfind('/')));
        }
    }
    mkdirs("/data");
    mkdirs("/dev/socket");
    write("/sys/power/wake_lock", "");
    write("/sys/power/wake_unlock", "");
    mkdirs("/sys/devices/virtual/input");
    // A sensor the board does not look for is left out: the tree is then one without a
    // sensor, as the board would see it.
    const lumen_board_sensor *noa = board_sensor_of(LUMEN_SENSOR_NOA3402);
    const lumen_board_sensor *tsl = board_sensor_of(LUMEN_SENSOR_TSL2772);
    const lumen_board_sensor *iio = board_sensor_of(LUMEN_SENSOR_IIO);
    // kNone matches no branch, so no sensor is made even on a board that has one. A kind the board
    // lacks also makes nothing, unless the board has an IIO sensor to take its place.
    if (options.sensor == Sensor::kNoa3402 && noa) {
        make_noa3402(noa->value_path);
    } else if (options.sensor == Sensor::kTsl2772 && tsl) {
        make_tsl2772(tsl->input_name, options.tsl_input, options.tsl_event);
    } else if (iio &&
               (options.sensor == Sensor::kIio || (options.sensor == Sensor::kNoa3402 && !noa) ||
                (options.sensor == Sensor::kTsl2772 && !tsl))) {
        // A board whose sensor is an IIO device gets that one for any sensor asked for:
        // it is the sensor the board looks for.
        make_iio_als(board_iio_als());
    }
}

}  // namespace lumen::sim
