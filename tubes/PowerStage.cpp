#include "tubes/PowerStage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "blocks/IllinoisSolver.hpp"
#include "blocks/IllinoisSolverInterleaved.hpp"
#include "tubes/PentodePlateSweep.hpp"
#include "tubes/TubeEquations.hpp"

namespace velmorra {

namespace {

constexpr double solveTolerance = 1e-12;

struct HalfCurrents {
    double a;
    double b;
};

struct PlateVoltages {
    double a;
    double b;
};

// Resistances of the long-tailed pair. Rt carries the tail current from the
// joined cathodes to ground; each plate's signal load is its resistor in
// parallel with the output grid leak.
struct DriverNetwork {
    double tail;      // Rt
    double loadA;     // RaL
    double loadB;     // RbL
};

DriverNetwork driverNetwork(const PowerStageParams& p)
{
    return {
        (p.cathodeResistor + p.tailResistor) + p.tailReturnResistor,
        1.0 / (1.0 / p.plateResistorA + 1.0 / p.gridLeakResistor),
        1.0 / (1.0 / p.plateResistorB + 1.0 / p.gridLeakResistor),
    };
}

// DC plate currents of both halves for tail current I: both grids return to the
// node below the cathode resistor.
HalfCurrents driverPairCurrents(const PowerStageParams& p, const DriverNetwork& net, double tailCurrent)
{
    const double vk = tailCurrent * net.tail;
    const double vgk = -(p.cathodeResistor * tailCurrent);
    const double available = p.driverSupply - vk;
    const double ia = solveBracketed(
        [&](double i) { return i - triodePlateCurrent(p.driver, available - p.plateResistorA * i, vgk); },
        0.0, p.driverSupply / p.plateResistorA, solveTolerance);
    const double ib = solveBracketed(
        [&](double i) { return i - triodePlateCurrent(p.driver, available - p.plateResistorB * i, vgk); },
        0.0, p.driverSupply / p.plateResistorB, solveTolerance);
    return {ia, ib};
}

// Plate voltages of both halves on their signal load lines, for tail current I
// and driver input v on grid A.
PlateVoltages driverPlateVoltages(const PowerStage& s, const DriverNetwork& net, double tailCurrent, double input)
{
    const PowerStageParams& p = s.params;
    const double ia0 = s.driverRestCurrentA;
    const double ib0 = s.driverRestCurrentB;
    const double va0 = s.driverRestPlateVoltageA;
    const double vb0 = s.driverRestPlateVoltageB;
    const double isum0 = ia0 + ib0;
    const double vk = net.tail * tailCurrent;
    const double cathodeShift = (tailCurrent - isum0) * net.tail;

    double vgkA = (s.driverRestGridVoltage + input) - cathodeShift;
    if (vgkA > 0.0) {
        // A conducting grid A loads the source in front of it.
        vgkA *= p.driver.rgi / (p.driver.rgi + p.gridSourceResistance);
    }
    const double vgkB = s.driverRestGridVoltage - cathodeShift;

    // From zero plate-cathode voltage up to the plate voltage at which the half
    // would be cut off. The two halves are independent solves.
    const auto [va, vb] = solveBracketedInterleaved(
        [&](double v) { return (v - va0) / net.loadA - ia0 + triodePlateCurrent(p.driver, v - vk, vgkA); },
        vk, va0 + ia0 * net.loadA,
        [&](double v) { return (v - vb0) / net.loadB - ib0 + triodePlateCurrent(p.driver, v - vk, vgkB); },
        vk, vb0 + ib0 * net.loadB, solveTolerance);
    return {va, vb};
}

// Plate resistance of a half at its operating point in parallel with its plate
// resistor.
double sourceResistance(const PowerStage& s, double restPlateVoltage, double plateResistor)
{
    const double vpk = restPlateVoltage - s.driverRestCathodeVoltage;
    const double vgk = s.driverRestGridVoltage;
    const double dI = triodePlateCurrent(s.params.driver, vpk + 0.01, vgk)
                    - triodePlateCurrent(s.params.driver, vpk - 0.01, vgk);
    return 1.0 / (50.0 * dI + 1.0 / plateResistor);
}

}  // namespace

void PowerStage::design(const PowerStageParams& circuit)
{
    params = circuit;
    const PowerStageParams& p = params;
    const DriverNetwork net = driverNetwork(p);

    const double tailCurrent = solveBracketed(
        [&](double i) {
            const HalfCurrents halves = driverPairCurrents(p, net, i);
            return i - (halves.a + halves.b);
        },
        0.0, 2.0 * p.driverSupply / std::min(p.plateResistorA, p.plateResistorB), solveTolerance);
    const HalfCurrents rest = driverPairCurrents(p, net, tailCurrent);
    driverRestCurrentA = rest.a;
    driverRestCurrentB = rest.b;
    driverRestPlateVoltageA = p.driverSupply - rest.a * p.plateResistorA;
    driverRestPlateVoltageB = p.driverSupply - rest.b * p.plateResistorB;
    driverRestCathodeVoltage = net.tail * tailCurrent;
    driverRestGridVoltage = -(p.cathodeResistor * tailCurrent);

    feedbackRatio = p.feedbackShuntResistor / (p.feedbackShuntResistor + p.feedbackSeriesResistor);
    // Ideal output transformer: N primary turns from plate to plate, n secondary
    // turns into the speaker, so plateToPlateLoad = (N / n)^2 * speakerLoad. Each
    // side's current flows through its own half of the primary (N / 2 turns), in
    // opposite senses; the ampere-turns balance n * Is = (N / 2) * (IB - IA), and
    // the speaker voltage is Is * speakerLoad = (N / 2n) * speakerLoad * (IB - IA)
    // = 0.5 * sqrt(plateToPlateLoad * speakerLoad) * (IB - IA).
    outputTransferResistance = std::sqrt(p.plateToPlateLoad * p.speakerLoad) * 0.5;
    antiAliasing = true;

    sourceResistanceA = sourceResistance(*this, driverRestPlateVoltageA, p.plateResistorA);
    sourceResistanceB = sourceResistance(*this, driverRestPlateVoltageB, p.plateResistorB);
    // A table value is the loaded plate swing scaled back to the open-circuit
    // voltage of a source of that resistance loaded by the grid leak.
    const double phaseScaleA = (sourceResistanceA + p.gridLeakResistor) * (1.0 / p.gridLeakResistor);
    const double phaseScaleB = (sourceResistanceB + p.gridLeakResistor) * (1.0 / p.gridLeakResistor);

    // One grid for both: the solve reads them with one position.
    for (LookupTable* table : {&driverTableA, &driverTableB}) {
        table->start = -p.driverInputRange;
        table->step = p.driverInputRange * 0.001953125;  // 2^-9: input 0 is point 512
        table->resize(driverTableCount);
    }

    // Both phases come from the same tail-current solution at each input, so
    // the two tables are filled in one pass.
    const double isum0 = driverRestCurrentA + driverRestCurrentB;
    const double va0 = driverRestPlateVoltageA;
    const double vb0 = driverRestPlateVoltageB;
    for (std::uint64_t i = 0; i < driverTableCount; ++i) {
        const double input = driverTableA.pointAt(i);
        // Tail-current balance: the signal currents of both plates leave the tail.
        // The solver usually ends on the point it evaluated last; keep its plate
        // voltages instead of solving them again.
        double lastTail = std::numeric_limits<double>::quiet_NaN();
        PlateVoltages lastPlates{};
        const double current = solveBracketed(
            [&](double tail) {
                lastPlates = driverPlateVoltages(*this, net, tail, input);
                lastTail = tail;
                return tail - isum0 + (lastPlates.a - va0) / net.loadA + (lastPlates.b - vb0) / net.loadB;
            },
            0.0, 4.0 * isum0, solveTolerance);
        const PlateVoltages v = lastTail == current ? lastPlates : driverPlateVoltages(*this, net, current, input);
        driverTableA.setValue(i, phaseScaleA * (v.a - va0));
        driverTableB.setValue(i, phaseScaleB * (v.b - vb0));
    }
    driverTableA.integrate();
    driverTableB.integrate();

    driverRestA = driverTableA.value(0.0);
    driverRestB = driverTableB.value(0.0);
}

void PowerStage::buildOutputTable(LookupTable& table, const GridCoupling& coupling) const
{
    const PowerStageParams& p = params;
    table.setAlignedDomain(p.outputDriveHalfSpan, coupling.driveScale * p.biasVoltage);
    const double load = p.plateToPlateLoad * 0.25;  // one side's share of the primary
    const double tubes = static_cast<double>(p.tubesPerSide);
    auto loadLine = [&](const PentodePlateSweep& tube) {
        // From no current (plate at the supply) to the current that pulls the
        // plate down to 0 V.
        return [&, tube](double current) { return current - tubes * tube.current(p.plateSupply - load * current); };
    };
    auto tubeAt = [&](std::uint64_t i) {
        return PentodePlateSweep(p.output, coupling.gridVoltage(table.pointAt(i)), p.screenSupply);
    };
    const double hi = p.plateSupply / load;
    // Neighbouring points are independent solves: run them side by side.
    std::uint64_t i = 0;
    for (; i + 1 < table.count; i += 2) {
        const auto [first, second] = solveBracketedInterleaved(loadLine(tubeAt(i)), 0.0, hi, loadLine(tubeAt(i + 1)),
                                                               0.0, hi, solveTolerance);
        table.setValue(i, first);
        table.setValue(i + 1, second);
    }
    for (; i < table.count; ++i) {
        table.setValue(i, solveBracketed(loadLine(tubeAt(i)), 0.0, hi, solveTolerance));
    }
    table.integrate();
}

void PowerStage::prepare(float sampleRate)
{
    const double rate = static_cast<double>(sampleRate);
    const PowerStageParams& p = params;
    const double sources[2] = {sourceResistanceA, sourceResistanceB};
    GridCoupling* couplings[2] = {&couplingA, &couplingB};
    for (int side = 0; side < 2; ++side) {
        GridCoupling& c = *couplings[side];
        c.sourceResistance = sources[side];
        c.capacitance = p.couplingCapacitor;
        c.gridLeak = p.gridLeakResistor;
        c.gridStopper = p.gridStopperResistor;
        c.gridResistance = p.output.rgi;
        c.prepare(rate);
    }

    buildOutputTable(outputTableA, couplingA);
    buildOutputTable(outputTableB, couplingB);

    // The grid leaks return to the bias supply: S = -bias.
    const double restDriveA = couplingA.restDrive(-p.biasVoltage);
    const double restDriveB = couplingB.restDrive(-p.biasVoltage);
    restCurrentDifference = outputTableA.value(restDriveA) - outputTableB.value(restDriveB);
    // Speaker voltage with one side at its table's top current.
    outputLimit = outputTransferResistance
                * std::max(std::fabs(outputTableA.valueAt(outputTableA.count - 1)),
                           std::fabs(outputTableB.valueAt(outputTableB.count - 1)));
    reset();
}

void PowerStage::reset()
{
    couplingA.capacitorState = 0.0;
    couplingB.capacitorState = 0.0;
    lastDriverInput = 0.0;
    lastDriveA = params.biasVoltage * couplingA.driveScale;
    lastDriveB = params.biasVoltage * couplingB.driveScale;
    const auto areaAt = [](const LookupTable& table, double drive) {
        return table.count < 2 ? 0.0 : outputAreaAt(table, drive);  // 0 before the tables are prepared
    };
    lastAreaA = areaAt(outputTableA, lastDriveA);
    lastAreaB = areaAt(outputTableB, lastDriveB);
}

}  // namespace velmorra
