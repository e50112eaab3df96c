// Piecewise-linear curves: evaluation, the curve file format, load failures.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "lumen/curve.h"
#include "lumen_test.h"
#include "platform/sys.h"

namespace {

using lumen::test::LumenTest;
using Points = std::vector<std::pair<int, int>>;

// Tests pwl_curve_load and pwl_curve_value_get, both apart and together. File tests pass text
// through load() into curve_ and then compare points() or evaluate the curve, while evaluation
// tests mostly build their points by hand. The destructor frees curve_.points, so whatever curve_
// holds at the end of a test must be null or come from malloc. Tests that lend it a local array
// have to detach it first.
class CurveTest : public LumenTest {
  protected:
    ~CurveTest() override {
        // Puts back the real functions even if a test that replaced one ends early.
        lumen::sys::reset_table();
        free(curve_.points);
    }

    // Writes `content` as a curve file and loads it into curve_.
    int load(const std::string &content) {
        tree().write("/data/curve.txt", content);
        return pwl_curve_load("/data/curve.txt", &curve_);
    }

    Points points() const {
        Points out;
        for (int i = 0; i < curve_.point_count; ++i) {
            out.emplace_back(curve_.points[i].x, curve_.points[i].y);
        }
        return out;
    }

    pwl_curve curve_ = {nullptr, 0};
};

// The x values rise by ten and the y values by one: a count of 3 gives "0,0", "10,1" and "20,2".
std::string point_lines(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += std::to_string(i * 10) + "," + std::to_string(i) + "\n";
    }
    return s;
}

// ---- Evaluation ----

struct EvalCase {
    int x;
    int y;
};

// Inside a segment the fraction is dropped: x = 99 gives 10 + 99 * 40 / 100 = 49, and x = 550
// gives 50 + 450 * 205 / 900 = 152. Outside the points the nearest end's y is returned.
TEST_F(CurveTest, InterpolatesAndClampsAtBothEnds) {
    curve_point pts[] = {{0, 10}, {100, 50}, {1000, 255}};
    pwl_curve c = {pts, 3};
    const EvalCase cases[] = {{-5, 10},  {0, 10},    {50, 30},    {99, 49},
                              {100, 50}, {550, 152}, {2000, 255}, {1000, 255}};
    for (const EvalCase &k : cases) {
        EXPECT_EQ(k.y, pwl_curve_value_get(&c, k.x)) << "x = " << k.x;
    }
}

// The change from the first point is truncated before it is applied. At x = 1 it is 100 / 3 = 33,
// giving 67, where rounding the final 66.67 down would give 66.
TEST_F(CurveTest, FallingPairRoundsTowardTheFirstPoint) {
    curve_point pts[] = {{0, 100}, {3, 0}};
    pwl_curve c = {pts, 2};
    const EvalCase cases[] = {{1, 67}, {2, 34}, {3, 0}, {0, 100}};
    for (const EvalCase &k : cases) {
        EXPECT_EQ(k.y, pwl_curve_value_get(&c, k.x)) << "x = " << k.x;
    }
}

// A single point isn't used as a constant: the result is 0 even at its own x, where y is 7.
TEST_F(CurveTest, CurveWithFewerThanTwoPointsEvaluatesToZero) {
    curve_point pts[] = {{0, 7}};
    pwl_curve one = {pts, 1};
    pwl_curve empty = {nullptr, 0};
    EXPECT_EQ(0, pwl_curve_value_get(&one, 0));
    EXPECT_EQ(0, pwl_curve_value_get(&empty, 5));
    EXPECT_EQ(2, log().count("pwl_curve_value_get: wrong curve data", "light_curve"))
        << log().dump();
    EXPECT_EQ(6, log().lines().at(0).priority);
}

// The widest points a file can hold: the product of the differences is far beyond 32
// bits, yet the results are exact.
TEST_F(CurveTest, WidestFileCurveEvaluatesExactly) {
    ASSERT_EQ(0, load("size:2\n-99999,-99999\n999999,999999\n")) << log().dump();
    // Both ends have x equal to y, so inside the range each result must equal its x; a lost bit in
    // the product would show at once.
    const EvalCase cases[] = {{INT_MIN, -99999}, {0, 0},
                              {999998, 999998},  {999999, 999999},
                              {INT_MAX, 999999}, {-99998, -99998}};
    for (const EvalCase &k : cases) {
        EXPECT_EQ(k.y, pwl_curve_value_get(&curve_, k.x)) << "x = " << k.x;
    }
}

