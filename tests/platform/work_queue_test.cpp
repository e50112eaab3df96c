// Work queue behaviour: the rules its callers rely on, on the manual and real clocks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/fault/fault.h"
#include "lumen/work_queue.h"
#include "lumen_test.h"
#include "platform/clock.h"
#include "platform/sched_attr.h"

namespace {

using lumen::clock::advance_ms;

// record() is handed only the address of item and works out the Recorder's address from it, so a
// Recorder must stay where it is from the moment its item is scheduled until it has run or been
// cancelled. The log pointer leads to the vector in the test fixture, which lets several Recorders
// write one common sequence.
struct Recorder {
    work item;
    const char *tag;
    std::vector<std::pair<uint64_t, std::string>> *log;
    int runs = 0;
};

// Held by record() so that the run count and the log entry change as one step.
std::mutex g_mutex;

// Subtracting the offset of item gives the enclosing Recorder wherever that member sits, unlike
// the plain casts in later handlers, which need the work to come first.
void record(work *w) {
    Recorder *r =
        reinterpret_cast<Recorder *>(reinterpret_cast<char *>(w) - offsetof(Recorder, item));
    std::lock_guard<std::mutex> guard(g_mutex);
    ++r->runs;
    // Microseconds are cut down to whole milliseconds: a run at 130000 us is logged as 130.
    r->log->push_back({lumen::clock::now_us() / 1000, r->tag});
}

// A work that holds the queue's thread until the test opens it, so that what the test
// schedules meanwhile is ordered by the queue, not by the race with its thread.
struct Gate {
    // One condition variable serves both directions: the handler announces entered, the test
    // announces open. Each side waits with a predicate, so a signal sent before the other side
    // waits is not lost. Both flags stay true once set, so an opened gate lets later works
    // straight through.
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
} g_gate;

// The wait gives the mutex up while it sleeps, which is what lets the test take it to set open.
// Until then the queue's thread is stuck here and can start no other work.
void hold_at_gate(work *) {
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    g_gate.cv.wait(lock, [] { return g_gate.open; });
}

// Each test gets a fresh queue on a manual clock that starts at 0, so expected times can be
// written as plain numbers. Recorders are locals of the test body and are gone before TearDown()
// kills the queue, so a test must not end with one of its works still queued.
class WorkQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lumen::clock::use_manual(0);
        ASSERT_EQ(0, work_queue_init(&q, "test_wq", 1));
    }
    void TearDown() override { work_queue_kill(&q, 1); }
    Recorder make(const char *tag) {
        Recorder r{{}, tag, &log};
        work_init(&r.item, tag, record);
        return r;
    }
    work_queue q{};
    std::vector<std::pair<uint64_t, std::string>> log;
};

TEST_F(WorkQueueTest, DelayedWorkRunsAtDeadlineNotBefore) {
    Recorder a = make("a");
    schedule_delayed_work(&q, &a.item, 100);
    advance_ms(99);
    EXPECT_EQ(0, a.runs);
    advance_ms(1);
    ASSERT_EQ(1, a.runs);
    EXPECT_EQ(100u, log[0].first);
}

// One advance covers all the due times, so the order is the queue's own choice: d is due at 0, b
// at 20, and a and c tie at 50, where the one scheduled first goes first.
TEST_F(WorkQueueTest, DueOrderThenSchedulingOrder) {
    Recorder a = make("a"), b = make("b"), c = make("c"), d = make("d");
    schedule_delayed_work(&q, &a.item, 50);
    schedule_delayed_work(&q, &b.item, 20);
    schedule_delayed_work(&q, &c.item, 50);
    schedule_work(&q, &d.item);
    advance_ms(100);
    std::vector<std::string> order;
    for (auto &e : log)
        order.push_back(e.second);
    EXPECT_EQ((std::vector<std::string>{"d", "b", "a", "c"}), order);
}

