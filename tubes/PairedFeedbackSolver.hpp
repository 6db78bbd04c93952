#pragma once

#include <cstddef>
#include <cstdint>

#include "blocks/GridCoupling.hpp"
#include "blocks/Lanes.hpp"
#include "blocks/LookupTableLanes.hpp"
#include "tubes/PowerStageSolve.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// The feedback solves of two power stages in lock step, one lane each of a
// pair of doubles: every arithmetic step of the two solves is one instruction,
// with the bits of FeedbackSolve on each stage alone. The solve of a lane that
// has converged stands still (its iterate is held, and re-evaluating the model
// there gives the bits it already has) until the other lane converges too.
//
// Where the registers hold four doubles (x86-64), the model is evaluated at
// each iterate and at its slope probe together, in four lanes: the probe is
// then ready with the residual, and one evaluation serves both. The probe of
// the last iterate goes unused. Either way each evaluation has the bits of
// FeedbackModel at its point.
//
// Every read inside its table's interior runs in lanes, anti-aliased either
// way (quotient or midpoint) in each lane. An evaluation where any lane reads
// beyond a table's interior, or a stage reads its output tables plainly, takes
// FeedbackModel on each lane instead, with the same bits.
//
// Lives for one block, during which the tables do not change. It holds the
// stages' constants and, between samples, their signal state in lanes; `store`
// hands the state back to the stages (at the end of the block).
class PairedFeedbackSolver {
public:
    VELMORRA_LANES_TARGET PairedFeedbackSolver(PowerStage& first, PowerStage& second)
        : first_(first),
          second_(second),
          k_(pairOf(first.feedbackRatio * first.outputTransferResistance,
                    second.feedbackRatio * second.outputTransferResistance)),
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
          pairTables_(ModelTables<DoublePair>::of(first, second)),
#if defined(VELMORRA_DOUBLE_QUAD)
          quadTables_(ModelTables<DoubleQuad>::of(first, second)),
#endif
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
    VELMORRA_LANES_TARGET void store() const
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
    VELMORRA_LANES_TARGET DoublePair process(DoublePair y)
    {
        const Sample<DoublePair> sample{couplingA_.offset(state_.capacitorA), couplingB_.offset(state_.capacitorB),
                                        state_.driveA,
                                        state_.driveB,
                                        state_.areaA,
                                        state_.areaB};
        DoublePair lo = y + bracketBelow_;
        DoublePair hi = y + bracketAbove_;
        DoublePair r = state_.driverInput;
        // Selects only where needed: each one would lengthen the chain of
        // dependent steps that sets the pace, and the branches are predictable.
        if (!allLanes((lo <= r) & (r <= hi))) [[unlikely]] {
            r = r < lo ? lo : (r > hi ? hi : r);
        }

#if defined(VELMORRA_DOUBLE_QUAD)
        const Sample<DoubleQuad> lanes{joined(sample.offsetA, sample.offsetA),
                                       joined(sample.offsetB, sample.offsetB),
                                       joined(sample.previousA, sample.previousA),
                                       joined(sample.previousB, sample.previousB),
                                       joined(sample.previousAreaA, sample.previousAreaA),
                                       joined(sample.previousAreaB, sample.previousAreaB)};
#else
        const Sample<DoublePair>& lanes = sample;
#endif
        Evaluation at = evaluate(lanes, r);
        DoublePair t = (r - y) + k_ * iterateDifference(at);
        LaneMask done = magnitude(t) < splat<DoublePair>(1e-10);
        LaneMask updates{};  // per lane, while it has not converged
        for (int update = 1; !allLanes(done); ++update) {
            const DoublePair probe = r + 1e-6;
            const DoublePair slope = (((probe - y) - t) + k_ * probeDifference(at, lanes, probe)) * 1000000.0;
            const LaneMask below = t < splat<DoublePair>(0.0);
            lo = below ? r : lo;
            hi = below ? hi : r;
            // The Newton step where the slope is positive and the step stays
            // strictly inside the bracket, the bracket's middle otherwise.
            DoublePair next = r - t / slope;
            const LaneMask newton = (slope > splat<DoublePair>(0.0)) & (lo < next) & (next < hi);
            if (!allLanes(newton)) [[unlikely]] {
                next = newton ? next : (lo + hi) * 0.5;
            }
            if (anyLane(done)) {
                next = done ? r : next;
            }
            r = next;
            at = evaluate(lanes, r);
            updates -= ~done;  // ~done is -1 in a lane still iterating
            if (update == PowerStage::maxNewtonUpdates) {
                break;  // the 30th iterate is used without testing its residual
            }
            t = (r - y) + k_ * iterateDifference(at);
            done |= magnitude(t) < splat<DoublePair>(1e-10);
        }
        first_.newtonUpdates = static_cast<std::uint32_t>(updates[0]);
        second_.newtonUpdates = static_cast<std::uint32_t>(updates[1]);
        const Point<DoublePair> solution = iteratePoint(at);
        finish(r, solution);
        return outputTransferResistance_ * solution.difference;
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
        GridCouplingStep<DoublePair> coupling;

        VELMORRA_LANES_TARGET static CouplingPair of(const PowerStage& a, const GridCoupling& ca, double restA,
                                                     const PowerStage& b, const GridCoupling& cb, double restB)
        {
            const double biasA = a.params.biasVoltage;
            const double biasB = b.params.biasVoltage;
            return {pairOf(restA, restB), pairOf(ca.driveScale * biasA, cb.driveScale * biasB),
                    pairOf(-biasA, -biasB),
                    packed<GridCouplingStep<DoublePair>>(
                        std::array{GridCouplingStep<double>::of(ca), GridCouplingStep<double>::of(cb)})};
        }

        // The table read minus this is the drive (FeedbackModel's offsets).
        VELMORRA_LANES_TARGET DoublePair offset(DoublePair capacitor) const
        {
            return (driverRest + capacitor) - driveScaleBias;
        }

        // The capacitor after the sample, from the table read and the drive
        // at the solution.
        VELMORRA_LANES_TARGET DoublePair advanced(DoublePair capacitor, DoublePair table, DoublePair drive) const
        {
            return coupling.advanced(capacitor, table - driverRest, cathodeSide, drive);
        }
    };

