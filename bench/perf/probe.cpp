// The probe behind the measurement scripts: runs liblumen.so on the simulated board in
// one of several ways and prints what it saw as one JSON object on standard output
// (the library's own log goes to standard error).
//
//   lumen_perf_probe steady  [--files=F] [--count=N]   requests in a steady run, marked
//                                                       for strace and callgrind
//   lumen_perf_probe timers  [--seconds=S] [--load]    lateness of fade steps and blink
//                     [--fade-ms=T] [--slice-us=U]      phases on the real clock
//   lumen_perf_probe idle    [--sensor=noa|tsl|none] [--seconds=S] [--subscribe=0|1]
//   lumen_perf_probe startup [--sensor=noa|tsl|none]   leds_core_init and memory
//   lumen_perf_probe depth                             a bare write to /dev/null made at
//                                                       call depths 0 to 24
//   lumen_perf_probe contention [--seconds=S]          one client's requests every
//                     [--period-us=P] [--files=F]       period beside another's back to back
//
// Timing is read from the library's write trace (its own clock, one line per store) or
// from CLOCK_MONOTONIC; system calls and instructions are counted from outside by the
// scripts beside this file. The load generator of `timers --load` is a set of child
// processes, one per core, that spin until a deadline and are killed at the end.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/perf/rig.h"
#include "lumen/leds.h"
#include "platform/sched_attr.h"
#include "sim/device_tree.h"

namespace {

using lumen::perf::Request;
using lumen::perf::Rig;
using lumen::perf::RigOptions;

struct Args {
    std::map<std::string, std::string> named;
    bool has(const std::string &k) const { return named.count(k) != 0; }
    std::string get(const std::string &k, const std::string &def) const {
        auto it = named.find(k);
        return it == named.end() ? def : it->second;
    }
    long num(const std::string &k, long def) const {
        auto it = named.find(k);
        return it == named.end() ? def : strtol(it->second.c_str(), nullptr, 10);
    }
};

Args parse(int argc, char **argv, int from) {
    Args a;
    for (int i = from; i < argc; ++i) {
        std::string s = argv[i];
        if (s.rfind("--", 0) != 0) {
            continue;
        }
        size_t eq = s.find('=');
        if (eq == std::string::npos) {
            a.named[s.substr(2)] = "1";
        } else {
            a.named[s.substr(2, eq - 2)] = s.substr(eq + 1);
        }
    }
    return a;
}

void sleep_ms(long ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A failing write on no descriptor: strace shows it with its text, so the scripts can
// cut the trace into the part of each request kind.
void marker(const std::string &text) {
    long r = syscall(SYS_write, -1, text.data(), text.size());
    (void)r;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    double pos = p * static_cast<double>(v.size() - 1);
    size_t lo = static_cast<size_t>(pos);
    size_t hi = lo + 1 < v.size() ? lo + 1 : lo;
    double frac = pos - static_cast<double>(lo);
    return v[lo] + (v[hi] - v[lo]) * frac;
}

// ---- steady ----

// Waits (at most two seconds) until every other thread of the process sleeps: a queue
// thread that the start-up made can still be on its way to its first wait, and under
// strace its start-up calls would fall into the first request kind's count.
void wait_for_threads_asleep() {
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    for (int tries = 0; tries < 200; ++tries) {
        bool all_asleep = true;
        DIR *d = opendir("/proc/self/task");
        if (!d) {
            return;
        }
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' || self == e->d_name) {
                continue;
            }
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // "tid (comm) state ...": the state follows the last parenthesis.
            size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'S') {
                all_asleep = false;
            }
        }
        closedir(d);
        if (all_asleep) {
            return;
        }
        sleep_ms(10);
    }
}

