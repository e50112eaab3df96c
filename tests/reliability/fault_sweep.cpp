// Fault sweeps: the Nth matching system call of one kind fails, once or from then on,
// for N = 1, 2, ... until a run sees no fault fire, over each target operation of the
// board's part (fault_sweep.h; corva's: start-up with the NOA3402, the TSL2772 or no
// sensor, a light request, a theme write and a sensor enable).
//
// Each run is a child process (a fresh library: load-time constructors, one
// leds_core_init). After the faulted operation the child checks that core_mutex is
// free, that the descriptor cache is consistent (every live entry an open write-only
// descriptor of its own path, every other slot empty), that the theme file holds the
// one record of the persistent theme, and that the board's check request, with no
// fault, reaches the hardware: the attribute files then hold exactly what the board's
// part says. A crash, a sanitizer report or a leak (LSan at the child's exit) fails the
// run through the child's exit status.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache_check.h"
#include "child.h"
#include "core/core.h"
#include "fault_sweep.h"
#include "host/fault/fault.h"
#include "lumen/board_descriptor.h"
#include "lumen/leds.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumen::test {
namespace {

struct OpInfo {
    fault::Op op;
    const char *name;
};

const OpInfo kOps[] = {
    {fault::Op::kOpen, "open"},       {fault::Op::kWrite, "write"}, {fault::Op::kRead, "read"},
    {fault::Op::kOpendir, "opendir"}, {fault::Op::kPipe, "pipe"},   {fault::Op::kThread, "thread"},
    {fault::Op::kConnect, "connect"}, {fault::Op::kAlloc, "alloc"},
};

const sweep::Target *target_named(const std::string &name) {
    const sweep::Board &b = sweep::board();
    for (int i = 0; i < b.target_count; ++i) {
        if (name == b.targets[i].name) {
            return &b.targets[i];
        }
    }
    return nullptr;
}

const OpInfo *op_named(const std::string &name) {
    for (const OpInfo &o : kOps) {
        if (name == o.name) {
            return &o;
        }
    }
    return nullptr;
}

void drop_line(const char *, int, const char *, const char *, void *) {}

bool core_mutex_free() {
    if (!core_mutex.try_lock()) {
        return false;
    }
    core_mutex.unlock();
    return true;
}

// Every attribute file of the board's outputs and its display-mode files with what they
// hold, one "path value" each, for a part that compares the check request's result with
// that of a run without a fault.
std::vector<std::string> device_files(const sim::DeviceTree &tree) {
    const lumen_board_descriptor *board = lumen_board_descriptor_get();
    std::vector<std::string> paths;
    for (int i = 0; i < board->output_count; ++i) {
        const lumen_board_output &out = board->outputs[i];
        for (int d = 0; d < out.device_count; ++d) {
            std::string dir = std::string("/sys/class/leds/") + out.devices[d] + "/";
            paths.push_back(dir + "brightness");
            if (out.attrs & LUMEN_BOARD_ATTR_PATTERN) {
                paths.push_back(dir + "pattern");
            }
            if (out.attrs & LUMEN_BOARD_ATTR_ALS_ENABLE) {
                paths.push_back(dir + "als_enable");
            }
        }
    }
    for (int i = 0; i < board->display_mode_path_count; ++i) {
        paths.push_back(board->display_mode_paths[i]);
    }
    std::vector<std::string> files;
    for (const std::string &path : paths) {
        if (tree.exists(path)) {
            files.push_back(path + " " + tree.read(path));
        }
    }
    return files;
}

// args: target op nth persistent(0/1); nth 0 is the run without a fault.
LUMEN_CHILD(sweep) {
    if (args.size() != 4) {
        return 2;
    }
    const sweep::Target *target = target_named(args[0]);
    const OpInfo *op = op_named(args[1]);
    if (!target || !op) {
        return 2;
    }
    // The wrappers go into the system-call table once, before the library starts any
    // thread of its own; from then on only the plan changes (a plan that matches no
    // path stands for "no fault"), since the TSL2772 reader may be inside a call
    // through the table at any moment.
    const fault::Plan no_fault{fault::Op::kOpen, "\x01no such path", 1, false, 0};
    const int nth = atoi(args[2].c_str());
    const fault::Plan plan =
        nth > 0 ? fault::Plan{op->op, nullptr, nth, args[3] == "1", 0} : no_fault;
    fault::arm(no_fault);
    log::set_sink(drop_line, nullptr, false);
    clock::use_manual(0);
    sim::DeviceTree tree;
    sys::set_root(tree.root().c_str());
    sim::BoardOptions options;
    options.sensor = target->sensor;
    tree.make_board(options);
    int fifo = -1;
    if (target->sensor == sim::Sensor::kTsl2772) {
        // Held open so that the reader's blocking open of the event device returns.
        fifo = ::open(tree.host(sim::DeviceTree::tsl_event_path(3)).c_str(), O_RDWR | O_CLOEXEC);
    }
    sim::IlluminationService service(tree.root());
    // A stored colour, so that start-up reads and restores it (and rewrites the file).
    char record[LIGHT_THEME_RECORD_SIZE] = "sweep_theme";
    record[32] = 0x11;
    tree.write("/data/light_themes", std::string(record, sizeof record));
    assign_theme("sweep_theme", lumen_board_descriptor_get()->roles.notification, THEME_PERSIST);
    if (sweep::board().prepare) {
        sweep::board().prepare();
    }

    bool init_target = target->run == nullptr;
    int fired = 0;
    int calls = 0;
    auto stop_faults = [&] {
        fired = fault::fired();
        calls = fault::calls();
        fault::arm(no_fault);
    };
    if (init_target) {
        fault::arm(plan);
        leds_core_init();
        clock::settle();
        stop_faults();
    } else {
        leds_core_init();
        clock::settle();
        fault::arm(plan);
        target->run();
        clock::settle();
        stop_faults();
    }
    report("F %d %d", fired, calls);

    int failures = 0;
    std::string why;
    // The theme file is whole whatever failed: the one record of the persistent theme.
    if (tree.exists("/data/light_themes")) {
        std::string themes = tree.read("/data/light_themes");
        if (themes.size() != LIGHT_THEME_RECORD_SIZE ||
            memcmp(themes.data(), "sweep_theme", 12) != 0) {
            report("E the theme file holds %zu bytes, not the one record", themes.size());
            ++failures;
        }
    }
    if (!core_mutex_free()) {
        report("E core_mutex held after the faulted operation");
        ++failures;
    }
    if (!cache_consistent(&why)) {
        report("E descriptor cache after the faulted operation: %s", why.c_str());
        ++failures;
    }
    sweep::board().check_request();
    clock::settle();
    if (!sweep::board().expects) {
        for (const std::string &file : device_files(tree)) {
            report("V %s", file.c_str());
        }
    }
    for (int i = 0; i < sweep::board().expect_count; ++i) {
        const sweep::Expect &e = sweep::board().expects[i];
        std::string got = tree.read(e.path);
        if (got != e.value) {
            report("E %s is '%s', the request asks for '%s'", e.path, got.c_str(), e.value);
            ++failures;
        }
    }
    if (!core_mutex_free()) {
        report("E core_mutex held after the check request");
        ++failures;
    }
    if (!cache_consistent(&why)) {
        report("E descriptor cache after the check request: %s", why.c_str());
        ++failures;
    }
    if (sweep::board().finish) {
        sweep::board().finish(*target);
    }
    if (fifo >= 0) {
        ::close(fifo);
    }
    report(failures ? "FAIL" : "OK");
    return failures ? 1 : 0;
}

struct SweepCase {
    const sweep::Target *target;
    const OpInfo *op;
    bool persistent;
};

std::string case_name(const ::testing::TestParamInfo<SweepCase> &info) {
    return std::string(info.param.target->name) + "_" + info.param.op->name +
           (info.param.persistent ? "_persistent" : "_once");
}

void PrintTo(const SweepCase &c, std::ostream *os) {
    *os << c.target->name << " " << c.op->name << (c.persistent ? " persistent" : " once");
}

std::vector<SweepCase> all_cases() {
    std::vector<SweepCase> v;
    const sweep::Board &b = sweep::board();
    for (int i = 0; i < b.target_count; ++i) {
        for (const OpInfo &o : kOps) {
            v.push_back({&b.targets[i], &o, false});
            v.push_back({&b.targets[i], &o, true});
        }
    }
    return v;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

// Above any count of matching calls that a target makes; a sweep that gets here has a
// fault that keeps firing.
constexpr int kMaxN = 400;
// Children run side by side, a batch of N values at a time.
constexpr int kBatch = 4;

struct RunResult {
    int fired = -1;
    int calls = 0;
};

std::vector<std::string> child_args(const SweepCase &c, int n) {
    return {c.target->name, c.op->name, std::to_string(n), c.persistent ? "1" : "0"};
}

// The files a run reported ("V" lines), in its order.
std::vector<std::string> files_of(const std::vector<std::string> &lines) {
    std::vector<std::string> files;
    for (const std::string &l : lines) {
        if (l.rfind("V ", 0) == 0) {
            files.push_back(l.substr(2));
        }
    }
    return files;
}

TEST_P(FaultSweep, EveryNthCallFailingIsSurvived) {
    const SweepCase &c = GetParam();
    // A part that states no files is held to what a run without a fault leaves.
    std::vector<std::string> reference;
    if (!sweep::board().expects) {
        Child run("sweep", child_args(c, 0));
        std::vector<std::string> lines = run.rest();
        int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run without a fault: " << describe_status(status);
        reference = files_of(lines);
        ASSERT_FALSE(reference.empty()) << "the board has no attribute files to compare";
    }
    int injected = 0;
    int calls_seen = 0;
    int last_fired_n = 0;
    bool done = false;
    for (int first = 1; !done && first <= kMaxN; first += kBatch) {
        std::vector<std::unique_ptr<Child>> children;
        for (int n = first; n < first + kBatch; ++n) {
            children.push_back(std::make_unique<Child>("sweep", child_args(c, n)));
        }
        for (int i = 0; i < kBatch; ++i) {
            int n = first + i;
            SCOPED_TRACE(std::string(c.target->name) + " " + c.op->name +
                         " N=" + std::to_string(n) + (c.persistent ? " persistent" : " once"));
            std::vector<std::string> lines = children[i]->rest();
            int status = children[i]->wait();
            std::string errors;
            RunResult r;
            for (const std::string &l : lines) {
                if (l.rfind("E ", 0) == 0) {
                    errors += l.substr(2) + "\n";
                } else if (l.rfind("F ", 0) == 0) {
                    sscanf(l.c_str(), "F %d %d", &r.fired, &r.calls);
                }
            }
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << describe_status(status) << "\n"
                << errors;
            ASSERT_GE(r.fired, 0) << "no fault count reported";
            if (!reference.empty()) {
                ASSERT_EQ(files_of(lines), reference)
                    << "the check request left other files than a run without a fault";
            }
            calls_seen = std::max(calls_seen, r.calls);
            if (r.fired > 0) {
                ++injected;
                last_fired_n = n;
            } else {
                done = true;  // N is past the last matching call
            }
        }
    }
    ASSERT_TRUE(done) << "the fault never stopped firing";
    printf(
        "sweep %s %s %s: up to %d matching calls, N = 1..%d, %d runs with a fault "
        "injected, all survived\n",
        c.target->name, c.op->name, c.persistent ? "persistent" : "once", calls_seen, last_fired_n,
        injected);
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultSweep, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace lumen::test
