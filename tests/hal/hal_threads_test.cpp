// Two binder-like threads setting lights through the HAL at once, the same light and two
// lights on different outputs: every call is answered, and afterwards the device shows
// exactly what a single thread setting the lights' final states shows. Run under TSan
// by scripts/test.sh --sanitize thread.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include "hal/lights.h"
#include "hal_fixture.h"
#include "lumen/inspect.h"

namespace lumen::test {
namespace {

using hal::FlashMode;
using hal::HwLight;
using hal::Status;

constexpr int kRounds = 300;

uint32_t grey(uint32_t level) {
    return 0xff000000u | level * 0x010101u;
}

class HalThreadsTest : public HalTest {
  protected:
    // Each thread sets its light kRounds times, through every flash mode, and ends on
    // its own steady grey. Returns the number of calls that were not answered ok.
    int race(int32_t id_a, uint32_t last_a, int32_t id_b, uint32_t last_b) {
        int failures[2] = {0, 0};
        auto run = [this](int32_t id, uint32_t last, int *failed) {
            for (int i = 0; i < kRounds; ++i) {
                const FlashMode f = static_cast<FlashMode>(i % 3);
                const uint32_t c = grey(static_cast<uint32_t>(1 + i % 200));
                if (hal().set_light_state(id, hal_state(c, f, 100 + i, 100 + i)) != Status::kOk) {
                    ++*failed;
                }
            }
            if (hal().set_light_state(id, hal_state(last)) != Status::kOk) {
                ++*failed;
            }
        };
        std::thread a(run, id_a, last_a, &failures[0]);
        std::thread b(run, id_b, last_b, &failures[1]);
        a.join();
        b.join();
        advance_ms(10000);
        return failures[0] + failures[1];
    }

    // What the device shows after a single thread sets `states` in order, from dark.
    std::vector<std::string> sequential_view(
        const std::vector<std::pair<int32_t, uint32_t>> &states,
        const std::vector<const char *> &names) {
        for (const auto &s : states) {
            EXPECT_EQ(hal().set_light_state(s.first, hal_state(0)), Status::kOk);
        }
        advance_ms(10000);
        for (const auto &s : states) {
            EXPECT_EQ(hal().set_light_state(s.first, hal_state(s.second)), Status::kOk);
        }
        advance_ms(10000);
        return view(names);
    }

    std::vector<std::string> view(const std::vector<const char *> &names) {
        std::vector<std::string> out;
        for (const char *n : names) {
            for (const std::string &s : device_view(n)) {
                out.push_back(s);
            }
        }
        return out;
    }
};

TEST_F(HalThreadsTest, TwoThreadsOnTheSameLight) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(hal().lights().empty());
    const HwLight &l = hal().lights().front();
    const char *name = hal().name_of(l.id);
    const uint32_t last_a = grey(0x40), last_b = grey(0xc0);
    EXPECT_EQ(race(l.id, last_a, l.id, last_b), 0);

    const uint32_t won = inspect(name)->state.color;
    ASSERT_TRUE(won == last_a || won == last_b) << std::hex << won;
    const std::vector<std::string> raced = view({name});
    EXPECT_EQ(sequential_view({{l.id, won}}, {name}), raced);
}

TEST_F(HalThreadsTest, TwoThreadsOnLightsOfDifferentOutputs) {
    ASSERT_NO_FATAL_FAILURE(start());
    const HwLight *a = nullptr, *b = nullptr;
    for (const HwLight &x : hal().lights()) {
        for (const HwLight &y : hal().lights()) {
            const uint32_t mx = board_light(hal().name_of(x.id))->output_mask;
            const uint32_t my = board_light(hal().name_of(y.id))->output_mask;
            if (!a && (mx & my) == 0) {
                a = &x;
                b = &y;
            }
        }
    }
    if (!a) {
        GTEST_SKIP() << "every listed light shares an output with every other";
    }
    const char *na = hal().name_of(a->id), *nb = hal().name_of(b->id);
    const uint32_t last_a = grey(0x30), last_b = grey(0xd0);
    EXPECT_EQ(race(a->id, last_a, b->id, last_b), 0);

    EXPECT_EQ(inspect(na)->state.color, last_a);
    EXPECT_EQ(inspect(nb)->state.color, last_b);
    const std::vector<std::string> raced = view({na, nb});
    EXPECT_EQ(sequential_view({{a->id, last_a}, {b->id, last_b}}, {na, nb}), raced);
}

}  // namespace
}  // namespace lumen::test