TEST_F(WorkQueueTest, PendingWorkIsQueuedOnceAndEarlierDueTimeWins) {
    Recorder a = make("a");
    schedule_delayed_work(&q, &a.item, 200);
    schedule_delayed_work(&q, &a.item, 300);  // later: keeps 200
    advance_ms(250);
    EXPECT_EQ(1, a.runs);
    schedule_delayed_work(&q, &a.item, 200);  // due at 450
    schedule_work(&q, &a.item);               // earlier: now
    // Moving by zero lets the queue's thread run what is already due without any time passing, so
    // this run happens at 250.
    advance_ms(0);
    EXPECT_EQ(2, a.runs);
    // This takes the clock to 750, well past 450, so a leftover entry for the replaced due time
    // would show up as a third run.
    advance_ms(500);
    EXPECT_EQ(2, a.runs);
}

TEST_F(WorkQueueTest, HandlerRunsOnTheQueueThreadNotInsideScheduleCall) {
    // The core schedules with its mutex held, and its handlers take that mutex: a
    // handler run inside schedule_work() would deadlock on it.
    struct Ctx {
        // The handler casts the work pointer straight to Ctx, so item has to remain the first
        // member.
        work item;
        pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;
        std::atomic<bool> ran{false};
        pthread_t ran_on{};
    } ctx;
    work_init(&ctx.item, "inside", [](work *w) {
        Ctx *c = reinterpret_cast<Ctx *>(w);
        pthread_mutex_lock(&c->held);
        c->ran_on = pthread_self();
        pthread_mutex_unlock(&c->held);
        // Set last: ran is atomic, so a test that sees it true also sees the ran_on written before
        // it.
        c->ran = true;
    });
    pthread_mutex_lock(&ctx.held);
    schedule_work(&q, &ctx.item);
    pthread_mutex_unlock(&ctx.held);
    advance_ms(0);
    ASSERT_TRUE(ctx.ran.load());
    EXPECT_FALSE(pthread_equal(ctx.ran_on, pthread_self()));
}

// The handlers cast the work pointer to Self, so item must stay first. The field left is a
// countdown in one test and receives the result of the cancel in another.
struct Self {
    work item;
    work_queue *q;
    int left;
    std::vector<uint64_t> at;
};

// The count of 5 is lowered before it is tested, so the fifth run finds 0 and does not schedule
// again. A single advance of 1000 has to stop at each new due time on its way, or the runs would
// not be logged 20 ms apart.
TEST_F(WorkQueueTest, HandlerReschedulesItself) {
    Self s{{}, &q, 5, {}};
    work_init(&s.item, "self", [](work *w) {
        Self *me = reinterpret_cast<Self *>(w);
        me->at.push_back(lumen::clock::now_us() / 1000);
        if (--me->left > 0)
            schedule_delayed_work(me->q, &me->item, 20);
    });
    schedule_work(&q, &s.item);
    advance_ms(1000);
    EXPECT_EQ((std::vector<uint64_t>{0, 20, 40, 60, 80}), s.at);
}

// The result tells whether a queued run was dropped: 1 the first time, 0 once nothing is left. The
// synchronous form gives the same 0 for a work that is neither queued nor running.
TEST_F(WorkQueueTest, CancelDropsPendingRun) {
    Recorder a = make("a");
    schedule_delayed_work(&q, &a.item, 10);
    EXPECT_EQ(1, cancel_work(&q, &a.item));
    EXPECT_EQ(0, cancel_work(&q, &a.item));
    advance_ms(100);
    EXPECT_EQ(0, a.runs);
    EXPECT_EQ(0, cancel_work_sync(&q, &a.item));
}

// The synchronous cancel normally waits for a running handler, but here that handler is the
// caller, and waiting would never end. It may only take away the queued run.
TEST_F(WorkQueueTest, CancelSyncFromOwnHandlerDoesNotDeadlock) {
    Self s{{}, &q, 1, {}};
    work_init(&s.item, "self-cancel", [](work *w) {
        Self *me = reinterpret_cast<Self *>(w);
        schedule_delayed_work(me->q, &me->item, 10);
        me->left = cancel_work_sync(me->q, &me->item);  // drops the re-arm, returns 1
    });
    schedule_work(&q, &s.item);
    advance_ms(100);
    EXPECT_EQ(1, s.left);
}

