// The simulated board of the sensor benchmarks, on tmpfs so that file work costs what
// it does on sysfs rather than what a disk adds: "als_lux" (TSL2772) or the NOA3402's
// value at 1000 lux, LUMEN_ROOT and the system-call door pointed at it, trace and log
// off so that they stay out of the figures, and for the TSL2772 a writer holding the
// event FIFO open (the reader's blocking open waits for one). Owned by the benchmark
// thread that made it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"
#include "sim/device_tree.h"

namespace lumen::bench {

struct SensorBoard {
    explicit SensorBoard(lumen::sim::Sensor kind) {
        char templ[] = "/dev/shm/lumen-als.XXXXXX";
        const char *dir = mkdtemp(templ);
        root = dir ? dir : "/tmp/lumen-als";
        tree = std::make_unique<lumen::sim::DeviceTree>(root);
        lumen::sim::BoardOptions options;
        options.sensor = kind;
        tree->make_board(options);
        if (kind == lumen::sim::Sensor::kTsl2772) {
            tree->write(lumen::sim::DeviceTree::tsl_input_dir(3) + "/als_lux", "1000\n");
        } else {
            tree->write(lumen::sim::DeviceTree::noa_value_path(), "03e8");
        }
        setenv("LUMEN_ROOT", root.c_str(), 1);
        lumen::sys::set_root(root.c_str());
        lumen::trace::set_file(nullptr);
        lumen::log::set_sink(nullptr, nullptr, false);
        if (kind == lumen::sim::Sensor::kTsl2772) {
            writer = open(tree->host(lumen::sim::DeviceTree::tsl_event_path(3)).c_str(),
                          O_RDWR | O_CLOEXEC);
        }
    }
    ~SensorBoard() {
        if (writer >= 0) {
            close(writer);
        }
        tree.reset();
        lumen::sim::remove_tree(root);
    }
    std::string root;
    std::unique_ptr<lumen::sim::DeviceTree> tree;
    int writer = -1;
};

}  // namespace lumen::bench
