// The simulated tree's IIO light sensors: the attribute files, scan elements and buffer
// node of a kernel IIO device, made the way the kernel lays them out. Called on the
// test's or tool's own thread; no lock.
#include <string.h>

#include <string>

#include "lumen/board_descriptor.h"
#include "sim/device_tree.h"

namespace lumen::sim {

// This is the link on the bus, not the directory that holds the files; device_dir gives that one.
std::string DeviceTree::iio_dir(int number) {
    return "/sys/bus/iio/devices/iio:device" + std::to_string(number);
}

std::string DeviceTree::iio_node(int number) {
    return "/dev/iio:device" + std::to_string(number);
}

// The default name stays when the board has no IIO sensor or its entry has no name; of several
// named entries the last one wins.
IioAls DeviceTree::board_iio_als() {
    IioAls als;
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    for (int i = 0; i < board->sensor_count; ++i) {
        if (board->sensors[i].kind == LUMEN_SENSOR_IIO && board->sensors[i].input_name) {
            als.name = board->sensors[i].input_name;
        }
    }
    return als;
}

namespace {

// A device path, to be passed through host() where a host path is needed. make_iio_als and
// remove_iio_als both derive it from parent and number, so those two must be the same in both
// calls.
std::string device_dir(const IioAls &als) {
    return "/sys/devices/platform/" + als.parent + "/iio:device" + std::to_string(als.number);
}

}  // namespace

void DeviceTree::make_iio_als(const IioAls &als) const {
    const std::string dir = device_dir(als);
    write(dir + "/name", als.name + "\n");
    write(dir + "/dev", "0:0\n");
    // The "_input" form is already in lux, so als.raw is written as it stands and scale and offset
    // are not used.
    if (als.input) {
        write(dir + "/" + als.channel + "_input", als.raw + "\n");
    } else {
        write(dir + "/" + als.channel + "_raw", als.raw + "\n");
        write(dir + "/" + als.channel + "_scale", als.scale + "\n");
        write(dir + "/" + als.channel + "_offset", als.offset + "\n");
    }
    if (als.buffer) {
        write(dir + "/buffer/enable", "0\n");
        write(dir + "/buffer/length", "2\n");
        const std::string scan = dir + "/scan_elements/";
        // The indexes fix the order of elements in a sample. Every element starts disabled, and as
        // these are plain files, enabling one does not alter what iio_sample builds.
        write(scan + "in_intensity_both_en", "0\n");
        write(scan + "in_intensity_both_index", "0\n");
        write(scan + "in_intensity_both_type", "le:u32/32>>0\n");
        write(scan + als.channel + "_en", "0\n");
        write(scan + als.channel + "_index", "1\n");
        write(scan + als.channel + "_type", als.value_type + "\n");
        write(scan + "in_timestamp_en", "0\n");
        write(scan + "in_timestamp_index", "2\n");
        write(scan + "in_timestamp_type", "le:s64/64>>0\n");
        fifo(iio_node(als.number));
    }
    // The link sits in /sys/bus/iio/devices, so three steps up reach /sys. Being relative, it
    // resolves inside the simulated root.
    symlink("../../../devices/platform/" + als.parent + "/iio:device" + std::to_string(als.number),
            iio_dir(als.number));
}

void DeviceTree::remove_iio_als(const IioAls &als) const {
    // The link goes before its target, so the bus directory never shows a dangling entry. The
    // parent device's directory stays.
    remove(iio_dir(als.number));
    remove_tree(host(device_dir(als)));
    if (exists(iio_node(als.number))) {
        remove(iio_node(als.number));
    }
}

std::string DeviceTree::iio_sample(const IioAls &als, int64_t value) {
    // Illuminance and timestamp enabled: the illuminance at 0, the timestamp at 8.
    std::string sample(16, '\0');
    // Only the low 32 bits are stored, a negative value in two's complement. Bytes 4 to 7 are
    // padding that aligns the 64-bit timestamp, which stays zero.
    uint64_t v = static_cast<uint64_t>(value);
    bool big = als.value_type.compare(0, 2, "be") == 0;
    for (int i = 0; i < 4; ++i) {
        // 300 is 0x12C: little-endian gives 2C 01 00 00, and a value_type starting with "be" gives
        // 00 00 01 2C.
        uint8_t byte = static_cast<uint8_t>(v >> (8 * (big ? 3 - i : i)));
        sample[static_cast<size_t>(i)] = static_cast<char>(byte);
    }
    return sample;
}

}  // namespace lumen::sim
