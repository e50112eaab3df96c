// The light sensor core: which driver operation each subscription change calls, the
// fan-out of reports to subscribers, and its debug messages.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "als/als.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "platform/clock.h"

namespace {

// A driver record of the usual shape: the sensor first, then the driver's own state.
struct FakeDriver {
    // Must stay the first member: driver_of() casts the sensor's address straight to the record.
    light_sensor base;
    std::mutex ops_mutex;  // operations may come from several threads at once
    std::vector<std::string> ops;
    bool check_lock = true;      // only meaningful while one thread calls in
    bool op_under_lock = false;  // an operation found the sensor's lock held
};

// Valid only for a sensor that is the `base` of a FakeDriver.
FakeDriver *driver_of(light_sensor *s) {
    return reinterpret_cast<FakeDriver *>(s);
}

// Records an operation and probes the sensor's lock. A trylock that fails means the lock is held,
// and with a single calling thread the holder can only be the core that called the operation. With
// several threads another one may hold it rightly, so check_lock must then be off. TearDown()
// reads the resulting flag.
void note_op(light_sensor *s, const char *name) {
    FakeDriver *d = driver_of(s);
    if (d->check_lock) {
        if (pthread_mutex_trylock(&s->lock) == 0) {
            pthread_mutex_unlock(&s->lock);
        } else {
            d->op_under_lock = true;
        }
    }
    std::lock_guard<std::mutex> guard(d->ops_mutex);
    d->ops.push_back(name);
}

void fake_enable(light_sensor *s) {
    note_op(s, "enable");
}
void fake_disable(light_sensor *s) {
    note_op(s, "disable");
}
void fake_refresh(light_sensor *s) {
    note_op(s, "refresh");
}

// The client sits behind the id on purpose: on_value() gets only the client's address and has to
// find its way back to the id.
struct Subscriber {
    int id = 0;
    als_client client;
};

// One callback as it arrived. The client pointer is kept so that a test can compare it with the
// address it subscribed.
struct Delivery {
    int id;
    uint32_t value;
    const als_client *client;
};

// Guards g_deliveries, which callbacks fill from the work queue while the test reads it.
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

// Steps back from the client to the Subscriber around it by the member's offset, so it may be used
// only for clients embedded in a Subscriber.
void on_value(als_client *client, uint32_t value) {
    const Subscriber *sub = reinterpret_cast<const Subscriber *>(
        reinterpret_cast<const char *>(client) - offsetof(Subscriber, client));
    std::lock_guard<std::mutex> guard(g_mutex);
    g_deliveries.push_back({sub->id, value, client});
}

// Returns a copy taken under the lock, so a test can walk it while callbacks still come in.
std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_deliveries;
}

// Puts one space between entries: {"enable", "refresh"} gives "enable refresh", and no entries
// give an empty string, which the table uses for "nothing called".
std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &s : v) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out;
}

// Runs the real core on a real work queue with a fake driver and three clients that are
// initialised but not subscribed.
class LightSensorTest : public lumen::test::LumenTest {
  protected:
    void SetUp() override {
        {
            // The list is global and outlives a test, so what the previous test delivered has to
            // go first.
            std::lock_guard<std::mutex> guard(g_mutex);
            g_deliveries.clear();
        }
        ASSERT_EQ(0, work_queue_init(&queue, "test_als_wq", 1));
        // The operations are set after the init because the init resets all three to null.
        light_sensor_init(&driver.base, &queue, "test_als");
        driver.base.enable = fake_enable;
        driver.base.disable = fake_disable;
        driver.base.refresh = fake_refresh;
        for (int i = 0; i < 3; ++i) {
            subs[i].id = i;
            als_client_init(&subs[i].client, on_value);
        }
    }
    // The queue is stopped while the clients, whose work items it may hold, still exist. The lock
    // flag is checked last, so it covers every operation of the test.
    void TearDown() override {
        lumen::clock::settle();
        work_queue_kill(&queue, 1);
        EXPECT_FALSE(driver.op_under_lock) << "a driver operation ran with the sensor's lock held";
    }
    light_sensor *sensor() { return &driver.base; }
    als_client *client(int i) { return &subs[i].client; }

