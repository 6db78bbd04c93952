#pragma once

#include <cstddef>

#include "blocks/Lanes.hpp"

namespace velmorra {

// The network in front of a tube grid: a source v with resistance
// `sourceResistance` drives a coupling capacitor; its far side (the node) returns
// through `gridLeak` and reaches the grid through `gridStopper`. Once the grid is
// positive against the cathode it conducts through `gridResistance`.
//
// The capacitor is discretised with the backward-Euler companion model: per
// sample a resistance 1 / (rate * C) in series with its held voltage.
//
// S is the cathode voltage measured from the grid leak's return. The drive
// e = (v - Q) - driveScale * S is driveScale times the open-circuit grid-cathode
// voltage; tube tables are indexed by it.
struct GridCoupling {
    double sourceResistance = 0.0;
    double capacitance = 0.0;
    double gridLeak = 0.0;
    double gridStopper = 0.0;
    double gridResistance = 0.0;
    double capacitorResistance = 0.0;
    double seriesResistance = 1.0;
    double cutoffGain = 1.0;      // grid-cathode volts per unit drive, grid not conducting
    double conductingGain = 0.0;  // node-to-cathode volts per unit drive, grid conducting
    double gridDivider = 1.0;     // share of that across the conducting grid-cathode path
    double driveScale = 1.0;      // 1 / cutoffGain, computed on its own
    double capacitorState = 0.0;  // held capacitor voltage (signal state)

    friend bool operator==(const GridCoupling&, const GridCoupling&) = default;

    // Derives the coefficients from the five parameter fields; leaves the state.
    void prepare(double rate);

    double restDrive(double cathodeSide) const { return -driveScale * cathodeSide; }

    // The grid-cathode voltage a table point at drive e was solved with.
    double gridVoltage(double e) const
    {
        return e <= 0.0 ? e * cutoffGain : e * (conductingGain * gridDivider);
    }

    double drive(double v, double cathodeSide) const;

    // Capacitor update after the owner has read its tables at e = drive(v, S).
    void advance(double v, double cathodeSide, double e);
};

// What a coupling's per-sample step reads, for one coupling (Doubles = double)
// or several side by side in lanes: the drive and the capacitor update, written
// once for both. The capacitor voltage is the owner's signal state.
template <class Doubles>
struct GridCouplingStep {
    Doubles driveScale;
    Doubles conductingGain;
    Doubles seriesResistance;
    Doubles cutoffResistance;  // seriesResistance + gridLeak
    Doubles capacitorResistance;

    VELMORRA_STEP_INLINE static GridCouplingStep of(const GridCoupling& c)
    {
        return {c.driveScale, c.conductingGain, c.seriesResistance, c.seriesResistance + c.gridLeak,
                c.capacitorResistance};
    }

    template <class Visit, class... Steps>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Steps&... steps)
    {
        visit(steps.driveScale...);
        visit(steps.conductingGain...);
        visit(steps.seriesResistance...);
        visit(steps.cutoffResistance...);
        visit(steps.capacitorResistance...);
    }

    // GridCoupling::drive with the capacitor voltage `held`.
    VELMORRA_STEP_INLINE Doubles drive(Doubles held, Doubles v, Doubles cathodeSide) const
    {
        return (v - held) - driveScale * cathodeSide;
    }

    // The capacitor voltage after a sample with source voltage v, cathode side
    // S and drive e. Whether a grid conducts changes seldom, so the formula is
    // chosen by a branch where the lanes agree.
    VELMORRA_STEP_INLINE Doubles advanced(Doubles held, Doubles v, Doubles cathodeSide, Doubles e) const
    {
        const auto cutoff = e <= 0.0;
        Doubles current;
        if (allLanes(cutoff)) {
            current = (v - held) / cutoffResistance;
        } else {
            // grid conducting: the node sits at S + conductingGain * e
            const Doubles conducting = ((v - held - cathodeSide) - conductingGain * e) / seriesResistance;
            current = anyLane(cutoff) ? select(cutoff, (v - held) / cutoffResistance, conducting) : conducting;
        }
        return held + capacitorResistance * current;
    }
};

inline double GridCoupling::drive(double v, double cathodeSide) const
{
    return GridCouplingStep<double>::of(*this).drive(capacitorState, v, cathodeSide);
}

inline void GridCoupling::advance(double v, double cathodeSide, double e)
{
    capacitorState = GridCouplingStep<double>::of(*this).advanced(capacitorState, v, cathodeSide, e);
}

}  // namespace velmorra
