// Concurrency stress of the whole library on the simulated board.
//
// Client threads call set_led with random states on every light (prefixed ids, the
// theme "thermal", ids that name nothing or are too long included), the dim and alpha
// properties and freeze/thaw, while other threads move the manual clock (software fades
// and blinks, sensor filters, scenario steps run on the queues), feed the sensor
// readings at a high rate, play and kill a scenario against the simulated illumination
// service and notify a notifier. A watchdog fails the run when any of these threads
// makes no progress for a few seconds, after printing every thread of the process.
//
// The run goes in rounds of about a second. At the end of each the clients stop, each
// light that may blink in software gets a last steady state, time runs until everything
// has settled, and every output's attribute files must hold what an oracle says: the arbitration
// rules applied to each light's last state. The oracle keeps its own record of what each light was
// last asked for: a light's requests are serialised by a per-light test mutex (different lights
// still race each other, and everything races the queues), so its last request is known. The sensor
// input is the one the library's record holds (`als_value`), since which reading a light saw last
// depends on timing; everything from there to the file is the oracle's.
//
// LUMEN_STRESS_SECONDS sets the length of the run (default 3, in as many rounds, at most
// 30), LUMEN_STRESS_CLIENTS the client threads (default 8), LUMEN_STRESS_STALL_MS the
// watchdog limit (default 8000, 30000 in sanitizer builds), LUMEN_STRESS_SEED the seed,
// LUMEN_STRESS_TSL_TOGGLE=1 leaves out the TSL2772 subscriber that keeps the sensor enabled.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "boards/corva/board_internal.h"
#include "core/core.h"
#include "lumen/illumination.h"
#include "lumen/leds.h"
#include "lumen/notifier.h"
#include "lumen_test.h"
#include "platform/clock.h"
#include "sim/device_tree.h"
#include "sim/illumination_service.h"
#include "sim/input_event.h"
#include "tests/reliability/cache_check.h"

extern char **environ;

namespace lumen::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A few seconds without progress is a deadlock; sanitizer builds on a small machine run
// many times slower, so they get longer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultStallMs = 30000;
#else
constexpr int kDefaultStallMs = 8000;
#endif

int env_int(const char *name, int fallback) {
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// ---- The lights and the oracle's record of each ----

enum class Kind {
    kRgb,      // the notification LED's three outputs, blinking in hardware
    kWhite,    // a single-colour output without capabilities: blinks and fades in software
    kUnwired,  // no output on this board
};

struct Light {
    const char *name;
    Kind kind;
    bool freeze;  // ambient light always wanted, so freeze/thaw cannot change the result

    std::mutex mutex;  // serialises this light's requests and guards the fields below
    bool disabled = false;
    bool set = false;
    light_state_t last{};
    bool alpha = false;          // the property as it stands
    bool alpha_at_last = false;  // the property when `last` was applied
};

std::array<Light, 15> g_lights = {{
    {"notifications", Kind::kRgb, false},
    {"battery", Kind::kRgb, false},
    {"attention", Kind::kRgb, false},
    {"buttons", Kind::kWhite, true},
    {"bluetooth", Kind::kUnwired, false},
    {"wifi", Kind::kUnwired, false},
    {"backlight", Kind::kWhite, false},
    {"camera", Kind::kUnwired, false},
    {"button_2", Kind::kWhite, false},
    {"pattern_1", Kind::kUnwired, false},
    {"pattern_2", Kind::kUnwired, false},
    {"pattern_3", Kind::kUnwired, false},
    {"startup", Kind::kUnwired, false},
    {"button_rgb", Kind::kUnwired, false},
    {"button_dark", Kind::kWhite, true},
}};

Light &light(const char *name) {
    for (Light &l : g_lights) {
        if (strcmp(l.name, name) == 0) {
            return l;
        }
    }
    abort();
}

// The colour of "thermal", guarded by the backlight's mutex (the theme is the
// backlight's).
uint32_t g_thermal = 0;

// ---- Progress and the watchdog ----

constexpr int kMaxWorkers = 64;
std::atomic<int64_t> g_heartbeat[kMaxWorkers];
std::atomic<const char *> g_worker_name[kMaxWorkers];
std::atomic<int> g_workers{0};
std::atomic<bool> g_stop_watchdog{false};

int add_worker(const char *name) {
    int i = g_workers.fetch_add(1);
    g_worker_name[i] = name;
    g_heartbeat[i] = now_ms();
    return i;
}

void beat(int worker) {
    g_heartbeat[worker].store(now_ms(), std::memory_order_relaxed);
}

// A worker that has finished is no longer watched.
constexpr int64_t kRetired = INT64_MAX / 2;
void retire(int worker) {
    g_heartbeat[worker].store(kRetired, std::memory_order_relaxed);
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

// Every thread of the process: its name, state line and where the kernel has it
// waiting; then, if gdb is there, every thread's stack.
void dump_threads() {
    fprintf(stderr, "---- threads of process %d ----\n", getpid());
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::string dir = std::string("/proc/self/task/") + e->d_name;
            fprintf(stderr, "%s %-16s wchan=%s\n  %s\n", e->d_name, slurp(dir + "/comm").c_str(),
                    slurp(dir + "/wchan").c_str(), slurp(dir + "/stat").c_str());
        }
        closedir(d);
    }
    if (access("/usr/bin/gdb", X_OK) == 0) {
        std::string pid = std::to_string(getpid());
        const char *argv[] = {"/usr/bin/gdb", "-p",  pid.c_str(),           "-batch",
                              "-nx",          "-ex", "thread apply all bt", nullptr};
        pid_t child;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) ==
            0) {
            int status;
            waitpid(child, &status, 0);
        }
    }
    fprintf(stderr, "---- end of threads ----\n");
}

