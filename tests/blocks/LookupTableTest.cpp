#include "blocks/LookupTable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/TableContents.hpp"

namespace velmorra {
namespace {

using test::integralsOf;
using test::valuesOf;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

LookupTable makeTable(double start, double step, const std::vector<double>& values)
{
    LookupTable t;
    t.start = start;
    t.step = step;
    t.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        t.setValue(i, values[i]);
    }
    t.integrate();
    return t;
}

// Five points on [-1, 1], a step of 0.5, kinks at every inner point.
LookupTable zigzag() { return makeTable(-1.0, 0.5, {1.0, 3.0, 2.0, 6.0, 4.0}); }

// Fills a table with a curve sampled at its own points.
template <class Curve>
void fill(LookupTable& t, Curve curve)
{
    for (std::uint64_t i = 0; i < t.count; ++i) {
        t.setValue(i, curve(t.pointAt(i)));
    }
    t.integrate();
}

TEST(LookupTable, IntegralIsTheTrapezoidRunningSum)
{
    const LookupTable t = zigzag();
    // By hand: integral[i] = integral[i-1] + 0.25 * (values[i-1] + values[i]).
    EXPECT_EQ(integralsOf(t), (std::vector<double>{0.0, 1.0, 2.25, 4.25, 6.75}));
}

TEST(LookupTable, RoundsOnceExactlyWhereAFusedMultiplyAddIsWritten)
{
    // Expected bits from python3 with exact fractions and a single final rounding
    // (tests/reference/float_bits.py prints them and the figures below);
    // a separate multiply and add gives 0.6000000000000001, 0.185,
    // 0.42900000000000005, 0.7891000000000001, 0.7643 and 0.7022999999999999.
    // The antiderivative fuses nothing: python3 rounding after every operation
    // gives 0.11252374999999998 at 0.44499999999999995, a fused final step ..96.
    const LookupTable t = makeTable(0.3, 0.1, {0.91, 0.6, 1.59, 1.4, 0.49});
    EXPECT_EQ(t.pointAt(3), 0.6);
    EXPECT_EQ(integralsOf(t), (std::vector<double>{0.0, 0.07550000000000001, 0.18500000000000003, 0.3345, 0.429}));
    EXPECT_EQ(t.value(0.33899999999999997), 0.7891);
    EXPECT_EQ(t.value(0.347), 0.7643000000000001);
    EXPECT_EQ(t.value(0.367), 0.7023);
    EXPECT_EQ(t.antiderivative(0.44499999999999995), 0.11252374999999998);
}

TEST(LookupTable, ValueInterpolatesAndHoldsBothEnds)
{
    const LookupTable t = zigzag();
    struct Case { double x; double expected; };
    const Case cases[] = {
        {-1e300, 1.0}, {-3.0, 1.0}, {-1.0, 1.0},   // below and at the start
        {-0.875, 1.5}, {-0.75, 2.0}, {-0.5, 3.0},  // inside, at a point
        {0.125, 3.0}, {0.875, 4.5},
        {1.0, 4.0}, {1.5, 4.0}, {1e300, 4.0},      // at and beyond the last point
        {-inf, 1.0}, {inf, 4.0}, {nan, 1.0},       // NaN reads the first point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(t.value(c.x), c.expected);
        EXPECT_EQ(t.value(c.x, 1.0 / t.step), c.expected);
    }
}

TEST(LookupTable, AntiderivativeIsTheExactIntegralOfTheInterpolant)
{
    const LookupTable t = zigzag();
    // Exact integral from -1 of the piecewise-linear curve held constant outside,
    // worked out with python3 fractions (tests/reference/float_bits.py).
    struct Case { double x; double expected; };
    const Case cases[] = {
        {-3.0, -2.0},  // slope values[0] = 1 below the start
        {-1.0, 0.0},
        {-0.875, 0.15625}, {-0.75, 0.375}, {-0.5, 1.0},
        {0.125, 2.5625}, {0.5, 4.25}, {0.875, 6.21875},
        {1.0, 6.75},
        {2.5, 12.75},  // slope values[4] = 4 beyond the last point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(t.antiderivative(c.x), c.expected);
    }
    for (std::uint64_t i = 0; i < t.count; ++i) {
        EXPECT_EQ(t.antiderivative(t.pointAt(i)), t.integralAt(i)) << "point " << i;
    }
}

TEST(LookupTable, NonFiniteReadsStayInsideTheTable)
{
    // Meant to be run under the address and undefined-behaviour sanitizers too.
    const LookupTable t = zigzag();
    const double inverseStep = 1.0 / t.step;
    EXPECT_EQ(t.antiderivative(-inf), -inf);
    EXPECT_EQ(t.antiderivative(inf), inf);
    EXPECT_EQ(t.antiderivative(inf, inverseStep, 0.5 * inverseStep), inf);
    EXPECT_TRUE(std::isnan(t.antiderivative(nan)));
    EXPECT_TRUE(std::isnan(t.antiderivative(nan, inverseStep, 0.5 * inverseStep)));
    // A non-finite step has no finite mean: the result is NaN, not a table value.
    struct Case { double x; double xPrev; };
    const Case cases[] = {{nan, 0.0}, {0.0, nan}, {nan, nan}, {inf, 0.0}, {0.0, -inf}, {inf, -inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " from " << c.xPrev);
        EXPECT_TRUE(std::isnan(t.antialiased(c.x, c.xPrev)));
        EXPECT_TRUE(std::isnan(t.antialiased(c.x, c.xPrev, inverseStep, 0.5 * inverseStep, 0.1 * t.step)));
    }
}

TEST(LookupTable, StraightLineIsIntegratedExactlyAndAntialiasedToTheMidpoint)
{
    LookupTable t;
    t.setAlignedDomain(512.0, -37.6);
    fill(t, [](double x) { return 0.5 * x + 2.0; });
    const double s = t.start;
    auto exactIntegral = [s](double x) { return 0.25 * (x * x - s * s) + 2.0 * (x - s); };
    for (std::uint64_t i : {1ull, 7ull, 2048ull, 4095ull, 4096ull}) {
        EXPECT_NEAR(t.integralAt(i), exactIntegral(t.pointAt(i)), 1e-12 * std::fabs(exactIntegral(t.pointAt(i))))
            << "point " << i;
    }
    const double last = t.pointAt(t.count - 1);
    struct Step { double x; double xPrev; };
    const Step steps[] = {
        {s, last}, {last, s},       // the whole domain
        {100.0, -300.0}, {0.1, 3.7},
        {10.03, 10.0},              // just above a tenth of a step (0.025)
        {10.01, 10.0},              // below it: the midpoint branch
        {-2.0, -2.0},               // no step at all
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << st.x << " from " << st.xPrev);
        const double midpoint = t.value((st.x + st.xPrev) / 2.0);
        EXPECT_NEAR(t.antialiased(st.x, st.xPrev), midpoint, 1e-9 * (1.0 + std::fabs(midpoint)));
        EXPECT_NEAR(midpoint, 0.5 * ((st.x + st.xPrev) / 2.0) + 2.0, 1e-12 * (1.0 + std::fabs(midpoint)));
    }
}

