#pragma once

#include <cstdint>

#include "blocks/GridCoupling.hpp"
#include "blocks/Lanes.hpp"
#include "blocks/LookupTable.hpp"
#include "blocks/LookupTableView.hpp"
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
    inline double process(double x);
};

// The stage's signal state, for one stage (Doubles = double) or several in
// lanes; `of` and `storeInto` map it to PreampStage's fields.
template <class Doubles>
struct PreampState {
    Doubles cathodeDeviation;
    Doubles previousDrive;
    CarriedAntiderivativeOf<Doubles> previousArea;
    Doubles capacitor;  // coupling.capacitorState

    template <class Visit, class... States>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, States&... states)
    {
        visit(states.cathodeDeviation...);
        visit(states.previousDrive...);
        visit(states.previousArea.value...);
        visit(states.previousArea.known...);
        visit(states.capacitor...);
    }

    VELMORRA_STEP_INLINE static PreampState of(const PreampStage& s)
    {
        return {s.cathodeDeviation, s.previousDrive, s.previousArea, s.coupling.capacitorState};
    }
    VELMORRA_STEP_INLINE void storeInto(PreampStage& s) const
    {
        s.cathodeDeviation = cathodeDeviation;
        s.previousDrive = previousDrive;
        s.previousArea = previousArea;
        s.coupling.capacitorState = capacitor;
    }
};

// The per-sample step of the stage, for one stage (Doubles = double) or several
// side by side in lanes, one source for both: what it reads of the stage and
// the step itself. The tables are read dividing by their step.
template <class Doubles>
struct PreampStep {
    using Table = LookupTableView<Doubles, StepSpelling::dividing>;

    Table plateTable;
    Table currentTable;
    GridCouplingStep<Doubles> coupling;
    Doubles restCathodeVoltage;
    Doubles restPlateSwing;
    Doubles restTableCurrent;
    Doubles cathodeStep;
    Doubles cathodeDenominator;

    template <class Visit, class... Steps>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Steps&... steps)
    {
        Table::eachField(visit, steps.plateTable...);
        Table::eachField(visit, steps.currentTable...);
        GridCouplingStep<Doubles>::eachField(visit, steps.coupling...);
        visit(steps.restCathodeVoltage...);
        visit(steps.restPlateSwing...);
        visit(steps.restTableCurrent...);
        visit(steps.cathodeStep...);
        visit(steps.cathodeDenominator...);
    }

    VELMORRA_STEP_INLINE static PreampStep of(const PreampStage& s)
    {
        return {s.plateTable.dividingView(),
                s.currentTable.dividingView(),
                GridCouplingStep<double>::of(s.coupling),
                s.restCathodeVoltage,
                s.restPlateSwing,
                s.restTableCurrent,
                s.cathodeStep,
                s.cathodeDenominator};
    }

    // Input voltage at the coupling network to plate swing, the plate table
    // read anti-aliased or, without `antiAliasing`, plainly.
    VELMORRA_STEP_INLINE Doubles process(PreampState<Doubles>& state, Doubles x, bool antiAliasing) const
    {
        // The cathode as the previous sample left it.
        const Doubles cathode = restCathodeVoltage + state.cathodeDeviation;
        const Doubles e = coupling.drive(state.capacitor, x, cathode);
        // The two tables share their grid (PreampStage::prepare): one position
        // of e serves both reads.
        const Doubles fromStart = e - plateTable.start;
        const Doubles position = plateTable.stepsFor(fromStart);
        Doubles p;
        if (antiAliasing) {
            p = plateTable.antialiasedAt(e, fromStart, position, state.previousDrive, state.previousArea);
        } else {
            p = plateTable.valueAt(position);
            state.previousArea.known = MaskOf<Doubles>{};
        }
        p = p - restPlateSwing;
        state.previousDrive = e;
        state.capacitor = coupling.advanced(state.capacitor, x, cathode, e);
        // Backward Euler of the bypassed cathode resistor fed by the current deviation.
        const Doubles current = currentTable.valueAt(position);
        state.cathodeDeviation =
            (state.cathodeDeviation + cathodeStep * (current - restTableCurrent)) / cathodeDenominator;
        return p;
    }
};

inline double PreampStage::process(double x)
{
    PreampState<double> state = PreampState<double>::of(*this);
    const double p = PreampStep<double>::of(*this).process(state, x, antiAliasing);
    state.storeInto(*this);
    return p;
}

}  // namespace velmorra