    // The tables and constants of the model, the even lanes the first stage's
    // and the odd lanes the second's.
    template <class Doubles>
    struct ModelTables {
        LookupTableLanes<Doubles> driverA;
        LookupTableLanes<Doubles> driverB;
        LookupTableLanes<Doubles> outputA;
        LookupTableLanes<Doubles> outputB;
        Doubles restDifference;
        Doubles thresholdA;
        Doubles thresholdB;

        VELMORRA_LANES_TARGET static ModelTables of(const PowerStage& a, const PowerStage& b)
        {
            ModelTables t{LookupTableLanes<Doubles>::of(a.driverTableA, b.driverTableA),
                          LookupTableLanes<Doubles>::of(a.driverTableB, b.driverTableB),
                          LookupTableLanes<Doubles>::of(a.outputTableA, b.outputTableA),
                          LookupTableLanes<Doubles>::of(a.outputTableB, b.outputTableB),
                          {},
                          {},
                          {}};
            for (std::size_t i = 0; i < laneCount<Doubles>; ++i) {
                t.restDifference[i] = (i % 2 == 0 ? a : b).restCurrentDifference;
            }
            t.thresholdA = t.outputA.step * 0.1;
            t.thresholdB = t.outputB.step * 0.1;
            return t;
        }
    };

    // The state every evaluation of one sample reads, in the tables' lanes.
    template <class Doubles>
    struct Sample {
        Doubles offsetA;
        Doubles offsetB;
        Doubles previousA;
        Doubles previousB;
        Doubles previousAreaA;
        Doubles previousAreaB;
    };

    // FeedbackModelPoint in lanes.
    template <class Doubles>
    struct Point {
        Doubles tableA;
        Doubles tableB;
        Doubles driveA;
        Doubles driveB;
        Doubles difference;
        Doubles areaA;
        Doubles areaB;
        MaskOf<Doubles> areaKnownA;
        MaskOf<Doubles> areaKnownB;
    };

