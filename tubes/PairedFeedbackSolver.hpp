#pragma once

#include <cstdint>

#include "blocks/DoublePair.hpp"
#include "blocks/LookupTablePair.hpp"
#include "tubes/PowerStageSolve.hpp"

#if defined(VELMORRA_DOUBLE_PAIR)

namespace velmorra {

// The feedback solves of two power stages in lock step, one lane each of a
// pair of doubles: every arithmetic step of the two solves is one instruction,
// with the bits of FeedbackSolve on each stage alone. The solve of a lane that
// has converged stands still (its iterate is held, and re-evaluating the model
// there gives the bits it already has) until the other lane converges too.
//
// Every read inside its table's interior runs in lanes, anti-aliased either
// way (quotient or midpoint) in each lane. An evaluation where either lane
// reads beyond a table's interior, or a stage reads its output tables plainly,
// takes FeedbackModel on each lane instead, with the same bits.
//
// Holds the stages' table constants, so it lives for one block, during which
// the tables do not change.
class PairedFeedbackSolver {
public:
    VELMORRA_PAIR_TARGET PairedFeedbackSolver(PowerStage& first, PowerStage& second)
        : first_(first),
          second_(second),
          driverA_(LookupTablePair::of(first.driverTableA, second.driverTableA)),
          driverB_(LookupTablePair::of(first.driverTableB, second.driverTableB)),
          outputA_(LookupTablePair::of(first.outputTableA, second.outputTableA)),
          outputB_(LookupTablePair::of(first.outputTableB, second.outputTableB)),
          k_(pairOf(first.feedbackRatio * first.outputTransferResistance,
                    second.feedbackRatio * second.outputTransferResistance)),
          restDifference_(pairOf(first.restCurrentDifference, second.restCurrentDifference)),
          thresholdA_(outputA_.step * 0.1),
          thresholdB_(outputB_.step * 0.1),
          lanesReadable_(first.antiAliasing && second.antiAliasing)
    {
    }

    // One sample of each stage: driver signals in, speaker voltages out.
    VELMORRA_PAIR_TARGET void process(double yFirst, double ySecond, double& speakerFirst, double& speakerSecond)
    {
        const Sample sample = begin(yFirst, ySecond);
        const DoublePair y = sample.y;
        DoublePair lo = pairOf(bracketLow(first_, yFirst), bracketLow(second_, ySecond));
        DoublePair hi = pairOf(bracketHigh(first_, yFirst), bracketHigh(second_, ySecond));
        DoublePair r = pairOf(first_.lastDriverInput, second_.lastDriverInput);
        // Selects only where needed: each one would lengthen the chain of
        // dependent steps that sets the pace, and the branches are predictable.
        if (!allLanes((lo <= r) & (r <= hi))) [[unlikely]] {
            r = r < lo ? lo : (r > hi ? hi : r);
        }

        Point at = model(sample, r);
        DoublePair t = (r - y) + k_ * at.difference;
        LaneMask done = magnitude(t) < splat(1e-10);
        LaneMask updates{};  // per lane, while it has not converged
        for (int update = 1; !allLanes(done); ++update) {
            const DoublePair probe = r + 1e-6;
            const DoublePair slope = (((probe - y) - t) + k_ * model(sample, probe).difference) * 1000000.0;
            const LaneMask below = t < splat(0.0);
            lo = below ? r : lo;
            hi = below ? hi : r;
            // The Newton step where the slope is positive and the step stays
            // strictly inside the bracket, the bracket's middle otherwise.
            DoublePair next = r - t / slope;
            const LaneMask newton = (slope > splat(0.0)) & (lo < next) & (next < hi);
            if (!allLanes(newton)) [[unlikely]] {
                next = newton ? next : (lo + hi) * 0.5;
            }
            if (anyLane(done)) {
                next = done ? r : next;
            }
            r = next;
            at = model(sample, r);
            updates -= ~done;  // ~done is -1 in a lane still iterating
            if (update == PowerStage::maxNewtonUpdates) {
                break;  // the 30th iterate is used without testing its residual
            }
            t = (r - y) + k_ * at.difference;
            done |= magnitude(t) < splat(1e-10);
        }
        speakerFirst = finishFeedbackSolve(first_, r[0], at.lane(0), static_cast<std::uint32_t>(updates[0]));
        speakerSecond = finishFeedbackSolve(second_, r[1], at.lane(1), static_cast<std::uint32_t>(updates[1]));
    }

private:
    // The state both lanes' evaluations of one sample read.
    struct Sample {
        DoublePair y;
        DoublePair offsetA;
        DoublePair offsetB;
        DoublePair previousA;
        DoublePair previousB;
        DoublePair previousAreaA;
        DoublePair previousAreaB;
    };

    // FeedbackModelPoint of each lane.
    struct Point {
        DoublePair tableA;
        DoublePair tableB;
        DoublePair driveA;
        DoublePair driveB;
        DoublePair difference;
        DoublePair areaA;
        DoublePair areaB;
        LaneMask areaKnownA;
        LaneMask areaKnownB;

