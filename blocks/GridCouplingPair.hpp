#pragma once

#include "blocks/GridCoupling.hpp"
#include "blocks/Lanes.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two couplings' capacitor update side by side, lane 0 the first and lane 1
// the second, with GridCoupling::advance's arithmetic in each lane.
struct GridCouplingPair {
    DoublePair conductingGain;
    DoublePair seriesResistance;
    DoublePair cutoffResistance;  // seriesResistance + gridLeak
    DoublePair capacitorResistance;

    VELMORRA_LANES_TARGET static GridCouplingPair of(const GridCoupling& a, const GridCoupling& b)
    {
        return {pairOf(a.conductingGain, b.conductingGain), pairOf(a.seriesResistance, b.seriesResistance),
                pairOf(a.seriesResistance + a.gridLeak, b.seriesResistance + b.gridLeak),
                pairOf(a.capacitorResistance, b.capacitorResistance)};
    }

    // The capacitor voltages after a sample with source voltages v, cathode
    // sides S and drives e. Whether a grid conducts changes seldom, so the
    // formula is chosen by branching where both lanes agree.
    VELMORRA_LANES_TARGET DoublePair advanced(DoublePair held, DoublePair v, DoublePair cathodeSide,
                                             DoublePair e) const
    {
        const LaneMask cutoff = e <= splat<DoublePair>(0.0);
        DoublePair current;
        if (allLanes(cutoff)) {
            current = (v - held) / cutoffResistance;
        } else {
            // grid conducting: the node sits at S + conductingGain * e
            const DoublePair conducting = ((v - held - cathodeSide) - conductingGain * e) / seriesResistance;
            current = anyLane(cutoff) ? (cutoff ? (v - held) / cutoffResistance : conducting) : conducting;
        }
        return held + capacitorResistance * current;
    }
};

}  // namespace velmorra

#endif
