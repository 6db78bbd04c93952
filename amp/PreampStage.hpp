#pragma once

#include <cstdint>

#include "blocks/GridCoupling.hpp"
#include "blocks/LookupTable.hpp"
#include "tubes/TubeEquations.hpp"

namespace velmorra {

// The first triode: plate resistor, self-bias cathode resistor bypassed by a
// capacitor and shared with the rest current of a second, undriven triode, fed
// through a grid coupling network with grid conduction.
struct PreampParams {
    TriodeParams triode{100.0, 1.4, 1060.0, 600.0, 300.0, 2000.0};
    double supplyVoltage = 410.0;          // V, top of the plate resistor
    double plateResistor = 100000.0;       // ohm
    double cathodeResistor = 820.0;        // ohm, shared cathode resistor
    std::uint64_t cathodeShareCount = 2;   // triodes whose rest current flows through it
    double loadResistance = 81000.0;       // ohm, AC load of the plate for the tables
    double cathodeCapacitor = 2.5e-5;      // F, bypass across the cathode resistor
    double sourceResistor = 3332200.0;     // ohm, in series with the coupling capacitor
    double couplingCapacitor = 2.2e-8;     // F
    double gridLeakResistor = 149900.0;    // ohm, node to ground
    double gridStopperResistor = 0.0;      // ohm, node to grid
    double gridResistance = 2000.0;        // ohm, grid-cathode path while conducting
    double driveHalfSpan = 400.0;          // V of drive on each side of the rest drive

    friend bool operator==(const PreampParams&, const PreampParams&) = default;
};

inline constexpr PreampParams defaultPreampParams{};

// The stage reduced to two tables over the coupling's drive e:
// plateTable: plate voltage minus its rest value on the AC load line through the
// operating point (cathode held at its rest voltage); currentTable: the plate
// current of the same solution, which drives the cathode network.
struct PreampStage {
    PreampParams params;
    double restCurrent = 0.0;          // I0, A
    double restPlateVoltage = 0.0;     // Vp0, V
    double restCathodeVoltage = 0.0;   // Vk0, V
    double rate = 48000.0;             // Hz of the last prepare
    GridCoupling coupling;
    LookupTable plateTable;
    LookupTable currentTable;
    double restPlateSwing = 0.0;       // plateTable at the rest drive
    double restTableCurrent = 0.0;     // currentTable at the rest drive
    double cathodeStep = 0.0;          // 1 / (rate * Ck)
    double cathodeDenominator = 1.0;   // 1 / (rate * Ck * Rk) + 1
    double cathodeDeviation = 0.0;     // signal state: cathode voltage minus Vk0
    double previousDrive = 0.0;        // signal state: last drive (anti-aliasing memory)
    CarriedAntiderivative previousArea;  // signal state: plateTable's at previousDrive
    bool antiAliasing = true;

    friend bool operator==(const PreampStage&, const PreampStage&) = default;

    // The built-in circuit with the coupling's grid resistance taken from the
    // triode's rgi, operating point solved, tables empty.
    PreampStage();
    // The given circuit as it stands, operating point solved, tables empty.
    explicit PreampStage(const PreampParams& circuit);

    // Sets restCurrent, restPlateVoltage, restCathodeVoltage.
    void solveOperatingPoint();

    // Plate resistance in parallel with the plate resistor at the operating point.
    double outputResistance() const;

    // Coupling and cathode coefficients and both tables for the rate, then reset().
    // Reuses table storage; throws std::bad_alloc when storage cannot be had.
    void prepare(float sampleRate);

    // Signal state to rest; tables and coefficients stay.
    void reset();

    // One sample: input voltage at the coupling network to plate swing (V).
    double process(double x)
    {
        // The cathode as the previous sample left it.
        const double cathode = restCathodeVoltage + cathodeDeviation;
        const double e = coupling.drive(x, cathode);
        double p;
        if (antiAliasing) {
            p = plateTable.antialiased(e, previousDrive, previousArea);
        } else {
            p = plateTable.value(e);
            previousArea.known = false;
        }
        p = p - restPlateSwing;
        previousDrive = e;
        coupling.advance(x, cathode, e);
        // Backward Euler of the bypassed cathode resistor fed by the current deviation.
        const double current = currentTable.value(e);
        cathodeDeviation = (cathodeDeviation + cathodeStep * (current - restTableCurrent)) / cathodeDenominator;
        return p;
    }
};

}  // namespace velmorra
