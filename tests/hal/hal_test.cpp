// The lights HAL's list and its answers, on whatever board the build is for: the checks
// Android's own suite makes of an ILights service (every listed light takes a state, ids
// are unique, an unlisted id is refused), the ids' stability, the lights a board lacks,
// its own lights that are none of the framework's, and the states it refuses.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "hal/lights.h"
#include "hal_fixture.h"
#include "lumen/board_descriptor.h"

namespace lumen::test {
namespace {

using hal::BrightnessMode;
using hal::FlashMode;
using hal::HwLight;
using hal::LightType;
using hal::Status;

// The states Android's suite sends each light, and a few more of each kind.
const hal::HwLightState kStates[] = {
    hal_state(0xffff0000u),
    hal_state(0xff00ff00u, FlashMode::kTimed, 300, 700),
    hal_state(0xff0000ffu, FlashMode::kHardware, 500, 500),
    hal_state(0xffffffffu, FlashMode::kNone, 0, 0, BrightnessMode::kSensor),
    hal_state(0x80808080u, FlashMode::kNone, 0, 0, BrightnessMode::kLowPersistence),
    hal_state(0),
};

class HalListTest : public HalTest {};

TEST_F(HalListTest, EveryListedLightAcceptsAState) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(hal().lights().empty()) << "the board lists no light of the framework's";
    for (const HwLight &l : hal().lights()) {
        for (const hal::HwLightState &s : kStates) {
            EXPECT_EQ(hal().set_light_state(l.id, s), Status::kOk)
                << "id " << l.id << " colour " << std::hex << s.color;
        }
    }
}

TEST_F(HalListTest, IdsAreUniqueAndOrdinalsCountEachType) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::set<int32_t> ids;
    int32_t per_type[hal::kLightTypeCount] = {};
    for (const HwLight &l : hal().lights()) {
        EXPECT_TRUE(ids.insert(l.id).second) << "id " << l.id << " listed twice";
        const int32_t t = static_cast<int32_t>(l.type);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, hal::kLightTypeCount);
        EXPECT_EQ(l.ordinal, per_type[t]++) << hal::type_name(l.type);
        EXPECT_EQ(l.id, hal::light_id(l.type, l.ordinal));
    }
}

// Ids follow from the lights' types and ordinals alone: a board that registers its
// lights in another order, or more lights beside them, gives the framework the same ids.
TEST_F(HalListTest, IdsDoNotDependOnTheDescriptorsOrder) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<lumen_board_light> reversed(board().lights, board().lights + board().light_count);
    std::reverse(reversed.begin(), reversed.end());
    lumen_board_descriptor other = board();
    other.lights = reversed.data();
    const hal::Lights again(other);
    ASSERT_EQ(again.lights().size(), hal().lights().size());
    for (const HwLight &l : hal().lights()) {
        const char *name = hal().name_of(l.id);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(again.name_of(l.id), name) << "id " << l.id;
    }
}

TEST_F(HalListTest, AnUnlistedIdIsRefusedAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    advance_ms(5000);
    const size_t writes = trace().size();
    std::set<int32_t> listed;
    for (const HwLight &l : hal().lights()) {
        listed.insert(l.id);
    }
    std::vector<int32_t> unlisted = {-1, INT32_MIN, INT32_MAX, hal::kLightTypeCount * 256, 1};
    for (int32_t t = 0; t < hal::kLightTypeCount; ++t) {
        unlisted.push_back(hal::light_id(static_cast<LightType>(t), 0));
        unlisted.push_back(hal::light_id(static_cast<LightType>(t), 1));
    }
    int refused = 0;
    for (int32_t id : unlisted) {
        if (listed.count(id)) {
            continue;
        }
        ++refused;
        EXPECT_EQ(hal().set_light_state(id, hal_state(0xffffffffu)), Status::kUnsupported)
            << "id " << id;
        EXPECT_EQ(hal().name_of(id), nullptr) << "id " << id;
    }
    EXPECT_GT(refused, 0);
    advance_ms(5000);
    EXPECT_EQ(trace().size(), writes) << "a refused id reached the device";
}

// A type the board has no light of, or whose light reaches no output, is not listed,
// and its id is refused.
TEST_F(HalListTest, ALightTheBoardLacksIsNotListed) {
    ASSERT_NO_FATAL_FAILURE(start());
    int lacked = 0;
    for (int32_t t = 0; t < hal::kLightTypeCount; ++t) {
        const LightType type = static_cast<LightType>(t);
        const lumen_board_light *l = board_light(hal::type_name(type));
        if (l && l->output_mask != 0) {
            EXPECT_NE(listed(type), nullptr) << hal::type_name(type) << " has an output";
            continue;
        }
        ++lacked;
        EXPECT_EQ(listed(type), nullptr)
            << hal::type_name(type) << (l ? " reaches no output" : " is not the board's");
        EXPECT_EQ(hal().set_light_state(hal::light_id(type, 0), hal_state(0xffffffffu)),
                  Status::kUnsupported)
            << hal::type_name(type);
    }
    if (lacked == 0) {
        GTEST_SKIP() << "the board has a light with an output for every type";
    }
}

