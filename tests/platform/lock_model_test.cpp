// A model check of lumen::Lock's protocol (platform/sync.cpp): every interleaving of a
// few threads, each step one atomic operation on the word or one futex call, explored
// exhaustively. In every reachable state at most one thread holds the lock, the sleeper
// count stays within its field and is never more than the number of threads, and no
// thread is left asleep once the others are done (a lost wake-up or a count that lies).
//
// The model follows the code step by step: the inline compare-exchanges, the count's
// increment, a sleeper's loop (take when free or handed to it, else sleep on the low
// half; pass a wake-up on when the hand-off is for an older sleeper; ask for a hand-off
// once it has waited long enough, which the model lets happen at any wake-up), and the
// contended release. The spin before counting is left out: it only tries the take that
// the first step after it tries again. A futex wait blocks only while the low half
// still holds the value given, and a wake releases the oldest sleeper.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The word: the low half's flags and generation, and the sleeper count.
struct Word {
    bool locked = false;
    bool handed_off = false;
    bool wants = false;
    uint32_t generation = 0;  // wraps within the low half's 29 bits
    uint64_t count = 0;

    bool free() const { return !locked && !handed_off && !wants && generation == 0 && count == 0; }
    bool held_alone() const {
        return locked && !handed_off && !wants && generation == 0 && count == 0;
    }
    bool same_low(const Word &o) const {
        return locked == o.locked && handed_off == o.handed_off && wants == o.wants &&
               generation == o.generation;
    }
    bool operator==(const Word &o) const { return same_low(o) && count == o.count; }
};

constexpr uint32_t kGenerations = uint32_t{1} << 29;

enum Pc : uint8_t {
    kLock,        // the inline take
    kLoad,        // contended: read the word
    kCount,       // take it if free, else count this thread a sleeper
    kTop,         // a sleeper's loop: take, or sleep
    kWoken,       // after the futex wait: read the word again
    kPassOn,      // wake another: the hand-off is for an older sleeper
    kAsk,         // ask for a hand-off
    kReload,      // read the word after asking
    kHeld,        // holds the lock
    kUnlock,      // the inline release
    kUnlockLoad,  // contended release: read the word
    kUnlockCas,   // free it or hand it over
    kUnlockWake,  // wake one sleeper
    kDone,
};

struct Thread {
    Pc pc = kLock;
    int rounds = 0;
    bool asleep = false;
    Word s;     // the thread's last read of the word
    Word came;  // the word as its count went in
};

struct State {
    Word word;
    std::vector<Thread> threads;
    std::vector<uint8_t> queue;  // futex sleepers, oldest first

    // The word in 64 bits as the lock has it: flags, then the generation, then the count.
    static uint64_t packed(const Word &w) {
        return uint64_t{w.locked} | uint64_t{w.handed_off} << 1 | uint64_t{w.wants} << 2 |
               uint64_t{w.generation} << 3 | w.count << 32;
    }
    std::string key() const {
        std::string k;
        auto put = [&k](uint64_t v) { k.append(reinterpret_cast<const char *>(&v), sizeof v); };
        put(packed(word));
        for (const Thread &t : threads) {
            k.push_back(static_cast<char>(t.pc | t.asleep << 7));
            k.push_back(static_cast<char>(t.rounds));
            put(packed(t.s));
            // Of the word it came at, a sleeper looks only at the hand-off and generation.
            put(packed(t.came) & 0xfffffffau);
        }
        for (uint8_t q : queue) {
            k.push_back(static_cast<char>(q));
        }
        return k;
    }
};

bool handed_to_me(const Word &s, const Word &came) {
    return s.handed_off && (!came.handed_off || s.generation != came.generation);
}

struct Result {
    size_t states = 0;
    uint64_t most_sleepers = 0;
    std::string violation;  // empty: none found
};

class Checker {
  public:
    Checker(int threads, int rounds, uint64_t count_max)
        : threads_(threads), rounds_(rounds), count_max_(count_max) {}