// The x difference is 2^32 - 1, already too wide for int. At INT_MAX - 1 the product of
// differences comes close to 2^64, past the signed 64-bit range too. For the falling curve, x = 0
// gives INT_MAX - 2^31 = -1.
TEST_F(CurveTest, ExtremeHandMadePointsStayDefined) {
    curve_point rising[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
    curve_point falling[] = {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}};
    pwl_curve up = {rising, 2};
    pwl_curve down = {falling, 2};
    EXPECT_EQ(0, pwl_curve_value_get(&up, 0));
    EXPECT_EQ(INT_MAX - 1, pwl_curve_value_get(&up, INT_MAX - 1));
    EXPECT_EQ(INT_MAX, pwl_curve_value_get(&up, INT_MAX));
    EXPECT_EQ(-1, pwl_curve_value_get(&down, 0));
    EXPECT_EQ(INT_MIN, pwl_curve_value_get(&down, INT_MAX));
    EXPECT_EQ(INT_MAX, pwl_curve_value_get(&down, INT_MIN));
}

// ---- The file format ----

struct FileCase {
    const char *what;
    std::string content;
    Points points;
};

TEST_F(CurveTest, FileFormatRules) {
    // 31 characters of comment, then 9 more. A long line is taken in pieces, so what follows the
    // first 31 characters is parsed as a line of its own and no longer starts with '#'.
    const std::string comment40 = "#" + std::string(30, '-') + "   12,345";
    const std::string size_in_tail = "#" + std::string(30, '-') + "size:2   ";
    ASSERT_EQ(40u, comment40.size());
    // A line that doesn't fit the point format is skipped and doesn't count towards the size. In
    // "1 ,2" a blank stands where the comma must be; in "1234567,5" the six-character limit leaves
    // the 7 there. A minus sign uses up one of the six, so "-123456" is too wide as well.
    const FileCase cases[] = {
        {"comment before the size line",
         "# curve\nsize:3\n0,10\n100,50\n1000,255\n",
         {{0, 10}, {100, 50}, {1000, 255}}},
        {"comments after the size line", "size:2\n# a\n1,2\n#3,4\n5,6\n", {{1, 2}, {5, 6}}},
        {"lines after the last point", "size:2\n1,1\n2,2\n3,3\nsize:5\njunk\n", {{1, 1}, {2, 2}}},
        {"blank before the comma", "size:2\n1 ,2\n3,4\n5,6\n", {{3, 4}, {5, 6}}},
        {"blanks before the numbers", "size:  2\n  7,  -8\n9,10\n", {{7, -8}, {9, 10}}},
        {"40-character comment: tail becomes a point",
         "size:2\n" + comment40 + "\n20,30\n",
         {{12, 345}, {20, 30}}},
        {"40-character comment: tail becomes the size line",
         size_in_tail + "\n4,5\n6,7\n",
         {{4, 5}, {6, 7}}},
        {"something else after size: is ignored", "size:x\nsize:2\n1,1\n2,2\n", {{1, 1}, {2, 2}}},
        {"numbers wider than six characters",
         "size:2\n1234567,5\n-123456,1\n1,2\n3,4\n",
         {{1, 2}, {3, 4}}},
        {"no final line feed", "size:2\n1,2\n3,4", {{1, 2}, {3, 4}}},
        {"points are kept in file order", "size:3\n9,0\n1,1\n5,5\n", {{9, 0}, {1, 1}, {5, 5}}},
    };
    for (const FileCase &k : cases) {
        // The previous case's points came from malloc and would leak once load() stores a new
        // pointer.
        free(curve_.points);
        curve_ = {nullptr, 0};
        EXPECT_EQ(0, load(k.content)) << k.what << "\n" << log().dump();
        EXPECT_EQ(k.points, points()) << k.what;
    }
}

// Tests both ends of the accepted range. The last of 64 points has index 63, hence 630,63.
TEST_F(CurveTest, SizesOfTwoToSixtyFourAreAccepted) {
    ASSERT_EQ(0, load("size:64\n" + point_lines(64))) << log().dump();
    ASSERT_EQ(64, curve_.point_count);
    EXPECT_EQ(630, curve_.points[63].x);
    EXPECT_EQ(63, curve_.points[63].y);
    free(curve_.points);
    curve_ = {nullptr, 0};
    ASSERT_EQ(0, load("size:2\n" + point_lines(2)));
    EXPECT_EQ(2, curve_.point_count);
}