int run_steady(const Args &a) {
    RigOptions o;
    if (!lumen::perf::parse_files(a.get("files", "regular"), &o.files)) {
        fprintf(stderr, "--files= takes regular or devnull\n");
        return 2;
    }
    const long count = a.num("count", 1000);
    Rig rig(o);
    rig.start();
    rig.warm_up();
    wait_for_threads_asleep();
    printf("{\"mode\":\"steady\",\"files\":\"%s\",\"count\":%ld,\"requests\":[",
           lumen::perf::files_name(o.files), count);
    bool first = true;
    int failures = 0;
    for (const Request &r : lumen::perf::requests()) {
        lumen::perf::make_request(r, 0);
        lumen::perf::make_request(r, 1);
        const std::string begin = std::string("lumen-perf:begin:") + r.name;
        const std::string end = std::string("lumen-perf:end:") + r.name;
        marker(begin);
        uint64_t heap0 = lumen::perf::heap_calls();
        uint64_t bytes0 = lumen::perf::heap_bytes();
        CALLGRIND_ZERO_STATS;
        for (long i = 0; i < count; ++i) {
            lumen::perf::make_request(r, static_cast<uint64_t>(i));
        }
        CALLGRIND_DUMP_STATS_AT(r.name);
        uint64_t heap = lumen::perf::heap_calls() - heap0;
        uint64_t bytes = lumen::perf::heap_bytes() - bytes0;
        marker(end);
        std::string why = lumen::perf::check_stores(rig, r, static_cast<uint64_t>(count - 1));
        if (!why.empty()) {
            ++failures;
            fprintf(stderr, "%s: %s\n", r.name, why.c_str());
        }
        printf(
            "%s{\"name\":\"%s\",\"stores\":%zu,\"heap_calls\":%llu,\"heap_bytes\":%llu,"
            "\"stores_checked\":%s}",
            first ? "" : ",", r.name, r.stores.size(), static_cast<unsigned long long>(heap),
            static_cast<unsigned long long>(bytes), why.empty() ? "true" : "false");
        first = false;
    }
    printf("]}\n");
    return failures ? 1 : 0;
}

// ---- timers ----

// The scheduler slice of the library's thread named `name` (the first 15 characters, as
// the kernel keeps them), in us, as the kernel reports it; -1 if there is no such thread
// or the kernel does not say.
long thread_slice_us(const std::string &name) {
    for (const auto &t : lumen::perf::thread_switches()) {
        lumen::sched::Attr attr;
        if (t.name == name.substr(0, 15) && lumen::sched::get(t.tid, &attr)) {
            return static_cast<long>(attr.sched_runtime / 1000u);
        }
    }
    return -1;
}

// Asks for another scheduler slice for every thread of the library (all but the
// measuring thread), over the one the work queue's threads ask for themselves: to try
// other slices, or the kernel's default for a comparison. 0 if the kernel took it.
int set_library_slice(long slice_us) {
    lumen::sched::Attr attr = {};
    attr.sched_runtime = static_cast<uint64_t>(slice_us) * 1000u;
    int failures = 0;
    for (const auto &t : lumen::perf::thread_switches()) {
        if (t.tid == getpid()) {
            continue;
        }
        if (!lumen::sched::set(t.tid, attr)) {
            fprintf(stderr, "sched_setattr %s: %s\n", t.name.c_str(), strerror(errno));
            ++failures;
        }
    }
    return failures;
}

struct TraceLine {
    uint64_t us;
    std::string path;
    std::string value;
};

std::vector<TraceLine> read_trace(const std::string &path) {
    std::vector<TraceLine> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        TraceLine t;
        std::string result;
        if (ss >> t.us >> t.path >> t.value >> result) {
            out.push_back(t);
        }
    }
    return out;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<pid_t> start_load(int workers, long seconds) {
    std::vector<pid_t> pids;
    const uint64_t deadline = lumen::perf::mono_ns() + static_cast<uint64_t>(seconds) * 1000000000u;
    for (int i = 0; i < workers; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile uint64_t sink = 0;
            while (lumen::perf::mono_ns() < deadline) {
                for (int k = 0; k < 100000; ++k) {
                    sink = sink + static_cast<uint64_t>(k);
                }
            }
            _exit(0);
        }
        if (pid > 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

void stop_load(const std::vector<pid_t> &pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
    }
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
    }
}

void print_stats(const char *name, const std::vector<double> &late_us, bool comma) {
    double worst = late_us.empty() ? 0.0 : *std::max_element(late_us.begin(), late_us.end());
    printf("%s\"%s\":{\"samples\":%zu,\"median_us\":%.1f,\"p99_us\":%.1f,\"max_us\":%.1f}",
           comma ? "," : "", name, late_us.size(), percentile(late_us, 0.5),
           percentile(late_us, 0.99), worst);
}