    Result run() {
        State start;
        start.threads.resize(threads_);
        for (Thread &t : start.threads) {
            t.rounds = rounds_;
        }
        std::vector<State> stack{start};
        seen_.insert(start.key());
        while (!stack.empty() && result_.violation.empty()) {
            State st = stack.back();
            stack.pop_back();
            ++result_.states;
            check(st);
            bool any = false;
            for (int i = 0; i < threads_; ++i) {
                if (st.threads[i].pc == kDone || st.threads[i].asleep) {
                    continue;
                }
                any = true;
                for (State &next : steps(st, i)) {
                    if (seen_.insert(next.key()).second) {
                        stack.push_back(std::move(next));
                    }
                }
            }
            if (!any && !all_done(st)) {
                fail(st, "threads left asleep with nobody to wake them");
            }
        }
        return result_;
    }

  private:
    bool all_done(const State &st) const {
        for (const Thread &t : st.threads) {
            if (t.pc != kDone) {
                return false;
            }
        }
        return true;
    }

    void check(const State &st) {
        int holders = 0;
        uint64_t counted = 0;
        for (const Thread &t : st.threads) {
            holders += t.pc == kHeld;
            // Counted from its increment until its take.
            counted += t.pc == kTop || t.pc == kWoken || t.pc == kPassOn || t.pc == kAsk ||
                       t.pc == kReload;
        }
        if (holders > 1) {
            fail(st, "two threads hold the lock");
        }
        if (st.word.count != counted) {
            fail(st, "the count is not the number of sleepers");
        }
        if (st.word.count > result_.most_sleepers) {
            result_.most_sleepers = st.word.count;
        }
        // All of them at once, when the lock is handed off and the thread that let go
        // has come back to sleep too.
        if (st.word.count > static_cast<uint64_t>(threads_)) {
            fail(st, "more sleepers than threads");
        }
    }

    void fail(const State &st, const char *what) {
        if (!result_.violation.empty()) {
            return;
        }
        result_.violation = what;
        result_.violation += " (word: held " + std::to_string(st.word.locked) + ", handed off " +
                             std::to_string(st.word.handed_off) + ", count " +
                             std::to_string(st.word.count) + "; pcs";
        for (const Thread &t : st.threads) {
            result_.violation += " " + std::to_string(t.pc) + (t.asleep ? "z" : "");
        }
        result_.violation += ")";
    }

    static void wake_one(State &st) {
        if (!st.queue.empty()) {
            st.threads[st.queue.front()].asleep = false;
            st.queue.erase(st.queue.begin());
        }
    }

    // A sleeper's take of the lock, from `s` to `next`: the last one leaves a plain held
    // lock behind.
    static bool take_as_sleeper(State &st, Thread &t, Word next) {
        if (next.count == 0) {
            next = Word{};
            next.locked = true;
        }
        if (!(st.word == t.s)) {
            t.s = st.word;
            return false;
        }
        st.word = next;
        t.pc = kHeld;
        return true;
    }

