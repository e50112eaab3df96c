// Simulated standard LED class and backlight class devices. Plain files stand for the
// attributes: unlike the kernel's, the trigger files are there whatever the trigger, and
// a store to "trigger" replaces the list with the one name. No state, no threads.
#include <sstream>
#include <string>

#include "sim/device_tree.h"

namespace lumen::sim {

void DeviceTree::make_led_class(const std::string &device, int max, const std::string &triggers,
                                const std::string &multi_index,
                                const std::string &class_dir) const {
    const std::string dir = class_dir + "/" + device;
    write(dir + "/brightness", "0");
    write(dir + "/max_brightness", std::to_string(max) + "\n");
    if (class_dir.find("/backlight") != std::string::npos) {
        write(dir + "/bl_power", "0\n");
        return;
    }
    std::istringstream words(triggers);
    std::string word;
    std::string list;
    bool first = true;
    while (words >> word) {
        list += (list.empty() ? "" : " ") + (first ? "[" + word + "]" : word);
        first = false;
        if (word == "timer") {
            write(dir + "/delay_on", "500\n");
            write(dir + "/delay_off", "500\n");
        } else if (word == "pattern") {
            write(dir + "/pattern", "\n");
            write(dir + "/repeat", "-1\n");
        }
    }
    write(dir + "/trigger", list + "\n");
    if (!multi_index.empty()) {
        write(dir + "/multi_index", multi_index + "\n");
        std::string zeros;
        std::istringstream colours(multi_index);
        while (colours >> word) {
            zeros += zeros.empty() ? "0" : " 0";
        }
        write(dir + "/multi_intensity", zeros + "\n");
    }
}

}  // namespace lumen::sim
