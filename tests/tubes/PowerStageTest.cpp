/*
 * Checks the power stage against figures from an independent circuit model and against relations
 * the stage must keep within itself. The checks follow the order of the calculation: circuit
 * values, the driver's rest point, the driver tables around input 0, then the output tables, whose
 * position depends on the sample rate through each coupling's drive scale. Tests that only read
 * take the shared 48 kHz stage by reference, while the two that call prepare work on a copy so the
 * shared one keeps its state. Exact comparisons are used where a value must be reproduced bit for
 * bit, tolerances where a solver or interpolation is involved.
 */
#include "tubes/PowerStage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "PreparedPowerStage.hpp"
#include "support/TableContents.hpp"

namespace velmorra {
namespace {

using test::valuesOf;

// Reference figures from an independent python3 model of the default circuit
// (Koren equations, nested plain bisection of 80-200 steps per solve):
// tests/reference/power_stage.py prints them.
constexpr double referenceIa0 = 0.00240591167839886;
constexpr double referenceIb0 = 0.00202904922935013;
constexpr double referenceVa0 = 252.715242371293;
constexpr double referenceVb0 = 247.095077064987;
constexpr double referenceVk0 = 99.8620147597841;
constexpr double referenceVgk0 = -2.08443162664203;
constexpr double referenceSourceResistanceA = 12223.1912694894;
constexpr double referenceSourceResistanceB = 13433.594962672;
constexpr double referenceCutoffPlateauA = 151.70230465353;  // kA * Ia0 * RaL
constexpr double referenceOutputTopCurrentA48k = 0.89280267611694;
constexpr double referenceOutputRestCurrent = 0.0578079392580002;  // either side, grid at the bias


TEST(PowerStage, CircuitRecordIsLaidOutInOrderWithItsDefaults)
{
    struct Field {
        std::size_t offset;
        std::size_t word;
    };
    // Positions count 8-byte words, so plateSupply at word 20 must lie at byte 160. Inserting,
    // removing or reordering a member shifts the offsets after it and fails here. The single count
    // tubesPerSide still takes up the whole of word 25.
    const Field fields[] = {
        {offsetof(PowerStageParams, driver), 0},
        {offsetof(PowerStageParams, driverSupply), 6},
        {offsetof(PowerStageParams, gridSourceResistance), 12},
        {offsetof(PowerStageParams, output), 13},
        {offsetof(PowerStageParams, plateSupply), 20},
        {offsetof(PowerStageParams, tubesPerSide), 25},
        {offsetof(PowerStageParams, couplingCapacitor), 26},
        {offsetof(PowerStageParams, outputDriveHalfSpan), 32},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(f.offset, f.word * 8) << "word " << f.word;
    }
    const PowerStageParams& p = defaultPowerStageParams;
    EXPECT_EQ(p.driver.mu, 60.0);
    EXPECT_EQ(p.output.kg2, 4500.0);
    EXPECT_EQ(p.output.kp, 48.0);
    EXPECT_EQ(p.biasVoltage, -52.0);
    EXPECT_EQ(p.tubesPerSide, 2u);
    EXPECT_EQ(p.feedbackShuntResistor, 47.0);
    EXPECT_EQ(p.outputDriveHalfSpan, 500.0);
}

TEST(PowerStage, DriverOperatingPointMatchesIndependentModel)
{
    const PowerStage& s = test::preparedPowerStage48k();
    const PowerStageParams& p = s.params;
    const double tailResistance = (p.cathodeResistor + p.tailResistor) + p.tailReturnResistor;
    const double tailCurrent = s.driverRestCathodeVoltage / tailResistance;

    // The first two checks tie the solved values to each other, the later ones to the model. Both
    // halves share one tail, so their currents add up to cathode voltage over tail resistance:
    // 99.862 V over about 22517 ohms gives 4.435 mA. The grid bias is only the drop across the
    // cathode resistor, here about 470 ohms times 4.435 mA, or 2.084 V.
    EXPECT_NEAR(s.driverRestCurrentA + s.driverRestCurrentB, tailCurrent, 1e-12);
    EXPECT_NEAR(s.driverRestGridVoltage, -p.cathodeResistor * tailCurrent, 1e-12);
    EXPECT_NEAR(s.driverRestCurrentA, referenceIa0, 1e-11);
    EXPECT_NEAR(s.driverRestCurrentB, referenceIb0, 1e-11);
    EXPECT_NEAR(s.driverRestPlateVoltageA, referenceVa0, 1e-6);
    EXPECT_NEAR(s.driverRestPlateVoltageB, referenceVb0, 1e-6);
    EXPECT_NEAR(s.driverRestCathodeVoltage, referenceVk0, 1e-6);
    EXPECT_NEAR(s.driverRestGridVoltage, referenceVgk0, 1e-8);
    EXPECT_NEAR(s.sourceResistanceA, referenceSourceResistanceA, 1e-3);
    EXPECT_NEAR(s.sourceResistanceB, referenceSourceResistanceB, 1e-3);

    // Half A, with the smaller plate resistor, carries more current and still
    // sits higher; each source resistance is below its plate resistor.
    EXPECT_GT(s.driverRestCurrentA, s.driverRestCurrentB);
    EXPECT_GT(s.driverRestPlateVoltageA, s.driverRestPlateVoltageB);
    EXPECT_LT(s.driverRestGridVoltage, -1.0);
    EXPECT_GT(s.driverRestGridVoltage, -5.0);
    EXPECT_LT(s.sourceResistanceA, p.plateResistorA);
    EXPECT_LT(s.sourceResistanceB, p.plateResistorB);

    EXPECT_DOUBLE_EQ(s.feedbackRatio, 47.0 / 867.0);
    EXPECT_DOUBLE_EQ(s.outputTransferResistance, 44.721359549995796);  // sqrt(8000) / 2
    EXPECT_TRUE(s.antiAliasing);
}

TEST(PowerStage, DriverTablesMatchIndependentModelAndMoveInOppositeDirections)
{
    const PowerStage& s = test::preparedPowerStage48k();
    const LookupTable& a = s.driverTableA;
    const LookupTable& b = s.driverTableB;
    for (const LookupTable* t : {&a, &b}) {
        EXPECT_EQ(t->count, 1025u);
        // Stops the test on a wrong count, because the reads below go up to index 1024.
        ASSERT_EQ(t->count, 1025u);
        EXPECT_EQ(t->start, -40.0);
        // The step is 0.078125, which binary floating point holds exactly, so 512 steps from -40
        // land on 0 without rounding and the last point is +40.
        EXPECT_EQ(t->step, 40.0 / 512.0);
        EXPECT_EQ(t->pointAt(512), 0.0);
    }

    struct Point {
        std::size_t index;
        double phaseA;
        double phaseB;
    };
    // Independent model at table points (index 499 and 525 are -/+1.015625 V).
    const Point points[] = {
        {0, 151.702304654, -157.339062202},
        {499, 21.4803215048, -23.2277018432},
        {525, -21.4356958767, 23.0791063167},
        {640, -102.717675764, 108.952918083},
        {1024, -122.696231809, 128.967851146},
    };
    for (const Point& pt : points) {
        EXPECT_NEAR(a.valueAt(pt.index), pt.phaseA, 1e-6) << "index " << pt.index;
        EXPECT_NEAR(b.valueAt(pt.index), pt.phaseB, 1e-6) << "index " << pt.index;
    }

    // At input 0 both phases are 0 to within the solver tolerance; the rest
    // values hold exactly those residues.
    EXPECT_NEAR(a.valueAt(512), 0.0, 1e-6);
    EXPECT_NEAR(b.valueAt(512), 0.0, 1e-6);
    EXPECT_EQ(s.driverRestA, a.valueAt(512));
    EXPECT_EQ(s.driverRestB, b.valueAt(512));

    for (std::size_t i = 1; i < a.count; ++i) {
        // The 1e-9 allowance absorbs solver residue between neighbouring points, which matters
        // where the curve is flat and has no real slope to hide it.
        ASSERT_LE(a.valueAt(i), a.valueAt(i - 1) + 1e-9) << "A rises at " << i;
        ASSERT_GE(b.valueAt(i), b.valueAt(i - 1) - 1e-9) << "B falls at " << i;
    }
    const double slopeA = a.valueAt(513) - a.valueAt(511);
    const double slopeB = b.valueAt(513) - b.valueAt(511);
    EXPECT_LT(slopeA, 0.0);
    EXPECT_GT(slopeB, 0.0);
    // The halves are only roughly balanced. Between indices 499 and 525 the model gives A a change
    // of -42.92 and B one of 46.31, a ratio of about 0.93, well inside the 0.15 allowed.
    EXPECT_NEAR(-slopeA / slopeB, 1.0, 0.15);

    // Far below 0 half A is cut off: flat at kA * Ia0 * RaL.
    for (std::size_t i = 0; i < 100; ++i) {
        // Indices 0 to 99 cover inputs from -40 up to about -32.27.
        EXPECT_NEAR(a.valueAt(i), referenceCutoffPlateauA, 1e-6) << "index " << i;
    }
    // Grid current compresses the top: still falling, far less steeply.
    const double topSlopeA = a.valueAt(1024) - a.valueAt(1023);
    EXPECT_LT(topSlopeA, 0.0);
    EXPECT_LT(std::fabs(topSlopeA), 0.1 * std::fabs(a.valueAt(513) - a.valueAt(512)));
}

TEST(PowerStage, OutputTablesStartAtWholeStepsBelowTheirRestDrives)
{
    struct Case {
        float rate;
        double restDriveA;  // independent model: driveScale * bias
        double restDriveB;
        // Each start is the rest drive rounded down to a whole step, less the 2048 steps of the
        // half span. For A at 48 kHz, -54.938 / 0.24414 is -225.03, rounded down to -226, which
        // gives -2274. At 96 kHz the rest drive is -224.93 steps, so the start moves up to -2273,
        // while B stays within the same step at both rates.
        double startStepsA;  // start / step
        double startStepsB;
    };
    const Case cases[] = {
        {48000.0f, -54.9383603606672, -55.2244557790558, -2274.0, -2275.0},
        {96000.0f, -54.913739148546, -55.1998345669346, -2273.0, -2275.0},
    };
    PowerStage s = test::preparedPowerStage48k();
    // Lies below any rest drive in the cases, so the first comparison passes and only the second
    // one tests the rate.
    double previousRestA = -1e9;
    for (const Case& c : cases) {
        s.prepare(c.rate);
        const double bias = s.params.biasVoltage;
        const double restA = s.couplingA.driveScale * bias;
        const double restB = s.couplingB.driveScale * bias;
        EXPECT_NEAR(restA, c.restDriveA, 1e-9) << c.rate;
        EXPECT_NEAR(restB, c.restDriveB, 1e-9) << c.rate;
        // Slightly below the bias (driveScale a little above 1), A and B apart.
        EXPECT_LT(restA, bias);
        EXPECT_LT(restB, restA);
        // Doubling the rate moves the rest drive towards the bias.
        EXPECT_GT(restA, previousRestA);
        previousRestA = restA;
        // One over rate times capacitance: about 208.3 ohms at 48 kHz and half that at 96 kHz. The
        // smaller resistance is what brings the drive scale closer to 1.
        EXPECT_EQ(s.couplingA.capacitorResistance, 1.0 / (static_cast<double>(c.rate) * 1e-7));

        const double step = 500.0 / 2048.0;
        EXPECT_EQ(s.outputTableA.step, step);
        EXPECT_EQ(s.outputTableA.start, c.startStepsA * step);
        EXPECT_EQ(s.outputTableB.start, c.startStepsB * step);
        for (const LookupTable* t : {&s.outputTableA, &s.outputTableB}) {
            EXPECT_EQ(t->count, 4097u);
            // For A at 48 kHz this is exactly 2274. The step is exact in binary, so the division
            // leaves no rounding error and the floor comparison can be strict.
            const double zero = -t->start / t->step;
            EXPECT_EQ(zero, std::floor(zero)) << "drive 0 is a table point";
        }
    }
}

TEST(PowerStage, OutputTablesHoldNonNegativeCurrentsAndConsistentRestValues)
{
    const PowerStage& s = test::preparedPowerStage48k();
    for (const LookupTable* t : {&s.outputTableA, &s.outputTableB}) {
        // The first point lies near -555 V of drive, deep in cut-off, where hardly any current is
        // left.
        EXPECT_LT(t->valueAt(0), 1e-12);
        const std::vector<double> values = valuesOf(*t);
        EXPECT_GE(*std::min_element(values.begin(), values.end()), 0.0);
        for (std::size_t i = 1; i < t->count; ++i) {
            // No allowance here, unlike the driver tables: a current that drops by even one
            // rounding error fails.
            ASSERT_GE(t->valueAt(i), t->valueAt(i - 1)) << "current falls at " << i;
        }
    }
    EXPECT_NEAR(s.outputTableA.valueAt(s.outputTableA.count - 1), referenceOutputTopCurrentA48k, 1e-9);

    const double bias = s.params.biasVoltage;
    // The rest drive falls between table points, so value interpolates. That is why the rest
    // currents get a tolerance of 1e-5, while the top current, read directly at a point, gets
    // 1e-9.
    const double restA = s.outputTableA.value(s.couplingA.driveScale * bias);
    const double restB = s.outputTableB.value(s.couplingB.driveScale * bias);
    EXPECT_NEAR(restA, referenceOutputRestCurrent, 1e-5);
    EXPECT_NEAR(restB, referenceOutputRestCurrent, 1e-5);
    EXPECT_LT(restA, 0.1 * s.outputTableA.valueAt(s.outputTableA.count - 1));
    // Must equal the difference of the interpolated table reads exactly, not that of separately
    // solved currents.
    EXPECT_EQ(s.restCurrentDifference, restA - restB);
    EXPECT_LT(std::fabs(s.restCurrentDifference), 1e-3 * restA);
    // The larger top current of the two sides sets the limit, since their tables differ. A's
    // 0.8928 times 44.72 alone gives about 39.93.
    EXPECT_EQ(s.outputLimit, s.outputTransferResistance
                                 * std::max(s.outputTableA.valueAt(s.outputTableA.count - 1),
                                            s.outputTableB.valueAt(s.outputTableB.count - 1)));
}

TEST(PowerStage, PreparingAgainReproducesTablesAndReusesStorage)
{
    const PowerStage& fresh = test::preparedPowerStage48k();
    PowerStage s = fresh;
    // A copy reads the same points until it is prepared: the first prepare
    // gives it points of its own, later ones reuse them.
    EXPECT_EQ(s.outputTableA.data(), fresh.outputTableA.data());
    s.prepare(48000.0f);
    EXPECT_NE(s.outputTableA.data(), fresh.outputTableA.data());
    // Taken after the first prepare, since before it the copy still points at the shared stage's
    // points.
    const TablePoint* storage[] = {s.outputTableA.data(), s.outputTableB.data()};

    // Disturbs the signal state so that the comparison below also proves that prepare puts it back
    // to rest. Equality goes by table contents, as the two stages hold their points at different
    // addresses.
    s.lastDriverInput = 3.0;
    s.couplingA.capacitorState = 1.0;
    s.prepare(48000.0f);
    EXPECT_TRUE(s == fresh) << "tables, limits and the signal state at rest as first prepared";

    s.prepare(44100.0f);
    EXPECT_NE(valuesOf(s.outputTableA), valuesOf(fresh.outputTableA));
    // Follows a prepare at another rate, so the driver table must come out the same whatever rate
    // came before. The output tables must also keep their storage through this call and both later
    // prepares.
    s.design(defaultPowerStageParams);
    EXPECT_EQ(s.driverTableA, fresh.driverTableA);
    const TablePoint* after[] = {s.outputTableA.data(), s.outputTableB.data()};
    for (std::size_t i = 0; i < std::size(storage); ++i) {
        EXPECT_EQ(after[i], storage[i]) << "array " << i << " was reallocated";
    }
}

}  // namespace
}  // namespace velmorra