// The record is deleted inside its own handler, so the queue must not touch the work again after
// calling it. The counter lives outside the record because the test reads it after the delete.
TEST_F(WorkQueueTest, HandlerMayFreeItsOwnRecord) {
    struct Owned {
        work item;
        std::atomic<int> *freed;
    };
    std::atomic<int> freed{0};
    Owned *o = new Owned{{}, &freed};
    work_init(&o->item, "owned", [](work *w) {
        Owned *me = reinterpret_cast<Owned *>(w);
        me->freed->fetch_add(1);
        delete me;
    });
    schedule_work(&q, &o->item);
    advance_ms(0);
    EXPECT_EQ(1, freed.load());
}

// ---- Absolute due times ----

TEST_F(WorkQueueTest, WorkAtDueTimeRunsAtDeadlineNotBefore) {
    Recorder a = make("a");
    advance_ms(30);
    // The due time is a point on the clock in microseconds, not a delay: from 30 ms, 130000 is 100
    // ms away. The steps below reach 129999 and then 130000; a value taken as a delay would give
    // 160 ms.
    ASSERT_EQ(0, schedule_work_at(&q, &a.item, 130000));
    lumen::clock::advance_us(99999);
    EXPECT_EQ(0, a.runs) << "one step before the deadline";
    lumen::clock::advance_us(1);
    ASSERT_EQ(1, a.runs) << "at the deadline";
    EXPECT_EQ(130u, log[0].first);
}

TEST_F(WorkQueueTest, WorkDueInThePastRunsAtOnceBehindWhatIsDue) {
    Recorder a = make("a"), b = make("b"), c = make("c");
    advance_ms(100);
    work gate;
    work_init(&gate, "gate", hold_at_gate);
    schedule_work(&q, &gate);
    {
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        // Once the gate's handler has been entered, the queue's thread cannot pick up any of the
        // works added below until all of them are in place.
        g_gate.cv.wait(lock, [] { return g_gate.entered; });
    }
    schedule_work(&q, &a.item);
    schedule_work_at(&q, &b.item, 40000);  // 60 ms ago
    // Due at 101 while the clock stands at 100, so it must stay queued when the gate opens and run
    // only after the last advance.
    schedule_delayed_work(&q, &c.item, 1);
    {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();
    lumen::clock::settle();
    ASSERT_EQ(2u, log.size()) << "nothing waits for a due time that has passed";
    EXPECT_EQ((std::pair<uint64_t, std::string>{100, "b"}), log[0]) << "due earliest, first";
    EXPECT_EQ((std::pair<uint64_t, std::string>{100, "a"}), log[1]);
    advance_ms(1);
    EXPECT_EQ(1, c.runs);
}

// The works are scheduled as b, c, a, so neither their names nor the order of declaration can give
// the expected result by chance. Absolute and relative due times that meet at 50 ms share one tie
// rule.
TEST_F(WorkQueueTest, EqualDueTimesKeepSchedulingOrder) {
    Recorder a = make("a"), b = make("b"), c = make("c");
    schedule_work_at(&q, &b.item, 50000);
    schedule_delayed_work(&q, &c.item, 50);  // due at the same 50 ms
    schedule_work_at(&q, &a.item, 50000);
    advance_ms(50);
    std::vector<std::string> order;
    for (auto &e : log)
        order.push_back(e.second);
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), order);
}

// The second call neither moves the work nor queues it twice: it runs at 20, and the clock then
// goes on to 119, past 40, without another run.
TEST_F(WorkQueueTest, PendingWorkKeepsTheEarlierOfTwoDueTimes) {
    Recorder a = make("a");
    schedule_work_at(&q, &a.item, 20000);
    schedule_work_at(&q, &a.item, 40000);
    advance_ms(19);
    EXPECT_EQ(0, a.runs);
    advance_ms(100);
    ASSERT_EQ(1, a.runs) << "queued once";
    EXPECT_EQ(20u, log[0].first);
}

