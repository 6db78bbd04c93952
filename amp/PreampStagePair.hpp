#pragma once

#include "amp/PreampStage.hpp"
#include "blocks/GridCoupling.hpp"
#include "blocks/Lanes.hpp"
#include "blocks/LookupTableLanes.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two preamp stages side by side, lane 0 the first and lane 1 the second, with
// PreampStage::process's arithmetic in each lane (the tables read dividing by
// their step, as that spelling does), so each gives the bits it gives alone. A
// sample whose reads leave a table's interior in either lane runs through
// PreampStage::process on each stage instead.
//
// Lives for one block: holds the stages' constants and, between samples, their
// signal state, which `store` hands back.
class PreampStagePair {
public:
    // Both stages read anti-aliased, with plate and current tables on one grid
    // (PreampStage::prepare makes them so).
    static bool suits(const PreampStage& first, const PreampStage& second)
    {
        const auto fits = [](const PreampStage& s) { return s.antiAliasing && s.plateTable.sameGrid(s.currentTable); };
        return fits(first) && fits(second);
    }

    VELMORRA_LANES_TARGET PreampStagePair(PreampStage& first, PreampStage& second)
        : first_(first),
          second_(second),
          plate_(LookupTablePair::of(first.plateTable, second.plateTable)),
          current_(LookupTablePair::of(first.currentTable, second.currentTable)),
          threshold_(plate_.step * 0.1),
          restCathode_(pairOf(first.restCathodeVoltage, second.restCathodeVoltage)),
          restPlateSwing_(pairOf(first.restPlateSwing, second.restPlateSwing)),
          restTableCurrent_(pairOf(first.restTableCurrent, second.restTableCurrent)),
          cathodeStep_(pairOf(first.cathodeStep, second.cathodeStep)),
          cathodeDenominator_(pairOf(first.cathodeDenominator, second.cathodeDenominator)),
          driveScale_(pairOf(first.coupling.driveScale, second.coupling.driveScale)),
          coupling_(packed<GridCouplingStep<DoublePair>>(
              std::array{GridCouplingStep<double>::of(first.coupling), GridCouplingStep<double>::of(second.coupling)}))
    {
        load();
    }

    VELMORRA_LANES_TARGET void store() const
    {
        const auto put = [&](PreampStage& s, int i) {
            s.cathodeDeviation = cathodeDeviation_[i];
            s.previousDrive = previousDrive_[i];
            s.previousArea = {previousArea_[i], areaKnown_[i] != 0};
            s.coupling.capacitorState = capacitor_[i];
        };
        put(first_, 0);
        put(second_, 1);
    }

    // PreampStage::process of each lane: input voltages to plate swings.
    VELMORRA_LANES_TARGET DoublePair process(DoublePair x)
    {
        const DoublePair cathode = restCathode_ + cathodeDeviation_;
        const DoublePair e = (x - capacitor_) - driveScale_ * cathode;  // GridCoupling::drive
        const DoublePair width = e - previousDrive_;
        const LaneMask midpoint = magnitude(width) < threshold_;
        const DoublePair position = (e - plate_.start) / plate_.step;
        // The quotient, with the antiderivative at the previous drive carried
        // from the last quotient or computed afresh, or the midpoint value; the
        // lanes may differ, and then each keeps its own.
        const DoublePair previousPosition = (previousDrive_ - plate_.start) / plate_.step;
        const DoublePair middle = (((e + previousDrive_) * 0.5) - plate_.start) / plate_.step;
        const LaneMask quotientReadable = plate_.inside(previousPosition) | areaKnown_;
        const LaneMask readable = plate_.inside(position) & (midpoint ? plate_.inside(middle) : quotientReadable);
        if (!allLanes(readable)) [[unlikely]] {
            return perLane(x);
        }
        DoublePair swing;
        if (allLanes(midpoint)) {
            swing = plate_.valueInside(middle);
        } else {
            if (!allLanes(areaKnown_)) {
                previousArea_ = areaKnown_ ? previousArea_ : plate_.antiderivativeWhereInside(previousPosition);
            }
            const DoublePair area = plate_.antiderivativeInside(position);
            swing = (area - previousArea_) / width;
            previousArea_ = midpoint ? previousArea_ : area;
            if (anyLane(midpoint)) {
                swing = midpoint ? plate_.valueWhereInside(middle) : swing;
            }
        }
        areaKnown_ = ~midpoint;
        swing = swing - restPlateSwing_;
        previousDrive_ = e;
        capacitor_ = coupling_.advanced(capacitor_, x, cathode, e);
        // Backward Euler of the bypassed cathode resistor fed by the current deviation.
        const DoublePair current = current_.valueInside(position);
        cathodeDeviation_ = (cathodeDeviation_ + cathodeStep_ * (current - restTableCurrent_)) / cathodeDenominator_;
        return swing;
    }

private:
    VELMORRA_LANES_TARGET void load()
    {
        const PreampStage& a = first_;
        const PreampStage& b = second_;
        cathodeDeviation_ = pairOf(a.cathodeDeviation, b.cathodeDeviation);
        previousDrive_ = pairOf(a.previousDrive, b.previousDrive);
        previousArea_ = pairOf(a.previousArea.value, b.previousArea.value);
        areaKnown_ = LaneMask{a.previousArea.known ? -1 : 0, b.previousArea.known ? -1 : 0};
        capacitor_ = pairOf(a.coupling.capacitorState, b.coupling.capacitorState);
    }

    // The sample through each stage alone.
    VELMORRA_LANES_TARGET __attribute__((noinline, cold)) DoublePair perLane(DoublePair x)
    {
        store();
        const DoublePair swing = pairOf(first_.process(x[0]), second_.process(x[1]));
        load();
        return swing;
    }

    PreampStage& first_;
    PreampStage& second_;
    const LookupTablePair plate_;
    const LookupTablePair current_;
    const DoublePair threshold_;
    const DoublePair restCathode_;
    const DoublePair restPlateSwing_;
    const DoublePair restTableCurrent_;
    const DoublePair cathodeStep_;
    const DoublePair cathodeDenominator_;
    const DoublePair driveScale_;
    const GridCouplingStep<DoublePair> coupling_;
    DoublePair cathodeDeviation_{};
    DoublePair previousDrive_{};
    DoublePair previousArea_{};
    LaneMask areaKnown_{};
    DoublePair capacitor_{};
};

}  // namespace velmorra

#endif
