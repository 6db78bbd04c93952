#include "tubes/PreampStage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/TableContents.hpp"

namespace velmorra {
namespace {

using test::valuesOf;

// Reference figures from an independent python3 model of the default circuit
// (Koren triode, plain 200-step bisection, Simpson's rule for the mean swing):
// tests/reference/preamp.py prints them.
constexpr double referenceRestCurrent = 0.00129470500363226;
constexpr double referenceRestPlateVoltage = 280.529499636774;
constexpr double referenceRestCathodeVoltage = 2.1233162059569;
constexpr double referenceOutputResistance = 32225.162898175;
constexpr double referenceCutoffSwing = 104.871105294213;  // I0 * loadResistance
constexpr double referenceRestDrive48k = -49.3369584847675;
constexpr double referenceSwingAtDriveZero = -138.885111037989;
constexpr double referenceCurrentAtDriveZero = 0.00300933600410126;

// One stage prepared at 48000 Hz, shared by the read-only tests.
const PreampStage& prepared48k()
{
    static const PreampStage stage = [] {
        PreampStage s;
        s.prepare(48000.0f);
        return s;
    }();
    return stage;
}

TEST(PreampStage, ConstructionSolvesTheOperatingPointAndLeavesTablesEmpty)
{
    const PreampStage stage;
    EXPECT_EQ(stage.params.gridResistance, stage.params.triode.rgi);
    EXPECT_EQ(stage.params.supplyVoltage, 410.0);
    EXPECT_EQ(stage.params.cathodeShareCount, 2u);
    EXPECT_NEAR(stage.restCurrent, referenceRestCurrent, 1e-11);
    EXPECT_NEAR(stage.restPlateVoltage, referenceRestPlateVoltage, 1e-6);
    EXPECT_NEAR(stage.restCathodeVoltage, referenceRestCathodeVoltage, 1e-8);
    EXPECT_NEAR(stage.outputResistance(), referenceOutputResistance, 1e-3);

    EXPECT_EQ(stage.rate, 48000.0);
    EXPECT_EQ(stage.plateTable.count, 0u);
    EXPECT_EQ(stage.currentTable.count, 0u);
    EXPECT_EQ(stage.cathodeDenominator, 1.0);
    EXPECT_EQ(stage.cathodeStep, 0.0);
    EXPECT_EQ(stage.previousDrive, 0.0);
    EXPECT_TRUE(stage.antiAliasing);
}

TEST(PreampStage, ExplicitCircuitIsKeptAsGiven)
{
    PreampParams circuit = defaultPreampParams;
    circuit.gridResistance = 5000.0;
    circuit.cathodeShareCount = 1;  // the cathode resistor carries one rest current
    const PreampStage stage(circuit);
    EXPECT_EQ(stage.params.gridResistance, 5000.0);
    EXPECT_NEAR(stage.restCathodeVoltage, circuit.cathodeResistor * stage.restCurrent, 1e-15);
    // Less self bias: more current than with the shared resistor.
    EXPECT_GT(stage.restCurrent, referenceRestCurrent * 1.1);
}

TEST(PreampStage, TablesShareAnAlignedDomainAroundTheRestDrive)
{
    const PreampStage& stage = prepared48k();
    const double restDrive = -(stage.coupling.driveScale * stage.restCathodeVoltage);
    EXPECT_NEAR(restDrive, referenceRestDrive48k, 1e-7);
    EXPECT_EQ(stage.previousDrive, restDrive);

    for (const LookupTable* table : {&stage.plateTable, &stage.currentTable}) {
        EXPECT_EQ(table->count, 4097u);
        ASSERT_EQ(table->count, 4097u);
        ASSERT_EQ(table->count, 4097u);
        EXPECT_EQ(table->step, 400.0 / 2048.0);
        const double stepsFromZero = table->start / table->step;
        EXPECT_EQ(stepsFromZero, std::round(stepsFromZero));
        EXPECT_LE(table->start, restDrive - 400.0);
        EXPECT_GT(table->start + table->step, restDrive - 400.0);
    }
    EXPECT_EQ(stage.plateTable.start, stage.currentTable.start);

    // Interpolation error only.
    EXPECT_NEAR(stage.restPlateSwing, 0.0, 1e-3);
    EXPECT_NEAR(stage.restTableCurrent, stage.restCurrent, 1e-8);
}

TEST(PreampStage, TableShapesCutoffPlateauAndBendAtDriveZero)
{
    const PreampStage& stage = prepared48k();
    const LookupTable& plate = stage.plateTable;
    const LookupTable& current = stage.currentTable;

    // Far below cut-off: plate at the load line's open-circuit voltage, no current.
    EXPECT_NEAR(plate.valueAt(0), referenceCutoffSwing, 1e-6);
    EXPECT_NEAR(current.valueAt(0), 0.0, 1e-11);
    EXPECT_GE(current.valueAt(0), -1e-15);

    // Drive 0 (onset of grid conduction) is a table point.
    const double zeroIndex = -plate.start / plate.step;
    ASSERT_EQ(zeroIndex, std::floor(zeroIndex));
    const auto z = static_cast<std::size_t>(zeroIndex);
    EXPECT_EQ(plate.pointAt(z), 0.0);
    EXPECT_NEAR(plate.valueAt(z), referenceSwingAtDriveZero, 1e-6);
    EXPECT_NEAR(current.valueAt(z), referenceCurrentAtDriveZero, 1e-10);

    // Above 0 the conducting grid compresses the drive: the curve bends.
    const double slopeBelow = plate.valueAt(z) - plate.valueAt(z - 1);
    const double slopeAbove = plate.valueAt(z + 1) - plate.valueAt(z);
    EXPECT_LT(slopeBelow, 0.0);
    EXPECT_LT(slopeAbove, 0.0);
    EXPECT_GT(std::fabs(slopeBelow), 20.0 * std::fabs(slopeAbove));

    // Plate swing and current are two views of one load line.
    for (std::size_t i = 0; i < plate.count; i += 97) {
        EXPECT_NEAR(current.valueAt(i), stage.restCurrent - plate.valueAt(i) / stage.params.loadResistance, 1e-12);
    }
}

TEST(PreampStage, PrepareAtAnotherRateRebuildsInPlaceAndAgainReproduces)
{
    PreampStage stage;
    stage.prepare(48000.0f);
    PreampStage fresh = stage;
    // Points of its own, so that the stage's prepare below refills its own.
    fresh.plateTable.resize(fresh.plateTable.count);
    fresh.currentTable.resize(fresh.currentTable.count);
    const double scale48k = stage.coupling.driveScale;
    const double cathodeStep48k = stage.cathodeStep;
    const TablePoint* plateStorage = stage.plateTable.data();
    const TablePoint* currentStorage = stage.currentTable.data();
    const double restCurrent = stage.restCurrent;

    stage.process(20.0);
    stage.prepare(96000.0f);
    EXPECT_EQ(stage.rate, 96000.0);
    EXPECT_EQ(stage.plateTable.data(), plateStorage);
    EXPECT_EQ(stage.currentTable.data(), currentStorage);
    EXPECT_LT(stage.coupling.driveScale, scale48k);  // smaller capacitor reactance
    EXPECT_EQ(stage.cathodeStep, cathodeStep48k / 2.0);
    // The rest drive moves by far less than a step here, so the start may stay.
    EXPECT_GT(stage.previousDrive, -(stage.restCathodeVoltage * scale48k));
    EXPECT_NE(valuesOf(stage.plateTable), valuesOf(fresh.plateTable));
    EXPECT_EQ(stage.restCurrent, restCurrent);
    EXPECT_EQ(stage.coupling.capacitorState, 0.0);
    EXPECT_EQ(stage.cathodeDeviation, 0.0);
    EXPECT_EQ(stage.previousDrive, -(stage.restCathodeVoltage * stage.coupling.driveScale));

    stage.prepare(48000.0f);
    EXPECT_TRUE(stage == fresh) << "tables, coefficients and the signal state as first prepared";
}

TEST(PreampStage, SilenceFromRestStaysExactlyAtRest)
{
    PreampStage stage = prepared48k();
    const double restDrive = stage.previousDrive;
    for (int n = 0; n < 1000; ++n) {
        ASSERT_EQ(stage.process(0.0), 0.0) << "sample " << n;
    }
    EXPECT_EQ(stage.coupling.capacitorState, 0.0);
    EXPECT_EQ(stage.cathodeDeviation, 0.0);
    EXPECT_EQ(stage.previousDrive, restDrive);
}

// First sample of a step from rest: the anti-aliased swing is the curve's mean
// over the drive step, here compared with the independent model's integral.
TEST(PreampStage, FirstSampleOfAStepIsTheMeanSwingOverTheDriveStep)
{
    struct Case {
        double input;
        double meanSwing;  // independent model: Simpson's rule over the drive step
    };
    const Case cases[] = {
        {30.0, -39.5711099291},  // stays below grid conduction
        {60.0, -79.9350353528},  // crosses the bend at drive 0
    };
    for (const Case& c : cases) {
        PreampStage stage = prepared48k();
        EXPECT_NEAR(stage.process(c.input), c.meanSwing, 2e-4) << "input " << c.input;
    }
}

TEST(PreampStage, ConstantInputDecaysAndCathodeFollowsOneSampleLate)
{
    PreampStage stage = prepared48k();
    const double first = stage.process(1.0);
    // The cathode moved only after the first sample's drive was formed.
    EXPECT_LT(first, 0.0);
    EXPECT_GT(stage.cathodeDeviation, 0.0);

    double last = first;
    for (int n = 1; n < 48000; ++n) {
        last = stage.process(1.0);
    }
    // The coupling capacitor has charged towards the input.
    EXPECT_NEAR(stage.coupling.capacitorState, 1.0, 1e-3);
    EXPECT_LT(std::fabs(last), 1e-3 * std::fabs(first));
}

// The small-signal gain from input volts to plate swing, where the cathode
// bypass is still opening (12 Hz) and where it is complete (1 kHz). The
// figures are the stage's recurrences linearised at rest in
// tests/reference/preamp.py, which also shows what a 2 % change does: the
// cathode capacitor +0.43 % at 12 Hz, the coupling's cut-off gain +1.2 % at
// 1 kHz, its drive scale -0.37 % at 12 Hz; an anti-aliasing memory that does
// not follow the drive halves both.
TEST(PreampStage, SmallSignalGainFollowsTheLinearisedCircuit)
{
    struct Case {
        double frequency;
        double gain;
    };
    const Case cases[] = {{12.0, 2.023831784}, {1000.0, 2.460590667}};
    const double rate = 48000.0;
    for (const Case& c : cases) {
        PreampStage stage = prepared48k();
        const std::size_t settle = 96000;
        const auto frames = static_cast<std::size_t>(rate * 12.0 / c.frequency) * (c.frequency < 100.0 ? 1 : 10);
        double re = 0.0;
        double im = 0.0;
        for (std::size_t n = 0; n < settle + frames; ++n) {
            const double phase = 2.0 * std::numbers::pi * c.frequency * static_cast<double>(n) / rate;
            const double swing = stage.process(1e-3 * std::sin(phase));
            if (n >= settle) {
                re += swing * std::cos(phase);
                im += swing * std::sin(phase);
            }
        }
        const double gain = 2.0 * std::hypot(re, im) / static_cast<double>(frames) / 1e-3;
        EXPECT_NEAR(gain, c.gain, c.gain * 1e-4) << c.frequency << " Hz";
    }
}

// Table reads stay inside their tables for any position, so a non-finite
// input poisons the state but reads nothing out of bounds; reset recovers.
TEST(PreampStage, NonFiniteInputIsContainedUntilReset)
{
    const double inputs[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double input : inputs) {
        PreampStage stage = prepared48k();
        stage.process(1.0);
        stage.process(input);
        stage.process(0.5);
        stage.reset();
        EXPECT_EQ(stage.process(0.0), 0.0) << "after input " << input;
    }
}

TEST(PreampStage, ResetReturnsStateToRestAndKeepsTables)
{
    PreampStage stage = prepared48k();
    const std::vector<double> plate = valuesOf(stage.plateTable);
    const double restSwing = stage.restPlateSwing;
    const double denominator = stage.cathodeDenominator;
    for (int n = 0; n < 480; ++n) {
        stage.process(50.0 * std::sin(0.05 * n));
    }
    ASSERT_NE(stage.coupling.capacitorState, 0.0);
    ASSERT_NE(stage.cathodeDeviation, 0.0);

    stage.reset();
    EXPECT_EQ(stage.coupling.capacitorState, 0.0);
    EXPECT_EQ(stage.cathodeDeviation, 0.0);
    EXPECT_EQ(stage.previousDrive, -(stage.restCathodeVoltage * stage.coupling.driveScale));
    EXPECT_EQ(valuesOf(stage.plateTable), plate);
    EXPECT_EQ(stage.restPlateSwing, restSwing);
    EXPECT_EQ(stage.cathodeDenominator, denominator);
    EXPECT_EQ(stage.process(0.0), 0.0);
}

}  // namespace
}  // namespace velmorra
