#include "blocks/GridCoupling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmorra {
namespace {

struct Network {
    double sourceResistance;
    double capacitance;
    double gridLeak;
    double gridStopper;
    double gridResistance;
    double rate;
};

// The preamp's input network and an output tube's grid network.
constexpr Network preamp{3332200.0, 2.2e-8, 149900.0, 0.0, 2000.0, 48000.0};
constexpr Network outputGrid{62000.0, 1e-7, 220000.0, 1500.0, 1000.0, 44100.0};

GridCoupling prepared(const Network& n)
{
    GridCoupling g;
    g.sourceResistance = n.sourceResistance;
    g.capacitance = n.capacitance;
    g.gridLeak = n.gridLeak;
    g.gridStopper = n.gridStopper;
    g.gridResistance = n.gridResistance;
    g.prepare(n.rate);
    return g;
}

void expectRelative(double actual, double expected, double tolerance)
{
    EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected));
}

TEST(GridCoupling, DefaultRecordIsNeutral)
{
    const GridCoupling g;
    EXPECT_EQ(g.seriesResistance, 1.0);
    EXPECT_EQ(g.cutoffGain, 1.0);
    EXPECT_EQ(g.conductingGain, 0.0);
    EXPECT_EQ(g.gridDivider, 1.0);
    EXPECT_EQ(g.driveScale, 1.0);
    EXPECT_EQ(g.capacitorState, 0.0);
}

TEST(GridCoupling, CoefficientsMatchTheNetwork)
{
    // mpmath at 40 digits (tests/reference/grid_coupling.py prints these and the figures
    // of the next two tests): Rc = 1 / (rate C), Rs = Rc + Rsource, cutoff = Rg / (Rg + Rs),
    // conducting = 1 / (1 + Rs (1 / Rg + 1 / (Rstop + Rgrid))), driveScale = 1 + Rs / Rg.
    struct Case {
        Network n;
        double capacitorResistance, seriesResistance, cutoffGain, conductingGain, gridDivider, driveScale;
    };
    const Case cases[] = {
        {preamp, 946.969696969697, 3333146.9696969697, 0.04303703088248664, 0.0005917827572592269, 1.0,
         23.235803667091194},
        {outputGrid, 226.75736961451247, 62226.75736961451, 0.779515032700744, 0.038206507314053395, 0.4,
         1.2828488971346115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n.sourceResistance);
        GridCoupling g = prepared(c.n);
        expectRelative(g.capacitorResistance, c.capacitorResistance, 1e-15);
        expectRelative(g.seriesResistance, c.seriesResistance, 1e-15);
        expectRelative(g.cutoffGain, c.cutoffGain, 1e-15);
        expectRelative(g.conductingGain, c.conductingGain, 1e-15);
        expectRelative(g.gridDivider, c.gridDivider, 1e-15);
        expectRelative(g.driveScale, c.driveScale, 1e-15);
        EXPECT_NEAR(g.cutoffGain * g.driveScale, 1.0, 1e-15);
        EXPECT_EQ(g.restDrive(2.5), -g.driveScale * 2.5);

        g.capacitorState = 0.7;
        g.prepare(c.n.rate);
        EXPECT_EQ(g.capacitorState, 0.7);  // the owner resets the state, not prepare
    }
    // Without a grid stopper the whole node voltage reaches the grid: exactly 1.
    EXPECT_EQ(prepared(preamp).gridDivider, 1.0);
    // The preamp figures in closed form.
    const GridCoupling g = prepared(preamp);
    EXPECT_DOUBLE_EQ(g.capacitorResistance, 1.0 / (48000.0 * 2.2e-8));
    EXPECT_DOUBLE_EQ(g.driveScale, 1.0 + (1.0 / (48000.0 * 2.2e-8) + 3332200.0) / 149900.0);
}

TEST(GridCoupling, GridVoltageFollowsTheConductionState)
{
    for (const Network& n : {preamp, outputGrid}) {
        SCOPED_TRACE(n.sourceResistance);
        const GridCoupling g = prepared(n);
        for (double e : {-400.0, -3.0, -1e-9, 0.0}) {
            EXPECT_NEAR(g.gridVoltage(e), e / g.driveScale, 1e-15 * std::fabs(e)) << e;
        }
        for (double e : {1e-9, 3.0, 400.0}) {
            EXPECT_EQ(g.gridVoltage(e), e * (g.conductingGain * g.gridDivider)) << e;
        }
    }
}

