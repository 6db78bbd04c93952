#include "tubes/PowerStageSolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "PreparedPowerStage.hpp"
#include "support/TableContents.hpp"
#include "tubes/FeedbackSolveLanes.hpp"
#include "tubes/PreampStage.hpp"

namespace velmorra {
namespace {

using test::valuesOf;

double bracketReach(const PowerStage& s) { return s.feedbackRatio * s.outputLimit + 1e-9; }

// A two-point table of a straight line through (x0, y0) and (x1, y1).
LookupTable line(double x0, double x1, double y0, double y1)
{
    LookupTable t;
    t.start = x0;
    t.step = x1 - x0;
    t.resize(2);
    t.setValue(0, y0);
    t.setValue(1, y1);
    t.integrate();
    return t;
}

// A hand-built stage whose feedback equation is known in closed form: the
// driver and output tables are straight lines, the couplings hold no charge and
// the bias is 0, so every drive equals its driver-table read minus its rest.
// Here phase B follows r, side B's current is -slopeB * drive, side A draws
// nothing, and with k = feedbackRatio * outputTransferResistance
//     t(r) = (r - y) + k * (restCurrentDifference - slopeB * mean drive B).
PowerStage lineStage(double restDifference, double slopeB)
{
    PowerStage s;
    s.params.biasVoltage = 0.0;
    s.feedbackRatio = 0.1;
    s.outputTransferResistance = 10.0;
    s.outputLimit = 10.0;
    s.restCurrentDifference = restDifference;
    s.driverTableA = line(-10.0, 10.0, 0.0, 0.0);
    s.driverTableB = line(-10.0, 10.0, -10.0, 10.0);
    s.outputTableA = line(-10.0, 10.0, 0.0, 0.0);
    s.outputTableB = line(-10.0, 10.0, 10.0 * slopeB, -10.0 * slopeB);
    s.reset();
    return s;
}

TEST(PowerStageSolve, SilenceFromRestStaysAtRestWithoutIterating)
{
    PowerStage s = test::preparedPowerStage48k();
    for (int n = 0; n < 1000; ++n) {
        const double v = s.process(0.0);
        ASSERT_NEAR(v, 0.0, 1e-9) << "sample " << n;
        ASSERT_EQ(s.newtonUpdates, 0u) << "sample " << n;
    }
    EXPECT_EQ(s.lastDriverInput, 0.0);
    EXPECT_NEAR(s.couplingA.capacitorState, 0.0, 1e-12);
    EXPECT_NEAR(s.lastDriveA, s.params.biasVoltage * s.couplingA.driveScale, 1e-12);
}

// Closed-loop small-signal gain around rest: open-loop gain G from an
// independent python3 model, tests/reference/power_stage.py (chords of the driver phases over the first driver
// step and of the output currents over the segment holding the rest drive),
// closed-loop G / (1 + feedbackRatio * G) = 6.775714974.
TEST(PowerStageSolve, SmallSignalGainIsTheClosedLoopGain)
{
    constexpr double referenceClosedLoopGain = 6.775714974;
    PowerStage s = test::preparedPowerStage48k();
    const double y = 1e-3;
    // The output currents are means over each sample's drive step, which makes
    // a step response ring at half the rate for a few samples; by the sixth the
    // ringing is below 0.1 % and the output couplings have discharged by 0.5 %.
    double v = 0.0;
    for (int n = 0; n < 6; ++n) {
        v = s.process(y);
    }
    EXPECT_NEAR(v / y, referenceClosedLoopGain, 0.015 * referenceClosedLoopGain);
}

TEST(PowerStageSolve, ConstantInputGivesFiniteDecayingOutput)
{
    PowerStage s = test::preparedPowerStage48k();
    const double first = s.process(1.0);
    double last = first;
    for (int n = 1; n < 48000; ++n) {
        last = s.process(1.0);
        ASSERT_TRUE(std::isfinite(last)) << "sample " << n;
    }
    EXPECT_GT(first, 1.0);
    // The output couplings charge up and the drives return to rest.
    EXPECT_LT(std::fabs(last), 1e-3 * first);
}

TEST(PowerStageSolve, ResidualToleranceIsStrict)
{
    struct Case {
        double y;
        unsigned updates;
        double solution;
    };
    // Zero tables: t(r) = r - y, starting from r = 0.
    const Case cases[] = {
        {-1e-10, 1, -1e-10},     // |t| = 1e-10 exactly: not yet converged
        {-0.99e-10, 0, 0.0},     // just inside the tolerance: r = 0 stands
    };
    for (const Case& c : cases) {
        PowerStage s = lineStage(0.0, 0.0);
        s.driverTableB = line(-10.0, 10.0, 0.0, 0.0);
        s.process(c.y);
        EXPECT_EQ(s.newtonUpdates, c.updates) << "y " << c.y;
        EXPECT_NEAR(s.lastDriverInput, c.solution, 1e-18);
    }
}

// t(r) = 5 - r stays positive across the bracket and falls: every slope is
// negative, so every update is the midpoint of a bracket whose upper end
// moves, and the iterate closes in on the lower end. The 30th iterate is
// lo * (1 - 2^-30); a further update would give lo * (1 - 2^-31).
TEST(PowerStageSolve, NonPositiveSlopeBisectsAndThirtiethIterateIsUsedAsIs)
{
    PowerStage s = lineStage(5.0, 4.0);
    const double lo = -bracketReach(s);
    const double v = s.process(0.0);
    EXPECT_EQ(s.newtonUpdates, 30u);
    const double r = s.lastDriverInput;
    EXPECT_NEAR(r, lo * (1.0 - std::ldexp(1.0, -30)), -lo * 1e-13);
    // The sample finishes at that iterate: drive B = r, current difference
    // 5 - 4 * r / 2, speaker voltage 10 times that.
    EXPECT_NEAR(s.lastDriveB, r, 1e-15);
    EXPECT_NEAR(v, 10.0 * (5.0 - 2.0 * r), 1e-12);
}

// A few seconds of plucked-string-like tones through the preamp and the
// interstage high-pass, from quiet to hard.
TEST(PowerStageSolve, LoudVariedInputStaysBoundedAndSolvesTheFeedbackEquation)
{
    PreampStage preamp;
    preamp.prepare(48000.0f);
    PowerStage s = test::preparedPowerStage48k();
    const float pole = 0.981f;  // about 141 Hz at 48000 Hz
    const float norm = (1.0f + pole) * 0.5f;
    const float gain = 0.44f;
    float hpOut = 0.0f;
    float hpIn = 0.0f;

    const double fundamentals[] = {82.4, 110.0, 146.8, 196.0, 246.9, 329.6};
    const double peaks[] = {0.003, 0.03, 0.3, 1.0, 1.0, 0.3};  // host units before the gain of 16
    const int noteLength = 24000;
    const double reach = bracketReach(s);
    unsigned converged = 0;
    unsigned total = 0;
    double largest = 0.0;
    for (int note = 0; note < 6; ++note) {
        for (int n = 0; n < noteLength; ++n) {
            const double time = n / 48000.0;
            double string = 0.0;
            for (int h = 1; h <= 4; ++h) {
                string += std::sin(2.0 * M_PI * h * fundamentals[note] * time) * std::exp(-time * 3.0 * h) / h;
            }
            const double x = 16.0 * peaks[note] * string;
            const double p = preamp.process(x);
            const float u = static_cast<float>(p) * gain;
            const float y = std::fma(norm, u - hpIn, pole * hpOut);
            hpOut = y;
            hpIn = u;

            const double v = s.process(static_cast<double>(y));
            const double r = s.lastDriverInput;
            ASSERT_TRUE(std::isfinite(v)) << "note " << note << " sample " << n;
            ASSERT_LE(std::fabs(v), s.outputLimit * (1.0 + 1e-12)) << "note " << note << " sample " << n;
            ASSERT_GE(r, static_cast<double>(y) - reach);
            ASSERT_LE(r, static_cast<double>(y) + reach);
            largest = std::max(largest, std::fabs(v));
            ++total;
            if (s.newtonUpdates < PowerStage::maxNewtonUpdates) {
                ++converged;
                // The returned voltage belongs to the final iterate: r = y - beta V.
                ASSERT_NEAR(r - static_cast<double>(y) + s.feedbackRatio * v, 0.0, 1e-9)
                    << "note " << note << " sample " << n;
            }
        }
    }
    EXPECT_GT(largest, 0.5 * s.outputLimit);  // the hard notes do reach saturation
    EXPECT_GE(converged, total - total / 1000);
}

// Table reads stay inside their tables for any position, so a non-finite
// input poisons the state but reads nothing out of bounds; reset recovers.
TEST(PowerStageSolve, NonFiniteInputIsContainedUntilReset)
{
    const double inputs[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double input : inputs) {
        PowerStage s = test::preparedPowerStage48k();
        s.process(1.0);
        s.process(input);
        s.process(0.5);
        s.reset();
        EXPECT_NEAR(s.process(0.0), 0.0, 1e-9) << "after input " << input;
    }
}

TEST(PowerStageSolve, ResetReturnsStateToRestAndKeepsTables)
{
    PowerStage s = test::preparedPowerStage48k();
    const std::vector<double> outA = valuesOf(s.outputTableA);
    const std::vector<double> driverB = valuesOf(s.driverTableB);
    const double limit = s.outputLimit;
    for (int n = 0; n < 2000; ++n) {
        s.process(3.0 * std::sin(0.02 * n));
    }
    ASSERT_NE(s.couplingA.capacitorState, 0.0);
    ASSERT_NE(s.lastDriverInput, 0.0);

    s.reset();
    EXPECT_EQ(s.couplingA.capacitorState, 0.0);
    EXPECT_EQ(s.couplingB.capacitorState, 0.0);
    EXPECT_EQ(s.lastDriverInput, 0.0);
    EXPECT_EQ(s.lastDriveA, s.params.biasVoltage * s.couplingA.driveScale);
    EXPECT_EQ(s.lastDriveB, s.params.biasVoltage * s.couplingB.driveScale);
    EXPECT_EQ(valuesOf(s.outputTableA), outA);
    EXPECT_EQ(valuesOf(s.driverTableB), driverB);
    EXPECT_EQ(s.outputLimit, limit);
    EXPECT_NEAR(s.process(0.0), 0.0, 1e-9);
}

// Two stages stepped side by side take exactly the steps each takes alone, also
// when one lane needs many more updates than the other (the bisecting line
// stage against the real stage on a loud varied signal), and when a lane's
// driver input runs beyond the tables and starts outside its bracket (bursts
// of hundreds of volts). Both ways of stepping them: interleaved, and in vector
// lanes where the processor has them (with the slope probes in lanes of their
// own where the registers hold four doubles), whose solver is made afresh for
// blocks of 37 samples so that its state goes back and forth.
TEST(PowerStageSolve, InterleavedAndInLanesEachStageGetsTheBitsOfItsOwnSolve)
{
    struct Start {
        PowerStage first;
        PowerStage second;
        bool bursts;
    };
    const Start starts[] = {
        {test::preparedPowerStage48k(), test::preparedPowerStage48k(), false},
        {test::preparedPowerStage48k(), lineStage(5.0, 4.0), false},
        {lineStage(5.0, 4.0), test::preparedPowerStage48k(), false},
        {test::preparedPowerStage48k(), test::preparedPowerStage48k(), true},
    };
    using SteppedSideBySide = void (*)(PowerStage&, PowerStage&, const std::vector<double>&, const std::vector<double>&,
                              std::vector<double>&, std::vector<double>&, std::vector<std::uint32_t>&,
                              std::vector<std::uint32_t>&);
    struct Kind {
        const char* name;
        SteppedSideBySide step;
    };
    std::vector<Kind> kinds{{"interleaved", [](PowerStage& a, PowerStage& b, const std::vector<double>& ya,
                                               const std::vector<double>& yb, std::vector<double>& va,
                                               std::vector<double>& vb, std::vector<std::uint32_t>& ua,
                                               std::vector<std::uint32_t>& ub) {
                                 for (std::size_t n = 0; n < ya.size(); ++n) {
                                     PowerStage::processInterleaved(a, ya[n], b, yb[n], va[n], vb[n]);
                                     ua[n] = a.newtonUpdates;
                                     ub[n] = b.newtonUpdates;
                                 }
                             }}};
#if defined(VELMORRA_LANES)
    if (lanesSupported()) {
        kinds.push_back({"lanes", [](PowerStage& a, PowerStage& b, const std::vector<double>& ya,
                                     const std::vector<double>& yb, std::vector<double>& va,
                                     std::vector<double>& vb, std::vector<std::uint32_t>& ua,
                                     std::vector<std::uint32_t>& ub) {
                             for (std::size_t start = 0; start < ya.size(); start += 37) {
                                 FeedbackSolveLanes solver(a, b);
                                 for (std::size_t n = start; n < std::min(start + 37, ya.size()); ++n) {
                                     const DoubleLanes speaker = solver.process(doubleLanesOf(ya[n], yb[n]));
                                     va[n] = speaker[0];
                                     vb[n] = speaker[1];
                                     ua[n] = a.newtonUpdates;
                                     ub[n] = b.newtonUpdates;
                                 }
                                 solver.store();
                             }
                         }});
    }
#endif
    constexpr std::size_t count = 20000;
    for (const Start& start : starts) {
        // Different signals per lane, from quiet to clipping, so that the lanes
        // converge after different numbers of updates.
        std::vector<double> y1(count);
        std::vector<double> y2(count);
        for (std::size_t n = 0; n < count; ++n) {
            const double t = static_cast<double>(n) / 48000.0;
            y1[n] = 30.0 * std::sin(2.0 * M_PI * 110.0 * t) * std::sin(2.0 * M_PI * 1.3 * t);
            y2[n] = 20.0 * std::sin(2.0 * M_PI * 164.8 * t + 1.0) * std::exp(-3.0 * t);
            if (start.bursts && (n / 50) % 3 == 1) {
                y1[n] = (n / 25) % 2 == 0 ? 600.0 : -450.0;
            }
        }
        PowerStage aloneFirst = start.first;
        PowerStage aloneSecond = start.second;
        std::vector<double> v1(count);
        std::vector<double> v2(count);
        std::vector<std::uint32_t> u1(count);
        std::vector<std::uint32_t> u2(count);
        bool beyondTable = false;
        for (std::size_t n = 0; n < count; ++n) {
            v1[n] = aloneFirst.process(y1[n]);
            u1[n] = aloneFirst.newtonUpdates;
            v2[n] = aloneSecond.process(y2[n]);
            u2[n] = aloneSecond.newtonUpdates;
            const LookupTable& driver = aloneFirst.driverTableA;
            beyondTable |= aloneFirst.lastDriverInput > driver.pointAt(driver.count - 1);
        }
        if (start.bursts) {
            EXPECT_TRUE(beyondTable);  // the case that shows the ends are read
        }
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            PowerStage pairFirst = start.first;
            PowerStage pairSecond = start.second;
            std::vector<double> w1(count);
            std::vector<double> w2(count);
            std::vector<std::uint32_t> updates1(count);
            std::vector<std::uint32_t> updates2(count);
            kind.step(pairFirst, pairSecond, y1, y2, w1, w2, updates1, updates2);
            for (std::size_t n = 0; n < count; ++n) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(w1[n]), std::bit_cast<std::uint64_t>(v1[n])) << "sample " << n;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(w2[n]), std::bit_cast<std::uint64_t>(v2[n])) << "sample " << n;
                ASSERT_EQ(updates1[n], u1[n]) << "sample " << n;
                ASSERT_EQ(updates2[n], u2[n]) << "sample " << n;
            }
            // The whole signal state, as each stage's own solve left it.
            EXPECT_EQ(pairFirst, aloneFirst);
            EXPECT_EQ(pairSecond, aloneSecond);
        }
    }
}

}  // namespace
}  // namespace velmorra
