// A run of the library inside lumenctl: the device root (a fresh simulated board, a
// prepared one, or the device itself), the simulated illumination service, the write
// trace, the work-queue clock, the library's start-up, the simulated light sensor and
// what `show` reports.
//
// Threads: everything here is called from lumenctl's main thread. The library runs its
// own threads (work queues, the TSL2772 reader); the session reads the library's
// records only through lumen_inspect() (under core_mutex), and it waits for the TSL2772
// reader (which runs on real time) to catch up before it moves the manual clock. It
// sees the library only through its public headers: the board descriptor, the
// inspection snapshot and the host facilities. The log sink runs on whichever library
// thread logs; it takes the log store's mutex only.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumen/leds.h"
#include "model/trace_model.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumenctl {

struct SessionOptions {
    // Empty: a fresh simulated board in a temporary directory, with the simulated
    // illumination service listening in it. Otherwise the device root to use.
    std::string root;
    lumen::sim::Sensor sensor = lumen::sim::Sensor::kNoa3402;  // of the fresh board
    // The manual clock: simulated time that only `wait` (and the commands that play
    // something out) moves. Otherwise real time.
    bool manual_clock = true;
    // The library's log lines go to standard error as they come.
    bool echo_log = false;
};

// One output as `show` reports it.
struct OutputSnapshot {
    struct Led {
        std::string device;
        std::string brightness;  // attribute files as the device has them; "-" if none
        std::string pattern;
        std::string als;
    };
    struct Owner {
        int prio = 0;
        std::string light;
        bool lit = false;
        uint32_t brightness = 0;
        uint32_t on_ms = 0;
        uint32_t off_ms = 0;
        bool als = false;
    };
    std::string name;
    std::string label;
    std::vector<Led> leds;
    uint32_t brightness = 0;  // what the driver was last handed (after the board's hook)
    uint32_t on_ms = 0;
    uint32_t off_ms = 0;
    bool fading = false;
    bool not_shown = false;      // a store failed: what the device shows is unknown
    int refused = 0;             // the errno of a store refused for good (not retried), or 0
    bool device_fade = false;    // the last push went to the device as a fade it runs
    bool kernel_fading = false;  // that fade is still running (an LED class output)
    int active_prio = PRIO_NONE;
    std::vector<Owner> owners;  // every linked light, by priority
};

// An LED class output as its driver found its device (lumen/ledclass.h).
struct LedClassSnapshot {
    std::string output;
    std::string device;  // under class_dir
    std::string class_dir;
    std::string channel;  // "white", "red", "green", "blue"
    int max_brightness = 0;
    bool present = false;
    bool timer = false;
    bool pattern = false;
    int hw_pattern = -1;  // -1: not known
    std::string colours;  // multi_index as the driver reads it; empty: not multicolor
    std::string trigger;  // the trigger the driver last set
    bool kernel_fade = false;
    bool kernel_fading = false;
    uint32_t fade_left_ms = 0;
    uint32_t probes = 0;
};

struct LightSnapshot {
    std::string name;
    light_state_t state{};  // as applied (after alpha, ambient light and theme)
    bool disabled = false;
    std::string theme;
    bool linked = false;    // drives an output of this board
    bool blinking = false;  // in software
    bool als_bound = false;
    bool als_subscribed = false;
    uint32_t als_value = 0;
};

struct ThemeSnapshot {
    std::string name;
    uint32_t color = 0;
    uint32_t flags = 0;
};

struct Snapshot {
    uint64_t now_us = 0;
    std::vector<OutputSnapshot> outputs;
    std::vector<LedClassSnapshot> ledclass;  // empty on a board without LED class outputs
    std::string mode_path;                   // device path of the panel's mode file, empty if none
    std::string mode_file;                   // its content
    int mode = 0;        // the mode the board last chose (0: dark, never written)
    std::string sensor;  // "noa_als", "tsl_als" or empty
    std::string sensor_kind;
    bool have_lux = false;
    uint32_t lux = 0;  // last fed in
    std::vector<LightSnapshot> lights;
    std::vector<ThemeSnapshot> themes;
    std::vector<Message> messages;  // the last few, oldest first
};

class Session {
  public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Sets the root, the trace and the clock up and starts the library
    // (leds_core_init). False with `*error` when the root cannot be made or used.
    bool open(const SessionOptions &options, std::string *error);

    bool manual_clock() const { return manual_; }
    // A simulated board (fresh or prepared), not the device itself.
    bool simulated() const { return simulated_; }
    const std::string &root() const { return root_; }
    uint64_t now_us() const;
    // When the library had started; the user's commands begin here.
    uint64_t start_us() const { return start_us_; }

    // Lets the library catch up: the TSL2772 reader carries out what it was sent and
    // every queue runs what is due now. Real waits only.
    void settle();
    // Moves time on: the manual clock by `ms`, running all work due on the way, or a
    // real sleep.
    void wait_ms(uint64_t ms);
    // After the last command: on real time, lets running fades end (and says when a
    // software blink ends with the process).
    void finish();

    // ---- The simulated ambient light sensor ----
    std::string sensor_name() const;
    // Feeds a light level: for the NOA3402 its value file (a reading giving `lux` on the
    // board's scale, or `lux` itself as the reading when `raw`), for the TSL2772 its
    // "als_lux" attribute and, while the event device is open, one event. False with
    // `*error` when the board has no simulated sensor or the value does not fit.
    bool feed_lux(uint32_t lux, bool raw, std::string *error);
    // Checks a level without feeding it.
    bool check_lux(uint32_t lux, bool raw, std::string *error) const;

    // ---- What the device saw ----
    // Reads what the trace gained since the last call and returns the whole run.
    const Recording &recording();
    // Adds a marker at the current time, after every trace line so far.
    void add_marker(const std::string &label, Marker::Kind kind);
    // Marks a stretch of the run to be plotted on its own.
    void add_part(const RecordingPart &part) { rec_.parts.push_back(part); }

    // ---- The library's log ----
    void set_echo_log(bool on);
    // Error and warning lines logged since `from` (an index from log_mark()).
    size_t log_mark() const;
    std::vector<std::string> log_lines_since(size_t from, int min_priority) const;

    Snapshot snapshot();

  private:
    void start_tsl_tracking();
    bool open_trace(std::string *error);
    void hold_event_fifo();
    bool feed_iio(uint32_t lux, std::string *error);
    std::string host_path(const std::string &device_path) const;
    std::vector<OutputSnapshot::Led> read_leds(const OutputInfo &info) const;

    std::unique_ptr<lumen::sim::DeviceTree> tree_;
    std::unique_ptr<lumen::sim::IlluminationService> service_;
    std::string root_;  // "" for the device's own "/"
    bool simulated_ = false;
    bool manual_ = false;
    std::string trace_path_;
    bool own_trace_file_ = false;
    uint64_t trace_offset_ = 0;
    uint64_t start_us_ = 0;
    Recording rec_;

    // The TSL2772's event device, held open for writing so that the reader's open
    // succeeds and the simulated events reach it.
    int event_fd_ = -1;
    int iio_fd_ = -1;  // the IIO sensor's buffer node (a FIFO), held open for writing
    uint32_t tsl_records_sent_ = 0;
    bool tsl_tracked_ = false;  // the reader's orders are counted (lumen/host.h)
    std::string tsl_lux_path_;  // device path of the sensor's "als_lux" attribute
    bool have_lux_ = false;
    uint32_t lux_ = 0;
};

// The board's outputs with their LED class devices, from the board's records.
std::vector<OutputInfo> board_outputs();

}  // namespace lumenctl