void watchdog(int stall_ms) {
    while (!g_stop_watchdog.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int64_t now = now_ms();
        for (int i = 0; i < g_workers.load(); ++i) {
            int64_t last = g_heartbeat[i].load(std::memory_order_relaxed);
            int64_t idle = now - last;
            if (last != kRetired && idle > stall_ms) {
                fprintf(stderr, "watchdog: '%s' has made no progress for %lld ms: deadlock\n",
                        g_worker_name[i].load(), static_cast<long long>(idle));
                dump_threads();
                abort();
            }
        }
    }
}

// ---- Random requests ----

struct Counters {
    std::atomic<uint64_t> set{0};
    std::atomic<uint64_t> prefixed{0};
    std::atomic<uint64_t> theme{0};
    std::atomic<uint64_t> property{0};
    std::atomic<uint64_t> freeze{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> unwired{0};
    std::atomic<uint64_t> wrong_results{0};
    std::atomic<uint64_t> readings{0};
    std::atomic<uint64_t> advances{0};
    std::atomic<uint64_t> scenario_plays{0};
    std::atomic<uint64_t> notifications{0};
    std::atomic<uint64_t> callbacks{0};
};
Counters g_count;

light_state_t random_state(std::mt19937 &rng, Kind kind) {
    light_state_t s{};
    switch (rng() % 6) {
        case 0:
            s.color = 0;
            break;
        case 1:
            s.color = rng() & 0xFF000000u;  // alpha only
            break;
        default:
            s.color = static_cast<uint32_t>(rng());
            break;
    }
    s.flashMode = rng() % 2 ? 0 : static_cast<int32_t>(rng() % 4);
    if (kind == Kind::kRgb) {
        s.flashOnMS = rng() % 4 ? 20 + rng() % 2000 : 0;
        s.flashOffMS = rng() % 4 ? 20 + rng() % 2000 : 0;
    } else {
        // A software blink whose off time is 0 ends in its off phase and never takes
        // over a state that arrived meanwhile; the clients leave that corner out (the
        // oracle could not say what the light then shows).
        s.flashOnMS = rng() % 300;
        s.flashOffMS = 20 + rng() % 300;
    }
    s.brightnessMode = static_cast<int32_t>(rng() % 2);
    return s;
}

void expect_result(int32_t got, int32_t want) {
    if (got != want) {
        g_count.wrong_results++;
        fprintf(stderr, "stress: set_led gave %d, expected %d\n", got, want);
    }
}

// A plain request: the light takes it unless disabled.
void apply_plain(Light &l, const light_state_t &s) {
    light_state_t st = s;
    expect_result(set_led(l.name, &st), 0);
    if (!l.disabled) {
        l.last = s;
        l.set = true;
        l.alpha_at_last = l.alpha;
    }
}

Light *pick(std::mt19937 &rng, bool wired_only) {
    for (;;) {
        Light &l = g_lights[rng() % g_lights.size()];
        if (!wired_only || l.kind != Kind::kUnwired) {
            return &l;
        }
    }
}

// The longest time one client request took, lock waits included.
std::atomic<int64_t> g_longest_us{0};

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

void client(int worker, unsigned seed, const std::atomic<bool> *stop) {
    std::mt19937 rng(seed);
    char id[64];
    while (!stop->load()) {
        int64_t started = now_us();
        int r = static_cast<int>(rng() % 100);
        if (r < 55) {
            Light &l = *pick(rng, true);
            std::lock_guard<std::mutex> guard(l.mutex);
            apply_plain(l, random_state(rng, l.kind));
            g_count.set++;
        } else if (r < 58) {
            // Fewer disables than re-enables: most lights stay enabled, so that the
            // outputs have several lit owners to arbitrate between.
            Light &l = *pick(rng, true);
            std::lock_guard<std::mutex> guard(l.mutex);
            light_state_t st = random_state(rng, l.kind);
            snprintf(id, sizeof id, "-%s", l.name);
            expect_result(set_led(id, &st), 0);
            l.disabled = true;
            g_count.prefixed++;
        } else if (r < 69) {
            // A re-enable restores the state saved at the disable, which has already
            // been through the pipeline once; a plain request follows at once, so the
            // light's last state is always one the oracle knows.
            Light &l = *pick(rng, true);
            std::lock_guard<std::mutex> guard(l.mutex);
            light_state_t st{};
            snprintf(id, sizeof id, "+%s", l.name);
            expect_result(set_led(id, &st), 0);
            l.disabled = false;
            apply_plain(l, random_state(rng, l.kind));
            g_count.prefixed++;
        } else if (r < 74) {
            Light &bl = light("backlight");
            std::lock_guard<std::mutex> guard(bl.mutex);
            static const char *const kThemeIds[] = {"thermal", "+thermal", "-thermal"};
            light_state_t st{};
            st.color = rng() % 3 ? static_cast<uint32_t>(rng()) : 0;
            expect_result(set_led(kThemeIds[rng() % 3], &st), 0);
            g_thermal = st.color & 0x00FFFFFFu;
            g_count.theme++;
        } else if (r < 79) {
            Light &l = *pick(rng, false);
            std::lock_guard<std::mutex> guard(l.mutex);
            int32_t enable = static_cast<int32_t>(rng() % 2);
            expect_result(set_led_property_alpha(l.name, enable), 0);
            l.alpha = enable != 0;
            g_count.property++;
        } else if (r < 83) {
            // Ramps change only how a light gets to its level. On the RGB outputs they
            // would also change the hardware blink's ramp, which a state that differs
            // only in ramp times does not push: they stay as the board has them there.
            static const char *const kWhite[] = {"buttons", "backlight", "button_2", "button_dark"};
            expect_result(set_led_property_dim(kWhite[rng() % 4], rng() % 1500, rng() % 1500), 0);
            g_count.property++;
        } else if (r < 87) {
            const char *name = rng() % 2 ? "buttons" : "button_dark";
            if (rng() % 2) {
                freeze_sw_als(name);
            } else {
                thaw_sw_als(name);
            }
            g_count.freeze++;
        } else if (r < 92) {
            static const char *const kBad[] = {"", "id_of_thirty_two_characters_bad_",
                                               "+id_of_thirty_two_characters_bad"};
            // A prefix alone leaves an empty id that names nothing.
            static const char *const kUnknown[] = {
                "nosuchled", "notification", "+nosuchled", "thermal2", "+", "-"};
            light_state_t st = random_state(rng, Kind::kRgb);
            if (rng() % 2) {
                expect_result(set_led(kBad[rng() % 3], &st), -22);
            } else {
                expect_result(set_led(kUnknown[rng() % 6], &st), 0);
            }
            g_count.refused++;
        } else {
            Light *l;
            do {
                l = &g_lights[rng() % g_lights.size()];
            } while (l->kind != Kind::kUnwired);
            std::lock_guard<std::mutex> guard(l->mutex);
            apply_plain(*l, random_state(rng, Kind::kRgb));
            g_count.unwired++;
        }
        int64_t took = now_us() - started;
        int64_t longest = g_longest_us.load();
        while (took > longest && !g_longest_us.compare_exchange_weak(longest, took)) {
        }
        beat(worker);
    }
    retire(worker);
}

// ---- The oracle ----

struct Out {
    uint32_t brightness = 0;
    uint32_t on = 0;
    uint32_t off = 0;
    uint8_t als = 0;
};

// A light's colour after its pipeline: alpha, ambient light, theme.
uint32_t processed_color(Light &l, sw_led *led) {
    if (l.disabled || !l.set) {
        return 0;
    }
    uint32_t c = l.last.color;
    if (l.alpha_at_last) {
        uint32_t a = c >> 24;
        uint32_t rgb = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            rgb |= (((c >> shift) & 0xFFu) * a / 255u) << shift;
        }
        c = (c & 0xFF000000u) | rgb;
    }
    if (led->sensor) {
        bool nonzero = l.alpha_at_last ? c != 0 : (c & 0x00FFFFFFu) != 0;
        bool wanted = nonzero && (led->als_mode == ALS_MODE_ALWAYS || l.last.brightnessMode == 1);
        if (wanted) {
            c = led->level_fn(led->als_value, c);
        }
    }
    if (strcmp(l.name, "backlight") == 0 && g_thermal != 0) {
        uint32_t mixed = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            mixed |= std::min((g_thermal >> shift) & 0xFFu, (c >> shift) & 0xFFu) << shift;
        }
        c = mixed;
    }
    return c;
}

