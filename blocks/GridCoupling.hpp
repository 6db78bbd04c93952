#pragma once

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

    double drive(double v, double cathodeSide) const
    {
        return (v - capacitorState) - driveScale * cathodeSide;
    }

    // Capacitor update after the owner has read its tables at e = drive(v, S).
    void advance(double v, double cathodeSide, double e)
    {
        const double held = capacitorState;
        const double current = e <= 0.0
            ? (v - held) / (seriesResistance + gridLeak)
            // grid conducting: the node sits at S + conductingGain * e
            : ((v - held - cathodeSide) - conductingGain * e) / seriesResistance;
        capacitorState = held + capacitorResistance * current;
    }
};

}  // namespace velmorra