    // The model at the iterates r and, where the lanes hold them too, at
    // their slope probes; its parts for the iteration.
#if defined(VELMORRA_DOUBLE_QUAD)
    using Evaluation = Point<DoubleQuad>;
    VELMORRA_LANES_TARGET Evaluation evaluate(const Sample<DoubleQuad>& s, DoublePair r) const
    {
        return model(quadTables_, s, joined(r, r + 1e-6));
    }
    VELMORRA_LANES_TARGET static DoublePair iterateDifference(const Evaluation& e) { return lowHalf(e.difference); }
    VELMORRA_LANES_TARGET static DoublePair probeDifference(const Evaluation& e, const Sample<DoubleQuad>&,
                                                            DoublePair)
    {
        return highHalf(e.difference);
    }
    VELMORRA_LANES_TARGET static Point<DoublePair> iteratePoint(const Evaluation& e)
    {
        return {lowHalf(e.tableA), lowHalf(e.tableB),     lowHalf(e.driveA),     lowHalf(e.driveB),
                lowHalf(e.difference), lowHalf(e.areaA),  lowHalf(e.areaB),      lowHalf(e.areaKnownA),
                lowHalf(e.areaKnownB)};
    }
#else
    using Evaluation = Point<DoublePair>;
    VELMORRA_LANES_TARGET Evaluation evaluate(const Sample<DoublePair>& s, DoublePair r) const
    {
        return model(pairTables_, s, r);
    }
    VELMORRA_LANES_TARGET static DoublePair iterateDifference(const Evaluation& e) { return e.difference; }
    VELMORRA_LANES_TARGET DoublePair probeDifference(const Evaluation&, const Sample<DoublePair>& s,
                                                     DoublePair probe) const
    {
        return model(pairTables_, s, probe).difference;
    }
    VELMORRA_LANES_TARGET static const Point<DoublePair>& iteratePoint(const Evaluation& e) { return e; }
#endif

    // The state after the sample whose solution r has the model `at`.
    VELMORRA_LANES_TARGET void finish(DoublePair r, const Point<DoublePair>& at)
    {
        state_.capacitorA = couplingA_.advanced(state_.capacitorA, at.tableA, at.driveA);
        state_.capacitorB = couplingB_.advanced(state_.capacitorB, at.tableB, at.driveB);
        state_.driveA = at.driveA;
        state_.driveB = at.driveB;
        state_.areaA = allLanes(at.areaKnownA)
                           ? at.areaA
                           : areasAt(pairTables_.outputA, first_.outputTableA, second_.outputTableA, at.driveA,
                                     at.areaA, at.areaKnownA);
        state_.areaB = allLanes(at.areaKnownB)
                           ? at.areaB
                           : areasAt(pairTables_.outputB, first_.outputTableB, second_.outputTableB, at.driveB,
                                     at.areaB, at.areaKnownB);
        state_.driverInput = r;
    }

    // The antiderivatives at the drives where the last evaluation did not
    // compute them (a midpoint read), as the stage's scalar read does.
    VELMORRA_LANES_TARGET static DoublePair areasAt(const LookupTablePair& table, const LookupTable& firstTable,
                                                    const LookupTable& secondTable, DoublePair drive,
                                                    DoublePair known, LaneMask isKnown)
    {
        const DoublePair position = table.position(drive);
        DoublePair fresh;
        if (allLanes(table.inside(position))) [[likely]] {
            fresh = table.antiderivativeInside(position);
        } else {
            fresh = pairOf(outputAreaAt(firstTable, drive[0]), outputAreaAt(secondTable, drive[1]));
        }
        return isKnown ? known : fresh;
    }