bool blinks(const light_state_t &s) {
    return (s.flashMode == 1 || s.flashMode == 2) && s.flashOnMS && s.flashOffMS;
}

// The winner of an output among its owners (highest priority first): the first one
// that is lit, else dark.
Out arbitrate(const std::vector<std::pair<Light *, int>> &owners) {
    for (auto [l, shift] : owners) {
        sw_led *led = reinterpret_cast<sw_led *>(lookup(l->name));
        uint32_t c = processed_color(*l, led);
        if ((c & 0x00FFFFFFu) == 0) {
            continue;
        }
        Out o;
        if (shift < 0) {  // the white channel: the largest of red, green and blue
            o.brightness = std::max({c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu});
        } else {
            o.brightness = (c >> shift) & 0xFFu;
        }
        if (blinks(l->last)) {
            o.on = l->last.flashOnMS;
            o.off = l->last.flashOffMS;
        }
        o.als = led->als_mode == ALS_MODE_ALWAYS ||
                (led->als_mode == ALS_MODE_CLIENT && l->last.brightnessMode == 1);
        return o;
    }
    return Out{};
}

// The sensor's operations, counted on their way to the driver, so that the test knows
// how many commands the TSL2772 reader has to carry out.
void (*g_enable)(light_sensor *);
void (*g_disable)(light_sensor *);
void (*g_refresh)(light_sensor *);
std::atomic<uint32_t> g_commands_sent{0};

