// The library run inside lumenctl. Main thread only, except log_sink (any library
// thread, under log_mutex_) and the counted TSL2772 operations (wherever the sensor
// core calls them, with core_mutex held). The library's own records are read under
// core_mutex.
#include "session.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "als/als.h"
#include "board/board_internal.h"
#include "core/core.h"
#include "lumen/lumen.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"
#include "sim/input_event.h"

namespace lumenctl {
namespace {

// The TSL2772 reader runs on real time and gets its orders through a pipe; to know when
// it has carried out what the library sent it, the session counts the orders on the way
// in. These wrap the driver's own operations.
light_sensor_op g_tsl_enable;
light_sensor_op g_tsl_disable;
light_sensor_op g_tsl_refresh;
// Atomic because the wrappers run on whichever thread calls the sensor, while settle() reads the
// count on the main thread.
std::atomic<uint32_t> g_tsl_sent{0};
std::atomic<bool> g_tsl_open{false};  // the reader has been told to open the device

// Counts before passing the order on, as the other two wrappers do. Counted afterwards, an order
// could be on its way while settle() still compared against the old total and returned too early.
void counted_enable(light_sensor *s) {
    g_tsl_sent.fetch_add(1);
    g_tsl_open.store(true);
    g_tsl_enable(s);
}
void counted_disable(light_sensor *s) {
    g_tsl_sent.fetch_add(1);
    g_tsl_open.store(false);
    g_tsl_disable(s);
}
void counted_refresh(light_sensor *s) {
    g_tsl_sent.fetch_add(1);
    g_tsl_refresh(s);
}

// The board names its sensors "noa_als" and "tsl_als".
bool is_tsl(const light_sensor *s) {
    return s && strcmp(s->name, "tsl_als") == 0;
}

// Gives the content without its trailing line ends, so that sysfs values can be shown and
// converted as they are. A file that cannot be opened gives an empty string; only `ok` tells that
// from an empty file.
std::string read_file(const std::string &host_path, bool *ok = nullptr) {
    std::ifstream in(host_path, std::ios::binary);
    if (ok) {
        *ok = static_cast<bool>(in);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

std::string label_of(const std::string &device) {
    if (device == "red" || device == "green" || device == "blue") {
        return "notification LED, " + device;
    }
    if (device == "lcd-backlight") {
        return "display backlight";
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (device.rfind("qm47", 0) == 0) {
        return "key backlight";
    }
    return "LED " + device;
}

std::string colour_of(const std::string &device) {
    if (device == "red") {
        return "#e53935";
    }
    if (device == "green") {
        return "#43a047";
    }
    if (device == "blue") {
        return "#1e88e5";
    }
    if (device == "lcd-backlight") {
        return "#f9a825";
    }
    if (device.rfind("qm47", 0) == 0) {
        return "#00838f";
    }
    return "#757575";
}

// The NOA3402 reading that the board turns into `lux` (the inverse of its scaling).
uint32_t noa_reading_for(uint32_t lux) {
    // The + 3 makes the division by 4 round up: 100 lux gives 511 / 4 = 127, and 0 lux gives 52.
    // The 64-bit constant keeps 3 * lux from wrapping for large values, so that check_lux() can
    // refuse them by their true reading.
    return static_cast<uint32_t>((3ull * lux + 208 + 3) / 4);
}

// The library's log lines of this run. Library threads log until the process ends, so
// the store outlives every Session: it is never freed.
struct LogStore {
    struct Line {
        int priority;
        std::string line;
    };
    std::mutex mutex;  // guards lines
    std::vector<Line> lines;
    std::atomic<bool> echo{false};  // also to standard error as they come
};

// The static is initialised once even when several threads log at the same time, and being a
// pointer it has no destructor to run at exit.
LogStore &log_store() {
    static LogStore *store = new LogStore;
    return *store;
}

void log_sink(const char *line, int priority, const char *, const char *, void *) {
    LogStore &ls = log_store();
    if (ls.echo.load()) {
        // Line and line feed go out in a single write, so that lines from several threads are not
        // broken up between the two. This happens before the mutex is taken, so a slow terminal
        // does not hold up the others.
        std::string l = std::string(line) + "\n";
        ssize_t w = write(STDERR_FILENO, l.data(), l.size());
        (void)w;
    }
    std::lock_guard<std::mutex> guard(ls.mutex);
    ls.lines.push_back(LogStore::Line{priority, line});
}

// Tests `done` before the deadline, so a condition that already holds succeeds at once, whatever
// the limit. The limit runs on real time even when the library's clock is manual, since what is
// waited for is another thread's work.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

// The order (red, green, blue, display backlight, keypad) is relied on: snapshot() pairs these
// entries by index with its own list of the library's records.
std::vector<OutputInfo> board_outputs() {
    using namespace lumen::board;
    std::vector<OutputInfo> out;
    for (const lm3533_led *led : {&lm3533_red, &lm3533_green, &lm3533_blue, &lm3533_lcd_bl}) {
        OutputInfo o;
        o.name = led->api.name;
        o.devices = {led->sysfs_led};
        o.label = label_of(led->sysfs_led);
        o.colour = colour_of(led->sysfs_led);
        out.push_back(o);
    }
    OutputInfo k;
    k.name = keypad.api.name;
    for (const char *d : keypad.sysfs_leds) {
        // Unused places in the keypad's list are null and are skipped, so `devices` may end up
        // with fewer entries than the list, or none.
        if (d) {
            k.devices.push_back(d);
        }
    }
    k.label = k.devices.empty() ? "key backlight" : label_of(k.devices.front());
    k.colour = colour_of(k.devices.empty() ? "" : k.devices.front());
    out.push_back(k);
    return out;
}

Session::Session() = default;

Session::~Session() {
    // The library's threads live on until the process ends; their last words go
    // nowhere unless the log was asked for.
    lumen::log::set_sink(nullptr, nullptr, log_store().echo.load());
    if (event_fd_ >= 0) {
        close(event_fd_);
    }
    service_.reset();
    // Only the temporary file that open() made is removed; a trace the user named through
    // LUMEN_TRACE stays.
    if (own_trace_file_) {
        unlink(trace_path_.c_str());
    }
}

void Session::set_echo_log(bool on) {
    log_store().echo.store(on);
}

// The store is only ever added to, so the count taken here stays valid as the start for
// log_lines_since(), whatever is logged in between.
size_t Session::log_mark() const {
    LogStore &ls = log_store();
    std::lock_guard<std::mutex> guard(ls.mutex);
    return ls.lines.size();
}

std::vector<std::string> Session::log_lines_since(size_t from, int min_priority) const {
    LogStore &ls = log_store();
    std::lock_guard<std::mutex> guard(ls.mutex);
    std::vector<std::string> out;
    for (size_t i = from; i < ls.lines.size(); ++i) {
        if (ls.lines[i].priority >= min_priority) {
            out.push_back(ls.lines[i].line);
        }
    }
    return out;
}

// Plain joining works because device paths begin with a slash and root_ is empty, not "/", for the
// device's own root.
std::string Session::host_path(const std::string &device_path) const {
    return root_ + device_path;
}

// Log sink, clock, root and trace file are all set before leds_core_init(), so the library runs
// with them from its first step. The counting wrappers go in right after it, and the closing
// settle() lets the start-up work finish before start_us_ is taken.
bool Session::open(const SessionOptions &options, std::string *error) {
    log_store().echo.store(options.echo_log);
    lumen::log::set_sink(log_sink, nullptr, false);
    manual_ = options.manual_clock;
    if (manual_) {
        // Manual time starts at 0 and is moved on by wait_ms().
        lumen::clock::use_manual(0);
    }
    try {
        if (options.root.empty()) {
            tree_ = std::make_unique<lumen::sim::DeviceTree>();
            lumen::sim::BoardOptions board;
            board.sensor = options.sensor;
            tree_->make_board(board);
            root_ = tree_->root();
            simulated_ = true;
        } else {
            char real[PATH_MAX];
            // Resolving the path first means that a link to "/", or a spelling such as "/./", is
            // recognised as the device's own root below.
            if (!realpath(options.root.c_str(), real)) {
                *error = "root '" + options.root + "': " + strerror(errno);
                return false;
            }
            // "/" is kept as an empty string. Any other root counts as a simulated board, whether
            // or not this session made it, and that is what allows lux to be fed in.
            root_ = strcmp(real, "/") == 0 ? "" : real;
            simulated_ = !root_.empty();
        }
    } catch (const std::exception &e) {
        *error = std::string("cannot make the simulated board: ") + e.what();
        return false;
    }
    setenv("LUMEN_ROOT", root_.empty() ? "/" : root_.c_str(), 1);
    lumen::sys::set_root(root_.c_str());

    // The illumination service is started only for a board made here; a root given by the user
    // gets none.
    if (tree_) {
        try {
            service_ = std::make_unique<lumen::sim::IlluminationService>(root_);
        } catch (const std::exception &e) {
            *error = std::string("cannot start the simulated illumination service: ") + e.what();
            return false;
        }
    }

    // The trace: where the user asked for it, else a file of our own.
    const char *env = getenv("LUMEN_TRACE");
    // A LUMEN_TRACE that is set but empty counts as not set.
    if (env && *env) {
        trace_path_ = env;
        struct stat st;
        if (stat(env, &st) == 0) {
            trace_offset_ = static_cast<uint64_t>(st.st_size);  // not an earlier run's lines
        }
    } else if (tree_) {
        trace_path_ = root_ + "/trace.log";
    } else {
        char templ[] = "/tmp/lumenctl-trace.XXXXXX";
        int fd = mkstemp(templ);
        if (fd < 0) {
            *error = std::string("cannot make a trace file: ") + strerror(errno);
            return false;
        }
        // Only the name is needed: the library and read_trace() are given the path, not this
        // descriptor.
        close(fd);
        trace_path_ = templ;
        own_trace_file_ = true;
    }
    lumen::trace::set_file(trace_path_.c_str());

    // The levels are read before leds_core_init(), so they show how the outputs stood before the
    // library could write to them.
    rec_.outputs = board_outputs();
    for (OutputInfo &o : rec_.outputs) {
        bool ok = false;
        std::string v =
            read_file(host_path("/sys/class/leds/" + o.devices.front() + "/brightness"), &ok);
        // A brightness that cannot be read counts as 0.
        o.initial = ok ? atoi(v.c_str()) : 0;
    }

    // A TSL2772's event node is opened by its reader with a blocking open, which on the
    // simulated board's FIFO waits for a writer: be that writer from the start.
    if (simulated_) {
        for (int input = 0; input < 16; ++input) {
            std::string ev = host_path(lumen::sim::DeviceTree::tsl_event_path(input));
            struct stat st;
            if (stat(ev.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                // On Linux, opening a FIFO for reading and writing succeeds without a partner.
                // Write-only with O_NONBLOCK would fail here, as the reader has not opened its end
                // yet.
                event_fd_ = ::open(ev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                break;
            }
        }
    }

    leds_core_init();
    start_tsl_tracking();
    settle();
    start_us_ = now_us();
    return true;
}

void Session::start_tsl_tracking() {
    light_sensor *s = lumen::board::board_sensor;
    if (!s || strcmp(s->name, "tsl_als") != 0) {
        return;
    }
    // Nothing has subscribed yet, so no other thread looks at these pointers now.
    g_tsl_enable = s->enable;
    g_tsl_disable = s->disable;
    g_tsl_refresh = s->refresh;
    // An operation the driver lacks stays null; a wrapper in its place would call through a null
    // pointer.
    s->enable = g_tsl_enable ? counted_enable : nullptr;
    s->disable = g_tsl_disable ? counted_disable : nullptr;
    s->refresh = g_tsl_refresh ? counted_refresh : nullptr;
    // The reader's totals at this moment become the starting point for settle(): with 3 orders
    // done here and 2 counted since, it waits until the total reaches 5.
    tsl_commands_base_ = lumen::als::tsl_commands_done();
    tsl_records_base_ = lumen::als::tsl_records_read();
}

uint64_t Session::now_us() const {
    return lumen::clock::now_us();
}

// Waits for the TSL2772 reader first and lets the library's clock settle second, because settling
// earlier would not cover what the reader went on to cause. With another sensor, or none, only the
// clock part applies.
void Session::settle() {
    light_sensor *s = lumen::board::board_sensor;
    if (is_tsl(s)) {
        uint32_t commands = tsl_commands_base_ + g_tsl_sent.load();
        uint32_t records = tsl_records_base_ + tsl_records_sent_;
        bool ok = wait_until(
            [&] {
                return lumen::als::tsl_commands_done() >= commands &&
                       lumen::als::tsl_records_read() >= records;
            },
            std::chrono::milliseconds(5000));
        if (!ok) {
            fprintf(stderr, "lumenctl: the TSL2772 reader did not catch up within 5 s\n");
            // Carry on: later waits compare against what it has done by then.
            tsl_records_sent_ = lumen::als::tsl_records_read() - tsl_records_base_;
        }
    }
    lumen::clock::settle();
}

void Session::finish() {
    // Manual time does not pass by itself, so waiting for a fade here would achieve nothing.
    if (manual_) {
        settle();
        return;
    }
    // On real time the library's fades run on after the last command; let them end, as
    // the outputs would otherwise keep a level from the middle of a fade.
    auto fading = [] {
        // The lock is held for one look only, so the library's threads can move the fades on
        // between two polls.
        lumen::core::CoreLock lock;
        for (hw_api *api : {&lumen::board::lm3533_red.api, &lumen::board::lm3533_green.api,
                            &lumen::board::lm3533_blue.api, &lumen::board::lm3533_lcd_bl.api,
                            &lumen::board::keypad.api}) {
            if (api->fading) {
                return true;
            }
        }
        return false;
    };
    // After 20 s a fade that is still running is left as it is, so that the command ends in any
    // case.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        settle();
        if (!fading()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    std::string blinking;
    {
        lumen::core::CoreLock lock;
        // The list is a ring whose head is not a LED itself, so the walk ends on coming back to
        // the head.
        for (led_node *n = lumen::core::led_list.next; n != &lumen::core::led_list; n = n->next) {
            led_common *led = lumen::core::led_of_node(n);
            // Type 0 marks the LEDs that are sw_led records; the conversion is valid only after
            // this test, which therefore has to come first.
            if (led->type == 0 && lumen::core::as_sw_led(led)->blinking) {
                blinking += (blinking.empty() ? "" : ", ") + std::string(led->name);
            }
        }
    }
    if (!blinking.empty()) {
        fprintf(stderr,
                "lumenctl: note: %s blinks in software, which ends with this process (wait MS "
                "keeps it going)\n",
                blinking.c_str());
    }
}

// Settles before moving on, so that work already due is done at the old time, and again afterwards
// for what fell due during the wait.
void Session::wait_ms(uint64_t ms) {
    settle();
    if (manual_) {
        lumen::clock::advance_ms(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    settle();
}

std::string Session::sensor_name() const {
    light_sensor *s = lumen::board::board_sensor;
    return s ? s->name : "";
}

// Changes nothing, so a value can be tested ahead of feed_lux(), which runs the same test again.
// `raw` matters only for the NOA3402, where it means that `lux` is the sensor reading itself.
bool Session::check_lux(uint32_t lux, bool raw, std::string *error) const {
    light_sensor *s = lumen::board::board_sensor;
    if (!simulated_) {
        *error = "lux drives the simulated sensor; on the device the sensor itself reads the light";
        return false;
    }
    if (!s) {
        *error = "the board has no light sensor (make it with --sensor noa or --sensor tsl)";
        return false;
    }
    if (!is_tsl(s)) {
        uint32_t reading = raw ? lux : noa_reading_for(lux);
        // The reading has 16 bits. 87310 lux gives 262141 / 4 = 65535 and passes; 87311 gives
        // 65536 and is refused.
        if (reading > 0xFFFF) {
            *error = "the NOA3402 reads at most 0xffff (" +
                     std::string(raw ? "65535" : "87310 lux on the board's scale") + ")";
            return false;
        }
    } else if (lux > 0x7FFFFFFFu) {
        *error = "the TSL2772 reports at most 2147483647 lux";
        return false;
    }
    return true;
}

// Settles before the change, so that earlier work still runs under the old light, and after it, so
// that the reaction is complete on return. The sample is recorded only once the writes have
// succeeded.
bool Session::feed_lux(uint32_t lux, bool raw, std::string *error) {
    if (!check_lux(lux, raw, error)) {
        return false;
    }
    settle();
    light_sensor *s = lumen::board::board_sensor;
    if (!is_tsl(s)) {
        // The driver keeps its descriptor and rewinds it: replace the four characters in
        // place rather than the file.
        char text[8];
        // check_lux() has limited the reading to 0xffff, so the text is exactly four digits, the
        // number written below: 100 lux gives 127, written as "007f".
        snprintf(text, sizeof text, "%04x", raw ? lux : noa_reading_for(lux));
        std::string path = host_path(lumen::board::kNoaValuePath);
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || pwrite(fd, text, 4, 0) != 4) {
            *error = "cannot write '" + path + "': " + strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        close(fd);
    } else {
        // The cast holds only for a sensor that is_tsl() has recognised, whose light_sensor is
        // part of a tsl2772_sensor record.
        tsl2772_sensor *tsl = reinterpret_cast<tsl2772_sensor *>(s);
        std::string lux_path = host_path(tsl->lux_path);
        std::ofstream out(lux_path, std::ios::trunc);
        out << lux << "\n";
        if (!out) {
            *error = "cannot write '" + lux_path + "'";
            return false;
        }
        // The lux file is always brought up to date, but an event goes out only while the reader
        // has been told to open the device. Otherwise nobody would read the records, and settle()
        // would wait for them until its limit.
        if (g_tsl_open.load() && event_fd_ >= 0) {
            // An ABS_MISC record with the lux value, then a SYN_REPORT, in the build's
            // struct input_event layout.
            ssize_t want = static_cast<ssize_t>(2 * lumen::sim::input_event_size());
            if (lumen::sim::write_lux_event(event_fd_, static_cast<int32_t>(lux),
                                            lumen::clock::now_us()) != want) {
                *error = std::string("cannot write the TSL2772 event: ") + strerror(errno);
                return false;
            }
            // The reader's count is in records, not in lux values: three values fed while it is
            // open make settle() wait for six more.
            tsl_records_sent_ += 2;
        }
    }
    have_lux_ = true;
    lux_ = lux;
    rec_.lux.push_back(LuxSample{now_us(), lux});
    settle();
    return true;
}

void Session::add_marker(const std::string &label, Marker::Kind kind) {
    Marker m;
    m.us = now_us();
    m.label = label;
    m.kind = kind;
    // recording() first takes in the lines written so far, so the index is the number of lines
    // before the marker: after 12 lines it is 12, which puts the marker just ahead of the line
    // with index 12.
    m.line_index = recording().lines.size();
    rec_.markers.push_back(m);
}

// Adds the lines from trace_offset_ on to the one recording kept for the session. The result
// refers to that live record, so a later call, or a new marker or lux value, changes what the
// caller holds; copy it to keep a fixed state.
const Recording &Session::recording() {
    std::vector<TraceLine> more = read_trace(trace_path_, &trace_offset_);
    rec_.lines.insert(rec_.lines.end(), more.begin(), more.end());
    // The end never moves back, and it reaches the present even when no new line was written.
    rec_.end_us = std::max(rec_.end_us, now_us());
    return rec_;
}

// Copies the library's records under the core lock, so that lights, owners and outputs belong to
// one moment. The sysfs files are read after the lock is released, so slow file access does not
// hold up the library's threads.
Snapshot Session::snapshot() {
    settle();
    Snapshot snap;
    snap.now_us = now_us();
    std::vector<OutputInfo> infos = board_outputs();
    // Same order as board_outputs(), since the two lists are read with one index.
    std::vector<hw_api *> apis = {&lumen::board::lm3533_red.api, &lumen::board::lm3533_green.api,
                                  &lumen::board::lm3533_blue.api, &lumen::board::lm3533_lcd_bl.api,
                                  &lumen::board::keypad.api};
    {
        lumen::core::CoreLock lock;
        for (size_t i = 0; i < apis.size(); ++i) {
            hw_api *api = apis[i];
            OutputSnapshot o;
            o.name = infos[i].name;
            o.label = infos[i].label;
            o.brightness = api->current.brightness;
            o.on_ms = api->current.on_ms;
            o.off_ms = api->current.off_ms;
            o.fading = api->fading != 0;
            o.active_prio = api->active_prio;
            for (int p = 0; p < PRIO_COUNT; ++p) {
                const prio_slot &slot = api->slots[p];
                // Only priorities that a light holds at present are listed; empty slots are passed
                // over.
                if (!slot.owner) {
                    continue;
                }
                OutputSnapshot::Owner ow;
                ow.prio = p;
                ow.light = slot.owner->name;
                // The top byte is not part of the colour: 0xff000000 counts as dark, 0x00000100 as
                // lit.
                ow.lit = (slot.owner->state.color & 0x00FFFFFFu) != 0;
                ow.brightness = slot.state.brightness;
                ow.on_ms = slot.state.on_ms;
                ow.off_ms = slot.state.off_ms;
                ow.als = slot.state.als != 0;
                o.owners.push_back(ow);
            }
            snap.outputs.push_back(o);
        }
        for (led_node *n = lumen::core::led_list.next; n != &lumen::core::led_list; n = n->next) {
            led_common *led = lumen::core::led_of_node(n);
            LightSnapshot l;
            l.name = led->name;
            l.state = led->state;
            l.disabled = led->disabled != 0;
            // A std::string must not be built from a null pointer, so a light without a theme gets
            // an empty name.
            l.theme = led->theme ? led->theme : "";
            if (led->type == 0) {
                sw_led *sw = lumen::core::as_sw_led(led);
                for (const led_channel &ch : sw->channels) {
                    // One channel tied to an output is enough to call the light linked, and
                    // looking at the first entry of each channel decides it.
                    l.linked = l.linked || ch.hw[0].api != nullptr;
                }
                l.blinking = sw->blinking != 0;
                l.als_bound = sw->sensor != nullptr;
                l.als_subscribed = sw->als_subscribed != 0;
                l.als_value = sw->als_value;
            }
            snap.lights.push_back(l);
        }
        for (const theme_slot &t : lumen::core::themes) {
            if (t.name) {
                snap.themes.push_back(ThemeSnapshot{t.name, t.color, t.flags});
            }
        }
        snap.mode = lumen::board::tamaris_mode;
        if (lumen::board::tamaris_path) {
            snap.mode_path = lumen::board::tamaris_path;
        }
    }
    for (size_t i = 0; i < snap.outputs.size(); ++i) {
        for (const std::string &dev : infos[i].devices) {
            OutputSnapshot::Led led;
            led.device = dev;
            std::string dir = host_path("/sys/class/leds/" + dev + "/");
            bool ok = false;
            led.brightness = read_file(dir + "brightness", &ok);
            if (!ok) {
                // The dash marks a file that could not be opened, which keeps it apart from one
                // that is merely empty.
                led.brightness = "-";
            }
            led.pattern = read_file(dir + "pattern", &ok);
            if (!ok) {
                led.pattern = "-";
            }
            led.als = read_file(dir + "als_enable", &ok);
            if (!ok) {
                led.als = "-";
            }
            snap.outputs[i].leds.push_back(led);
        }
    }
    if (!snap.mode_path.empty()) {
        snap.mode_file = read_file(host_path(snap.mode_path));
    }
    light_sensor *s = lumen::board::board_sensor;
    if (s) {
        snap.sensor = s->name;
        snap.sensor_kind = is_tsl(s) ? "TSL2772" : "NOA3402";
    }
    snap.have_lux = have_lux_;
    snap.lux = lux_;
    Model m = build_model(recording());
    // Keeps the last eight messages: of 11 it takes those with index 3 to 10. Comparing first
    // avoids an unsigned subtraction below zero when there are fewer.
    size_t from = m.messages.size() > 8 ? m.messages.size() - 8 : 0;
    snap.messages.assign(m.messages.begin() + static_cast<long>(from), m.messages.end());
    return snap;
}

}  // namespace lumenctl
