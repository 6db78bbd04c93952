#include "tubes/PreampStage.hpp"

#include "blocks/IllinoisSolver.hpp"
#include "blocks/IllinoisSolverInterleaved.hpp"

namespace velmorra {

namespace {

constexpr double solveTolerance = 1e-12;

PreampParams withTriodeGridResistance(PreampParams circuit)
{
    circuit.gridResistance = circuit.triode.rgi;
    return circuit;
}

}  // namespace

PreampStage::PreampStage() : PreampStage(withTriodeGridResistance(defaultPreampParams)) {}

PreampStage::PreampStage(const PreampParams& circuit) : params(circuit)
{
    solveOperatingPoint();
}

void PreampStage::solveOperatingPoint()
{
    // Both triodes' rest currents flow through the shared cathode resistor.
    const double rk2 = static_cast<double>(params.cathodeShareCount) * params.cathodeResistor;
    const double current = solveBracketed(
        [&](double i) {
            return i - triodePlateCurrent(params.triode, params.supplyVoltage - (params.plateResistor + rk2) * i,
                                          -rk2 * i);
        },
        0.0, params.supplyVoltage / params.plateResistor, solveTolerance);
    restCurrent = current;
    restPlateVoltage = params.supplyVoltage - params.plateResistor * current;
    restCathodeVoltage = rk2 * current;
}

double PreampStage::outputResistance() const
{
    const double vpk = restPlateVoltage - restCathodeVoltage;
    const double vgk = -restCathodeVoltage;
    const double dI = triodePlateCurrent(params.triode, vpk + 0.01, vgk)
                    - triodePlateCurrent(params.triode, vpk - 0.01, vgk);
    // dI over 0.02 V is the plate conductance.
    return 1.0 / (50.0 * dI + 1.0 / params.plateResistor);
}

void PreampStage::prepare(float sampleRate)
{
    const double r = static_cast<double>(sampleRate);
    rate = r;

    coupling.sourceResistance = params.sourceResistor;
    coupling.capacitance = params.couplingCapacitor;
    coupling.gridLeak = params.gridLeakResistor;
    coupling.gridStopper = params.gridStopperResistor;
    coupling.gridResistance = params.gridResistance;
    coupling.prepare(r);

    // Only the driven triode's current deviation flows into the cathode network,
    // so its dynamics use the single cathode resistor.
    cathodeStep = (1.0 / r) / params.cathodeCapacitor;
    cathodeDenominator = (1.0 / r) / (params.cathodeCapacitor * params.cathodeResistor) + 1.0;

    const double restDrive = -(coupling.driveScale * restCathodeVoltage);
    plateTable.setAlignedDomain(params.driveHalfSpan, restDrive);
    currentTable.setAlignedDomain(params.driveHalfSpan, restDrive);

    // Plate on the AC load line through the operating point, cathode at rest.
    // Both tables come from the same solution at the same point.
    const double vp0 = restPlateVoltage;
    const double vk0 = restCathodeVoltage;
    const double i0 = restCurrent;
    const double load = params.loadResistance;
    const double lo = vk0;                 // no plate-cathode voltage
    const double hi = vp0 + i0 * load;     // load line at zero current
    auto loadLine = [&](double vgk) {
        return [&, vgk](double plate) {
            return (plate - vp0) / load - i0 + triodePlateCurrent(params.triode, plate - vk0, vgk);
        };
    };
    auto store = [&](std::uint64_t i, double plate) {
        plateTable.setValue(i, plate - vp0);
        currentTable.setValue(i, i0 + (vp0 - plate) / load);
    };
    // Neighbouring points are independent solves: run them side by side.
    std::uint64_t i = 0;
    for (; i + 1 < plateTable.count; i += 2) {
        const auto [v0, v1] = solveBracketedInterleaved(
            loadLine(coupling.gridVoltage(plateTable.pointAt(i))), lo, hi,
            loadLine(coupling.gridVoltage(plateTable.pointAt(i + 1))), lo, hi, solveTolerance);
        store(i, v0);
        store(i + 1, v1);
    }
    for (; i < plateTable.count; ++i) {
        store(i, solveBracketed(loadLine(coupling.gridVoltage(plateTable.pointAt(i))), lo, hi, solveTolerance));
    }
    plateTable.integrate();
    currentTable.integrate();

    restPlateSwing = plateTable.value(restDrive);
    restTableCurrent = currentTable.value(restDrive);
    reset();
}

void PreampStage::reset()
{
    coupling.capacitorState = 0.0;
    cathodeDeviation = 0.0;
    previousDrive = -(restCathodeVoltage * coupling.driveScale);
    previousArea = {};
}

}  // namespace velmorra