void counted_enable(light_sensor *s) {
    g_commands_sent++;
    g_enable(s);
}
void counted_disable(light_sensor *s) {
    g_commands_sent++;
    g_disable(s);
}
void counted_refresh(light_sensor *s) {
    g_commands_sent++;
    g_refresh(s);
}

void ignore_reading(als_client *, uint32_t) {}

struct StressCase {
    sim::Sensor sensor;
};

class StressTest : public LumenTest, public ::testing::WithParamInterface<StressCase> {
  protected:
    void boot() {
        sim::BoardOptions options;
        options.sensor = GetParam().sensor;
        tree().make_board(options);
        if (options.sensor == sim::Sensor::kTsl2772) {
            fifo_ = ::open(tree().host(sim::DeviceTree::tsl_event_path(3)).c_str(),
                           O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifo_, 0);
        }
        service_ = std::make_unique<sim::IlluminationService>(tree().root());
        leds_core_init();
        light_sensor *sensor = board::board_sensor;
        ASSERT_NE(sensor, nullptr);
        if (options.sensor == sim::Sensor::kTsl2772) {
            commands_base_ = als::tsl_commands_done();
            g_enable = sensor->enable;
            g_disable = sensor->disable;
            g_refresh = sensor->refresh;
            sensor->enable = counted_enable;
            sensor->disable = counted_disable;
            sensor->refresh = counted_refresh;
            // Each enable costs the reader its 50 ms settle; lights going on and off as
            // fast as the clients switch them queue enables far faster than that. A
            // subscriber of the test's own keeps the sensor enabled, so the lights'
            // subscriptions only ask for refreshes (LUMEN_STRESS_TSL_TOGGLE=1 leaves it
            // out).
            if (env_int("LUMEN_STRESS_TSL_TOGGLE", 0) == 0) {
                als_client_init(&keeper_, ignore_reading);
                light_sensor_subscribe(sensor, &keeper_);
            }
        }
    }

