// The measuring rig shared by the performance programs: a simulated board on tmpfs that
// the shipped liblumen.so runs on, the four light requests that the measurements
// repeat, and the stores each of them makes, so that the floor (the same stores on open
// descriptors) and the naive way (open, store, close per attribute) can be made on the
// very same files.
//
// One rig per process: the library starts once (leds_core_init) and reads its device
// root once. Single-threaded use from the measuring thread; the library's own threads
// run as they do on a device.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "lumen/leds.h"
#include "sim/device_tree.h"

namespace lumen::perf {

// What stands for each written attribute: a regular file on tmpfs (the host store,
// pwrite + ftruncate) or a symbolic link to /dev/null (a character device: the plain
// write a device gets).
enum class Files { kRegular, kDevNull };

const char *files_name(Files files);
bool parse_files(const std::string &text, Files *out);

// One attribute store of a request, alternately `value_a` and `value_b`.
struct Store {
    std::string device_path;  // as the board's driver writes it
    std::string value_a;
    std::string value_b;
};

// A light request that is made alternately with states `a` and `b`.
struct Request {
    const char *name;
    const char *led;
    light_state_t a;
    light_state_t b;
    std::vector<Store> stores;  // empty: the request changes nothing
};

// "rgb" (notification colour), "blink" (hardware blink times), "backlight" (manual
// level without fade), "nochange" (the state the LED already shows).
const std::vector<Request> &requests();
const Request *find_request(const std::string &name);

struct RigOptions {
    Files files = Files::kRegular;
    sim::Sensor sensor = sim::Sensor::kNoa3402;
    // Host path of the write trace, or empty for none (as on a device).
    std::string trace;
    // Sets the backlight's dim times to 0 so that its level changes are pushed at once.
    bool backlight_without_fade = true;
};

class Rig {
  public:
    // Makes the tree under /dev/shm and points the library at it; nothing runs yet.
    explicit Rig(const RigOptions &options);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // leds_core_init, then the dim setting.
    void start();
    // Brings every request to its steady state: each attribute opened and cached, each
    // driver's remembered values set, the backlight lit.
    void warm_up();

    const RigOptions &options() const { return options_; }
    sim::DeviceTree &tree() { return *tree_; }
    std::string host(const std::string &device_path) const { return tree_->host(device_path); }

  private:
    RigOptions options_;
    std::string root_;
    sim::DeviceTree *tree_ = nullptr;
    int event_fd_ = -1;  // the TSL2772 event device, held open for writing (start()); -1
};

// Makes request `r` with state a (even `i`) or b (odd `i`).
int make_request(const Request &r, uint64_t i);
// With regular files: whether each attribute of `r` holds the value of state `i`. Empty
// when it does, else what differs. With /dev/null there is nothing to read back.
std::string check_stores(const Rig &rig, const Request &r, uint64_t i);

// The floor and the naive way of a request, on the same host files as the library.
class DirectStores {
  public:
    DirectStores(const Rig &rig, const Request &r);
    ~DirectStores();
    DirectStores(const DirectStores &) = delete;
    DirectStores &operator=(const DirectStores &) = delete;

    // The stores of state a or b on descriptors opened once.
    void floor(uint64_t i);
    // The same stores, each attribute opened and closed around its store.
    void naive(uint64_t i);
    size_t count() const { return paths_.size(); }

  private:
    bool put(int fd, bool regular, const std::string &value);

    std::vector<std::string> paths_;  // host paths
    std::vector<int> fds_;
    std::vector<bool> regular_;
    std::vector<std::string> values_a_;
    std::vector<std::string> values_b_;
};

// ---- Process facts ----

uint64_t mono_ns();
// A field of /proc/self/status in kB (VmRSS, VmHWM, ...), or -1.
long status_kb(const char *field);
// Resident kB of the mappings of files whose path contains `part` (/proc/self/smaps).
long mapped_rss_kb(const char *part);

// Voluntary and involuntary context switches of one thread of this process.
struct ThreadSwitches {
    pid_t tid;
    std::string name;
    long voluntary;
    long involuntary;
};
std::vector<ThreadSwitches> thread_switches();

// Heap calls counted by the allocation hook linked into the performance programs
// (malloc, calloc, realloc and the aligned forms, from every thread).
uint64_t heap_calls();
uint64_t heap_bytes();

}  // namespace lumen::perf