    template <class Doubles>
    VELMORRA_LANES_TARGET Point<Doubles> model(const ModelTables<Doubles>& tables, const Sample<Doubles>& s,
                                               Doubles r) const
    {
        Point<Doubles> m;
        // Each stage's driver tables share their grid (PowerStage::design).
        const Doubles driverPosition = tables.driverA.position(r);
        if (lanesReadable_ && allLanes(tables.driverA.inside(driverPosition))) [[likely]] {
            tables.driverA.valuesInside(tables.driverB, driverPosition, m.tableA, m.tableB);
            m.driveA = m.tableA - s.offsetA;
            m.driveB = m.tableB - s.offsetB;
            Doubles currentA;
            Doubles currentB;
            if (sideCurrents(tables.outputA, tables.thresholdA, m.driveA, s.previousA, s.previousAreaA, currentA,
                             m.areaA, m.areaKnownA)
                && sideCurrents(tables.outputB, tables.thresholdB, m.driveB, s.previousB, s.previousAreaB,
                                currentB, m.areaB, m.areaKnownB)) [[likely]] {
                m.difference = (tables.restDifference + currentB) - currentA;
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
    template <class Doubles>
    VELMORRA_LANES_TARGET static bool sideCurrents(const LookupTableLanes<Doubles>& table, Doubles threshold,
                                                   Doubles drive, Doubles previous, Doubles previousArea,
                                                   Doubles& current, Doubles& area, MaskOf<Doubles>& areaKnown)
    {
        const Doubles width = drive - previous;
        const MaskOf<Doubles> midpoint = magnitude(width) < threshold;
        if (!anyLane(midpoint)) {
            areaKnown = ~MaskOf<Doubles>{};
            return quotient(table, drive, width, previousArea, current, area);
        }
        const Doubles middle = table.position((drive + previous) * 0.5);
        if (!allLanes(table.inside(middle))) {
            return false;
        }
        const Doubles middleValue = table.valueInside(middle);
        areaKnown = ~midpoint;
        if (allLanes(midpoint)) {
            area = Doubles{};
            current = middleValue;
            return true;
        }
        if (!quotient(table, drive, width, previousArea, current, area)) {
            return false;
        }
        current = midpoint ? middleValue : current;
        return true;
    }

    template <class Doubles>
    VELMORRA_LANES_TARGET static bool quotient(const LookupTableLanes<Doubles>& table, Doubles drive,
                                               Doubles width, Doubles previousArea, Doubles& current,
                                               Doubles& area)
    {
        const Doubles position = table.position(drive);
        if (!allLanes(table.inside(position))) {
            return false;
        }
        area = table.antiderivativeInside(position);
        current = (area - previousArea) / width;
        return true;
    }

    // Outside the common case: each lane through FeedbackModel.
    template <class Doubles>
    VELMORRA_LANES_TARGET __attribute__((noinline, cold)) Point<Doubles> modelPerLane(Doubles r) const
    {
        store();  // FeedbackModel reads the state from the stages
        Point<Doubles> m;
        for (std::size_t i = 0; i < laneCount<Doubles>; ++i) {
            const FeedbackModelPoint p = FeedbackModel(i % 2 == 0 ? first_ : second_).at(r[i]);
            m.tableA[i] = p.tableA;
            m.tableB[i] = p.tableB;
            m.driveA[i] = p.driveA;
            m.driveB[i] = p.driveB;
            m.difference[i] = p.difference;
            m.areaA[i] = p.areaA;
            m.areaB[i] = p.areaB;
            m.areaKnownA[i] = p.areaKnownA ? -1 : 0;
            m.areaKnownB[i] = p.areaKnownB ? -1 : 0;
        }
        return m;
    }

    PowerStage& first_;
    PowerStage& second_;
    const DoublePair k_;
    const DoublePair bracketBelow_;  // the bracket's ends less y
    const DoublePair bracketAbove_;
    const CouplingPair couplingA_;
    const CouplingPair couplingB_;
    const DoublePair outputTransferResistance_;
    // Both stages read their output tables anti-aliased.
    const bool lanesReadable_;
    const ModelTables<DoublePair> pairTables_;
#if defined(VELMORRA_DOUBLE_QUAD)
    const ModelTables<DoubleQuad> quadTables_;
#endif
    State state_;
};

}  // namespace velmorra

#endif