    work_queue queue{};
    FakeDriver driver{};
    Subscriber subs[3];
};

// ---- Driver operations ----

enum class Step { kSub0, kSub1, kUnsub0, kUnsub1, kSuspend, kReenable };

// One row: the calls to make, then the operations, client count and suspend flag expected once all
// of them are done.
struct OpCase {
    const char *name;
    std::vector<Step> steps;
    std::string ops;  // driver operations called, in order
    int32_t count;
    uint8_t suspended;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the struct's bytes.
void PrintTo(const OpCase &c, std::ostream *os) {
    *os << c.name;
}

class DriverOpChoice : public LightSensorTest, public ::testing::WithParamInterface<OpCase> {};

// Makes the row's calls one after another on this thread. It neither advances the clock nor takes
// ops_mutex before it reads the operations, so it relies on them having run by the time each call
// returns.
TEST_P(DriverOpChoice, CallsTheOperationsTheSubscriptionStateCallsFor) {
    const OpCase &c = GetParam();
    for (Step s : c.steps) {
        switch (s) {
            case Step::kSub0:
                light_sensor_subscribe(sensor(), client(0));
                break;
            case Step::kSub1:
                light_sensor_subscribe(sensor(), client(1));
                break;
            case Step::kUnsub0:
                light_sensor_unsubscribe(sensor(), client(0));
                break;
            case Step::kUnsub1:
                light_sensor_unsubscribe(sensor(), client(1));
                break;
            case Step::kSuspend:
                light_sensor_force_suspend(sensor());
                break;
            case Step::kReenable:
                light_sensor_reenable(sensor());
                break;
        }
    }
    EXPECT_EQ(c.ops, joined(driver.ops));
    EXPECT_EQ(c.count, sensor()->client_count);
    EXPECT_EQ(c.suspended, sensor()->suspended);
}

using S = Step;
// The suspend flag picks between enable and refresh. In
// ReenableWithSubscribersEnablesThenRefreshes the suspend finds no clients and only sets the flag,
// the subscribe then calls refresh although it is the first, and the reenable clears the flag and
// calls enable and refresh. A repeated suspend or reenable is not filtered out: with a client
// present it calls its operations again. An unsubscribe at zero leaves the count at 0 rather than
// -1.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverOpChoice,
    ::testing::Values(
        OpCase{"FirstSubscribeEnables", {S::kSub0}, "enable", 1, 0},
        OpCase{"SecondSubscribeRefreshes", {S::kSub0, S::kSub1}, "enable refresh", 2, 0},
        OpCase{"OnlyLastUnsubscribeDisables",
               {S::kSub0, S::kSub1, S::kUnsub1, S::kUnsub0},
               "enable refresh disable",
               0,
               0},
        OpCase{"UnsubscribeAtZeroCallsNothing", {S::kUnsub0}, "", 0, 0},
        OpCase{"FirstSubscribeWhileSuspendedRefreshes", {S::kSuspend, S::kSub0}, "refresh", 1, 1},
        OpCase{"UnsubscribeWhileSuspendedCallsNothing",
               {S::kSub0, S::kSuspend, S::kUnsub0},
               "enable disable",
               0,
               1},
        OpCase{"ReenableWithSubscribersEnablesThenRefreshes",
               {S::kSuspend, S::kSub0, S::kReenable},
               "refresh enable refresh",
               1,
               0},
        OpCase{
            "ReenableWithoutSubscribersOnlyClearsTheFlag", {S::kSuspend, S::kReenable}, "", 0, 0},
        OpCase{"SuspendWithoutSubscribersCallsNothing", {S::kSuspend}, "", 0, 1},
        OpCase{"SecondSuspendDisablesAgain",
               {S::kSub0, S::kSuspend, S::kSuspend},
               "enable disable disable",
               1,
               1},
        OpCase{"ReenableOfARunningSensorRestartsIt",
               {S::kSub0, S::kReenable},
               "enable enable refresh",
               1,
               0}),
    [](const ::testing::TestParamInfo<OpCase> &info) { return std::string(info.param.name); });