// The backlight fades in software between manual levels 60 and 180, whose curve values
// all differ, so that every step is a store: by its board dim times (300 ms up in 15
// steps of 20 ms, 100 ms down in 5), or with --fade-ms=T both ways in T / 20 steps.
// "button_2" blinks in software, 40 ms on and 30 ms off, without ramps. Two measures:
//  - interval: the time between two stores minus the period: with each step scheduled a
//    period after the one before ran (the old way) how late each timer fired, with
//    steps on a grid the change of lateness from one step to the next;
//  - anchored: how late each store is against the schedule that starts at the fade's
//    first step (the k-th step after it is due k periods later; the start is the
//    earliest that the fade's stores allow, so a late first step does not make the
//    others look early) or at the blink's first on phase (each change is due the sum of the phases
//    before it later), which is what the eye sees: a fade that drifts ends late, a blink that
//    drifts loses its rhythm.
int run_timers(const Args &a) {
    constexpr uint64_t kFadeGapUs = 300000;
    const long seconds = a.num("seconds", 30);
    const bool load = a.has("load");
    char trace_templ[] = "/dev/shm/lumen-perf-trace.XXXXXX";
    int tfd = mkstemp(trace_templ);
    if (tfd < 0) {
        perror("mkstemp");
        return 1;
    }
    ::close(tfd);
    RigOptions o;
    o.sensor = lumen::sim::Sensor::kNone;
    o.trace = trace_templ;
    o.backlight_without_fade = false;
    Rig rig(o);
    rig.start();
    set_led_property_dim("button_2", 0, 0);
    const long fade_ms = a.num("fade-ms", 0);
    if (fade_ms > 0) {
        set_led_property_dim("backlight", static_cast<uint32_t>(fade_ms),
                             static_cast<uint32_t>(fade_ms));
    }
    const long hold_ms = (fade_ms > 300 ? fade_ms : 300) + 500;

    light_state_t low{0xFF3C3C3Cu, 0, 0, 0, 0};
    light_state_t high{0xFFB4B4B4u, 0, 0, 0, 0};
    light_state_t s = low;
    set_led("backlight", &s);  // from dark: its steps may repeat curve values
    // Past that fade's end: a store of it measured with the first fade after it would
    // put that fade on the wrong start.
    sleep_ms(hold_ms);
    const size_t skip = read_trace(trace_templ).size();
    // Now, when the queue's thread has long asked for its own slice, which would
    // otherwise replace this one.
    const long slice_us = a.num("slice-us", 0);
    if (slice_us > 0 && set_library_slice(slice_us) != 0) {
        return 1;
    }

    int workers = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<pid_t> pids;
    if (load) {
        pids = start_load(workers, seconds + 5);
        sleep_ms(200);
    }
    light_state_t blink{0xFFFFFFFFu, 1, 40, 30, 0};
    set_led("button_2", &blink);
    const uint64_t end = lumen::perf::mono_ns() + static_cast<uint64_t>(seconds) * 1000000000u;
    // Each fade is followed by 500 ms without one, so that an interval of more than
    // kFadeGapUs between two backlight stores is a gap between fades, not a late step.
    while (lumen::perf::mono_ns() < end) {
        s = high;
        set_led("backlight", &s);
        sleep_ms(hold_ms);
        s = low;
        set_led("backlight", &s);
        sleep_ms(hold_ms);
    }
    light_state_t dark{};
    set_led("button_2", &dark);
    sleep_ms(200);
    stop_load(pids);
    // Read at the end: at the start the queue's thread may not have named itself yet.
    const long queue_slice_us = thread_slice_us("shared_lights_wq");

    std::vector<TraceLine> lines = read_trace(trace_templ);
    unlink(trace_templ);
    std::vector<double> fade, phase, fade_anchored, phase_anchored;
    const TraceLine *prev_bl = nullptr;
    const TraceLine *prev_key = nullptr;
    uint64_t blink_first_us = 0, blink_due_us = 0;
    int fade_k = 0;
    // Per fade, each store's time less the periods before it. The fade's start is taken
    // as the earliest of them, so that a late first step does not make the steps after
    // it look early; the steps after the first are measured against it.
    std::vector<double> fade_fit;
    auto flush_fade = [&]() {
        if (fade_fit.size() > 1) {
            const double start = *std::min_element(fade_fit.begin(), fade_fit.end());
            for (size_t k = 1; k < fade_fit.size(); ++k) {
                fade_anchored.push_back(fade_fit[k] - start);
            }
        }
        fade_fit.clear();
    };
    for (size_t i = skip; i < lines.size(); ++i) {
        const TraceLine &t = lines[i];
        if (ends_with(t.path, "/lcd-backlight/brightness")) {
            if (prev_bl && t.us - prev_bl->us < kFadeGapUs) {
                const uint64_t gap = t.us - prev_bl->us;
                // A step whose curve value equals the one before makes no store: a gap of
                // about two periods is two steps (lateness stays far below half a period).
                const int steps = gap < 30000 ? 1 : static_cast<int>((gap + 10000) / 20000);
                fade.push_back(static_cast<double>(gap) - 20000.0 * steps);
                fade_k += steps;
                fade_fit.push_back(static_cast<double>(t.us) - 20000.0 * fade_k);
            } else {
                flush_fade();
                fade_fit.push_back(static_cast<double>(t.us));  // the first step of a fade
                fade_k = 0;
            }
            prev_bl = &t;
        } else if (ends_with(t.path, "/qm47-led0/brightness")) {
            const bool on = t.value != "0";
            if (!prev_key && on) {
                blink_first_us = t.us;  // the blink's first on phase
                blink_due_us = blink_first_us + 40000;
            } else if (prev_key && on != (prev_key->value != "0")) {
                phase.push_back(static_cast<double>(t.us - prev_key->us) -
                                (on ? 30000.0 : 40000.0));
                phase_anchored.push_back(static_cast<double>(t.us) -
                                         static_cast<double>(blink_due_us));
                blink_due_us += on ? 40000 : 30000;
            }
            if (prev_key || on) {
                prev_key = &t;
            }
        }
    }
    flush_fade();
    (void)blink_first_us;
    printf(
        "{\"mode\":\"timers\",\"load\":%s,\"load_workers\":%d,\"seconds\":%ld,"
        "\"slice_us\":%ld,\"queue_slice_us\":%ld,",
        load ? "true" : "false", load ? workers : 0, seconds, slice_us, queue_slice_us);
    print_stats("fade_steps", fade, false);
    print_stats("blink_phases", phase, true);
    std::vector<double> all = fade;
    all.insert(all.end(), phase.begin(), phase.end());
    print_stats("all", all, true);
    printf(",\"fade_ms\":%ld", fade_ms);
    print_stats("fade_steps_anchored", fade_anchored, true);
    print_stats("blink_phases_anchored", phase_anchored, true);
    std::vector<double> all_anchored = fade_anchored;
    all_anchored.insert(all_anchored.end(), phase_anchored.begin(), phase_anchored.end());
    print_stats("all_anchored", all_anchored, true);
    printf("}\n");
    return 0;
}