TEST(LookupTable, StepOfExactlyATenthUsesTheQuotient)
{
    // Flat, then slope 1 from x = 10: over [9.5, 10.5] the curve's mean is
    // 0.125 / 1 (the triangle past the kink), its midpoint value 0. With step 10
    // the threshold 0.1 * 10 is exactly 1.0, the width of that input step.
    const LookupTable t = makeTable(0.0, 10.0, {0.0, 0.0, 10.0});
    ASSERT_EQ(0.1 * t.step, 10.5 - 9.5);
    const double justShort = std::nextafter(10.5, 0.0);
    struct Case { double x; double xPrev; double expected; };
    const Case cases[] = {
        {10.5, 9.5, 0.125}, {9.5, 10.5, 0.125},     // quotient, either direction
        {justShort, 9.5, 0.0}, {9.5, justShort, 0.0},  // midpoint, just below 10
    };
    const double inverseStep = 1.0 / t.step;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " from " << c.xPrev);
        // 0.5 / 10 and 1 / 10 are inexact: equal up to rounding.
        EXPECT_NEAR(t.antialiased(c.x, c.xPrev), c.expected, 1e-14);
        EXPECT_NEAR(t.antialiased(c.x, c.xPrev, inverseStep, 0.5 * inverseStep, 0.1 * t.step), c.expected,
                    1e-14);
    }
}