TEST_F(WorkQueueTest, SelfReschedulingOnItsGridIgnoresLateRuns) {
    // Each run is due 20 ms after the previous one was due, so a run made late by a
    // stall of the clock is followed by the next on the grid, not 20 ms after it.
    struct Grid {
        work item;
        work_queue *q;
        uint64_t due;
        std::vector<uint64_t> at;
    } g{{}, &q, 0, {}};
    work_init(&g.item, "grid", [](work *w) {
        Grid *me = reinterpret_cast<Grid *>(w);
        me->at.push_back(lumen::clock::now_us() / 1000);
        // Stepping from the previous due time rather than from the current time keeps the grid:
        // the run made at 45 was due at 40, so the next is due at 60, not 65.
        me->due += 20000;
        if (me->at.size() < 5)
            schedule_work_at(me->q, &me->item, me->due);
    });
    schedule_work_at(&q, &g.item, 0);
    advance_ms(20);
    // The clock goes from 20 to 45 in one leap and does not stop at 40, as an advance would.
    lumen::clock::jump_us(25000);  // the run due at 40 ms runs 5 ms late
    advance_ms(100);
    EXPECT_EQ((std::vector<uint64_t>{0, 20, 45, 60, 80}), g.at);
}

// Killing a queue that is already dead returns 0 as well, and the same structure can be
// initialised again afterwards.
TEST_F(WorkQueueTest, KillDropsPendingWorkAndRefusesNewWork) {
    Recorder a = make("a");
    schedule_delayed_work(&q, &a.item, 10);
    EXPECT_EQ(0, work_queue_kill(&q, 1));
    advance_ms(100);
    EXPECT_EQ(0, a.runs);
    EXPECT_EQ(-ESHUTDOWN, schedule_work(&q, &a.item));
    EXPECT_EQ(0, work_queue_kill(&q, 1));
    ASSERT_EQ(0, work_queue_init(&q, "again", 1));  // TearDown kills it
}

// The first handler, at 10 ms on one queue, schedules the second 5 ms later on another, exactly at
// the end of the advance. The clock must therefore hold at 10 until that handler has finished
// scheduling; running on to 15 first would make the second work due at 20.
TEST_F(WorkQueueTest, ManualClockFollowsWorkAcrossQueues) {
    work_queue other{};
    ASSERT_EQ(0, work_queue_init(&other, "other", 1));
    struct Hop {
        work item;
        work_queue *next;
        work *next_item;
        uint64_t at = 0;
    };
    Hop second{{}, nullptr, nullptr};
    Hop first{{}, &other, &second.item};
    work_init(&second.item, "second",
              [](work *w) { reinterpret_cast<Hop *>(w)->at = lumen::clock::now_us(); });
    work_init(&first.item, "first", [](work *w) {
        Hop *h = reinterpret_cast<Hop *>(w);
        h->at = lumen::clock::now_us();
        schedule_delayed_work(h->next, h->next_item, 5);
    });
    schedule_delayed_work(&q, &first.item, 10);
    advance_ms(15);
    EXPECT_EQ(10000u, first.at);
    EXPECT_EQ(15000u, second.at);
    work_queue_kill(&other, 1);
}

// Both overdue works see the time after the jump, 50, yet still run in order of their due times 10
// and 20. The third is not due until 80 and is untouched by the jump.
TEST_F(WorkQueueTest, JumpRunsWhatFellDueLateAtTheNewTime) {
    Recorder a = make("a"), b = make("b"), c = make("c");
    schedule_delayed_work(&q, &a.item, 10);
    schedule_delayed_work(&q, &b.item, 20);
    schedule_delayed_work(&q, &c.item, 80);
    lumen::clock::jump_us(50000);
    EXPECT_EQ((std::vector<std::pair<uint64_t, std::string>>{{50, "a"}, {50, "b"}}), log);
    advance_ms(30);
    EXPECT_EQ(1, c.runs);
    EXPECT_EQ(80u, log[2].first);
}