// ---- idle ----

int run_idle(const Args &a) {
    RigOptions o;
    if (!lumen::sim::parse_sensor(a.get("sensor", "noa"), &o.sensor)) {
        fprintf(stderr, "--sensor= takes noa, tsl or none\n");
        return 2;
    }
    const long seconds = a.num("seconds", 10);
    const bool subscribe = a.num("subscribe", 1) != 0;
    Rig rig(o);
    rig.start();
    // Lit, and under ambient light control: "backlight" by its brightness mode,
    // "buttons" always. Both subscribe to the sensor; nothing fades or blinks.
    set_led_property_dim("backlight", 0, 0);
    set_led_property_dim("buttons", 0, 0);
    light_state_t bl{0xFFFFFFFFu, 0, 0, 0, subscribe ? 1 : 0};
    set_led("backlight", &bl);
    if (subscribe) {
        light_state_t keys{0xFFFFFFFFu, 0, 0, 0, 0};
        set_led("buttons", &keys);
    }
    // Settled: the first readings are in and the filter has converged on the constant
    // value the simulated sensor shows.
    sleep_ms(3000);
    const pid_t self = getpid();
    std::vector<lumen::perf::ThreadSwitches> before = lumen::perf::thread_switches();
    sleep_ms(seconds * 1000);
    std::vector<lumen::perf::ThreadSwitches> after = lumen::perf::thread_switches();
    printf("{\"mode\":\"idle\",\"sensor\":\"%s\",\"subscribed\":%s,\"seconds\":%ld,\"threads\":[",
           a.get("sensor", "noa").c_str(), subscribe ? "true" : "false", seconds);
    bool first = true;
    for (const auto &t1 : after) {
        if (t1.tid == self) {
            continue;  // the measuring thread itself
        }
        long v0 = 0;
        long i0 = 0;
        for (const auto &t0 : before) {
            if (t0.tid == t1.tid) {
                v0 = t0.voluntary;
                i0 = t0.involuntary;
            }
        }
        printf("%s{\"name\":\"%s\",\"voluntary\":%ld,\"involuntary\":%ld,\"per_s\":%.2f}",
               first ? "" : ",", t1.name.c_str(), t1.voluntary - v0, t1.involuntary - i0,
               static_cast<double>(t1.voluntary - v0) / static_cast<double>(seconds));
        first = false;
    }
    printf("]}\n");
    return 0;
}

