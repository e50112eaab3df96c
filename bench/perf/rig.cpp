// The measuring rig: board tree, requests and the direct stores they are compared with.
// Runs on the measuring thread only; see rig.h.
#include "bench/perf/rig.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumen::perf {

const char *files_name(Files files) {
    return files == Files::kRegular ? "regular" : "devnull";
}

// Accepts exactly the two words that files_name() produces. On any other text it returns false and
// leaves `*out` untouched, so a caller's default survives a bad argument.
bool parse_files(const std::string &text, Files *out) {
    if (text == "regular") {
        *out = Files::kRegular;
        return true;
    }
    if (text == "devnull") {
        *out = Files::kDevNull;
        return true;
    }
    return false;
}

namespace {

// Value-initialisation zeroes the fields that are not set here, so two states built from the same
// arguments are equal in every field.
light_state_t state(uint32_t color, int32_t flash_mode = 0, uint32_t on_ms = 0,
                    uint32_t off_ms = 0) {
    light_state_t s{};
    s.color = color;
    s.flashMode = flash_mode;
    s.flashOnMS = on_ms;
    s.flashOffMS = off_ms;
    return s;
}

std::string led_attr(const char *led, const char *attr) {
    return std::string("/sys/class/leds/") + led + "/" + attr;
}

std::vector<Request> make_requests() {
    // Store values are the exact file text, without a newline, because check_stores() compares
    // whole contents. Colour bytes appear in decimal: 0x10 is "16", 0x40 is "64".
    std::vector<Request> out;
    // The notification LED: three LM3533 banks, each its own output; 0x10/0x20/0x30
    // against 0x40/0x50/0x60 changes every bank.
    out.push_back({"rgb",
                   "notifications",
                   state(0xFF102030u),
                   state(0xFF405060u),
                   {{led_attr("red", "brightness"), "16", "64"},
                    {led_attr("green", "brightness"), "32", "80"},
                    {led_attr("blue", "brightness"), "48", "96"}}});
    // Same colour, other blink times: the banks blink by themselves, so each gets a new
    // pattern and nothing else.
    out.push_back({"blink",
                   "notifications",
                   state(0xFF102030u, 1, 500, 500),
                   state(0xFF102030u, 1, 400, 600),
                   {{led_attr("red", "pattern"), "500,500,0,0", "400,600,0,0"},
                    {led_attr("green", "pattern"), "500,500,0,0", "400,600,0,0"},
                    {led_attr("blue", "pattern"), "500,500,0,0", "400,600,0,0"}}});
    // Manual backlight levels 100 and 120, which the board's curve maps to 71 and 104,
    // both in display mode 1: one store, no mode-file write.
    out.push_back({"backlight",
                   "backlight",
                   state(0xFF646464u),
                   state(0xFF787878u),
                   {{led_attr("lcd-backlight", "brightness"), "71", "104"}}});
    // Both states are equal and the store list is empty, so check_stores() has nothing to compare
    // and the loops of DirectStores run zero times.
    out.push_back({"nochange", "notifications", state(0xFF102030u), state(0xFF102030u), {}});
    return out;
}

// Reads to end of file rather than by size, which also suits /proc files. A file that cannot be
// opened gives an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

const std::vector<Request> &requests() {
    // Built on the first call and never changed afterwards, so the pointers find_request() hands
    // out stay valid until the process exits.
    static const std::vector<Request> all = make_requests();
    return all;
}

const Request *find_request(const std::string &name) {
    for (const Request &r : requests()) {
        if (name == r.name) {
            return &r;
        }
    }
    return nullptr;
}

Rig::Rig(const RigOptions &options) : options_(options) {
    // mkdtemp() writes the generated name over the X's, so this has to be a writable array and not
    // a string literal.
    char templ[] = "/dev/shm/lumen-perf.XXXXXX";
    if (!mkdtemp(templ)) {
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    }
    root_ = templ;
    tree_ = new sim::DeviceTree(root_);
    sim::BoardOptions board;
    board.sensor = options.sensor;
    tree_->make_board(board);
    // The links go in after make_board() has laid out the board, and before start() lets the
    // library open any attribute.
    if (options.files == Files::kDevNull) {
        for (const std::string &led : sim::DeviceTree::led_names()) {
            std::string dir = "/sys/class/leds/" + led;
            tree_->symlink("/dev/null", dir + "/brightness");
            // rfind(..., 0) tests for a prefix: LEDs named qm47... get only their brightness
            // redirected.
            if (led.rfind("qm47", 0) != 0) {
                tree_->symlink("/dev/null", dir + "/pattern");
                tree_->symlink("/dev/null", dir + "/als_enable");
            }
        }
    }
    if (options.sensor == sim::Sensor::kTsl2772) {
        // Held open for writing: the reader's open of the event device then returns at
        // once, and it never sees the end of the file.
        std::string fifo = tree_->host(sim::DeviceTree::tsl_event_path(3));
        // On Linux, O_RDWR opens a FIFO at once even with no peer, where O_WRONLY would wait for a
        // reader.
        event_fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    setenv("LUMEN_ROOT", root_.c_str(), 1);
    if (options.trace.empty()) {
        // Clears a value inherited from the calling environment, so that an empty option really
        // means no trace.
        unsetenv("LUMEN_TRACE");
    } else {
        setenv("LUMEN_TRACE", options.trace.c_str(), 1);
    }
}

Rig::~Rig() {
    if (event_fd_ >= 0) {
        ::close(event_fd_);
    }
    delete tree_;
    // The error_code overload reports failure through `ec`. An exception leaving a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void Rig::start() {
    // Needs LUMEN_ROOT in place, which the constructor has seen to.
    leds_core_init();
    if (options_.backlight_without_fade) {
        set_led_property_dim("backlight", 0, 0);
    }
}

void Rig::warm_up() {
    for (const Request &r : requests()) {
        // Four rounds make a, b, a, b. Order matters across requests too: three of them drive
        // "notifications", and "nochange" comes last, so that LED is left at 0xFF102030 without
        // blinking, which is also state a of "rgb".
        for (uint64_t i = 0; i < 4; ++i) {
            make_request(r, i);
        }
    }
}

int make_request(const Request &r, uint64_t i) {
    light_state_t s = (i & 1) ? r.b : r.a;
    return set_led(r.led, &s);
}

// Pass the same `i` as the last make_request() for this LED, since only its low bit picks the
// expected values. All mismatches are collected, not just the first. With /dev/null an empty
// result means unchecked.
std::string check_stores(const Rig &rig, const Request &r, uint64_t i) {
    if (rig.options().files != Files::kRegular) {
        return "";
    }
    std::string why;
    for (const Store &s : r.stores) {
        const std::string &want = (i & 1) ? s.value_b : s.value_a;
        std::string got = read_file(rig.host(s.device_path));
        if (got != want) {
            why += s.device_path + " holds '" + got + "', not '" + want + "'; ";
        }
    }
    return why;
}

// The vectors are parallel: index k is the same attribute in each. The rig's tree must exist
// already, as open() here does not create files.
DirectStores::DirectStores(const Rig &rig, const Request &r) {
    for (const Store &s : r.stores) {
        std::string host = rig.host(s.device_path);
        int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("open " + host + ": " + strerror(errno));
        }
        struct stat st;
        paths_.push_back(host);
        fds_.push_back(fd);
        // fstat() looks at the opened target, so a link to /dev/null counts as a device. Keeping
        // the answer spares floor() and naive() a system call per store.
        regular_.push_back(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
        values_a_.push_back(s.value_a);
        values_b_.push_back(s.value_b);
    }
}

DirectStores::~DirectStores() {
    for (int fd : fds_) {
        ::close(fd);
    }
}

// The host store as the library makes it: a regular file gets its content replaced,
// anything else the plain write.
bool DirectStores::put(int fd, bool regular, const std::string &value) {
    if (regular) {
        // Offset 0 matters because floor() reuses its descriptors; a plain write would continue
        // after the previous value. The truncation drops a longer predecessor's tail: "71" over
        // "104" leaves "714" until the file is cut to 2 bytes. A short write fails and skips the
        // cut.
        ssize_t n = ::pwrite(fd, value.data(), value.size(), 0);
        return n == static_cast<ssize_t>(value.size()) && ::ftruncate(fd, n) == 0;
    }
    return ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
}

void DirectStores::floor(uint64_t i) {
    // Bound by reference, so no strings are copied and the loop adds little beyond the system
    // calls.
    const std::vector<std::string> &values = (i & 1) ? values_b_ : values_a_;
    for (size_t k = 0; k < fds_.size(); ++k) {
        put(fds_[k], regular_[k], values[k]);
    }
}

void DirectStores::naive(uint64_t i) {
    const std::vector<std::string> &values = (i & 1) ? values_b_ : values_a_;
    for (size_t k = 0; k < paths_.size(); ++k) {
        // No O_TRUNC: put() shortens the file itself, which keeps the store identical to the one
        // in floor().
        int fd = ::open(paths_[k].c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            put(fd, regular_[k], values[k]);
            ::close(fd);
        }
    }
}

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying so that the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005. The clock's origin is arbitrary, so only differences mean anything.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

long status_kb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line)) {
        // The colon must follow directly, so a field name never matches a longer one. For "VmRSS"
        // the number is parsed from index 6; strtol() skips the padding and stops before "kB".
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return strtol(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return -1;
}

// Adds up the Rss lines of the matching mappings, since one library is usually mapped in several
// pieces. Returns 0 when nothing matches or the file cannot be read.
long mapped_rss_kb(const char *part) {
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    long total = 0;
    while (std::getline(in, line)) {
        // A mapping's header line begins with its address range, "start-end perms ...".
        size_t dash = line.find('-');
        // The hex digit alone is not enough, because field lines such as "Anonymous:" also start
        // with one; the dash before the first space settles it.
        if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
            isxdigit(static_cast<unsigned char>(line[0]))) {
            // Searches the whole header line, addresses and permissions included, so `part` should
            // be distinctive. The result holds until the next header.
            inside = line.find(part) != std::string::npos;
            continue;
        }
        if (inside && line.compare(0, 4, "Rss:") == 0) {
            total += strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return total;
}

// Lists the threads one by one while they keep running, so it is no atomic snapshot. A thread that
// ends before its files are read stays in the list with an empty name or zero counts.
std::vector<ThreadSwitches> thread_switches() {
    std::vector<ThreadSwitches> out;
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        ThreadSwitches t{static_cast<pid_t>(atoi(e->d_name)), "", 0, 0};
        std::string base = std::string("/proc/self/task/") + e->d_name;
        t.name = read_file(base + "/comm");
        while (!t.name.empty() && t.name.back() == '\n') {
            t.name.pop_back();
        }
        std::ifstream in(base + "/status");
        std::string line;
        while (std::getline(in, line)) {
            // Anchored at position 0, because "nonvoluntary_ctxt_switches:" contains this text
            // from position 3. The offsets 24 and 27 are the lengths of the two labels.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                t.voluntary = strtol(line.c_str() + 24, nullptr, 10);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                t.involuntary = strtol(line.c_str() + 27, nullptr, 10);
            }
        }
        out.push_back(t);
    }
    closedir(d);
    return out;
}

}  // namespace lumen::perf
