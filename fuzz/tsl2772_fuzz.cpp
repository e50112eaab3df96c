// libFuzzer target for the TSL2772 event stream.
//
// Each input is written as it stands into the event device (a FIFO here), in pieces
// whose sizes the input's first bytes choose, so that records arrive whole, split or
// merged, with any type, code and value. The reader must drain it all and stay
// responsive: a refresh written after the stream must be carried out. Then one lux event
// of 1000 must bring the filter, from whatever state the garbage left, to rest within
// 1000 / 20 of it, after which it reports nothing more. A stalled reader traps.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "als/als.h"
#include "lumen/light_sensor.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "sim/device_tree.h"
#include "sim/input_event.h"

namespace {

lumen::sim::DeviceTree *g_tree;
light_sensor *g_sensor;
als_client g_client;
int g_writer = -1;
std::mutex g_mutex;
std::vector<uint32_t> g_reports;

void drop_line(const char *, int, const char *, const char *, void *) {}

void on_value(als_client *, uint32_t value) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_reports.push_back(value);
}

size_t report_count() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_reports.size();
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Polls `pred` for up to five seconds of real time: the reader runs on its own.
template <typename Pred>
void wait_until(Pred pred) {
    for (int i = 0; i < 50000; ++i) {
        if (pred()) {
            return;
        }
        timespec ts = {0, 100 * 1000};
        nanosleep(&ts, nullptr);
    }
    check(false);  // the reader stalled
}

void write_all(const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(g_writer, p, n);
        check(w > 0);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Returns once the reader has read everything written so far and carried out a
// command queued behind it.
void sync_with_reader() {
    wait_until([] {
        int pending = -1;
        return ioctl(g_writer, FIONREAD, &pending) == 0 && pending == 0;
    });
    uint32_t done = lumen::als::tsl_commands_done();
    g_sensor->refresh(g_sensor);
    wait_until([done] { return lumen::als::tsl_commands_done() > done; });
    lumen::clock::settle();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lumen::log::set_sink(drop_line, nullptr, false);
    lumen::clock::use_manual(0);
    g_tree = new lumen::sim::DeviceTree();  // lives for the process, like the sensor
    lumen::sys::set_root(g_tree->root().c_str());
    lumen::sim::BoardOptions options;
    options.sensor = lumen::sim::Sensor::kTsl2772;
    g_tree->make_board(options);
    // Held open for the process: the reader's blocking open needs a writer, and it must
    // never see the end of the stream.
    g_writer =
        ::open(g_tree->host(lumen::sim::DeviceTree::tsl_event_path(3)).c_str(), O_RDWR | O_CLOEXEC);
    check(g_writer >= 0);
    g_sensor = add_tsl2772_als("tsl_als");
    check(g_sensor != nullptr);
    als_client_init(&g_client, on_value);
    uint32_t done = lumen::als::tsl_commands_done();
    light_sensor_subscribe(g_sensor, &g_client);
    wait_until([done] { return lumen::als::tsl_commands_done() > done; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    // Pieces of 1 to 64 bytes, sized by the input's leading bytes in turn.
    size_t at = 0;
    size_t sizer = 0;
    while (at < size) {
        size_t piece = 1 + data[sizer++ % size] % 64;
        piece = piece < size - at ? piece : size - at;
        write_all(data + at, piece);
        at += piece;
    }
    sync_with_reader();

    std::string lux = lumen::sim::input_event(lumen::sim::kEvAbs, lumen::sim::kAbsMisc, 1000);
    write_all(reinterpret_cast<const uint8_t *>(lux.data()), lux.size());
    sync_with_reader();

    // From anywhere in the float range the garbage can reach (|raw * 10| < 2^31), 200
    // steps of 0.9 bring the filter within the threshold.
    lumen::clock::advance_ms(200 * 200);
    size_t settled = report_count();
    check(settled > 0);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        uint32_t last = g_reports.back();
        check(last >= 950 && last <= 1050);
        g_reports.clear();
    }
    lumen::clock::advance_ms(2000);
    check(report_count() == 0);
    return 0;
}