// ---- startup ----

int run_startup(const Args &a) {
    RigOptions o;
    if (!lumen::sim::parse_sensor(a.get("sensor", "noa"), &o.sensor)) {
        fprintf(stderr, "--sensor= takes noa, tsl or none\n");
        return 2;
    }
    o.backlight_without_fade = false;
    Rig rig(o);
    long rss0 = lumen::perf::status_kb("VmRSS");
    long lib0 = lumen::perf::mapped_rss_kb("liblumen.so");
    uint64_t heap0 = lumen::perf::heap_calls();
    uint64_t bytes0 = lumen::perf::heap_bytes();
    uint64_t t0 = lumen::perf::mono_ns();
    leds_core_init();
    uint64_t t1 = lumen::perf::mono_ns();
    uint64_t heap = lumen::perf::heap_calls() - heap0;
    uint64_t bytes = lumen::perf::heap_bytes() - bytes0;
    long rss1 = lumen::perf::status_kb("VmRSS");
    long lib1 = lumen::perf::mapped_rss_kb("liblumen.so");
    printf(
        "{\"mode\":\"startup\",\"sensor\":\"%s\",\"init_us\":%.1f,\"rss_before_kb\":%ld,"
        "\"rss_after_kb\":%ld,\"lib_mapped_rss_before_kb\":%ld,\"lib_mapped_rss_kb\":%ld,"
        "\"heap_calls\":%llu,\"heap_bytes\":%llu,\"threads\":%zu}\n",
        a.get("sensor", "noa").c_str(), static_cast<double>(t1 - t0) / 1000.0, rss0, rss1, lib0,
        lib1, static_cast<unsigned long long>(heap), static_cast<unsigned long long>(bytes),
        lumen::perf::thread_switches().size());
    return 0;
}

// ---- contention ----

// One client sets the RGB LED back to back while another sets the backlight on a grid of
// `period` (a request due while the one before is still waiting goes out as soon as it
// returns; none is made up later). For the second: how long each request took from the
// call to its return (almost all of it the wait for core_mutex) and how many went out;
// for the first, its request rate beside the second and alone.
struct PeriodicClient {
    std::vector<double> waits_us;
    long planned = 0;
};