    std::vector<State> steps(const State &from, int i) {
        std::vector<State> out;
        State st = from;
        Thread &t = st.threads[i];
        switch (t.pc) {
            case kLock:
                if (st.word.free()) {
                    st.word.locked = true;
                    t.pc = kHeld;
                } else {
                    t.pc = kLoad;
                }
                break;
            case kLoad:
                t.s = st.word;
                t.pc = kCount;
                break;
            case kCount:
                if (!(st.word == t.s)) {
                    t.s = st.word;
                } else if (!t.s.locked && !t.s.handed_off) {
                    st.word.locked = true;
                    t.pc = kHeld;
                } else {
                    if (st.word.count == count_max_) {
                        fail(from, "the sleeper count overflows its field");
                        return out;
                    }
                    ++st.word.count;
                    t.s = st.word;
                    t.came = st.word;
                    t.pc = kTop;
                }
                break;
            case kTop:
                if (handed_to_me(t.s, t.came)) {
                    Word next = t.s;
                    next.handed_off = false;
                    next.wants = false;
                    --next.count;
                    take_as_sleeper(st, t, next);
                } else if (!t.s.locked && !t.s.handed_off) {
                    Word next = t.s;
                    next.locked = true;
                    --next.count;
                    take_as_sleeper(st, t, next);
                } else {
                    if (st.word.same_low(t.s)) {
                        t.asleep = true;
                        st.queue.push_back(static_cast<uint8_t>(i));
                    }
                    t.pc = kWoken;
                }
                break;
            case kWoken:
                t.s = st.word;
                if (t.s.handed_off) {
                    t.pc = handed_to_me(t.s, t.came) ? kTop : kPassOn;
                } else if (t.s.locked && !t.s.wants) {
                    // It may or may not have waited long enough by now: both.
                    State asks = st;
                    asks.threads[i].pc = kAsk;
                    out.push_back(asks);
                    t.pc = kTop;
                } else {
                    t.pc = kTop;
                }
                break;
            case kPassOn:
                wake_one(st);
                t.pc = kTop;
                break;
            case kAsk:
                if (st.word == t.s) {
                    st.word.wants = true;
                }
                t.pc = kReload;
                break;
            case kReload:
                t.s = st.word;
                t.pc = kTop;
                break;
            case kHeld:
                t.pc = kUnlock;
                break;
            case kUnlock:
                if (st.word.held_alone()) {
                    st.word = Word{};
                    t.pc = --t.rounds > 0 ? kLock : kDone;
                } else {
                    t.pc = kUnlockLoad;
                }
                break;
            case kUnlockLoad:
                t.s = st.word;
                t.pc = kUnlockCas;
                break;
            case kUnlockCas:
                if (!(st.word == t.s)) {
                    t.s = st.word;
                } else {
                    Word next = t.s;
                    if (next.wants) {
                        next.handed_off = true;
                        next.wants = false;
                        next.generation = (next.generation + 1) % kGenerations;
                    } else {
                        next.locked = false;
                    }
                    st.word = next;
                    t.pc = kUnlockWake;
                }
                break;
            case kUnlockWake:
                wake_one(st);
                t.pc = --t.rounds > 0 ? kLock : kDone;
                break;
            case kDone:
                break;
        }
        out.push_back(st);
        return out;
    }

    const int threads_;
    const int rounds_;
    const uint64_t count_max_;
    std::unordered_set<std::string> seen_;
    Result result_;
};

// The lock's own field: 32 bits, which no number of threads reaches.
constexpr uint64_t kCountMax = 0xffffffffu;

struct ModelCase {
    const char *name;
    int threads;
    int rounds;
};

void PrintTo(const ModelCase &c, std::ostream *os) {
    *os << c.name;
}

class LockModel : public ::testing::TestWithParam<ModelCase> {};

// Every sleeper is counted, the count never exceeds the threads, and every thread gets
// the lock and lets it go.
TEST_P(LockModel, ExcludesCountsWithinBoundsAndStrandsNoSleeper) {
    const ModelCase &c = GetParam();
    Result r = Checker(c.threads, c.rounds, kCountMax).run();
    EXPECT_EQ("", r.violation) << r.states << " states";
    // A handed-off lock is held by nobody yet: a thread that let go and comes back
    // sleeps beside the one it is handed to.
    EXPECT_EQ(static_cast<uint64_t>(c.rounds > 1 ? c.threads : c.threads - 1), r.most_sleepers);
    RecordProperty("states", std::to_string(r.states));
}

INSTANTIATE_TEST_SUITE_P(Table, LockModel,
                         ::testing::Values(ModelCase{"TwoThreadsThreeRounds", 2, 3},
                                           ModelCase{"ThreeThreadsTwoRounds", 3, 2},
                                           ModelCase{"FourThreadsOnce", 4, 1}),
                         [](const ::testing::TestParamInfo<ModelCase> &info) {
                             return std::string(info.param.name);
                         });

// The check reaches the count's bound: with a field too narrow for the sleepers there
// can be, it finds the overflow (as a 10-bit field overflows at the 1024th sleeper).
TEST(LockModelBound, AFieldNarrowerThanTheSleepersIsFound) {
    Result r = Checker(3, 1, 1).run();
    EXPECT_EQ(0u, r.violation.find("the sleeper count overflows its field")) << r.violation;
}

}  // namespace