    // Readings at a high rate: the NOA3402's value file rewritten, or lux events into
    // the TSL2772's event device.
    void feed(int worker, unsigned seed, const std::atomic<bool> *stop) {
        std::mt19937 rng(seed);
        while (!stop->load()) {
            uint32_t lux = rng() % 3 ? rng() % 800 : rng() % 50000;
            if (fifo_ >= 0) {
                uint16_t type = 3, code = rng() % 8 ? 40 : 0;
                int32_t value = static_cast<int32_t>(lux);
                // Full: the reading is dropped.
                ssize_t n = sim::write_input_event(fifo_, type, code, value);
                (void)n;
            } else {
                char text[8];
                snprintf(text, sizeof text, "%04u", lux % 10000);
                tree().write(sim::DeviceTree::noa_value_path(), text);
            }
            g_count.readings++;
            beat(worker);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        retire(worker);
    }

    // Brings the TSL2772 reader up to date: every command sent carried out and, if the
    // sensor is enabled, every event written read. A disabled reader has closed the
    // device and leaves what is in it unread.
    void drain_events() {
        if (fifo_ < 0) {
            return;
        }
        light_sensor *sensor = board::board_sensor;
        auto sync = [this, sensor] {
            sensor->refresh(sensor);  // carried out after every command before it
            uint32_t want = commands_base_ + g_commands_sent.load();
            auto t0 = SteadyClock::now();
            bool ok = wait_for([want] { return als::tsl_commands_done() >= want; },
                               std::chrono::seconds(300));
            double s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
            backlog_s_ = std::max(backlog_s_, s);
            return ok;
        };
        ASSERT_TRUE(sync());
        pthread_mutex_lock(&sensor->lock);
        bool enabled = sensor->client_count > 0 && !sensor->suspended;
        pthread_mutex_unlock(&sensor->lock);
        if (enabled) {
            int pending = -1;
            ASSERT_TRUE(wait_for([this, &pending] {
                return ioctl(fifo_, FIONREAD, &pending) == 0 && pending == 0;
            })) << pending
                << " bytes left unread";
            ASSERT_TRUE(sync());
        }
    }

    // What the oracle and the library each hold, for a mismatch to be understood.
    static void dump_records() {
        for (Light &l : g_lights) {
            if (l.kind == Kind::kUnwired) {
                continue;
            }
            sw_led *led = reinterpret_cast<sw_led *>(lookup(l.name));
            const light_state_t &st = led->common.state;
            fprintf(stderr,
                    "%-14s model: %s set %d last %08x/%d/%u/%u/%d alpha %d | library: disabled %d "
                    "state %08x/%d/%u/%u/%d raw %08x theme %06x blinking %d on %d pending %d "
                    "(%08x/%d) als %u subscribed %d frozen %d alpha %d -> oracle %08x\n",
                    l.name, l.disabled ? "disabled" : "enabled", l.set, l.last.color,
                    l.last.flashMode, l.last.flashOnMS, l.last.flashOffMS, l.last.brightnessMode,
                    l.alpha_at_last, led->common.disabled, st.color, st.flashMode, st.flashOnMS,
                    st.flashOffMS, st.brightnessMode, led->raw_color, led->theme_color,
                    led->blinking, led->blink_on, led->blink_pending, led->pending_state.color,
                    led->pending_state.flashMode, led->als_value, led->als_subscribed,
                    led->als_frozen, led->alpha, processed_color(l, led));
        }
        hw_api *outs[] = {&board::lm3533_red.api, &board::lm3533_green.api, &board::lm3533_blue.api,
                          &board::lm3533_lcd_bl.api, &board::keypad.api};
        for (hw_api *api : outs) {
            fprintf(stderr, "%-14s active %d pending %d fading %d current %u/%u/%u als %u slots:",
                    api->name, api->active_prio, api->pending_prio, api->fading,
                    api->current.brightness, api->current.on_ms, api->current.off_ms,
                    api->current.als);
            for (int i = 0; i < 3; ++i) {
                const prio_slot &sl = api->slots[i];
                fprintf(stderr, " [%d %s %u/%u/%u]", i, sl.owner ? sl.owner->name : "-",
                        sl.state.brightness, sl.state.on_ms, sl.state.off_ms);
            }
            fprintf(stderr, "\n");
        }
        fprintf(stderr, "thermal %06x\n", g_thermal);
    }

    // Under core_mutex: the level functions and the records it reads are the core's.
    void check_outputs() {
        core::CoreLock lock;
        std::string seen;
        auto owners_of = [](std::initializer_list<const char *> names, int shift) {
            std::vector<std::pair<Light *, int>> v;
            for (const char *n : names) {
                v.push_back({&light(n), shift});
            }
            return v;
        };
        struct Rgb {
            const char *led;
            int shift;
        };
        for (Rgb rgb : {Rgb{"red", 16}, Rgb{"green", 8}, Rgb{"blue", 0}}) {
            Out o = arbitrate(owners_of({"attention", "notifications", "battery"}, rgb.shift));
            // The LM3533 driver: a dark output neither blinks nor follows ambient light.
            if (o.brightness == 0) {
                o = Out{};
            }
            std::string dir = std::string("/sys/class/leds/") + rgb.led + "/";
            EXPECT_EQ(read(dir + "brightness"), std::to_string(o.brightness)) << rgb.led;
            EXPECT_EQ(read(dir + "als_enable"), std::to_string(o.als)) << rgb.led;
            std::string pattern = o.on && o.off
                                      ? std::to_string(o.on) + "," + std::to_string(o.off) + ",0,0"
                                      : "0,0,0,0";
            EXPECT_EQ(read(dir + "pattern"), pattern) << rgb.led;
            seen += std::string(rgb.led) + " " + std::to_string(o.brightness) + " (" + pattern +
                    ", als " + std::to_string(o.als) + "), ";
        }

        Out bl = arbitrate(owners_of({"backlight"}, -1));
        uint32_t b = bl.brightness;
        if (!bl.als && b != 0) {  // the backlight hook's manual curve
            int32_t q =
                (9 * static_cast<int32_t>(b * b) - 361 * static_cast<int32_t>(b) + 17850) / 1000;
            b = static_cast<uint32_t>(q / (q / 256 + 1));
        }
        EXPECT_EQ(read("/sys/class/leds/lcd-backlight/brightness"), std::to_string(b))
            << "backlight";

        Out key = arbitrate(owners_of({"button_2", "buttons", "button_dark"}, -1));
        uint32_t k = (key.brightness * 123u) >> 8;  // the keypad hook
        printf("at rest: %slcd-backlight %u, keypad %u\n", seen.c_str(), b, k);
        if (HasFailure()) {
            dump_records();
        }
        for (const char *led : {"qm47-led0", "qm47-led1", "qm47-led2"}) {
            EXPECT_EQ(read(std::string("/sys/class/leds/") + led + "/brightness"),
                      std::to_string(k))
                << led;
        }
    }

    int fifo_ = -1;
    std::unique_ptr<sim::IlluminationService> service_;
    als_client keeper_;
    uint32_t commands_base_ = 0;
    double backlog_s_ = 0;  // longest wait for the reader to catch up at the end
};

void notifier_worker(int worker, unsigned seed, notifier *n, const std::atomic<bool> *stop) {
    std::mt19937 rng(seed);
    constexpr int kClients = 4;
    notifier_client clients[kClients];
    bool subscribed[kClients] = {};
    for (notifier_client &c : clients) {
        notifier_client_init(&c);
    }
    auto cb = [](void *, int) { g_count.callbacks++; };
    while (!stop->load()) {
        int i = static_cast<int>(rng() % kClients);
        switch (rng() % 3) {
            case 0:
                if (!subscribed[i]) {
                    notifier_subscribe(n, &clients[i], cb, nullptr);
                    subscribed[i] = true;
                }
                break;
            case 1:
                if (subscribed[i]) {
                    notifier_unsubscribe(&clients[i]);
                    subscribed[i] = false;
                }
                break;
            default:
                notifier_notify(find_notifier("stress_notifier"), static_cast<int>(rng()));
                g_count.notifications++;
                break;
        }
        beat(worker);
        // Notifiers stand apart from the lights; keep them from taking the machine.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    for (int i = 0; i < kClients; ++i) {
        if (subscribed[i]) {
            notifier_unsubscribe(&clients[i]);
        }
    }
    retire(worker);
}

TEST_P(StressTest, ConcurrentRequestsSettleToWhatTheArbitrationRulesSay) {
    boot();
    if (HasFatalFailure()) {
        return;
    }
    // The run is cut into rounds of about a second; each ends at rest with the check,
    // and the next goes on from the state the last one left.
    const int seconds = std::max(env_int("LUMEN_STRESS_SECONDS", 3), 1);
    const int rounds = std::min(seconds, 30);
    const int round_ms = seconds * 1000 / rounds;
    const int clients = std::min(env_int("LUMEN_STRESS_CLIENTS", 8), 48);
    const unsigned seed = static_cast<unsigned>(env_int("LUMEN_STRESS_SEED", 7));
    std::thread dog(watchdog, env_int("LUMEN_STRESS_STALL_MS", kDefaultStallMs));

    static const light_state_t kStep = {0x00FF00FF, 0, 0, 0, 0};
    static const scenario_step kSteps[] = {
        {&kStep, "pattern_1", 30}, {&kStep, "stress_step", 50}, {&kStep, "pattern_2", 0}};
    static scenario sc = {"stress", kSteps, 3};
    scenario_player *player = get_player(&sc, nullptr);
    ASSERT_NE(player, nullptr);
    static notifier n;
    ASSERT_EQ(add_notifier(&n, "stress_notifier"), 0);
    std::mt19937 rng(seed + 1);

    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        unsigned rs = seed * 7919u + static_cast<unsigned>(round) * 104729u;
        g_workers = 0;  // nothing runs between rounds
        std::atomic<bool> stop_clients{false};
        std::atomic<bool> stop_rest{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back(client, add_worker("client"), rs + i, &stop_clients);
        }
        std::vector<std::thread> others;
        others.emplace_back(
            [this, rs, &stop_rest] { feed(add_worker("readings"), rs, &stop_rest); });
        others.emplace_back([rs, &stop_rest] {
            int w = add_worker("clock");
            std::mt19937 r(rs + 99);
            while (!stop_rest.load()) {
                clock::advance_ms(1 + r() % 25);
                g_count.advances++;
                beat(w);
            }
            retire(w);
        });
        others.emplace_back([player, rs, &stop_rest] {
            int w = add_worker("scenario");
            std::mt19937 r(rs + 5);
            while (!stop_rest.load()) {
                if (r() % 4) {
                    play_scenario(player);
                    g_count.scenario_plays++;
                } else {
                    kill_scenario(player);
                }
                beat(w);
                std::this_thread::sleep_for(std::chrono::microseconds(500 + r() % 2000));
            }
            kill_scenario(player);
            retire(w);
        });
        for (int i = 0; i < 2; ++i) {
            others.emplace_back([i, rs, &stop_rest] {
                notifier_worker(add_worker("notifier"), rs + 300 + i, &n, &stop_rest);
            });
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(round_ms));
        stop_clients = true;
        for (std::thread &t : threads) {
            t.join();
        }
        // Lights that may still blink in software get a steady last state, so that time
        // can bring everything to rest.
        for (Light &l : g_lights) {
            std::lock_guard<std::mutex> guard(l.mutex);
            if (l.kind == Kind::kWhite && !l.disabled) {
                light_state_t st = random_state(rng, l.kind);
                st.flashMode = 0;
                apply_plain(l, st);
            }
        }
        stop_rest = true;
        for (std::thread &t : others) {
            t.join();
        }
        clock::settle();
        drain_events();
        // The longest ramp is under 1.5 s, a blink phase under 0.4 s, and a sensor
        // filter comes to rest within 60 steps of 200 ms.
        clock::advance_ms(30000);
        clock::settle();

        EXPECT_TRUE(core_mutex.try_lock()) << "core_mutex held at rest";
        core_mutex.unlock();
        std::string why;
        EXPECT_TRUE(cache_consistent(&why)) << why;
        check_outputs();
    }
    g_stop_watchdog = true;
    dog.join();
    put_player(player);