PeriodicClient run_periodic(const Request &r, uint64_t period_ns, uint64_t seconds) {
    PeriodicClient c;
    c.planned = static_cast<long>(seconds * 1000000000u / period_ns);
    c.waits_us.reserve(static_cast<size_t>(c.planned));
    const uint64_t start = lumen::perf::mono_ns();
    const uint64_t end = start + seconds * 1000000000u;
    uint64_t due = start + period_ns;
    for (uint64_t i = 0; due < end; ++i) {
        timespec ts = {static_cast<time_t>(due / 1000000000u),
                       static_cast<long>(due % 1000000000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const uint64_t t0 = lumen::perf::mono_ns();
        lumen::perf::make_request(r, i);
        const uint64_t t1 = lumen::perf::mono_ns();
        c.waits_us.push_back(static_cast<double>(t1 - t0) / 1000.0);
        due = std::max(due + period_ns, t1);
    }
    return c;
}

// Back-to-back requests until `stop`; the count made.
long run_busy(const Request &r, const std::atomic<bool> &stop) {
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        lumen::perf::make_request(r, static_cast<uint64_t>(n++));
    }
    return n;
}

int run_contention(const Args &a) {
    RigOptions o;
    if (!lumen::perf::parse_files(a.get("files", "regular"), &o.files)) {
        fprintf(stderr, "--files= takes regular or devnull\n");
        return 2;
    }
    const uint64_t seconds = static_cast<uint64_t>(a.num("seconds", 5));
    const uint64_t period_ns = static_cast<uint64_t>(a.num("period-us", 1000)) * 1000u;
    Rig rig(o);
    rig.start();
    rig.warm_up();
    const Request &busy = *lumen::perf::find_request("rgb");
    const Request &periodic = *lumen::perf::find_request("backlight");

    // Each client alone first: the periodic one's own request time, the busy one's rate.
    PeriodicClient alone = run_periodic(periodic, period_ns, 1);
    std::atomic<bool> stop{false};
    long busy_alone = 0;
    {
        std::thread t([&] { busy_alone = run_busy(busy, stop); });
        sleep_ms(1000);
        stop = true;
        t.join();
    }

    stop = false;
    long busy_beside = 0;
    const uint64_t t0 = lumen::perf::mono_ns();
    std::thread t([&] { busy_beside = run_busy(busy, stop); });
    PeriodicClient beside = run_periodic(periodic, period_ns, seconds);
    stop = true;
    t.join();
    const double busy_s = static_cast<double>(lumen::perf::mono_ns() - t0) / 1e9;

    const std::vector<double> &w = beside.waits_us;
    printf(
        "{\"mode\":\"contention\",\"files\":\"%s\",\"seconds\":%llu,\"period_us\":%llu,"
        "\"planned\":%ld,\"through\":%zu,\"wait_median_us\":%.1f,\"wait_p99_us\":%.1f,"
        "\"wait_max_us\":%.1f,\"alone_median_us\":%.1f,\"alone_p99_us\":%.1f,"
        "\"busy_per_s\":%.0f,\"busy_alone_per_s\":%.0f}\n",
        lumen::perf::files_name(o.files), static_cast<unsigned long long>(seconds),
        static_cast<unsigned long long>(period_ns / 1000u), beside.planned, w.size(),
        percentile(w, 0.5), percentile(w, 0.99),
        w.empty() ? 0.0 : *std::max_element(w.begin(), w.end()), percentile(alone.waits_us, 0.5),
        percentile(alone.waits_us, 0.99), static_cast<double>(busy_beside) / busy_s,
        static_cast<double>(busy_alone));
    return 0;
}

// The store's system call returns into a call stack of some depth; when the kernel leaves
// the return predictor without the caller's entries, each return to a frame that was
// live across the call is mispredicted. This measures that price on the machine: one
// write of one byte to /dev/null made `N` frames below the loop.
int g_depth_fd = -1;

template <int N>
__attribute__((noinline)) int write_at_depth(int x) {
    int r = write_at_depth<N - 1>(x + 1);
    asm volatile("" ::: "memory");  // keeps the frame: no tail call
    return r + 1;
}

template <>
__attribute__((noinline)) int write_at_depth<0>(int x) {
    char c = static_cast<char>(x);
    return static_cast<int>(write(g_depth_fd, &c, 1));
}

template <int N>
double depth_ns() {
    constexpr int kCalls = 100000;
    uint64_t best = UINT64_MAX;
    for (int round = 0; round < 7; ++round) {
        uint64_t t0 = lumen::perf::mono_ns();
        for (int i = 0; i < kCalls; ++i) {
            write_at_depth<N>(i);
        }
        best = std::min(best, lumen::perf::mono_ns() - t0);
    }
    return static_cast<double>(best) / kCalls;
}

int run_depth() {
    g_depth_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_depth_fd < 0) {
        perror("/dev/null");
        return 1;
    }
    const double ns[] = {depth_ns<0>(),  depth_ns<2>(),  depth_ns<4>(), depth_ns<8>(),
                         depth_ns<12>(), depth_ns<16>(), depth_ns<24>()};
    const int depths[] = {0, 2, 4, 8, 12, 16, 24};
    printf("{\"mode\":\"depth\",\"ns\":{");
    for (size_t i = 0; i < sizeof depths / sizeof depths[0]; ++i) {
        printf("%s\"%d\":%.1f", i ? "," : "", depths[i], ns[i]);
    }
    printf("}}\n");
    close(g_depth_fd);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s steady|timers|idle|startup|depth|contention [--options]\n",
                argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    Args a = parse(argc, argv, 2);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (mode == "steady") {
        return run_steady(a);
    }
    if (mode == "timers") {
        return run_timers(a);
    }
    if (mode == "idle") {
        return run_idle(a);
    }
    if (mode == "startup") {
        return run_startup(a);
    }
    if (mode == "depth") {
        return run_depth();
    }
    if (mode == "contention") {
        return run_contention(a);
    }
    fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
    return 2;
}
