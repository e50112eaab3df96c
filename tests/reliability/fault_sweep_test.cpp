// Fault sweeps: the Nth matching system call of one kind fails, once or from then on,
// for N = 1, 2, ... until a run sees no fault fire, over each target operation:
// start-up (leds_core_init with the NOA3402, the TSL2772 or no sensor), a light request,
// a theme write and a sensor enable (NOA3402, TSL2772).
//
// Each run is a child process (a fresh library: load-time constructors, one
// leds_core_init). After the faulted operation the child checks that core_mutex is
// free, that the descriptor cache is consistent (every live entry an open write-only
// descriptor of its own path, every other slot empty), and that the next request,
// with no fault, reaches the hardware: the attribute files then hold exactly what that
// request asks for. A crash, a sanitizer report or a leak (LSan at the child's exit)
// fails the run through the child's exit status.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "boards/corva/board_internal.h"
#include "cache_check.h"
#include "child.h"
#include "core/core.h"
#include "lumen/leds.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/sysfs_internal.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"

namespace lumen::test {
namespace {

enum class Target {
    kInitNoa,
    kInitTsl,
    kInitNone,
    kLightRequest,
    kThemeWrite,
    kSensorEnableNoa,
    kSensorEnableTsl,
};

struct TargetInfo {
    Target target;
    const char *name;
    sim::Sensor sensor;
};

const TargetInfo kTargets[] = {
    {Target::kInitNoa, "init_noa", sim::Sensor::kNoa3402},
    {Target::kInitTsl, "init_tsl", sim::Sensor::kTsl2772},
    {Target::kInitNone, "init_none", sim::Sensor::kNone},
    {Target::kLightRequest, "light_request", sim::Sensor::kNoa3402},
    {Target::kThemeWrite, "theme_write", sim::Sensor::kNoa3402},
    {Target::kSensorEnableNoa, "enable_noa", sim::Sensor::kNoa3402},
    {Target::kSensorEnableTsl, "enable_tsl", sim::Sensor::kTsl2772},
};

struct OpInfo {
    fault::Op op;
    const char *name;
};

const OpInfo kOps[] = {
    {fault::Op::kOpen, "open"},       {fault::Op::kWrite, "write"}, {fault::Op::kRead, "read"},
    {fault::Op::kOpendir, "opendir"}, {fault::Op::kPipe, "pipe"},   {fault::Op::kThread, "thread"},
    {fault::Op::kConnect, "connect"}, {fault::Op::kAlloc, "alloc"},
};

const TargetInfo *target_named(const std::string &name) {
    for (const TargetInfo &t : kTargets) {
        if (name == t.name) {
            return &t;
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

light_state_t state_of(uint32_t color, int32_t flash_mode = 0, uint32_t on_ms = 0,
                       uint32_t off_ms = 0, int32_t brightness_mode = 0) {
    light_state_t s{};
    s.color = color;
    s.flashMode = flash_mode;
    s.flashOnMS = on_ms;
    s.flashOffMS = off_ms;
    s.brightnessMode = brightness_mode;
    return s;
}

void set(const char *id, light_state_t s) {
    set_led(id, &s);
}

// Gives the TSL2772 reader (real time) up to a second to carry out what was asked.
void wait_for_reader(uint32_t done_before) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (als::tsl_commands_done() <= done_before && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The faulted operations.
void light_request() {
    set("notifications", state_of(0x00FF8000));
    set("attention", state_of(0x000000FF, 1, 500, 500));  // a hardware blink
    set("backlight", state_of(0x00646464));               // manual brightness, a fade
    set("button_2", state_of(0x00808080));                // a software fade on the keypad
    set("buttons", state_of(0x00FFFFFF, 1, 200, 200));    // a software blink
    clock::advance_ms(600);
}

void theme_write() {
    set("sweep_theme", state_of(0x00A0B0C0));
    set("thermal", state_of(0x00808080));
}

void sensor_enable(bool tsl) {
    uint32_t before = als::tsl_commands_done();
    set("buttons", state_of(0x00FFFFFF));  // the first subscriber enables the sensor
    if (tsl) {
        wait_for_reader(before);
    }
    clock::advance_ms(600);  // polls and filter steps
}

bool core_mutex_free() {
    if (!core_mutex.try_lock()) {
        return false;
    }
    core_mutex.unlock();
    return true;
}

struct Expect {
    const char *path;
    const char *value;
};

// What the check request below leaves in the attribute files. The notification LED
// shows "notifications" (0x123456, ambient light on) with nothing blinking; the
// backlight's manual 200 maps to 305 / 2 = 152 and display mode 4; the key backlight
// shows "button_2" at 255, scaled to 122 by the keypad hook.
const Expect kAfterCheck[] = {
    {"/sys/class/leds/red/brightness", "18"},
    {"/sys/class/leds/green/brightness", "52"},
    {"/sys/class/leds/blue/brightness", "86"},
    {"/sys/class/leds/red/als_enable", "1"},
    {"/sys/class/leds/green/als_enable", "1"},
    {"/sys/class/leds/blue/als_enable", "1"},
    {"/sys/class/leds/red/pattern", "0,0,0,0"},
    {"/sys/class/leds/green/pattern", "0,0,0,0"},
    {"/sys/class/leds/blue/pattern", "0,0,0,0"},
    {"/sys/class/leds/lcd-backlight/brightness", "152"},
    {"/sys/class/leds/qm47-led0/brightness", "122"},
    {"/sys/class/leds/qm47-led1/brightness", "122"},
    {"/sys/class/leds/qm47-led2/brightness", "122"},
    {"/sys/devices/mcde_display_panel.0/mode", "4"},
};

void check_request() {
    set("thermal", state_of(0));
    set("attention", state_of(0));
    set("battery", state_of(0));
    set("notifications", state_of(0x00123456));
    set("backlight", state_of(0x00C8C8C8));
    set("button_2", state_of(0x00FFFFFF));
    set("buttons", state_of(0));
    clock::advance_ms(1000);  // every fade and blink phase ends
}

// args: target op nth persistent(0/1)
LUMEN_CHILD(sweep) {
    if (args.size() != 4) {
        return 2;
    }
    const TargetInfo *target = target_named(args[0]);
    const OpInfo *op = op_named(args[1]);
    if (!target || !op) {
        return 2;
    }
    fault::Plan plan{op->op, nullptr, atoi(args[2].c_str()), args[3] == "1", 0};

    // The wrappers go into the system-call table once, before the library starts any
    // thread of its own; from then on only the plan changes (a plan that matches no
    // path stands for "no fault"), since the TSL2772 reader may be inside a call
    // through the table at any moment.
    const fault::Plan no_fault{fault::Op::kOpen, "\x01no such path", 1, false, 0};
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
    assign_theme("sweep_theme", "notifications", THEME_PERSIST);
    // Short ramps: a fade of 100 ms takes five steps, each a store, each a call to fail.
    for (const char *id : {"backlight", "button_2", "buttons", "button_dark"}) {
        set_led_property_dim(id, 100, 100);
    }

    bool init_target = target->target == Target::kInitNoa || target->target == Target::kInitTsl ||
                       target->target == Target::kInitNone;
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
        switch (target->target) {
            case Target::kLightRequest:
                light_request();
                break;
            case Target::kThemeWrite:
                theme_write();
                break;
            case Target::kSensorEnableNoa:
                sensor_enable(false);
                break;
            default:
                sensor_enable(true);
                break;
        }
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
    check_request();
    clock::settle();
    for (const Expect &e : kAfterCheck) {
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
    // The reader would otherwise still call through the fault wrappers while the
    // process's static objects (theirs among them) are destroyed at exit. Nothing is
    // subscribed after the check request, so the sensor may go.
    if (target->sensor == sim::Sensor::kTsl2772 && board::board_sensor) {
        remove_tsl2772_als(board::board_sensor);
    }
    if (fifo >= 0) {
        ::close(fifo);
    }
    report(failures ? "FAIL" : "OK");
    return failures ? 1 : 0;
}

struct SweepCase {
    const TargetInfo *target;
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
    for (const TargetInfo &t : kTargets) {
        for (const OpInfo &o : kOps) {
            v.push_back({&t, &o, false});
            v.push_back({&t, &o, true});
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

TEST_P(FaultSweep, EveryNthCallFailingIsSurvived) {
    const SweepCase &c = GetParam();
    int injected = 0;
    int calls_seen = 0;
    int last_fired_n = 0;
    bool done = false;
    for (int first = 1; !done && first <= kMaxN; first += kBatch) {
        std::vector<std::unique_ptr<Child>> children;
        for (int n = first; n < first + kBatch; ++n) {
            children.push_back(std::make_unique<Child>(
                "sweep", std::vector<std::string>{c.target->name, c.op->name, std::to_string(n),
                                                  c.persistent ? "1" : "0"}));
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
