#pragma once

#include <cstdint>

#include "blocks/GridCouplingPair.hpp"
#include "blocks/Lanes.hpp"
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
// Lives for one block, during which the tables do not change. It holds the
// stages' constants and, between samples, their signal state in lanes; `store`
// hands the state back to the stages (at the end of the block).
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
          bracketBelow_(pairOf(-1e-9 - first.feedbackRatio * first.outputLimit,
                               -1e-9 - second.feedbackRatio * second.outputLimit)),
          bracketAbove_(pairOf(first.feedbackRatio * first.outputLimit + 1e-9,
                               second.feedbackRatio * second.outputLimit + 1e-9)),
          couplingA_(CouplingPair::of(first, first.couplingA, first.driverRestA, second, second.couplingA,
                                      second.driverRestA)),
          couplingB_(CouplingPair::of(first, first.couplingB, first.driverRestB, second, second.couplingB,
                                      second.driverRestB)),
          outputTransferResistance_(pairOf(first.outputTransferResistance, second.outputTransferResistance)),
          lanesReadable_(first.antiAliasing && second.antiAliasing),
          state_{pairOf(first.couplingA.capacitorState, second.couplingA.capacitorState),
                 pairOf(first.couplingB.capacitorState, second.couplingB.capacitorState),
                 pairOf(first.lastDriveA, second.lastDriveA),
                 pairOf(first.lastDriveB, second.lastDriveB),
                 pairOf(first.lastAreaA, second.lastAreaA),
                 pairOf(first.lastAreaB, second.lastAreaB),
                 pairOf(first.lastDriverInput, second.lastDriverInput)}
    {
    }

    // The signal state into the stages, as FeedbackSolve leaves it.
    VELMORRA_PAIR_TARGET void store() const
    {
        const auto put = [&](PowerStage& stage, int i) {
            stage.couplingA.capacitorState = state_.capacitorA[i];
            stage.couplingB.capacitorState = state_.capacitorB[i];
            stage.lastDriveA = state_.driveA[i];
            stage.lastDriveB = state_.driveB[i];
            stage.lastAreaA = state_.areaA[i];
            stage.lastAreaB = state_.areaB[i];
            stage.lastDriverInput = state_.driverInput[i];
        };
        put(first_, 0);
        put(second_, 1);
    }

    // One sample of each stage: driver signals in, speaker voltages out.
    VELMORRA_PAIR_TARGET void process(double yFirst, double ySecond, double& speakerFirst, double& speakerSecond)
    {
        const DoublePair y = pairOf(yFirst, ySecond);
        const Sample sample{couplingA_.offset(state_.capacitorA), couplingB_.offset(state_.capacitorB),
                            state_.driveA, state_.driveB, state_.areaA, state_.areaB};
        DoublePair lo = y + bracketBelow_;
        DoublePair hi = y + bracketAbove_;
        DoublePair r = state_.driverInput;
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
        first_.newtonUpdates = static_cast<std::uint32_t>(updates[0]);
        second_.newtonUpdates = static_cast<std::uint32_t>(updates[1]);
        finish(r, at);
        const DoublePair speaker = outputTransferResistance_ * at.difference;
        speakerFirst = speaker[0];
        speakerSecond = speaker[1];
    }

private:
    // Each stage's signal state (PowerStage's fields of the same meaning).
    struct State {
        DoublePair capacitorA;
        DoublePair capacitorB;
        DoublePair driveA;
        DoublePair driveB;
        DoublePair areaA;
        DoublePair areaB;
        DoublePair driverInput;
    };

    // One side's output coupling of each stage, with S = -bias.
    struct CouplingPair {
        DoublePair driverRest;
        DoublePair driveScaleBias;  // driveScale * bias
        DoublePair cathodeSide;     // -bias
        GridCouplingPair coupling;

        VELMORRA_PAIR_TARGET static CouplingPair of(const PowerStage& a, const GridCoupling& ca, double restA,
                                                    const PowerStage& b, const GridCoupling& cb, double restB)
        {
            const double biasA = a.params.biasVoltage;
            const double biasB = b.params.biasVoltage;
            return {pairOf(restA, restB), pairOf(ca.driveScale * biasA, cb.driveScale * biasB),
                    pairOf(-biasA, -biasB), GridCouplingPair::of(ca, cb)};
        }

        // The table read minus this is the drive (FeedbackModel's offsets).
        VELMORRA_PAIR_TARGET DoublePair offset(DoublePair capacitor) const
        {
            return (driverRest + capacitor) - driveScaleBias;
        }

        // The capacitor after the sample, from the table read and the drive
        // at the solution.
        VELMORRA_PAIR_TARGET DoublePair advanced(DoublePair capacitor, DoublePair table, DoublePair drive) const
        {
            return coupling.advanced(capacitor, table - driverRest, cathodeSide, drive);
        }
    };

    // The state both lanes' evaluations of one sample read.
    struct Sample {
        DoublePair offsetA;
        DoublePair offsetB;
        DoublePair previousA;
        DoublePair previousB;
        DoublePair previousAreaA;
        DoublePair previousAreaB;
    };

    // FeedbackModelPoint in lanes.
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
    };

    // The state after the sample whose solution r has the model `at`.
    VELMORRA_PAIR_TARGET void finish(DoublePair r, const Point& at)
    {
        state_.capacitorA = couplingA_.advanced(state_.capacitorA, at.tableA, at.driveA);
        state_.capacitorB = couplingB_.advanced(state_.capacitorB, at.tableB, at.driveB);
        state_.driveA = at.driveA;
        state_.driveB = at.driveB;
        state_.areaA = allLanes(at.areaKnownA)
                           ? at.areaA
                           : areasAt(outputA_, first_.outputTableA, second_.outputTableA, at.driveA, at.areaA,
                                     at.areaKnownA);
        state_.areaB = allLanes(at.areaKnownB)
                           ? at.areaB
                           : areasAt(outputB_, first_.outputTableB, second_.outputTableB, at.driveB, at.areaB,
                                     at.areaKnownB);
        state_.driverInput = r;
    }

    // The antiderivatives at the drives where the last evaluation did not
    // compute them (a midpoint read), as the stage's scalar read does.
    VELMORRA_PAIR_TARGET static DoublePair areasAt(const LookupTablePair& table, const LookupTable& firstTable,
                                                   const LookupTable& secondTable, DoublePair drive,
                                                   DoublePair known, LaneMask isKnown)
    {
        const DoublePair position = table.position(drive);
        DoublePair fresh;
        if (allLanes(table.inside(position))) [[likely]] {
            fresh = table.antiderivativeInside(position);
        } else {
            const auto areaAt = [](const LookupTable& t, double x) {
                const double inverseStep = 1.0 / t.step;
                return t.antiderivative(x, inverseStep, inverseStep * 0.5);
            };
            fresh = pairOf(areaAt(firstTable, drive[0]), areaAt(secondTable, drive[1]));
        }
        return isKnown ? known : fresh;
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
        store();  // FeedbackModel reads the state from the stages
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
    const DoublePair bracketBelow_;  // the bracket's ends less y
    const DoublePair bracketAbove_;
    const CouplingPair couplingA_;
    const CouplingPair couplingB_;
    const DoublePair outputTransferResistance_;
    // Both stages read their output tables anti-aliased.
    const bool lanesReadable_;
    State state_;
};

}  // namespace velmorra

#endif