// Checks one capacitor update against the circuit itself: the current that
// advance() implies through source and capacitor must leave the node voltage at
// which the leak (and the grid, when it conducts) carry exactly that current, and
// gridVoltage() must be the grid-cathode voltage at that node.
void expectKirchhoff(const Network& n, double v, double held, double cathode)
{
    SCOPED_TRACE(testing::Message() << "v " << v << " Q " << held << " S " << cathode);
    GridCoupling g = prepared(n);
    g.capacitorState = held;
    const double e = g.drive(v, cathode);
    g.advance(v, cathode, e);
    const double current = (g.capacitorState - held) / g.capacitorResistance;
    const double node = v - held - current * g.seriesResistance;
    const double gridPath = n.gridStopper + n.gridResistance;
    const double gridCurrent = e > 0.0 ? (node - cathode) / gridPath : 0.0;
    const double scale = std::fabs(v) + std::fabs(held) + std::fabs(cathode);
    EXPECT_NEAR(current, node / n.gridLeak + gridCurrent, 1e-12 * scale / n.gridLeak);
    const double gridCathode = e > 0.0 ? (node - cathode) * n.gridResistance / gridPath : node - cathode;
    EXPECT_NEAR(g.gridVoltage(e), gridCathode, 1e-12 * scale);
    // Conduction in the model coincides with a positive grid in the circuit.
    EXPECT_EQ(e > 0.0, node - cathode > 0.0);
}

TEST(GridCoupling, CapacitorUpdateSatisfiesTheNodeEquation)
{
    struct State { double v; double held; double cathode; };
    const State preampStates[] = {
        {0.0, 0.0, 2.1}, {-5.0, 0.3, 2.1}, {2.0, -0.1, 2.1},     // grid cut off
        {60.0, 0.0, 2.1}, {30.0, 5.0, 0.8}, {400.0, -2.0, 1.5},  // grid conducting
    };
    for (const State& s : preampStates) {
        expectKirchhoff(preamp, s.v, s.held, s.cathode);
    }
    // Output grids: S is minus the bias voltage of -52 V; cut off, then conducting.
    const State outputStates[] = {{0.0, 0.0, 52.0}, {-30.0, 3.0, 52.0}, {80.0, 0.0, 52.0}, {150.0, 20.0, 52.0}};
    for (const State& s : outputStates) {
        expectKirchhoff(outputGrid, s.v, s.held, s.cathode);
    }
}

TEST(GridCoupling, AdvanceChoosesTheBranchByTheDriveIncludingZero)
{
    // v = 10 from rest, S = 0; the branch follows the drive argument alone.
    // mpmath: cut off Q' = Rc * 10 / (Rs + Rg), conducting Q' = Rc * (10 - conductingGain e) / Rs,
    // which is Rc * 10 / Rs for the smallest positive drive.
    struct Case { double e; double expected; };
    const Case cases[] = {
        {-1.0, 0.0027187968040869826},
        {0.0, 0.0027187968040869826},  // drive 0: not conducting
        {std::numeric_limits<double>::denorm_min(), 0.0028410679324344045},
        {10.0, 0.0028393866374197877},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e);
        GridCoupling g = prepared(preamp);
        g.advance(10.0, 0.0, c.e);
        expectRelative(g.capacitorState, c.expected, 1e-14);
    }
}

TEST(GridCoupling, ConstantInputChargesTheCapacitorGeometrically)
{
    // Without grid current each update closes the gap v - Q by the factor
    // 1 - Rc / (Rs + Rg): mpmath gives 0.9997281203195914 for the preamp at 48 kHz.
    const double ratio = 0.9997281203195914;
    GridCoupling g = prepared(preamp);
    const double v = 2.0;
    const double cathode = 2.1;  // near the preamp's rest: the drive stays negative
    double gap = v - g.capacitorState;
    for (int n = 0; n < 200000; ++n) {
        const double e = g.drive(v, cathode);
        ASSERT_LE(e, 0.0) << n;
        g.advance(v, cathode, e);
        const double newGap = v - g.capacitorState;
        if (n < 20000) {  // while the gap is well above rounding
            ASSERT_NEAR(newGap / gap, ratio, 1e-9) << n;
        }
        gap = newGap;
    }
    EXPECT_NEAR(g.capacitorState, v, 1e-12);
    EXPECT_NEAR(g.drive(v, cathode), g.restDrive(cathode), 1e-11);
    EXPECT_NEAR(g.restDrive(cathode), -23.235803667091194 * 2.1, 1e-12);
}

}  // namespace
}  // namespace velmorra