TEST(LookupTable, AlignedDomainSitsOnMultiplesOfTheStep)
{
    LookupTable t;
    t.setAlignedDomain(400.0, -49.3);
    // python3 (tests/reference/float_bits.py): s = 400 / 2048; k = ceil((400 + 49.3) / s) = 2301; start = -k * s.
    EXPECT_EQ(t.step, 0.1953125);
    EXPECT_EQ(t.start, -449.4140625);
    EXPECT_EQ(t.count, 4097u);
    EXPECT_EQ(t.count, 4097u);
    EXPECT_EQ(t.count, 4097u);

    const double k = -t.start / t.step;
    EXPECT_EQ(k, std::floor(k));
    EXPECT_LE(t.start, -49.3 - 400.0);
    EXPECT_GT(t.start, -49.3 - 400.0 - t.step);
    EXPECT_EQ(t.pointAt(4096), t.start + 4096.0 * t.step);
    EXPECT_EQ(t.pointAt(2301), 0.0);  // drive 0 is a table point
    EXPECT_LE(t.pointAt(4096), -49.3 + 400.0);
    EXPECT_GT(t.pointAt(4096), -49.3 + 400.0 - t.step);
}

TEST(LookupTable, PreparingAgainReusesStorage)
{
    LookupTable t;
    t.setAlignedDomain(400.0, -49.3);
    fill(t, [](double x) { return x; });
    const TablePoint* storage = t.data();
    const double kept = t.valueAt(1000);
    ASSERT_NE(kept, 0.0);

    t.setAlignedDomain(500.0, 3.7);
    EXPECT_EQ(t.data(), storage);
    EXPECT_EQ(t.valueAt(1000), kept);  // entries stay until the stage refills them
    EXPECT_EQ(t.step, 500.0 / 2048.0);

    // Another size keeps the leading values; growing appends zeros.
    t.resize(1025);
    EXPECT_EQ(t.count, 1025u);
    EXPECT_EQ(t.valueAt(1000), kept);
    t.resize(4097);
    EXPECT_EQ(t.valueAt(1000), kept);
    EXPECT_EQ(t.valueAt(1025), 0.0);
    EXPECT_EQ(t.integralAt(4096), 0.0);
}

// Copies share their points; refilling one gives it points of its own and
// leaves the other as it was, however the refill starts.
TEST(LookupTable, CopiesSharePointsUntilOneIsRefilled)
{
    const LookupTable original = zigzag();
    const std::vector<double> values = valuesOf(original);
    const std::vector<double> integrals = integralsOf(original);
    using Refill = void (*)(LookupTable&);
    const Refill refills[] = {
        [](LookupTable& t) { t.resize(t.count); },
        [](LookupTable& t) { t.setValue(2, 7.0); },
        [](LookupTable& t) { t.integrate(); },
    };
    for (const Refill refill : refills) {
        LookupTable copy = original;
        EXPECT_EQ(copy.data(), original.data());
        refill(copy);
        copy.setValue(0, -5.0);
        copy.integrate();
        EXPECT_NE(copy.data(), original.data());
        EXPECT_EQ(copy.valueAt(0), -5.0);
        EXPECT_EQ(valuesOf(original), values);
        EXPECT_EQ(integralsOf(original), integrals);
        EXPECT_EQ(original.value(-0.75), 2.0);
    }
}

