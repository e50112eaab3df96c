// The library run inside lumenctl. Main thread only, except log_sink (any library
// thread, under the log store's mutex). The library's records are read through
// lumen_inspect(), which takes core_mutex; the TSL2772 reader's orders are counted by
// the library's host facility (lumen/host.h).
#include "run/session.h"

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

#include "lumen/host.h"
#include "lumen/lumen.h"
#include "sim/board_lookup.h"
#include "sim/input_event.h"

namespace lumenctl {
namespace {

// Hosts the lighting library in this process and gives the runner a handle on it: a root
// directory, a clock, a trace file and a light sensor to feed. open() prepares everything the
// library looks at while starting, then starts it. From then on settle() is the meeting point with
// the library's threads, and feeding light, waiting and taking snapshots all go through it. What
// the library did comes back by two routes: its trace file, which recording() reads piece by
// piece, and its inspect call, which snapshot() combines with the attribute files on disk. Log
// lines go to a process-wide store shared by all sessions.
const lumen_board_descriptor &board() {
    return *lumen_board_descriptor_get();
}

// The board's sensor that the library brought up (bound to a light), or null.
const lumen_board_sensor *brought_up_sensor() {
    // Static storage also lets the lambda below use the snapshot without a capture. It is refilled
    // on every call, so the answer follows the library's present state.
    static lumen_inspect_snapshot snap;  // main thread only
    lumen_inspect(&snap);
    if (snap.sensor_count < 1) {
        return nullptr;
    }
    // Only the first sensor the library reports is considered; its name leads back to the board's
    // description with paths and limits.
    return lumen::sim::find_entry(
        board().sensors, board().sensor_count,
        [](const lumen_board_sensor &s) { return strcmp(s.name, snap.sensors[0].name) == 0; });
}

// Null gives false here and in is_iio(). "Neither of the two" therefore means the NOA3402 only
// where the caller has already ruled out null.
bool is_tsl(const lumen_board_sensor *s) {
    return s && s->kind == LUMEN_SENSOR_TSL2772;
}

bool is_iio(const lumen_board_sensor *s) {
    return s && s->kind == LUMEN_SENSOR_IIO;
}

// A file that cannot be opened gives an empty string, the same as an empty file; `ok` tells the
// two apart. Line ends at the close are cut, so attribute values compare and print cleanly.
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

// The library's log lines of this run. Library threads log until the process ends, so
// the store outlives every Session: it is never freed.
struct LogStore {
    struct Line {
        int priority;
        std::string line;
    };
    std::mutex mutex;  // guards lines
    std::vector<Line> lines;
    // Atomic, because log_sink() reads it on library threads without taking the mutex.
    std::atomic<bool> echo{false};  // also to standard error as they come
};

LogStore &log_store() {
    // Initialising a local static is thread-safe, so the first call may come from any thread.
    static LogStore *store = new LogStore;
    return *store;
}

// Echoes before taking the mutex, so a slow standard error does not hold up other threads that
// want to store a line. The line and its newline go out in a single write() and so stay together.
void log_sink(const char *line, int priority, const char *, const char *, void *) {
    LogStore &ls = log_store();
    if (ls.echo.load()) {
        std::string l = std::string(line) + "\n";
        ssize_t w = write(STDERR_FILENO, l.data(), l.size());
        (void)w;
    }
    std::lock_guard<std::mutex> guard(ls.mutex);
    ls.lines.push_back(LogStore::Line{priority, line});
}

// One output of the descriptor as the core holds it (matched by name).
OutputSnapshot output_snapshot(const OutputInfo &info, const lumen_inspect_snapshot &in) {
    // The descriptor's outputs, as the core holds them (matched by name).
    const lumen_inspect_output *api = nullptr;
    // Bounded by the array size as well as the count, so a count larger than the array cannot lead
    // to a read past its end.
    for (int k = 0; k < in.output_count && k < LUMEN_INSPECT_MAX_OUTPUTS; ++k) {
        if (info.name == in.outputs[k].name) {
            api = &in.outputs[k];
        }
    }
    OutputSnapshot o;
    o.name = info.name;
    o.label = info.label;
    // An output the core does not report keeps its name and label, and the other fields stay at
    // their defaults.
    if (api) {
        o.brightness = api->current.brightness;
        o.on_ms = api->current.on_ms;
        o.off_ms = api->current.off_ms;
        o.fading = api->fading != 0;
        // Shown as one flag whether the core marks the level as not shown or the store was
        // refused; `refused` keeps the detail.
        o.not_shown = api->not_shown != 0 || api->store_refused != 0;
        o.refused = api->store_refused;
        o.device_fade = api->device_fade != 0;
        o.active_prio = api->active_prio;
        for (int p = 0; p < PRIO_COUNT; ++p) {
            const lumen_inspect_slot &slot = api->slots[p];
            // Slots nobody owns are left out. `owners` is therefore in rising slot order but may
            // have gaps, which is why each entry carries its own `prio`.
            if (!slot.owner) {
                continue;
            }
            OutputSnapshot::Owner ow;
            ow.prio = p;
            ow.light = slot.owner;
            ow.lit = slot.owner_lit != 0;
            ow.brightness = slot.state.brightness;
            ow.on_ms = slot.state.on_ms;
            ow.off_ms = slot.state.off_ms;
            ow.als = slot.state.als != 0;
            o.owners.push_back(ow);
        }
    }
    return o;
}

// Any channel other than red, green or blue is reported as white.
const char *channel_name(int32_t c) {
    return c == LED_CHANNEL_RED     ? "red"
           : c == LED_CHANNEL_GREEN ? "green"
           : c == LED_CHANNEL_BLUE  ? "blue"
                                    : "white";
}

const char *trigger_name(int32_t t) {
    return t == LEDCLASS_TRIGGER_TIMER     ? "timer"
           : t == LEDCLASS_TRIGGER_PATTERN ? "pattern"
           : t == LEDCLASS_TRIGGER_OTHER   ? "other"
                                           : "none";
}

// What the LED class driver knows of each output it probed.
std::vector<LedClassSnapshot> ledclass_snapshot() {
    std::vector<LedClassSnapshot> out;
    const char *names[LEDCLASS_MAX_OUTPUTS];
    const int32_t n = ledclass_outputs(names, LEDCLASS_MAX_OUTPUTS);
    // `n` may be larger than the array that was passed in, so the loop stops at whichever limit
    // comes first.
    for (int32_t i = 0; i < n && i < LEDCLASS_MAX_OUTPUTS; ++i) {
        ledclass_report r;
        // An output the driver cannot report on is skipped, so the result can be shorter than the
        // driver's list.
        if (ledclass_inspect(names[i], &r) != 0) {
            continue;
        }
        LedClassSnapshot l;
        l.output = r.output;
        l.device = r.device;
        l.class_dir = r.class_dir;
        l.channel = channel_name(r.channel);
        l.max_brightness = r.caps.max_brightness;
        l.present = r.caps.present != 0;
        l.timer = r.caps.has_timer != 0;
        l.pattern = r.caps.has_pattern != 0;
        l.hw_pattern = r.caps.has_hw_pattern;
        if (r.caps.multicolor) {
            for (int c = 0; c < r.caps.colour_count; ++c) {
                // Joins the colours with spaces, in the driver's order. Red, green and a negative
                // entry give "red green other".
                l.colours +=
                    (c ? " " : "") +
                    std::string(r.caps.colours[c] < 0 ? "other" : channel_name(r.caps.colours[c]));
            }
        }
        l.trigger = trigger_name(r.trigger);
        l.kernel_fade = r.kernel_fade != 0;
        l.kernel_fading = r.kernel_fading != 0;
        l.fade_left_ms = r.fade_left_ms;
        l.probes = r.caps.probes;
        out.push_back(l);
    }
    return out;
}

}  // namespace

// Copies the board's fixed description. The `initial` level is not filled in here; open() reads it
// for the recording's own list.
std::vector<OutputInfo> board_outputs() {
    std::vector<OutputInfo> out;
    for (int i = 0; i < board().output_count; ++i) {
        const lumen_board_output &b = board().outputs[i];
        OutputInfo o;
        o.name = b.name;
        for (int d = 0; d < b.device_count; ++d) {
            o.devices.push_back(b.devices[d]);
        }
        o.label = b.label;
        o.colour = b.plot_colour;
        out.push_back(o);
    }
    return out;
}

Session::Session() = default;

// Releases things in the body, before any member is destroyed, so the service is gone before the
// simulated tree it works on.
Session::~Session() {
    // The library's threads live on until the process ends; their last words go
    // nowhere unless the log was asked for.
    lumen_host_set_log_sink(nullptr, nullptr, log_store().echo.load());
    if (iio_fd_ >= 0) {
        close(iio_fd_);
    }
    if (event_fd_ >= 0) {
        close(event_fd_);
    }
    service_.reset();
    // Set only for a temporary file this session made; a trace the user named, or one inside a
    // board tree, is not removed here.
    if (own_trace_file_) {
        unlink(trace_path_.c_str());
    }
}

// Applies to the whole process, as the store is shared between sessions.
void Session::set_echo_log(bool on) {
    log_store().echo.store(on);
}

// The mark is an index into the stored lines. Lines are only ever appended, so a mark stays valid
// for as long as the process runs.
size_t Session::log_mark() const {
    LogStore &ls = log_store();
    std::lock_guard<std::mutex> guard(ls.mutex);
    return ls.lines.size();
}

// Returns copies, so the caller needs no lock while library threads keep logging. A mark at the
// end of the store gives an empty list.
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

// Plain joining, so `device_path` has to begin with a slash: root /tmp/b and /sys/class give
// /tmp/b/sys/class. On the device the root is empty and the path stays as it is.
std::string Session::host_path(const std::string &device_path) const {
    return root_ + device_path;
}

// The trace: where the user asked for it, else a file of our own.
bool Session::open_trace(std::string *error) {
    const char *env = getenv("LUMEN_TRACE");
    if (env && *env) {
        trace_path_ = env;
        struct stat st;
        if (stat(env, &st) == 0) {
            // The file is appended to, so reading starts at its present end: with 500 bytes
            // already there, the first line read begins at offset 500.
            trace_offset_ = static_cast<uint64_t>(st.st_size);  // not an earlier run's lines
        }
    } else if (tree_) {
        trace_path_ = root_ + "/trace.log";
    } else {
        char templ[] = "/tmp/lumenctl-trace.XXXXXX";
        // mkstemp() writes the chosen name into `templ`. Only the name is needed, so the
        // descriptor is closed at once and the empty file stays behind to be written.
        int fd = mkstemp(templ);
        if (fd < 0) {
            *error = std::string("cannot make a trace file: ") + strerror(errno);
            return false;
        }
        close(fd);
        trace_path_ = templ;
        own_trace_file_ = true;
    }
    lumen_host_set_trace_file(trace_path_.c_str());

    return true;
}

// A TSL2772's event node is opened by its reader with a blocking open, which on the
// simulated board's FIFO waits for a writer: be that writer from the start.
void Session::hold_event_fifo() {
    // Takes the first FIFO among the sixteen possible input numbers. Nodes that are not FIFOs are
    // left alone.
    for (int input = 0; input < 16; ++input) {
        std::string ev = host_path(lumen::sim::DeviceTree::tsl_event_path(input));
        struct stat st;
        if (stat(ev.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            // Opening a FIFO for both reading and writing does not wait for another party on
            // Linux. With O_NONBLOCK, a full pipe makes a later write fail instead of hanging the
            // tool.
            event_fd_ = ::open(ev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            break;
        }
    }
    // The IIO sensor's buffer node: held for writing, so that its reader never sees an
    // end and the samples lux writes wait there for it.
    std::string node = host_path(lumen::sim::DeviceTree::iio_node(0));
    struct stat st;
    if (stat(node.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        iio_fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
}

// The order of the steps matters: log sink, clock, root, service and trace file are all in place
// before leds_core_init(), because the library uses them from its first moment. A failure returns
// false with `*error` set and leaves the library unstarted.
bool Session::open(const SessionOptions &options, std::string *error) {
    log_store().echo.store(options.echo_log);
    lumen_host_set_log_sink(log_sink, nullptr, 0);
    manual_ = options.manual_clock;
    if (manual_) {
        // Simulated time starts at 0, set before the library starts so that it does not take a
        // time from the real clock first.
        lumen_host_use_manual_clock(0);
    }
    try {
        // An empty root asks for a new simulated board; otherwise an existing directory is used as
        // it stands, without a service of our own.
        if (options.root.empty()) {
            tree_ = std::make_unique<lumen::sim::DeviceTree>();
            lumen::sim::BoardOptions board;
            board.sensor = options.sensor;
            tree_->make_board(board);
            root_ = tree_->root();
            simulated_ = true;
        } else {
            char real[PATH_MAX];
            if (!realpath(options.root.c_str(), real)) {
                *error = "root '" + options.root + "': " + strerror(errno);
                return false;
            }
            // "/" means the real device and is kept as an empty prefix, so host_path() does not
            // produce a double slash. Any other directory counts as simulated.
            root_ = strcmp(real, "/") == 0 ? "" : real;
            simulated_ = !root_.empty();
        }
    } catch (const std::exception &e) {
        *error = std::string("cannot make the simulated board: ") + e.what();
        return false;
    }
    // The environment variable cannot express the device as an empty string, so it gets "/" where
    // the library's own setting gets "".
    setenv("LUMEN_ROOT", root_.empty() ? "/" : root_.c_str(), 1);
    lumen_host_set_root(root_.c_str());

    if (tree_) {
        try {
            service_ = std::make_unique<lumen::sim::IlluminationService>(root_);
        } catch (const std::exception &e) {
            *error = std::string("cannot start the simulated illumination service: ") + e.what();
            return false;
        }
    }

    if (!open_trace(error)) {
        return false;
    }
    rec_.outputs = board_outputs();
    // Read before the library starts, so these are the levels it found and not ones it wrote. The
    // first device stands for the whole output, so each output needs at least one; an unreadable
    // file counts as 0.
    for (OutputInfo &o : rec_.outputs) {
        bool ok = false;
        std::string v =
            read_file(host_path("/sys/class/leds/" + o.devices.front() + "/brightness"), &ok);
        o.initial = ok ? atoi(v.c_str()) : 0;
    }

    // Has to come before leds_core_init(), which may start a reader that waits in open() until the
    // FIFO has a writer.
    if (simulated_) {
        hold_event_fifo();
    }
    leds_core_init();
    // Needs the library running, as it asks which sensor was brought up. The settle after it lets
    // start-up work end before the start time is taken.
    start_tsl_tracking();
    settle();
    start_us_ = now_us();
    return true;
}

// Applies to the TSL2772 alone; for other sensors settle() does not wait on a record count.
void Session::start_tsl_tracking() {
    const lumen_board_sensor *s = brought_up_sensor();
    if (!is_tsl(s)) {
        return;
    }
    tsl_tracked_ = lumen_host_count_sensor_orders(s->name) == 0;
    // Where the driver finds its lux attribute: the input device of the board's name.
    char dir[128];
    // Searches the virtual input devices for the one whose `name` attribute matches the board's.
    // The attribute name is appended directly, so `dir` has to end in a slash. The stored path is
    // a device path, and feed_lux() adds the root.
    if (dev_phys_path_by_attr("name", s->input_name, "/sys/devices/virtual/input", dir,
                              sizeof dir) == 0) {
        tsl_lux_path_ = std::string(dir) + "als_lux";
    }
}

uint64_t Session::now_us() const {
    return lumen_host_now_us();
}

// First waits until the reader has taken every record sent so far, then lets the library finish
// its queued work. The other way round, work the reader queues last could still be open on return.
void Session::settle() {
    if (tsl_tracked_) {
        if (lumen_host_wait_sensor_reader(tsl_records_sent_, 5000) != 0) {
            fprintf(stderr, "lumenctl: the TSL2772 reader did not catch up within 5 s\n");
            // Carry on: later waits compare against what it has done by then.
            tsl_records_sent_ = lumen_host_sensor_records_read();
        }
    }
    lumen_host_settle();
}

// With the manual clock, time stands still unless it is advanced, so a running fade would not end
// by waiting and a settle is enough.
void Session::finish() {
    if (manual_) {
        settle();
        return;
    }
    // On real time the library's fades run on after the last command; let them end, as
    // the outputs would otherwise keep a level from the middle of a fade.
    static lumen_inspect_snapshot snap;  // main thread only
    auto fading = [] {
        lumen_inspect(&snap);
        for (int i = 0; i < snap.output_count && i < LUMEN_INSPECT_MAX_OUTPUTS; ++i) {
            if (snap.outputs[i].fading) {
                return true;
            }
        }
        return false;
    };
    // Gives up after 20 s of real time, so a fade that does not end cannot hang the tool. Blinking
    // is not waited for, as it has no end; it is reported below instead.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        settle();
        if (!fading()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    std::string blinking;
    lumen_inspect(&snap);
    for (int i = 0; i < snap.light_count && i < LUMEN_INSPECT_MAX_LIGHTS; ++i) {
        if (snap.lights[i].blinking) {
            blinking += (blinking.empty() ? "" : ", ") + std::string(snap.lights[i].name);
        }
    }
    if (!blinking.empty()) {
        fprintf(stderr,
                "lumenctl: note: %s blinks in software, which ends with this process (wait MS "
                "keeps it going)\n",
                blinking.c_str());
    }
}

// Settles on both sides: before, so that work already asked for starts ahead of the wait; after,
// so that whatever fell due during it is finished when the caller looks.
void Session::wait_ms(uint64_t ms) {
    settle();
    if (manual_) {
        lumen_host_advance_us(ms * 1000u);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    settle();
}

// Empty when the library has brought up no sensor.
std::string Session::sensor_name() const {
    const lumen_board_sensor *s = brought_up_sensor();
    return s ? s->name : "";
}

// Changes nothing, so it serves both validation and feed_lux(). Checks run from general to
// specific: simulated board, sensor present, then the range for that kind of sensor. `raw` makes a
// difference for the NOA3402 only.
bool Session::check_lux(uint32_t lux, bool raw, std::string *error) const {
    const lumen_board_sensor *s = brought_up_sensor();
    if (!simulated_) {
        *error = "lux drives the simulated sensor; on the device the sensor itself reads the light";
        return false;
    }
    if (!s) {
        *error = board().sensor_count == 0
                     ? "the board has no light sensor"
                     : "the board has no light sensor (make it with --sensor noa or --sensor tsl)";
        return false;
    }
    if (is_iio(s)) {
        if (lux > s->max_reading) {
            *error = "the IIO sensor reads at most " + std::to_string(s->max_reading) + " lux";
            return false;
        }
    } else if (!is_tsl(s)) {
        // The limit applies to the register reading, so a level in lux is converted first.
        uint32_t reading = raw ? lux : lumen::sim::DeviceTree::noa_reading_for(lux);
        if (reading > s->max_reading) {
            // Turns the largest reading back into lux for the message. With a multiplier of 2, a
            // largest reading of 1000, an offset of 100 and a divisor of 4, that is 1900 / 4 = 475
            // lux.
            uint32_t top = (s->scale_mul * s->max_reading - s->scale_offset) / s->scale_div;
            char top_hex[16];
            snprintf(top_hex, sizeof top_hex, "0x%x", s->max_reading);
            *error = "the NOA3402 reads at most " + std::string(top_hex) + " (" +
                     (raw ? std::to_string(s->max_reading)
                          : std::to_string(top) + " lux on the board's scale") +
                     ")";
            return false;
        }
    } else if (lux > s->max_reading) {
        *error = "the TSL2772 reports at most " + std::to_string(s->max_reading) + " lux";
        return false;
    }
    return true;
}

// Writes the level where the sensor's driver looks for it, then settles, so the outputs have
// reacted when it returns. The recording gets the sample only after the write has succeeded.
bool Session::feed_lux(uint32_t lux, bool raw, std::string *error) {
    if (!check_lux(lux, raw, error)) {
        return false;
    }
    // Lets the previous level be dealt with fully before it is overwritten.
    settle();
    const lumen_board_sensor *s = brought_up_sensor();
    if (is_iio(s)) {
        if (!feed_iio(lux, error)) {
            return false;
        }
    } else if (!is_tsl(s)) {
        // The driver keeps its descriptor and rewinds it: replace the four characters in
        // place rather than the file.
        std::string text = lumen::sim::DeviceTree::noa_value_text(
            raw ? lux : lumen::sim::DeviceTree::noa_reading_for(lux));
        std::string path = host_path(s->value_path);
        // Opened without O_TRUNC or O_CREAT: the driver's open descriptor must keep pointing at
        // this same file, and it must not find it empty between two writes.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || pwrite(fd, text.data(), 4, 0) != 4) {
            *error = "cannot write '" + path + "': " + strerror(errno);
            // The error text is built before close(), which could change errno.
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        close(fd);
    } else {
        // The attribute is written ahead of the event, so a reader woken by the event already
        // finds the new level there.
        std::string lux_path = host_path(tsl_lux_path_);
        std::ofstream out(lux_path, std::ios::trunc);
        out << lux << "\n";
        if (!out) {
            *error = "cannot write '" + lux_path + "'";
            return false;
        }
        // Without an open reader, or without the FIFO held by this session, the attribute alone
        // carries the level.
        if (lumen_host_sensor_reader_open() && event_fd_ >= 0) {
            // An ABS_MISC record with the lux value, then a SYN_REPORT, in the build's
            // struct input_event layout.
            ssize_t want = static_cast<ssize_t>(2 * lumen::sim::input_event_size());
            if (lumen::sim::write_lux_event(event_fd_, static_cast<int32_t>(lux),
                                            lumen_host_now_us()) != want) {
                *error = std::string("cannot write the TSL2772 event: ") + strerror(errno);
                return false;
            }
            // Two records were written, and settle() waits until the reader has taken exactly this
            // many in total.
            tsl_records_sent_ += 2;
        }
    }
    have_lux_ = true;
    lux_ = lux;
    // Stamped before the settle, so the sample stands ahead of the changes it causes.
    rec_.lux.push_back(LuxSample{now_us(), lux});
    settle();
    return true;
}

// The IIO sensor's raw attribute (scale 1, offset 0) for a polled read or the next
// enable, and a sample in its buffer node when its reader waits on the node; then waits
// for the reader to hand it over, since the reader runs on real time.
bool Session::feed_iio(uint32_t lux, std::string *error) {
    lumen::sim::IioAls als = lumen::sim::DeviceTree::board_iio_als();
    std::string raw =
        host_path(lumen::sim::DeviceTree::iio_dir(als.number) + "/" + als.channel + "_raw");
    std::ofstream out(raw, std::ios::trunc);
    out << lux << "\n";
    // Closing flushes the stream, so the check below also sees a failure of the write itself.
    out.close();
    if (!out) {
        *error = "cannot write '" + raw + "'";
        return false;
    }
    // With nobody waiting on the node, the raw attribute is enough and no sample is left lying in
    // the pipe.
    if (iio_fd_ < 0 || lumen_host_iio_nodes_watched() == 0) {
        return true;
    }
    // Read before the sample is written. Read afterwards, it could already include the sample, and
    // the loop below would wait its full 5 s.
    const uint32_t before = lumen_host_iio_samples_read();
    const std::string sample = lumen::sim::DeviceTree::iio_sample(als, lux);
    if (::write(iio_fd_, sample.data(), sample.size()) != static_cast<ssize_t>(sample.size())) {
        *error = std::string("cannot write the IIO sample: ") + strerror(errno);
        return false;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lumen_host_iio_samples_read() == before) {
        lumen_host_settle();
        // A late reader gives a warning and not a failure: the sample is in the pipe and may still
        // be taken.
        if (std::chrono::steady_clock::now() > end) {
            fprintf(stderr, "lumenctl: the IIO reader did not take the sample within 5 s\n");
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The index counts the lines recorded so far, so the marker belongs in front of the next one:
// after 12 lines it gets 12. Calling recording() first brings in lines already written to the
// trace.
void Session::add_marker(const std::string &label, Marker::Kind kind) {
    Marker m;
    m.us = now_us();
    m.label = label;
    m.kind = kind;
    m.line_index = recording().lines.size();
    rec_.markers.push_back(m);
}

// Each call appends what the trace gained since the last one; read_trace() moves the offset on, so
// no line is read twice. The reference stays valid and shows later growth, but pointers or
// iterators into `lines` may not survive another call.
const Recording &Session::recording() {
    std::vector<TraceLine> more = read_trace(trace_path_, &trace_offset_);
    rec_.lines.insert(rec_.lines.end(), more.begin(), more.end());
    rec_.end_us = std::max(rec_.end_us, now_us());
    return rec_;
}

// The attribute files of an output's LED class devices, as the device has them.
std::vector<OutputSnapshot::Led> Session::read_leds(const OutputInfo &info) const {
    // "-" marks an attribute that could not be read, as opposed to one that is empty. Not every
    // LED device has all three.
    std::vector<OutputSnapshot::Led> leds;
    for (const std::string &dev : info.devices) {
        OutputSnapshot::Led led;
        led.device = dev;
        std::string dir = host_path("/sys/class/leds/" + dev + "/");
        bool ok = false;
        led.brightness = read_file(dir + "brightness", &ok);
        if (!ok) {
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
        leds.push_back(led);
    }
    return leds;
}

// Gathers the core's view, the LED driver's view and the files on disk after one settle, so that
// the three can be compared with each other.
Snapshot Session::snapshot() {
    settle();
    Snapshot snap;
    snap.now_us = now_us();
    std::vector<OutputInfo> infos = board_outputs();
    static lumen_inspect_snapshot in;  // main thread only; too large for the stack
    lumen_inspect(&in);
    snap.ledclass = ledclass_snapshot();
    for (const OutputInfo &info : infos) {
        snap.outputs.push_back(output_snapshot(info, in));
        // The core's idea of the output and the values in its device files are kept side by side;
        // a difference shows a write that did not arrive.
        snap.outputs.back().leds = read_leds(info);
        for (const LedClassSnapshot &l : snap.ledclass) {
            // Matched by output name; an output the LED driver did not report keeps the default.
            if (l.output == info.name) {
                snap.outputs.back().kernel_fading = l.kernel_fading;
            }
        }
    }
    for (int i = 0; i < in.light_count && i < LUMEN_INSPECT_MAX_LIGHTS; ++i) {
        const lumen_inspect_light &led = in.lights[i];
        LightSnapshot l;
        l.name = led.name;
        l.state = led.state;
        l.disabled = led.disabled != 0;
        // A light without a theme has a null pointer here, which std::string must not be given.
        l.theme = led.theme ? led.theme : "";
        l.linked = led.output_mask != 0;
        l.blinking = led.blinking != 0;
        l.als_bound = led.sensor != LUMEN_INSPECT_NO_SENSOR;
        l.als_subscribed = led.als_subscribed != 0;
        l.als_value = led.als_value;
        snap.lights.push_back(l);
    }
    for (int i = 0; i < in.theme_count; ++i) {
        snap.themes.push_back(
            ThemeSnapshot{in.themes[i].name, in.themes[i].color, in.themes[i].flags});
    }
    snap.mode = in.display_mode;
    // The path may be null, and then both the path and the file's content stay empty.
    if (in.display_mode_path) {
        snap.mode_path = in.display_mode_path;
    }
    if (!snap.mode_path.empty()) {
        snap.mode_file = read_file(host_path(snap.mode_path));
    }
    const lumen_board_sensor *s = brought_up_sensor();
    if (s) {
        snap.sensor = s->name;
        snap.sensor_kind = is_tsl(s) ? "TSL2772" : is_iio(s) ? "IIO" : "NOA3402";
    }
    snap.have_lux = have_lux_;
    snap.lux = lux_;
    Model m = build_model(recording());
    // Keeps the last eight messages: of 20, those from index 12 on; with eight or fewer, all of
    // them. The subtraction is made only when it cannot wrap below zero.
    size_t from = m.messages.size() > 8 ? m.messages.size() - 8 : 0;
    snap.messages.assign(m.messages.begin() + static_cast<long>(from), m.messages.end());
    return snap;
}

}  // namespace lumenctl
