// libFuzzer target for the NOA3402 value file.
//
// Each input is a series of value-file contents (a length byte, then that many bytes,
// up to 8), which the sensor reads one per 200 ms poll on the manual clock. A model of
// the driver's filter runs beside it: every report must be exactly the one the model
// expects, whatever the text (short, non-hex, signed, embedded zero bytes). A hang in a
// poll is caught by the fuzzer's timeout.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "lumen/light_sensor.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "sim/device_tree.h"

namespace {

lumen::sim::DeviceTree *g_tree;
light_sensor *g_sensor;
als_client g_client;
std::mutex g_mutex;
std::vector<uint32_t> g_reports;

void drop_line(const char *, int, const char *, const char *, void *) {}

void on_value(als_client *, uint32_t value) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_reports.push_back(value);
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lumen::log::set_sink(drop_line, nullptr, false);
    lumen::clock::use_manual(0);
    g_tree = new lumen::sim::DeviceTree();  // lives for the process, like the sensor
    lumen::sys::set_root(g_tree->root().c_str());
    lumen::sim::BoardOptions options;
    options.sensor = lumen::sim::Sensor::kNoa3402;
    g_tree->make_board(options);
    g_sensor = add_noa3402_als("noa_als", lumen::sim::DeviceTree::noa_value_path());
    check(g_sensor != nullptr);
    als_client_init(&g_client, on_value);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_reports.clear();
    }
    light_sensor_subscribe(g_sensor, &g_client);  // enable: the filter starts from 0

    std::vector<uint32_t> expected;
    uint32_t filtered = 0;
    uint32_t last = 0;
    bool reported = false;
    size_t at = 0;
    for (int polls = 0; at < size && polls < 64; ++polls) {
        size_t len = data[at++] % 9;
        len = len < size - at ? len : size - at;
        std::string text(reinterpret_cast<const char *>(data + at), len);
        at += len;
        g_tree->write(lumen::sim::DeviceTree::noa_value_path(), text);
        lumen::clock::advance_ms(200);

        if (len < 4) {
            continue;
        }
        char four[5] = {text[0], text[1], text[2], text[3], '\0'};
        errno = 0;
        long reading = strtol(four, nullptr, 16);
        if (errno != 0) {
            continue;
        }
        filtered = (filtered * 90u + static_cast<uint32_t>(reading) * 10u) / 100u;
        if (!reported || filtered != last) {
            last = filtered;
            reported = true;
            expected.push_back(filtered);
        }
    }

    light_sensor_unsubscribe(g_sensor, &g_client);  // disable: polling stops
    lumen::clock::advance_ms(1000);
    std::lock_guard<std::mutex> guard(g_mutex);
    check(g_reports == expected);
    return 0;
}
