#include "blocks/IllinoisSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace velmorra {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Answers the solver with a fixed list of values, one per call whatever the
// point, and records every point it is asked about. Deliberately neither
// copyable nor movable: the solver must call the caller's own object.
class ScriptedFunction {
public:
    explicit ScriptedFunction(std::vector<double> answers) : answers_(std::move(answers)) {}
    ScriptedFunction(std::initializer_list<double> answers) : answers_(answers) {}
    ScriptedFunction(const ScriptedFunction&) = delete;
    ScriptedFunction& operator=(const ScriptedFunction&) = delete;

    double operator()(double x)
    {
        points.push_back(x);
        return points.size() <= answers_.size() ? answers_[points.size() - 1] : nan;
    }

    std::vector<double> points;

private:
    std::vector<double> answers_;
};

TEST(SolveBracketed, ReturnsAnEndAtOnceWhenTheBracketHoldsNoSignChange)
{
    struct Case { double fLo; double fHi; double expected; };
    const Case cases[] = {
        {0.0, 1.0, 2.0},    // root exactly at lo
        {-0.0, 1.0, 2.0},   // negative zero is not negative
        {0.5, 2.0, 2.0},    // both ends non-negative: lo, tested first
        {1.0, -1.0, 2.0},   // even a falling function: lo is tested first
        {-1.0, 0.0, 5.0},   // root exactly at hi
        {-2.0, -1.0, 5.0},  // both ends negative: hi
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "f(lo) " << c.fLo << " f(hi) " << c.fHi);
        ScriptedFunction f{c.fLo, c.fHi};
        EXPECT_EQ(solveBracketed(f, 2.0, 5.0, 1e-12), c.expected);
        EXPECT_EQ(f.points, (std::vector<double>{2.0, 5.0}));
    }
}

TEST(SolveBracketed, NotANumberAtTheUpperEndIsNotTakenAsARootThere)
{
    ScriptedFunction f{-1.0, nan, 0.0};
    solveBracketed(f, 0.0, 1.0, 1e-12);
    EXPECT_EQ(f.points.size(), 3u);  // it iterated instead of returning hi
}

TEST(SolveBracketed, IllinoisHalvingFollowsTheRunOfMovesOfOneEnd)
{
    // Moves: lower (no halving on the first move), lower (f(hi) halved), lower
    // (halved again), upper (the marker switches, nothing halved), upper (f(lo)
    // halved), lower (switch), then an exact root.
    ScriptedFunction f{-1.0, 1.0, -0.5, -0.25, -0.125, 0.5, 0.25, -0.0625, 0.0};
    const double root = solveBracketed(f, 0.0, 1.0, 1e-12);
    // Traced by tests/reference/illinois_solver.py, the same Illinois steps in double
    // precision. Plain regula falsi would give 0.733333.. as the fifth point,
    // halving already on the first move 0.75 as the fourth, and halving only
    // once per run 0.822222.. as the sixth.
    const std::vector<double> expected{
        0.0, 1.0, 0.5, 0.6666666666666666, 0.7777777777777777, 0.8518518518518517,
        0.7925925925925925, 0.7807407407407407, 0.7831111111111111};
    EXPECT_EQ(f.points, expected);
    EXPECT_EQ(root, expected.back());
}

TEST(SolveBracketed, StopsOnValueOrBracketWidthWithinTolerance)
{
    struct Case {
        std::vector<double> answers;
        double lo, hi, tolerance, expected;
        std::size_t evaluations;
    };
    const Case cases[] = {
        // |f(x)| equal to the tolerance counts as converged, on either side.
        {{-1.0, 1.0, 1e-3}, 0.0, 1.0, 1e-3, 0.5, 3},
        {{-1.0, 1.0, -1e-3}, 0.0, 1.0, 1e-3, 0.5, 3},
        // A bracket width equal to (|x| + 1) * tolerance counts as converged: the
        // secant through (-1, -10), (3, 10) hits 1, and 3 - (-1) = (1 + 1) * 2.
        {{-10.0, 10.0, -5.0}, -1.0, 3.0, 2.0, 1.0, 3},
        // The width test uses the bracket from before the update: [0, 1] is wider
        // than (0.5 + 1) * 0.5, so the first point 0.5 does not end the search
        // although the updated [0.5, 1] would pass; the second point does. It is
        // (0.5 * 1 + 0.9) / 1.9, the secant through (0.5, -0.9), (1, 1).
        {{-1.0, 1.0, -0.9, -0.6}, 0.0, 1.0, 0.5, 0.7368421052631579, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tolerance " << c.tolerance);
        ScriptedFunction f{c.answers};
        EXPECT_EQ(solveBracketed(f, c.lo, c.hi, c.tolerance), c.expected);
        EXPECT_EQ(f.points.size(), c.evaluations);
    }
}

TEST(SolveBracketed, FindsTheRootOfAnIncreasingFunction)
{
    const double cubeRootOfTwo = 1.2599210498948732;  // python3: 2 ** (1 / 3) (tests/reference/illinois_solver.py)
    auto cubic = [](double x) { return x * x * x - 2.0; };
    EXPECT_NEAR(solveBracketed(cubic, 0.0, 2.0, 1e-12), cubeRootOfTwo, 1e-12);
    auto steep = [](double x) { return std::expm1(20.0 * (x - 0.3)); };
    EXPECT_NEAR(solveBracketed(steep, -5.0, 1.0, 1e-12), 0.3, 1e-12);
}

TEST(SolveBracketed, GivesUpAfterTwoHundredPointsWithTheFinalBracketMidpoint)
{
    // A step whose upper value dwarfs the lower one: the secant creeps up from
    // the lower end, no point comes within the tolerance and the bracket stays
    // wide, so its midpoint is far from both ends and from the last point.
    struct Step {
        std::vector<double> points;
        double operator()(double x)
        {
            points.push_back(x);
            return x < 0.3 ? -1.0 : 1e300;
        }
    } f;
    const double result = solveBracketed(f, 0.0, 1.0, 1e-12);
    ASSERT_EQ(f.points.size(), 202u);  // two ends and 200 new points

    // Replay the points on the bracket: each one replaces the end on its side.
    double a = 0.0;
    double b = 1.0;
    for (std::size_t n = 2; n < f.points.size(); ++n) {
        (f.points[n] < 0.3 ? a : b) = f.points[n];
    }
    EXPECT_LT(a, 0.3);
    EXPECT_EQ(result, (a + b) / 2.0);
    EXPECT_GT(result, 0.45);
}

TEST(SolveBracketed, TakesMoveOnlyCallablesWithoutCopying)
{
    auto owner = std::make_unique<double>(2.5);
    EXPECT_NEAR(solveBracketed([root = std::move(owner)](double x) { return x - *root; }, 0.0, 4.0, 1e-12),
                2.5, 1e-12);
}

}  // namespace
}  // namespace velmorra