// ---- Thread starts ----

TEST(WorkQueueThreadStart, FailureIsReportedLoggedAndRefusesWork) {
    lumen::clock::use_manual(0);
    lumen::test::LogCapture log;
    // Every start of a thread matching this name fails from the first one on, so a retry inside
    // the init could not hide the failure.
    lumen::fault::arm({lumen::fault::Op::kThread, "doomed_wq", 1, true, EAGAIN});
    work_queue q{};
    EXPECT_EQ(-EAGAIN, work_queue_init(&q, "doomed_wq", 1));
    lumen::fault::disarm();
    EXPECT_TRUE(log.contains("work_queue_init: queue 'doomed_wq': thread not started (-11)",
                             "lights-utils"))
        << log.dump();
    // A queue whose thread never started answers like one that was killed: new work is refused
    // with an error, and a kill still returns 0, so callers need no special case for cleaning up.
    work w{};
    work_init(&w, "w", [](work *) {});
    EXPECT_EQ(-ESHUTDOWN, schedule_work(&q, &w));
    EXPECT_EQ(-ESHUTDOWN, schedule_work_at(&q, &w, 0));
    EXPECT_EQ(0, work_queue_kill(&q, 1));
}

TEST(WorkQueueThreadStart, StartedQueueLogsNothing) {
    lumen::clock::use_manual(0);
    lumen::test::LogCapture log;
    work_queue q{};
    ASSERT_EQ(0, work_queue_init(&q, "fine_wq", 1));
    // Looked at before the kill, so the check covers the start alone.
    EXPECT_EQ(0u, log.lines().size()) << log.dump();
    work_queue_kill(&q, 1);
}

// Reads the attributes of whichever thread calls it, which is why it is also called from inside a
// trial thread and a work handler. Callers take a size of 0 to mean that the kernel gave no
// answer.
lumen::sched::Attr own_sched_attr() {
    lumen::sched::Attr attr;
    lumen::sched::get(0, &attr);
    return attr;
}

// A queue's thread asks for a short scheduler slice (platform/work_queue.cpp,
// kQueueSliceNs: 100 us) and keeps the policy and nice value it was started with.
TEST(WorkQueueThreadStart, QueueThreadAsksForShortSliceKeepingPolicyAndNice) {
    lumen::sched::Attr nicer = own_sched_attr();
    if (nicer.size == 0) {
        GTEST_SKIP() << "this kernel has no sched_getattr";
    }
    nicer.sched_nice = 3;  // this thread only; the threads it starts inherit it
    ASSERT_TRUE(lumen::sched::set(0, nicer));
    lumen::sched::Attr plain = {};
    bool granted = false;
    // The trial runs on a thread of its own, so the short slice ends with that thread and the
    // queue's thread cannot inherit it from the test. The value is read back because a kernel may
    // accept the call and yet ignore the slice.
    std::thread([&] {
        plain = own_sched_attr();
        lumen::sched::Attr ask = plain;
        ask.sched_runtime = 100000;
        granted = plain.size != 0 && lumen::sched::set(0, ask) &&
                  own_sched_attr().sched_runtime == 100000;
    }).join();
    // If the default were already 100000 ns, the check below would pass without the queue having
    // asked for anything.
    if (!granted || plain.sched_runtime == 100000) {
        GTEST_SKIP() << "this kernel does not grant a thread its own slice, or it is the default";
    }

    lumen::clock::use_manual(0);
    work_queue q{};
    ASSERT_EQ(0, work_queue_init(&q, "slice_wq", 1));
    struct Probe {
        work item;
        lumen::sched::Attr seen;
    } probe{};
    work_init(&probe.item, "probe",
              [](work *w) { reinterpret_cast<Probe *>(w)->seen = own_sched_attr(); });
    schedule_work(&q, &probe.item);
    advance_ms(0);
    work_queue_kill(&q, 1);
    // The probe starts zeroed, so a size other than 0 shows both that the handler ran and that its
    // read succeeded.
    ASSERT_NE(0u, probe.seen.size);
    EXPECT_EQ(100000u, probe.seen.sched_runtime);
    EXPECT_EQ(static_cast<uint32_t>(SCHED_OTHER), probe.seen.sched_policy);
    // The value 3 was inherited through the thread start; a request for the slice that filled in
    // the other attributes afresh would have put it back to 0.
    EXPECT_EQ(3, probe.seen.sched_nice);
}