// A descriptor light that the library did not register is not listed either: the list
// is what the library can set, not what the descriptor says.
TEST_F(HalListTest, ADescriptorLightTheLibraryDoesNotRegisterIsNotListed) {
    ASSERT_NO_FATAL_FAILURE(start());
    const char *absent = nullptr;
    for (int32_t t = 0; t < hal::kLightTypeCount && !absent; ++t) {
        const char *name = hal::type_name(static_cast<LightType>(t));
        if (!lookup(name)) {
            absent = name;
        }
    }
    if (!absent || board().output_count == 0) {
        GTEST_SKIP() << "the board registers a light of every type";
    }
    std::vector<lumen_board_light> lights(board().lights, board().lights + board().light_count);
    lights.push_back(lumen_board_light{absent, 1u});
    lumen_board_descriptor other = board();
    other.lights = lights.data();
    other.light_count = static_cast<int32_t>(lights.size());
    const hal::Lights more(other);
    EXPECT_EQ(more.lights().size(), hal().lights().size()) << absent;
    for (const HwLight &l : more.lights()) {
        EXPECT_STRNE(more.name_of(l.id), absent);
    }
}

// The board's own lights ("button_dark", "pattern_1") are none of the framework's: they
// are not listed, and setting every listed light leaves them as they were.
TEST_F(HalListTest, TheBoardsOwnLightsAreNotListed) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<const char *> own;
    for (int32_t i = 0; i < board().light_count; ++i) {
        LightType t;
        if (!hal::type_of_name(board().lights[i].name, &t)) {
            own.push_back(board().lights[i].name);
        }
    }
    if (own.empty()) {
        GTEST_SKIP() << "every light of the board is one of the framework's";
    }
    for (const HwLight &l : hal().lights()) {
        const char *name = hal().name_of(l.id);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, hal::type_name(l.type));
        for (const char *o : own) {
            EXPECT_STRNE(name, o);
        }
        EXPECT_EQ(hal().set_light_state(l.id, hal_state(0xffffffffu)), Status::kOk);
    }
    advance_ms(5000);
    for (const char *o : own) {
        const lumen_inspect_light *l = inspect(o);
        ASSERT_NE(l, nullptr) << o;
        EXPECT_EQ(l->state.color, 0u) << o << " was set through a framework light";
    }
}

// A negative flash time, or a mode the interface does not have, is an illegal argument
// and leaves the light as it was; a negative time is refused whatever the mode.
TEST_F(HalListTest, IllegalStatesAreRefusedAndChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(hal().lights().empty());
    const HwLight &l = hal().lights().front();
    const char *name = hal().name_of(l.id);
    ASSERT_EQ(hal().set_light_state(l.id, hal_state(0xff102030u)), Status::kOk);
    advance_ms(5000);
    const std::vector<std::string> before = device_view(name);
    const hal::HwLightState bad[] = {
        hal_state(0xffffffffu, FlashMode::kTimed, -1, 500),
        hal_state(0xffffffffu, FlashMode::kHardware, 500, -1),
        hal_state(0xffffffffu, FlashMode::kNone, INT32_MIN, 0),
        hal_state(0xffffffffu, static_cast<FlashMode>(3), 500, 500),
        hal_state(0xffffffffu, static_cast<FlashMode>(-1), 500, 500),
        hal_state(0xffffffffu, FlashMode::kNone, 0, 0, static_cast<BrightnessMode>(3)),
        hal_state(0xffffffffu, FlashMode::kNone, 0, 0, static_cast<BrightnessMode>(-1)),
    };
    for (const hal::HwLightState &s : bad) {
        EXPECT_EQ(hal().set_light_state(l.id, s), Status::kIllegalArgument)
            << "flash " << static_cast<int>(s.flashMode) << " " << s.flashOnMs << "/"
            << s.flashOffMs << " brightness " << static_cast<int>(s.brightnessMode);
    }
    // An unknown id wins over a bad state: the light does not exist.
    EXPECT_EQ(hal().set_light_state(-1, bad[0]), Status::kUnsupported);
    advance_ms(5000);
    EXPECT_EQ(device_view(name), before);
    const lumen_inspect_light *applied = inspect(name);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied->state.color, 0xff102030u);
}

TEST(HalTypes, NamesAndNumbersAreTheFrameworks) {
    const char *names[] = {"backlight", "keyboard",  "buttons", "battery",    "notifications",
                           "attention", "bluetooth", "wifi",    "microphone", "camera"};
    static_assert(sizeof names / sizeof names[0] == hal::kLightTypeCount);
    for (int32_t t = 0; t < hal::kLightTypeCount; ++t) {
        EXPECT_STREQ(hal::type_name(static_cast<LightType>(t)), names[t]);
        LightType back;
        ASSERT_TRUE(hal::type_of_name(names[t], &back));
        EXPECT_EQ(static_cast<int32_t>(back), t);
    }
    EXPECT_EQ(hal::type_name(static_cast<LightType>(hal::kLightTypeCount)), nullptr);
    EXPECT_EQ(hal::type_name(static_cast<LightType>(-1)), nullptr);
    LightType t;
    for (const char *other : {"button_dark", "button", "Backlight", "backlight ", ""}) {
        EXPECT_FALSE(hal::type_of_name(other, &t)) << other;
    }
}

}  // namespace
}  // namespace lumen::test
