#include "tubes/TubeEquations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmorra {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The preamp triode, the driver triode and the output pentode of the amplifier.
constexpr TriodeParams preampTriode{100.0, 1.4, 1060.0, 600.0, 300.0, 2000.0};
constexpr TriodeParams driverTriode{60.0, 1.35, 460.0, 300.0, 300.0, 2000.0};
constexpr PentodeParams outputPentode{8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0, 1000.0};

TEST(Softplus, MatchesLogOnePlusExpAndPassesLargeArgumentsThrough)
{
    // Reference values from mpmath at 50 digits: log1p(exp(x))
    // (tests/reference/tube_equations.py prints them, as the two below).
    struct Case { double x; double expected; };
    const Case cases[] = {
        {0.0, 0.6931471805599453},
        {3.0, 3.048587351573742},
        // log(1 + exp(-30)) evaluated naively loses three digits (9.348e-14).
        {-30.0, 9.357622968839737e-14},
        {-800.0, 0.0},  // exp underflows: exactly zero, never negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(softplus(c.x), c.expected, 1e-15 * c.expected);
    }

    // At 40 and above the correction exp(-x) is far below an ulp; above 40 the
    // argument comes back unchanged, also where exp(x) would overflow.
    EXPECT_EQ(softplus(40.0), std::log1p(std::exp(40.0)));
    for (double x : {std::nextafter(40.0, inf), 41.0, 709.0, 710.0, 1e300, inf}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(softplus(x), x);
    }
}

TEST(TriodePlateCurrent, NoCurrentWithoutPlateVoltageOrWhenCutOff)
{
    for (double vpk : {0.0, -0.0, -1e-300, -1.0, -300.0}) {
        SCOPED_TRACE(vpk);
        EXPECT_EQ(triodePlateCurrent(preampTriode, vpk, 0.0), 0.0);
        EXPECT_EQ(triodePlateCurrent(preampTriode, vpk, 5.0), 0.0);
    }
    // Grid so negative that the soft-plus underflows: exactly zero, not NaN.
    EXPECT_EQ(triodePlateCurrent(preampTriode, 250.0, -400.0), 0.0);
    EXPECT_EQ(triodePlateCurrent(preampTriode, 250.0, -1e6), 0.0);
    // Short of underflow the tail is tiny but still positive.
    EXPECT_GT(triodePlateCurrent(preampTriode, 250.0, -100.0), 0.0);
}

TEST(TriodePlateCurrent, MatchesIndependentEvaluation)
{
    // Reference values: Koren's triode law evaluated with mpmath at 50 digits.
    struct Case { const TriodeParams* p; double vpk; double vgk; double expected; };
    const Case cases[] = {
        {&preampTriode, 250.0, -1.5, 0.001991873886846223},
        {&preampTriode, 100.0, 0.5, 0.00330582627635523},
        {&preampTriode, 250.0, -100.0, 6.569244686520705e-146},
        {&driverTriode, 180.0, -2.0, 0.005015054547588494},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vpk " << c.vpk << " vgk " << c.vgk);
        EXPECT_NEAR(triodePlateCurrent(*c.p, c.vpk, c.vgk), c.expected, 1e-13 * c.expected);
    }
}

TEST(TriodePlateCurrent, GrowsWithGridAndPlateVoltage)
{
    double previousRow = -1.0;
    for (double vgk = -8.0; vgk <= 1.0; vgk += 0.5) {
        double previous = -1.0;
        for (double vpk = 10.0; vpk <= 400.0; vpk += 10.0) {
            const double current = triodePlateCurrent(preampTriode, vpk, vgk);
            EXPECT_GT(current, previous) << "vpk " << vpk << " vgk " << vgk;
            previous = current;
        }
        EXPECT_GT(previous, previousRow) << "vgk " << vgk;
        previousRow = previous;
    }
}

TEST(PentodePlateCurrent, NoCurrentWithoutScreenOrPlateVoltage)
{
    struct Case { double vg2k; double vpk; };
    const Case cases[] = {
        {0.0, 300.0}, {-0.0, 300.0}, {-50.0, 300.0},
        {400.0, 0.0}, {400.0, -0.0}, {400.0, -10.0},
        {0.0, 0.0}, {-1.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vg2k " << c.vg2k << " vpk " << c.vpk);
        EXPECT_EQ(pentodePlateCurrent(outputPentode, -20.0, c.vg2k, c.vpk), 0.0);
    }
    EXPECT_EQ(pentodePlateCurrent(outputPentode, -1e5, 400.0, 300.0), 0.0);  // soft-plus underflow
}

TEST(PentodePlateCurrent, MatchesIndependentEvaluation)
{
    // Reference values: Koren's pentode law evaluated with mpmath at 50 digits.
    struct Case { double vgk; double vg2k; double vpk; double expected; };
    const Case cases[] = {
        {-30.0, 400.0, 300.0, 0.09701326967844406},
        {-10.0, 250.0, 12.0, 0.05678824028593754},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vgk " << c.vgk << " vg2k " << c.vg2k << " vpk " << c.vpk);
        EXPECT_NEAR(pentodePlateCurrent(outputPentode, c.vgk, c.vg2k, c.vpk), c.expected,
                    1e-13 * c.expected);
    }
}

TEST(PentodePlateCurrent, PlateVoltageOnlyShapesTheArctangentKnee)
{
    // Grid and screen alone set E1, so the ratio of two currents at different
    // plate voltages is the ratio of their arctangent factors for every grid and
    // screen voltage: pi/4 at vpk = kvb, tending to pi/2 for large vpk.
    const double kvb = outputPentode.kvb;
    const double large = 1e12 * kvb;
    struct Setting { double vgk; double vg2k; };
    const Setting settings[] = {{0.0, 400.0}, {-30.0, 400.0}, {-45.0, 450.0}, {-5.0, 150.0}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message() << "vgk " << s.vgk << " vg2k " << s.vg2k);
        const double atKnee = pentodePlateCurrent(outputPentode, s.vgk, s.vg2k, kvb);
        const double saturated = pentodePlateCurrent(outputPentode, s.vgk, s.vg2k, large);
        ASSERT_GT(atKnee, 0.0);
        EXPECT_NEAR(atKnee / saturated, 0.5, 1e-12);
        for (double vpk : {1.0, 6.0, 50.0, 300.0}) {
            const double ratio = pentodePlateCurrent(outputPentode, s.vgk, s.vg2k, vpk) / atKnee;
            EXPECT_NEAR(ratio, std::atan(vpk / kvb) / (std::numbers::pi / 4.0), 1e-14) << "vpk " << vpk;
        }
    }
}

}  // namespace
}  // namespace velmorra