TEST_F(LightSensorTest, AbsentOperationsAreSkipped) {
    // The NOA3402 has no refresh: a first subscribe while suspended then calls nothing.
    driver.base.refresh = nullptr;
    // The subscribe would call refresh here, and the reenable would call enable and then refresh.
    // With refresh null, a single "enable" is left of the three.
    light_sensor_force_suspend(sensor());
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_reenable(sensor());
    EXPECT_EQ("enable", joined(driver.ops));
    // Now all three are null. The second subscribe would refresh and the last unsubscribe would
    // disable; both must pass over the null pointer and still keep the count.
    driver.base.enable = nullptr;
    driver.base.disable = nullptr;
    light_sensor_subscribe(sensor(), client(1));
    light_sensor_unsubscribe(sensor(), client(1));
    light_sensor_unsubscribe(sensor(), client(0));
    EXPECT_EQ("enable", joined(driver.ops));
    EXPECT_EQ(0, sensor()->client_count);
}

// ---- The list ----

TEST_F(LightSensorTest, InitLeavesAnEmptyIdleSensor) {
    light_sensor s;
    // Filling the record with a non-zero pattern first exposes any field the init forgets to set.
    memset(&s, 0xA5, sizeof s);
    light_sensor_init(&s, &queue, "x");
    // The list is circular and its head is treated as a client, so an empty list is a head whose
    // two links point to itself.
    EXPECT_EQ(reinterpret_cast<als_client *>(&s.clients), s.clients.next);
    EXPECT_EQ(reinterpret_cast<als_client *>(&s.clients), s.clients.prev);
    EXPECT_EQ(0, s.client_count);
    EXPECT_EQ(0, s.suspended);
    EXPECT_EQ(nullptr, s.enable);
    EXPECT_EQ(nullptr, s.disable);
    EXPECT_EQ(nullptr, s.refresh);
    EXPECT_EQ(&queue, s.wq);
    EXPECT_STREQ("x", s.name);
}

// The name is 39 times 'n' and a final 'z', 40 characters in all. The pattern fill matters here
// too: without a terminator after the 31st character the string would run on into the filler and
// compare unequal.
TEST_F(LightSensorTest, LongNameIsCutTo31Characters) {
    const std::string forty(40, 'n');
    light_sensor s;
    memset(&s, 0xA5, sizeof s);
    light_sensor_init(&s, &queue, (forty.substr(0, 39) + "z").c_str());
    EXPECT_EQ(forty.substr(0, 31), std::string(s.name));
}

// An unsubscribed client links to itself, the state that lets an unsubscribe of a client that is
// in no list do no harm.
TEST_F(LightSensorTest, ClientInitSelfLinks) {
    als_client c;
    memset(&c, 0xA5, sizeof c);
    als_client_init(&c, on_value);
    EXPECT_EQ(&c, c.next);
    EXPECT_EQ(&c, c.prev);
    EXPECT_EQ(on_value, c.callback);
    EXPECT_STREQ("als_client_work", c.work_item.name);
}

// New clients go in at the head, so the three subscribes give head, 2, 1, 0. Taking out client 1
// must join 2 and 0 in both directions, which is why both the next and the prev links are checked.
TEST_F(LightSensorTest, UnsubscribeUnlinksAndSelfLinksTheClient) {
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_subscribe(sensor(), client(1));
    light_sensor_subscribe(sensor(), client(2));
    light_sensor_unsubscribe(sensor(), client(1));
    EXPECT_EQ(client(1), client(1)->next);
    EXPECT_EQ(client(1), client(1)->prev);
    als_client *head = reinterpret_cast<als_client *>(&sensor()->clients);
    EXPECT_EQ(client(2), sensor()->clients.next);
    EXPECT_EQ(client(0), client(2)->next);
    EXPECT_EQ(head, client(0)->next);
    EXPECT_EQ(client(0), sensor()->clients.prev);
    EXPECT_EQ(client(2), client(0)->prev);
    EXPECT_EQ(head, client(2)->prev);
    EXPECT_EQ(2, sensor()->client_count);
}