// ---- Real clock ----

TEST(WorkQueueRealClock, DelayedWorkWaitsAtLeastItsDelay) {
    work_queue q{};
    ASSERT_EQ(0, work_queue_init(&q, "real", 1));
    struct Timed {
        work item;
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point at;
    } t;
    work_init(&t.item, "timed", [](work *w) {
        Timed *me = reinterpret_cast<Timed *>(w);
        me->at = std::chrono::steady_clock::now();
        me->done = true;
    });
    // Taken before the scheduling call, so the measured span can only be longer than the real
    // wait. There is no upper bound, since a loaded machine may run the work late.
    auto start = std::chrono::steady_clock::now();
    schedule_delayed_work(&q, &t.item, 30);
    while (!t.done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(t.at - start, std::chrono::milliseconds(30));
    work_queue_kill(&q, 1);
}

// The test first waits until the handler has started; a cancel that came earlier could drop the
// queued run, and finished would then stay false. The 50 ms sleep leaves time for the cancel to
// arrive while the handler is still running.
TEST(WorkQueueRealClock, CancelSyncWaitsForRunningHandler) {
    work_queue q{};
    ASSERT_EQ(0, work_queue_init(&q, "real", 1));
    struct Slow {
        work item;
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
    } s;
    work_init(&s.item, "slow", [](work *w) {
        Slow *me = reinterpret_cast<Slow *>(w);
        me->started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        me->finished = true;
    });
    schedule_work(&q, &s.item);
    while (!s.started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel_work_sync(&q, &s.item);
    EXPECT_TRUE(s.finished.load());
    work_queue_kill(&q, 1);
}

// The cancel may arrive in the middle of a run that is about to schedule itself again, so waiting
// for that run is not enough: its new entry must not survive either. With runs about 1 ms long,
// the 20 ms pause would show one that did.
TEST(WorkQueueRealClock, CancelSyncStopsSelfReschedulingWork) {
    work_queue q{};
    ASSERT_EQ(0, work_queue_init(&q, "real", 1));
    struct Loop {
        work item;
        work_queue *q;
        std::atomic<int> runs{0};
    } l;
    l.q = &q;
    work_init(&l.item, "loop", [](work *w) {
        Loop *me = reinterpret_cast<Loop *>(w);
        ++me->runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        schedule_work(me->q, &me->item);
    });
    schedule_work(&q, &l.item);
    while (l.runs < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel_work_sync(&q, &l.item);
    int after = l.runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after, l.runs.load());
    work_queue_kill(&q, 1);
}

TEST(WorkQueueRealClock, KillFromOwnThreadIsRefused) {
    work_queue q{};
    ASSERT_EQ(0, work_queue_init(&q, "real", 1));
    struct K {
        work item;
        work_queue *q;
        // Starts at 1, which the kill does not return here, so the test can poll for the handler's
        // result.
        std::atomic<int> rc{1};
    } k;
    k.q = &q;
    work_init(&k.item, "kill", [](work *w) {
        K *me = reinterpret_cast<K *>(w);
        // A kill has to wait for the queue's thread to end, which that thread cannot do for
        // itself, so the call is refused with an error. The queue stays alive, and the test's own
        // thread kills it at the end.
        me->rc = work_queue_kill(me->q, 1);
    });
    schedule_work(&q, &k.item);
    while (k.rc == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(-EDEADLK, k.rc.load());
    work_queue_kill(&q, 1);
}

}  // namespace