    uint64_t requests = g_count.set + g_count.prefixed + g_count.theme + g_count.property +
                        g_count.freeze + g_count.refused + g_count.unwired;
    printf(
        "stress (%s): %d client threads and 6 others, %d rounds in %d s: %llu requests (%llu "
        "set_led, %llu prefixed, %llu theme, %llu property, %llu freeze/thaw, %llu refused or "
        "unknown ids, %llu unwired lights), %llu readings, %llu clock steps, %llu scenario "
        "plays, %llu notifications (%llu callbacks)\n",
        GetParam().sensor == sim::Sensor::kNoa3402 ? "NOA3402" : "TSL2772", clients, rounds,
        seconds, static_cast<unsigned long long>(requests),
        static_cast<unsigned long long>(g_count.set.load()),
        static_cast<unsigned long long>(g_count.prefixed.load()),
        static_cast<unsigned long long>(g_count.theme.load()),
        static_cast<unsigned long long>(g_count.property.load()),
        static_cast<unsigned long long>(g_count.freeze.load()),
        static_cast<unsigned long long>(g_count.refused.load()),
        static_cast<unsigned long long>(g_count.unwired.load()),
        static_cast<unsigned long long>(g_count.readings.load()),
        static_cast<unsigned long long>(g_count.advances.load()),
        static_cast<unsigned long long>(g_count.scenario_plays.load()),
        static_cast<unsigned long long>(g_count.notifications.load()),
        static_cast<unsigned long long>(g_count.callbacks.load()));
    printf(
        "stress: longest client request %.1f ms; the sensor's reader caught up at most %.1f s "
        "after the clients stopped\n",
        g_longest_us.load() / 1000.0, backlog_s_);
    EXPECT_EQ(g_count.wrong_results.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stress, StressTest,
                         ::testing::Values(StressCase{sim::Sensor::kNoa3402},
                                           StressCase{sim::Sensor::kTsl2772}),
                         [](const ::testing::TestParamInfo<StressCase> &info) {
                             return info.param.sensor == sim::Sensor::kNoa3402 ? "Noa3402"
                                                                               : "Tsl2772";
                         });

}  // namespace
}  // namespace lumen::test