// Unlinking a self-linked client only rewrites its own links, and the count stays at 0. The
// subscribe and report that follow show that the list still works.
TEST_F(LightSensorTest, UnsubscribeOfAnUnlinkedClientAtZeroKeepsTheListIntact) {
    light_sensor_unsubscribe(sensor(), client(0));
    EXPECT_EQ(0, sensor()->client_count);
    EXPECT_EQ(client(0), client(0)->next);
    EXPECT_EQ(reinterpret_cast<als_client *>(&sensor()->clients), sensor()->clients.next);
    light_sensor_subscribe(sensor(), client(1));
    light_sensor_report(sensor(), 3);
    advance_ms(0);
    ASSERT_EQ(1u, deliveries().size());
    EXPECT_EQ(1, deliveries()[0].id);
}

// ---- Reports ----

TEST_F(LightSensorTest, ReportReachesEverySubscriberNewestFirst) {
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_subscribe(sensor(), client(1));
    light_sensor_subscribe(sensor(), client(2));
    light_sensor_report(sensor(), 42);
    // The report stores the value in each client before it returns; the callbacks wait for the
    // queue, which advance_ms(0) lets run without moving the time.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(42u, client(i)->value) << "client " << i;
    }
    advance_ms(0);
    std::vector<Delivery> got = deliveries();
    ASSERT_EQ(3u, got.size());
    for (int i = 0; i < 3; ++i) {
        // Client 2 subscribed last and is served first: delivery 0 has id 2, delivery 2 has id 0.
        EXPECT_EQ(2 - i, got[i].id) << "delivery " << i;
        EXPECT_EQ(42u, got[i].value);
        EXPECT_EQ(client(got[i].id), got[i].client) << "callback gets the als_client itself";
    }
}

TEST_F(LightSensorTest, UnsubscribedClientGetsNoFurtherReports) {
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_subscribe(sensor(), client(1));
    light_sensor_unsubscribe(sensor(), client(0));
    light_sensor_report(sensor(), 5);
    advance_ms(0);
    std::vector<Delivery> got = deliveries();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1, got[0].id);
}

// The work item has to come first, since the handler casts the work pointer back to this record.
struct ReportTwice {
    work item;
    light_sensor *sensor;
};

// Both reports are made inside one work function, so a queue with a single worker cannot run a
// client's callback between them.
void report_5_then_7(work *w) {
    ReportTwice *r = reinterpret_cast<ReportTwice *>(w);
    light_sensor_report(r->sensor, 5);
    light_sensor_report(r->sensor, 7);
}

TEST_F(LightSensorTest, PendingClientGetsTheLatestValue) {
    // Reports come from the driver's work on the same queue, so the client works
    // scheduled by the first report are still pending when the second one comes.
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_subscribe(sensor(), client(1));
    // Lives on the test's stack, so the work must have run before the test returns; advance_ms(0)
    // sees to that.
    ReportTwice r{{}, sensor()};
    work_init(&r.item, "driver_filter", report_5_then_7);
    schedule_work(&queue, &r.item);
    advance_ms(0);
    std::vector<Delivery> got = deliveries();
    // How many deliveries come is left open. What counts is that there is at least one and that
    // none carries the overtaken 5.
    ASSERT_FALSE(got.empty());
    for (const Delivery &d : got) {
        EXPECT_EQ(7u, d.value) << "client " << d.id;
    }
}

