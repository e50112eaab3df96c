// The scenario player: step timing on the manual clock, the end of a run, kill and
// restart, a callback that replays or frees its player, a missing service; and two runs
// on the real clock.
#include <errno.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "illumination/illumination.h"
#include "illumination_fixture.h"

namespace lumen::test {
namespace {

// A scenario and what its callback saw. The scenario comes first so that the callback
// finds the run from the scenario pointer it is given.
struct Playback {
    // Must stay the first member: run_of casts the scenario's address to that of the Playback.
    scenario sc;
    // Atomic because on the real clock the test polls it while the callback may run on another
    // thread.
    std::atomic<int> done{0};
    // Needed by the callbacks that replay or release, so those tests set it before they play. It
    // stays null with count_done.
    scenario_player *player = nullptr;
    int replays = 0;  // how many more times the callback plays the player again
};
// In a standard-layout type a pointer to the object and one to its first member can be converted
// into each other, which the cast in run_of needs.
static_assert(std::is_standard_layout<Playback>::value, "the scenario comes first");

// Valid only for a scenario that sits inside a Playback; a free-standing one, as in the tests
// where get_player fails, must not reach it.
Playback *run_of(scenario *sc) {
    return reinterpret_cast<Playback *>(sc);
}

void count_done(scenario *sc) {
    ++run_of(sc)->done;
}

void replay_when_done(scenario *sc) {
    Playback *run = run_of(sc);
    ++run->done;
    if (run->replays > 0) {
        // Counted down before playing, so the new run's own callback sees the reduced number and
        // the replays come to an end.
        --run->replays;
        play_scenario(run->player);
    }
}

void release_when_done(scenario *sc) {
    Playback *run = run_of(sc);
    // The player is released while its own callback is still running, so the player code must not
    // touch it after the callback returns. The Playback belongs to the test and stays valid.
    put_player(run->player);
    run->player = nullptr;
    ++run->done;
}

// Steps hold pointers to these states, so they live at namespace scope and outlast any run. kGreen
// alone has flash values, which lets a test see those fields arrive.
const light_state_t kRed = state_of(0x00ff0000u);
const light_state_t kGreen = state_of(0x0000ff00u, 1, 100, 200);
const light_state_t kBlue = state_of(0x000000ffu);
const light_state_t kWhite = state_of(0x00ffffffu, 0, 0, 0, 1);

// Runs on the manual clock, the base class's default, so time moves when a test calls advance_ms
// and the send times can be compared exactly.
class ScenarioTest : public IlluminationTest {
  protected:
    // Times (us) of the sends so far, from the trace.
    std::vector<uint64_t> send_times() const {
        // Taken from the trace and not from the service, so it also works for sends that failed to
        // connect.
        std::vector<uint64_t> out;
        for (const TraceLine &t : sends()) {
            out.push_back(t.us);
        }
        return out;
    }
    size_t sent() const { return sends().size(); }
};

using Times = std::vector<uint64_t>;

TEST_F(ScenarioTest, OneStepIsSentThenTheCallbackRuns) {
    serve();
    scenario_step steps[] = {{&kGreen, "pattern_1", 500}};
    Playback run{{"one", steps, 1}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, play_scenario(p));
    // Advancing by zero runs the work that is already due and leaves the clock at 0.
    advance_ms(0);
    EXPECT_EQ(Times{0}, send_times());
    EXPECT_EQ(1, run.done.load());
    advance_ms(1000);
    EXPECT_EQ(1u, sent()) << "the last step's delay is not used";
    EXPECT_EQ(1, run.done.load());
    auto msgs = received(1);
    EXPECT_EQ("pattern_1", msgs[0].light_id);
    EXPECT_EQ(0x0000ff00u, msgs[0].color);
    EXPECT_EQ(100u, msgs[0].flash_on_ms);
    EXPECT_EQ(200u, msgs[0].flash_off_ms);
    put_player(p);
}

TEST_F(ScenarioTest, EachStepWaitsForThePreviousStepsDelay) {
    serve();
    // A step's delay counts from its own send to the next one: s0 at 0, s1 at 100 ms, s2 at 100 +
    // 200 = 300 ms. The 300 of the last step plays no part.
    scenario_step steps[] = {{&kRed, "s0", 100}, {&kGreen, "s1", 200}, {&kBlue, "s2", 300}};
    Playback run{{"three", steps, 3}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    advance_ms(0);
    EXPECT_EQ(1u, sent());
    advance_ms(99);
    EXPECT_EQ(1u, sent()) << "one millisecond before the delay";
    advance_ms(1);
    EXPECT_EQ(2u, sent());
    advance_ms(199);
    EXPECT_EQ(2u, sent());
    EXPECT_EQ(0, run.done.load());
    advance_ms(1);
    EXPECT_EQ((Times{0, 100000, 300000}), send_times());
    EXPECT_EQ(1, run.done.load()) << "right after the third step";
    advance_ms(1000);
    EXPECT_EQ(3u, sent());
    auto msgs = received(3);
    EXPECT_EQ("s0", msgs[0].light_id);
    EXPECT_EQ("s1", msgs[1].light_id);
    EXPECT_EQ("s2", msgs[2].light_id);
    EXPECT_EQ(0x000000ffu, msgs[2].color);
    put_player(p);
}

TEST_F(ScenarioTest, ZeroDelayEndsTheRunAfterItsStep) {
    serve();
    scenario_step steps[] = {
        {&kRed, "s0", 50}, {&kGreen, "s1", 0}, {&kBlue, "s2", 50}, {&kWhite, "s3", 50}};
    Playback run{{"four", steps, 4}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    // s0 goes out at 0 and s1 at 50 ms. The zero delay of s1 marks the end of the run, not an
    // immediate next step, so the callback comes at 50 ms too.
    advance_ms(50);
    EXPECT_EQ((Times{0, 50000}), send_times());
    EXPECT_EQ(1, run.done.load());
    advance_ms(1000);
    EXPECT_EQ(2u, sent()) << "steps three and four are not sent";
    EXPECT_EQ(1, run.done.load());
    put_player(p);
}

TEST_F(ScenarioTest, KillDuringADelayStopsTheRunWithoutCallback) {
    serve();
    scenario_step steps[] = {{&kRed, "s0", 100}, {&kGreen, "s1", 100}, {&kBlue, "s2", 0}};
    Playback run{{"killed", steps, 3}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, kill_scenario(p)) << "nothing to drop on an idle player";
    play_scenario(p);
    advance_ms(50);
    // The result tells whether a step was waiting: s1 was due at 100 ms and the clock stands at
    // 50.
    EXPECT_EQ(1, kill_scenario(p)) << "the pending step was dropped";
    advance_ms(1000);
    EXPECT_EQ(1u, sent());
    EXPECT_EQ(0, run.done.load());

    // A killed player plays again from the start.
    play_scenario(p);
    // The clock stood at 50 + 1000 ms when the player was started again, so the three steps fall
    // at 1050, 1150 and 1250 ms.
    advance_ms(200);
    EXPECT_EQ((Times{0, 1050000, 1150000, 1250000}), send_times());
    EXPECT_EQ(1, run.done.load());
    put_player(p);
}

TEST_F(ScenarioTest, ScenarioWithoutStepsGetsNoPlayer) {
    scenario_step steps[] = {{&kRed, "s0", 0}};
    // The step table itself is valid; the count of 0 alone makes get_player refuse.
    scenario empty{"empty", steps, 0};
    EXPECT_EQ(nullptr, get_player(&empty, count_done));
    EXPECT_EQ(1, log().count("get_player: zero-size scenario 'empty'", "lights-scenario"))
        << log().dump();
    EXPECT_EQ(6, log().lines().at(0).priority);
    // A negative count must be caught as well as 0, and is reported with the same text.
    scenario negative{"negative", steps, -1};
    EXPECT_EQ(nullptr, get_player(&negative, count_done));
    EXPECT_EQ(1, log().count("get_player: zero-size scenario 'negative'", "lights-scenario"));
}

void *no_memory(size_t) {
    return nullptr;
}

TEST_F(ScenarioTest, NoMemoryForThePlayerGetsNoPlayer) {
    scenario_step steps[] = {{&kRed, "s0", 0}};
    scenario sc{"sc", steps, 1};
    // The player's memory comes through the system call table, so replacing malloc there is enough
    // to make get_player fail.
    sys::table().malloc = no_memory;
    EXPECT_EQ(nullptr, get_player(&sc, nullptr));
    sys::reset_table();
    EXPECT_EQ(1, log().count("get_player: no memory", "lights-scenario")) << log().dump();
}

TEST_F(ScenarioTest, CallbackMayReleaseItsOwnPlayer) {
    serve();
    scenario_step steps[] = {{&kRed, "s0", 10}, {&kGreen, "s1", 10}};
    Playback run{{"released", steps, 2}};
    run.player = get_player(&run.sc, release_when_done);
    ASSERT_NE(nullptr, run.player);
    play_scenario(run.player);
    // Covers s0 at 0, s1 at 10 ms and the callback. The test does not call put_player itself,
    // because the callback has already released the player.
    advance_ms(100);
    EXPECT_EQ(1, run.done.load());
    EXPECT_EQ(nullptr, run.player);
    EXPECT_EQ(2u, sent());
}

TEST_F(ScenarioTest, CallbackMayPlayItsPlayerAgain) {
    serve();
    scenario_step steps[] = {{&kRed, "s0", 100}, {&kGreen, "s1", 100}};
    Playback run{{"twice", steps, 2}};
    // One replay means two runs. The first sends at 0 and 100 ms, and its callback starts the
    // second at 100 ms, so that time appears twice below, followed by 200 ms.
    run.replays = 1;
    run.player = get_player(&run.sc, replay_when_done);
    ASSERT_NE(nullptr, run.player);
    play_scenario(run.player);
    advance_ms(1000);
    EXPECT_EQ((Times{0, 100000, 100000, 200000}), send_times());
    EXPECT_EQ(2, run.done.load());
    auto msgs = received(4);
    EXPECT_EQ("s0", msgs[2].light_id);
    put_player(run.player);
}

// A run that is still going on restarts from step 0; its pending step is replaced.
TEST_F(ScenarioTest, PlayingARunningPlayerRestartsFromTheFirstStep) {
    serve();
    scenario_step steps[] = {{&kRed, "s0", 100}, {&kGreen, "s1", 200}, {&kBlue, "s2", 0}};
    Playback run{{"restarted", steps, 3}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    advance_ms(50);
    // Restarts at 50 ms, while s1 of the first run is waiting for 100 ms. The new run sends s0 at
    // 50, s1 at 150 and s2 at 350 ms.
    EXPECT_EQ(0, play_scenario(p));
    advance_ms(0);
    EXPECT_EQ((Times{0, 50000}), send_times());
    // Reaches 100 ms, when the first run's s1 would have gone out.
    advance_ms(50);
    EXPECT_EQ(2u, sent()) << "the earlier run's step 1 is gone";
    // Reaches 149 ms, one short of the new run's s1.
    advance_ms(49);
    EXPECT_EQ(2u, sent());
    advance_ms(1);
    advance_ms(200);
    EXPECT_EQ((Times{0, 50000, 150000, 350000}), send_times());
    EXPECT_EQ(1, run.done.load()) << "one run ended by itself";
    auto msgs = received(4);
    EXPECT_EQ("s0", msgs[1].light_id);
    EXPECT_EQ("s1", msgs[2].light_id);
    EXPECT_EQ("s2", msgs[3].light_id);

    // Near the end of a run too: the counter is back at 0, not past the last step.
    play_scenario(p);
    // Sends s0 and s1 and leaves s2 waiting when the next play comes. The total is then 4 + 2 + 3
    // = 9 sends, and the interrupted run adds no callback, so done goes from 1 to 2.
    advance_ms(100);
    play_scenario(p);
    advance_ms(1000);
    EXPECT_EQ(9u, sent());
    EXPECT_EQ(2, run.done.load());
    // After a full run of three steps the counter rests at the step count, one past the last
    // index, until the next play puts it back to 0.
    EXPECT_EQ(3, p->next_step);
    put_player(p);
}

// The step work run once more after its run ended must not read past the table.
TEST_F(ScenarioTest, StrayRunOfTheStepWorkAfterTheEndSendsNothing) {
    serve();
    scenario_step steps[] = {{&kRed, "s0", 100}};
    Playback run{{"ended", steps, 1}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    advance_ms(0);
    ASSERT_EQ(1u, sent());
    // Queues the step work directly, without play_scenario, so the counter is not reset and still
    // stands past the one step. Neither a send nor a second callback may follow.
    schedule_work(&common_wq, &p->step_work);
    advance_ms(0);
    EXPECT_EQ(1u, sent());
    EXPECT_EQ(1, run.done.load());
    put_player(p);
}

TEST_F(ScenarioTest, WithoutServiceEveryStepStillRunsOnSchedule) {
    scenario_step steps[] = {{&kRed, "s0", 100}, {&kGreen, "s1", 200}, {&kBlue, "s2", 300}};
    Playback run{{"alone", steps, 3}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    // No service was started, so each connect fails with ENOENT. A failed send must not end the
    // run or shift its schedule: the times are those of a run with a service.
    advance_ms(300);
    auto lines = sends();
    EXPECT_EQ((Times{0, 100000, 300000}), send_times());
    for (const TraceLine &t : lines) {
        EXPECT_EQ(-ENOENT, t.result) << t.path;
    }
    EXPECT_EQ(3, log().count("Error connecting to illuminatino service", "lights-utils"))
        << log().dump();
    EXPECT_EQ(1, run.done.load());
    put_player(p);
}

class ScenarioRealClockTest : public IlluminationTest {
  protected:
    // Passing false turns the manual clock off, so the delays in these tests pass in real time and
    // the tests must wait, not advance.
    ScenarioRealClockTest() : IlluminationTest(false) {}
};

TEST_F(ScenarioRealClockTest, StepsGoOutInOrder) {
    serve();
    scenario_step steps[] = {{&kRed, "s0", 20}, {&kGreen, "s1", 20}, {&kBlue, "s2", 20}};
    Playback run{{"real", steps, 3}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    // Waits for the callback before looking at the messages; exact times are not checked here
    // because real scheduling varies.
    ASSERT_TRUE(wait_for([&] { return run.done.load() == 1; }));
    auto msgs = received(3);
    EXPECT_EQ("s0", msgs[0].light_id);
    EXPECT_EQ("s1", msgs[1].light_id);
    EXPECT_EQ("s2", msgs[2].light_id);
    kill_scenario(p);
    put_player(p);
}

// The first send of a run is held inside its connect while another thread plays the
// player again: whichever of the two goes first, the run restarts at step 0.
std::mutex g_gate_mutex;
// The three variables below are read and written under g_gate_mutex, and this condition signals
// changes of the two flags in both directions.
std::condition_variable g_gate_cv;
bool g_gate_entered = false;
bool g_gate_open = false;
// Counts the connects so that the first one alone is held; the restarted run's connect must pass
// freely.
int g_gate_calls = 0;

int gated_connect(int fd, const sockaddr *addr, socklen_t len) {
    {
        std::unique_lock<std::mutex> lock(g_gate_mutex);
        if (g_gate_calls++ == 0) {
            g_gate_entered = true;
            g_gate_cv.notify_all();
            // The wait releases the mutex, so the test can open the gate. The predicate covers
            // both a spurious wake-up and a gate opened before the wait began.
            g_gate_cv.wait(lock, [] { return g_gate_open; });
        }
    }
    // The real connect runs outside the lock, so a slow one does not keep other threads from the
    // gate.
    return ::connect(fd, addr, len);
}

TEST_F(ScenarioRealClockTest, PlayWhileAStepIsBeingSentRestartsTheRun) {
    serve();
    sys::table().connect = gated_connect;
    // The delay of 60 seconds keeps s1 from becoming due during the test. An s1 among the messages
    // would therefore mean that the held step moved the counter on after the restart.
    scenario_step steps[] = {{&kRed, "s0", 60000}, {&kGreen, "s1", 0}};
    Playback run{{"raced", steps, 2}};
    scenario_player *p = get_player(&run.sc, count_done);
    ASSERT_NE(nullptr, p);
    play_scenario(p);
    {
        std::unique_lock<std::mutex> lock(g_gate_mutex);
        // Makes sure the first send is really in progress before the second play. The time limit
        // turns a step that never starts into a failure, not a hang.
        ASSERT_TRUE(
            g_gate_cv.wait_for(lock, std::chrono::seconds(5), [] { return g_gate_entered; }));
    }
    // Played from its own thread because the call may have to wait for the held step; on this
    // thread that would keep the gate from being opened.
    std::thread again([p] { play_scenario(p); });
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        g_gate_open = true;
        g_gate_cv.notify_all();
    }
    again.join();
    // The held s0 and the restarted run's s0. Waiting here also keeps the kill from dropping the
    // second one before it is sent.
    auto msgs = received(2);
    kill_scenario(p);
    // Read again after the kill, so that a third message sent in the meantime would be noticed.
    msgs = service().messages();
    ASSERT_EQ(2u, msgs.size());
    EXPECT_EQ("s0", msgs[0].light_id);
    EXPECT_EQ("s0", msgs[1].light_id);
    // Neither run got as far as s1, so no run ended by itself and the callback stays silent.
    EXPECT_EQ(0, run.done.load());
    put_player(p);
}

}  // namespace
}  // namespace lumen::test
