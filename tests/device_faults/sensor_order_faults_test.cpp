// A sensor's driver operations against racing subscription changes: two threads make
// one change each at the same moment, round after round, and after every round the
// driver must be measuring exactly when the sensor has subscribers and is not suspended.
// The driver's operations take a little while, as a real driver's do (a lock, a queue,
// a pipe), which is what lets an operation decided first run last.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "lumen/light_sensor.h"

namespace {

// A driver whose operations record whether it measures, after a short pause.
struct RecordingDriver {
    light_sensor base;
    std::atomic<bool> measuring{false};
};

RecordingDriver *driver_of(light_sensor *s) {
    return reinterpret_cast<RecordingDriver *>(s);
}

void pause_in_operation() {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void record_enable(light_sensor *s) {
    pause_in_operation();
    driver_of(s)->measuring = true;
}
void record_disable(light_sensor *s) {
    pause_in_operation();
    driver_of(s)->measuring = false;
}
void record_refresh(light_sensor *) {
    pause_in_operation();
}

void ignore_value(als_client *, uint32_t) {}

// One round's sensor and its two subscribers, made afresh so that no round sees another's.
struct Round {
    RecordingDriver driver;
    als_client first;
    als_client second;

    Round() {
        light_sensor_init(&driver.base, nullptr, "order_als");
        driver.base.enable = record_enable;
        driver.base.disable = record_disable;
        driver.base.refresh = record_refresh;
        als_client_init(&first, ignore_value);
        als_client_init(&second, ignore_value);
    }
    light_sensor *sensor() { return &driver.base; }
    bool wanted() const { return driver.base.client_count > 0 && !driver.base.suspended; }
};

using Change = std::function<void(Round &)>;

struct Race {
    const char *name;
    Change setup;  // on the test's thread, before the race
    Change one;    // the two changes made at the same moment
    Change other;
};

void PrintTo(const Race &race, std::ostream *os) {
    *os << race.name;
}

void subscribe_first(Round &r) {
    light_sensor_subscribe(r.sensor(), &r.first);
}
void subscribe_second(Round &r) {
    light_sensor_subscribe(r.sensor(), &r.second);
}
void unsubscribe_first(Round &r) {
    light_sensor_unsubscribe(r.sensor(), &r.first);
}
void suspend(Round &r) {
    light_sensor_force_suspend(r.sensor());
}
void reenable(Round &r) {
    light_sensor_reenable(r.sensor());
}
void subscribe_first_then_suspend(Round &r) {
    subscribe_first(r);
    suspend(r);
}
void nothing(Round &) {}

const Race kRaces[] = {
    {"FirstSubscriberAgainstTheLastLeaving", subscribe_first, subscribe_second, unsubscribe_first},
    {"SubscriberAgainstSuspend", nothing, subscribe_first, suspend},
    {"ReenableAgainstTheLastLeaving", subscribe_first_then_suspend, reenable, unsubscribe_first},
    {"ReenableOfARunningSensorAgainstTheLastLeaving", subscribe_first, reenable, unsubscribe_first},
    {"ReenableAgainstSuspend", subscribe_first_then_suspend, reenable, suspend},
};

// Enough rounds for the wrong order to show many times over where it can, few enough
// for a slow emulator.
constexpr int kRounds = 300;

class SensorOrderFaults : public ::testing::TestWithParam<Race> {};

TEST_P(SensorOrderFaults, DriverEndsAsTheSubscribersAsk) {
    const Race &race = GetParam();
    for (int round = 0; round < kRounds; ++round) {
        auto r = std::make_unique<Round>();
        race.setup(*r);
        ASSERT_EQ(r->wanted(), r->driver.measuring.load()) << "before round " << round;

        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        auto racer = [&](const Change &change) {
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            change(*r);
        };
        std::thread a(racer, race.one);
        std::thread b(racer, race.other);
        while (ready.load() < 2) {
            std::this_thread::yield();
        }
        go = true;
        a.join();
        b.join();

        ASSERT_EQ(r->wanted(), r->driver.measuring.load())
            << "round " << round << ": " << r->driver.base.client_count << " subscribers, "
            << (r->driver.base.suspended ? "suspended" : "not suspended") << ", driver "
            << (r->driver.measuring ? "measuring" : "stopped");
    }
}

INSTANTIATE_TEST_SUITE_P(Races, SensorOrderFaults, ::testing::ValuesIn(kRaces),
                         [](const ::testing::TestParamInfo<Race> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