        VELMORRA_PAIR_TARGET FeedbackModelPoint lane(int i) const
        {
            return {tableA[i], tableB[i], driveA[i], driveB[i], difference[i],
                    areaA[i],  areaB[i],  areaKnownA[i] != 0, areaKnownB[i] != 0};
        }
    };

    // The drive offsets and anti-aliasing memories as FeedbackModel forms them.
    VELMORRA_PAIR_TARGET Sample begin(double yFirst, double ySecond) const
    {
        const auto offset = [](const PowerStage& s, const GridCoupling& coupling, double rest) {
            return (rest + coupling.capacitorState) - coupling.driveScale * s.params.biasVoltage;
        };
        const PowerStage& a = first_;
        const PowerStage& b = second_;
        return {pairOf(yFirst, ySecond),
                pairOf(offset(a, a.couplingA, a.driverRestA), offset(b, b.couplingA, b.driverRestA)),
                pairOf(offset(a, a.couplingB, a.driverRestB), offset(b, b.couplingB, b.driverRestB)),
                pairOf(a.lastDriveA, b.lastDriveA),
                pairOf(a.lastDriveB, b.lastDriveB),
                pairOf(a.lastAreaA, b.lastAreaA),
                pairOf(a.lastAreaB, b.lastAreaB)};
    }

    VELMORRA_PAIR_TARGET Point model(const Sample& s, DoublePair r) const
    {
        Point m;
        // Each stage's driver tables share their grid (PowerStage::design).
        const DoublePair driverPosition = driverA_.position(r);
        if (lanesReadable_ && allLanes(driverA_.inside(driverPosition))) [[likely]] {
            driverA_.valuesInside(driverB_, driverPosition, m.tableA, m.tableB);
            m.driveA = m.tableA - s.offsetA;
            m.driveB = m.tableB - s.offsetB;
            DoublePair currentA;
            DoublePair currentB;
            if (sideCurrents(outputA_, thresholdA_, m.driveA, s.previousA, s.previousAreaA, currentA, m.areaA,
                             m.areaKnownA)
                && sideCurrents(outputB_, thresholdB_, m.driveB, s.previousB, s.previousAreaB, currentB, m.areaB,
                                m.areaKnownB)) [[likely]] {
                m.difference = (restDifference_ + currentB) - currentA;
                return m;
            }
        }
        return modelPerLane(r);
    }

    // One side's anti-aliased currents at the drives, as
    // LookupTable::antialiasedRead gives them: the antiderivative quotient over
    // the step from the previous drive, or the midpoint value where the drive
    // moved by less than the threshold (a NaN step takes the quotient). The
    // lanes may take different ones; then both are computed and each lane
    // keeps its own. False when a read would leave the table's interior.
    VELMORRA_PAIR_TARGET static bool sideCurrents(const LookupTablePair& table, DoublePair threshold,
                                                  DoublePair drive, DoublePair previous, DoublePair previousArea,
                                                  DoublePair& current, DoublePair& area, LaneMask& areaKnown)
    {
        const DoublePair width = drive - previous;
        const LaneMask midpoint = magnitude(width) < threshold;
        const auto quotient = [&] {
            const DoublePair position = table.position(drive);
            if (!allLanes(table.inside(position))) {
                return false;
            }
            area = table.antiderivativeInside(position);
            current = (area - previousArea) / width;
            return true;
        };
        if (!anyLane(midpoint)) {
            areaKnown = ~LaneMask{};
            return quotient();
        }
        const DoublePair middle = table.position((drive + previous) * 0.5);
        if (!allLanes(table.inside(middle))) {
            return false;
        }
        const DoublePair middleValue = table.valueInside(middle);
        areaKnown = ~midpoint;
        if (allLanes(midpoint)) {
            area = DoublePair{};
            current = middleValue;
            return true;
        }
        if (!quotient()) {
            return false;
        }
        current = midpoint ? middleValue : current;
        return true;
    }

    // Outside the common case: each lane through FeedbackModel.
    VELMORRA_PAIR_TARGET __attribute__((noinline, cold)) Point modelPerLane(DoublePair r) const
    {
        const FeedbackModelPoint a = FeedbackModel(first_).at(r[0]);
        const FeedbackModelPoint b = FeedbackModel(second_).at(r[1]);
        const auto mask = [](bool x, bool y) { return LaneMask{x ? -1 : 0, y ? -1 : 0}; };
        return {pairOf(a.tableA, b.tableA),     pairOf(a.tableB, b.tableB),
                pairOf(a.driveA, b.driveA),     pairOf(a.driveB, b.driveB),
                pairOf(a.difference, b.difference), pairOf(a.areaA, b.areaA),
                pairOf(a.areaB, b.areaB),       mask(a.areaKnownA, b.areaKnownA),
                mask(a.areaKnownB, b.areaKnownB)};
    }

    PowerStage& first_;
    PowerStage& second_;
    const LookupTablePair driverA_;
    const LookupTablePair driverB_;
    const LookupTablePair outputA_;
    const LookupTablePair outputB_;
    const DoublePair k_;
    const DoublePair restDifference_;
    const DoublePair thresholdA_;
    const DoublePair thresholdB_;
    // Both stages read their output tables anti-aliased.
    const bool lanesReadable_;
};

}  // namespace velmorra

#endif