TEST_F(LightSensorTest, ReportWithoutSubscribersSchedulesNothing) {
    light_sensor_report(sensor(), 9);
    advance_ms(0);
    EXPECT_TRUE(deliveries().empty());
}

// Two threads subscribe and unsubscribe while a third reports without pause. Each of the two uses
// a client of its own, because a client has one pair of links and can be in the list only once.
TEST_F(LightSensorTest, ConcurrentSubscribersAndReportsKeepTheListSound) {
    // Another thread may hold the sensor's lock while an operation runs, so the probe in note_op()
    // would raise false alarms.
    driver.check_lock = false;
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        for (uint32_t v = 0; !stop.load(); ++v) {
            light_sensor_report(sensor(), v);
        }
    });
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            light_sensor_subscribe(sensor(), client(1));
            light_sensor_unsubscribe(sensor(), client(1));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        light_sensor_subscribe(sensor(), client(0));
        light_sensor_unsubscribe(sensor(), client(0));
    }
    // The reporter is stopped after the churn thread has ended, so that reports go on during all
    // the list changes.
    churn.join();
    stop.store(true);
    reporter.join();
    // Each subscribe had its unsubscribe, so any other count, or a head not linked to itself,
    // means an update was lost.
    EXPECT_EQ(0, sensor()->client_count);
    EXPECT_EQ(reinterpret_cast<als_client *>(&sensor()->clients), sensor()->clients.next);
    EXPECT_EQ(reinterpret_cast<als_client *>(&sensor()->clients), sensor()->clients.prev);
}

// ---- Debug messages ----

TEST_F(LightSensorTest, NoMessagesAtDebugLevelZero) {
    // The second init resets the operations to null as well, so the calls below reach no driver
    // function.
    light_sensor_init(sensor(), &queue, "quiet");
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_report(sensor(), 1);
    light_sensor_force_suspend(sensor());
    light_sensor_reenable(sensor());
    light_sensor_unsubscribe(sensor(), client(0));
    EXPECT_EQ(0, log().count("", "lights-als_core")) << log().dump();
}

TEST_F(LightSensorTest, DebugLevelOneLogsStateChangesButNotReports) {
    // Must come before the init, whose own message is the first one expected.
    set_debug_level(1);
    light_sensor_init(sensor(), &queue, "dbg_als");
    light_sensor_subscribe(sensor(), client(0));
    light_sensor_subscribe(sensor(), client(1));
    light_sensor_report(sensor(), 77);
    light_sensor_force_suspend(sensor());
    light_sensor_reenable(sensor());
    light_sensor_unsubscribe(sensor(), client(1));
    // The counts are those after the change: 1 and 2 on subscribing, 1 after the unsubscribe. The
    // report of 77 has no entry, as it is logged from level 2 on.
    std::vector<std::string> want = {
        "light_sensor_init: 'dbg_als'",
        "light_sensor_subscribe: 'dbg_als' has 1 clients",
        "light_sensor_subscribe: 'dbg_als' has 2 clients",
        "light_sensor_force_suspend: 'dbg_als' has 2 clients",
        "light_sensor_reenable: 'dbg_als' has 2 clients",
        "light_sensor_unsubscribe: 'dbg_als' has 1 clients",
    };
    std::vector<std::string> got;
    for (const lumen::test::LogLine &l : log().lines()) {
        // The comparison below is exact, so lines from other tags must not get into it.
        if (l.tag == "lights-als_core") {
            EXPECT_EQ(5, l.priority) << l.line;
            got.push_back(l.message);
        }
    }
    EXPECT_EQ(want, got);
}

TEST_F(LightSensorTest, DebugLevelTwoLogsEachReportEvenWithoutSubscribers) {
    set_debug_level(2);
    // The value lies above the signed 32-bit range; printed as signed it would read -294967296.
    light_sensor_report(sensor(), 4000000000u);
    EXPECT_EQ(1,
              log().count("light_sensor_report: 'test_als' reports 4000000000", "lights-als_core"))
        << log().dump();
}

}  // namespace