struct BadSizeCase {
    std::string content;
    const char *message;
};

// A "size:" with no number counts as size 0 and is refused, unlike "size:x", which is skipped. The
// size is checked before the caller's curve is changed.
TEST_F(CurveTest, BadSizesAreRefusedAndLeaveTheCurveUntouched) {
    curve_point mine[] = {{1, 1}, {2, 2}};
    const BadSizeCase cases[] = {
        {"size:1\n" + point_lines(1), "pwl_curve_load: bad curve size 1"},
        {"size:65\n" + point_lines(65), "pwl_curve_load: bad curve size 65"},
        {"size:\n" + point_lines(2), "pwl_curve_load: bad curve size 0"},
        {"size:0\n", "pwl_curve_load: bad curve size 0"},
    };
    for (const BadSizeCase &k : cases) {
        curve_ = {mine, 2};
        log().clear();
        EXPECT_EQ(-EINVAL, load(k.content)) << k.content;
        EXPECT_TRUE(log().contains(k.message, "light_curve")) << log().dump();
        EXPECT_EQ(mine, curve_.points);
        EXPECT_EQ(2, curve_.point_count);
    }
    // The array is on the stack, so curve_ must let go of it before the destructor calls free().
    curve_ = {nullptr, 0};
}

// Once the size is accepted, a later failure doesn't restore the old curve: the caller is left
// with null points and a count of zero.
TEST_F(CurveTest, TooFewPointsEmptyTheCurve) {
    EXPECT_EQ(-EINVAL, load("size:3\n1,1\n2,2\n"));
    EXPECT_TRUE(
        log().contains("pwl_curve_load: not complete, 2 points of 3 defined", "light_curve"))
        << log().dump();
    EXPECT_EQ(nullptr, curve_.points);
    EXPECT_EQ(0, curve_.point_count);
}

// A missing size line isn't reported as an error: the result is 0, the point lines are ignored and
// nothing is logged. The return value alone therefore doesn't tell a caller that a curve was
// loaded.
TEST_F(CurveTest, FileWithoutSizeLineLeavesTheCurveAsItWas) {
    curve_point mine[] = {{1, 1}, {2, 2}};
    curve_ = {mine, 2};
    EXPECT_EQ(0, load("# nothing\n1,2\n3,4\n"));
    EXPECT_EQ(mine, curve_.points);
    EXPECT_EQ(2, curve_.point_count);
    EXPECT_TRUE(log().lines().empty()) << log().dump();
    curve_ = {nullptr, 0};
}

TEST_F(CurveTest, MissingFileGivesMinusErrno) {
    curve_point mine[] = {{1, 1}, {2, 2}};
    curve_ = {mine, 2};
    EXPECT_EQ(-ENOENT, pwl_curve_load("/data/no_such_curve", &curve_));
    EXPECT_TRUE(
        log().contains("pwl_curve_load: failed to open '/data/no_such_curve' (2)", "light_curve"))
        << log().dump();
    EXPECT_EQ(mine, curve_.points);
    curve_ = {nullptr, 0};
}

TEST_F(CurveTest, FileIsReadUnderTheDeviceRoot) {
    tree().write("/etc/als_curve", "size:2\n0,0\n10,100\n");
    ASSERT_EQ(0, pwl_curve_load("/etc/als_curve", &curve_)) << log().dump();
    EXPECT_EQ(50, pwl_curve_value_get(&curve_, 5));
}

// Sets errno as a failing malloc does, because the loader's message reports it: ENOMEM is the 12
// expected in the log.
void *no_memory(size_t) {
    errno = ENOMEM;
    return nullptr;
}

// The old pointer is dropped, not kept as for a refused size. That is why this test can lend a
// stack array without detaching it at the end.
TEST_F(CurveTest, NoMemoryForThePointsEmptiesTheCurve) {
    curve_point mine[] = {{1, 1}, {2, 2}};
    curve_ = {mine, 2};
    lumen::sys::table().malloc = no_memory;
    EXPECT_EQ(-ENOMEM, load("size:2\n1,1\n2,2\n"));
    lumen::sys::reset_table();
    EXPECT_TRUE(log().contains("pwl_curve_load: malloc error 12", "light_curve")) << log().dump();
    EXPECT_EQ(nullptr, curve_.points);
    EXPECT_EQ(0, curve_.point_count);
}

}  // namespace