// Fewer than two points have no interior: any position reads an end, inside
// the storage.
// Every kind of read at exactly the last point and up to one step beyond it,
// where an end test that lets a position past the last point count as interior
// reads beyond the points and returns whatever lies there. (A test that counts
// the last point itself as interior reads it with a difference of 0: the same
// value.) Figures by hand from zigzag().
TEST(LookupTable, ReadsAtAndJustBeyondTheLastPointStayInside)
{
    const LookupTable t = zigzag();
    const LookupTable twin = makeTable(-1.0, 0.5, {0.0, 0.0, 0.0, 0.0, -2.0});
    const double inverseStep = 1.0 / t.step;
    const double half = 0.5 * inverseStep;
    const double threshold = 0.1 * t.step;
    struct Case {
        double x;
        double antiderivative;  // 6.75 at the last point, then slope 4
    };
    const Case cases[] = {{1.0, 6.75}, {std::nextafter(1.0, 2.0), 6.75}, {1.25, 7.75}, {1.5, 8.75}, {1.75, 9.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(t.value(c.x), 4.0);
        EXPECT_EQ(t.value(c.x, inverseStep), 4.0);
        EXPECT_DOUBLE_EQ(t.antiderivative(c.x), c.antiderivative);
        EXPECT_DOUBLE_EQ(t.antiderivative(c.x, inverseStep, half), c.antiderivative);
        // Mean over a step from 0.5 (area 4.25 there) and the midpoint read of a tiny step.
        EXPECT_DOUBLE_EQ(t.antialiased(c.x, 0.5), (c.antiderivative - 4.25) / (c.x - 0.5));
        EXPECT_DOUBLE_EQ(t.antialiased(c.x, 0.5, inverseStep, half, threshold), (c.antiderivative - 4.25) / (c.x - 0.5));
        EXPECT_NEAR(t.antialiased(c.x, c.x - 1e-9, inverseStep, half, threshold), 4.0, 1e-8);
        double a = 0.0;
        double b = 0.0;
        t.multiplyingView().valuesOnSharedGrid(twin.multiplyingView(), c.x, a, b);
        EXPECT_EQ(a, 4.0);
        EXPECT_EQ(b, -2.0);
    }
}

TEST(LookupTable, SinglePointTableReadsItsPoint)
{
    const LookupTable t = makeTable(0.0, 1.0, {3.0});
    for (double x : {-1.0, 0.0, 0.5, 1e300, inf, nan}) {
        EXPECT_EQ(t.value(x), 3.0) << x;
    }
}

// A reader stepping its input through quotients and midpoint reads, the
// antiderivative carried from step to step, gets every bit of the reads that
// compute both antiderivatives afresh.
TEST(LookupTable, CarriedAntiderivativeGivesTheFreshReadsBits)
{
    LookupTable t;
    t.setAlignedDomain(400.0, -49.3);
    fill(t, [](double x) { return std::tanh(0.01 * x) * 30.0 + 0.002 * x * x; });
    // Steps of many sizes: below a tenth of a step (midpoint), above, back and
    // forth, beyond both ends and back.
    const double inputs[] = {-60.0, -59.99, -59.0, -58.995, -20.0, 30.0, 30.001, 30.002, 500.0, 520.0,
                             -900.0, -900.01, -880.0, 0.0, 0.0, 1e-3, 7.3};
    CarriedAntiderivative carried;
    double previous = -49.3;
    for (double x : inputs) {
        SCOPED_TRACE(testing::Message() << previous << " -> " << x);
        EXPECT_EQ(t.antialiased(x, previous, carried), t.antialiased(x, previous));
        if (carried.known) {
            EXPECT_EQ(carried.value, t.antiderivative(x));
        }
        previous = x;
    }
}

TEST(LookupTable, InverseStepReadsMatchDividingReadsForAPowerOfTwoStep)
{
    LookupTable t;
    t.setAlignedDomain(512.0, -37.6);  // step 0.25
    fill(t, [](double x) { return std::tanh(0.02 * x) + 0.001 * x; });
    const double inverseStep = 1.0 / t.step;
    const double halfInverseStep = inverseStep * 0.5;
    const double threshold = 0.1 * t.step;
    const double first = t.start - 40.0;
    const double last = t.pointAt(t.count - 1) + 40.0;
    for (double x = first; x < last; x += 0.37) {
        EXPECT_EQ(t.value(x, inverseStep), t.value(x)) << x;
        EXPECT_EQ(t.antiderivative(x, inverseStep, halfInverseStep), t.antiderivative(x)) << x;
        for (double delta : {0.01, 0.025, 0.3, 40.0}) {
            EXPECT_EQ(t.antialiased(x, x - delta, inverseStep, halfInverseStep, threshold),
                      t.antialiased(x, x - delta))
                << x << " step " << delta;
        }
    }
}

}  // namespace
}  // namespace velmorra
