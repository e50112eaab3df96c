// The simulated kernel's EVIOCGNAME: the names of the tree's input event nodes (FIFOs),
// keyed by the node's inode, so that a node made again anew has none; answered through
// the host facility's stand-in (lumen/host.h). g_mutex guards the names; the answer runs
// on whichever thread asks (the TSL2772 reader), the naming on the test's.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lumen/host.h"
#include "sim/device_tree.h"

namespace lumen::sim {
namespace {

std::mutex g_mutex;
std::map<std::pair<dev_t, ino_t>, std::string> g_names;
// As the kernel answers: the name with its terminator, cut to `size` bytes; the count.
// -1 for a node without a name, which the system then answers.
int named_eviocgname(int fd, char *buf, size_t size) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> guard(g_mutex);
        auto it = g_names.find({st.st_dev, st.st_ino});
        if (it != g_names.end()) {
            size_t n = it->second.size() + 1 < size ? it->second.size() + 1 : size;
            memcpy(buf, it->second.c_str(), n);
            return static_cast<int>(n);
        }
    }
    return -1;
}

}  // namespace

void DeviceTree::name_input_node(const std::string &device_path, const std::string &name) const {
    struct stat st;
    if (::stat(host(device_path).c_str(), &st) != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_names[{st.st_dev, st.st_ino}] = name;
    }
    lumen_host_set_input_name_answer(named_eviocgname);
}

}  // namespace lumen::sim
