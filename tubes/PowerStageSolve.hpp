#pragma once

#include <cstdint>
#include <type_traits>

#include "blocks/GridCoupling.hpp"
#include "blocks/Lanes.hpp"
#include "blocks/LookupTableView.hpp"
#include "tubes/PowerStage.hpp"

namespace velmorra {

// The global feedback makes the driver input r implicit:
//     r = y - feedbackRatio * V(r),
// V(r) the speaker voltage the tables give for driver input r. Solved per sample
// by a Newton iteration with a forward-difference slope, safeguarded by a
// shrinking bracket and bisection. The capacitor states and last drives stay
// fixed during the iteration and advance once at the solution.
//
// Everything here is written once over the value type: a double for one stage
// alone, or a vector of doubles for stages side by side in lanes
// (tubes/FeedbackSolveLanes.hpp), each lane with the bits of its stage alone.

// The forward difference's step h, and 1 / h: the slope's quotient is taken as
// a product.
inline constexpr double feedbackSlopeProbe = 1e-6;
inline constexpr double feedbackSlopeScale = 1000000.0;
// The iteration stops once |t| is below this.
inline constexpr double feedbackResidualTolerance = 1e-10;
// The bracket reaches this far beyond feedbackRatio * outputLimit on each side.
inline constexpr double feedbackBracketMargin = 1e-9;

// The model at driver inputs r: both phase tables, both side drives and the
// side-current difference from rest, restCurrentDifference + IB - IA, which
// times outputTransferResistance is the speaker voltage; and the output
// tables' antiderivatives at the drives, where a quotient computed them (not
// after a midpoint read). No default values: an evaluation sets every field,
// and zeroing the record first would cost a store per field each time.
template <class Doubles>
struct FeedbackModelPoint {
    Doubles tableA;
    Doubles tableB;
    Doubles driveA;
    Doubles driveB;
    Doubles difference;
    Doubles areaA;
    Doubles areaB;
    MaskOf<Doubles> areaKnownA;
    MaskOf<Doubles> areaKnownB;

    template <class Visit, class... Points>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Points&... points)
    {
        visit(points.tableA...);
        visit(points.tableB...);
        visit(points.driveA...);
        visit(points.driveB...);
        visit(points.difference...);
        visit(points.areaA...);
        visit(points.areaB...);
        visit(points.areaKnownA...);
        visit(points.areaKnownB...);
    }
};

// The tables the model reads, read with the inverse step (the solve reads them
// many times a sample), and the rest current difference.
template <class Doubles>
struct FeedbackTables {
    using Table = LookupTableView<Doubles, StepSpelling::multiplying>;

    // The driver tables share their grid (PowerStage::design).
    Table driverTableA;
    Table driverTableB;
    Table outputTableA;
    Table outputTableB;
    LaneConstantOf<Doubles> restCurrentDifference;

    template <class Visit, class... Tables>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Tables&... tables)
    {
        Table::eachField(visit, tables.driverTableA...);
        Table::eachField(visit, tables.driverTableB...);
        Table::eachField(visit, tables.outputTableA...);
        Table::eachField(visit, tables.outputTableB...);
        visit(tables.restCurrentDifference...);
    }

    VELMORRA_STEP_INLINE static FeedbackTables of(const PowerStage& s)
    {
        return {s.driverTableA.multiplyingView(), s.driverTableB.multiplyingView(),
                s.outputTableA.multiplyingView(), s.outputTableB.multiplyingView(), s.restCurrentDifference};
    }
};

// What every evaluation of one sample reads of the state: the drive offsets
// (each drive is its driver-table read minus its offset) and the previous
// drives with their antiderivatives, from which every anti-aliased read steps.
template <class Doubles>
struct FeedbackSample {
    using Constant = LaneConstantOf<Doubles>;
    Constant offsetA;
    Constant offsetB;
    Constant previousA;
    Constant previousB;
    Constant previousAreaA;
    Constant previousAreaB;

    template <class Visit, class... Samples>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Samples&... samples)
    {
        visit(samples.offsetA...);
        visit(samples.offsetB...);
        visit(samples.previousA...);
        visit(samples.previousB...);
        visit(samples.previousAreaA...);
        visit(samples.previousAreaB...);
    }
};

// The model at driver inputs r: driver tables read plainly, output tables
// anti-aliased against the previous drives (or plainly without `antiAliasing`).
// With `interior`, every read taken as interior (LookupTableView's interior
// reads, anti-aliased): `other` gains the lanes where that does not hold.
// Into a record of the caller's, which it returns as it is: no copy.
template <bool interior, class Doubles>
VELMORRA_STEP_INLINE void feedbackModelOf(FeedbackModelPoint<Doubles>& m, const FeedbackTables<Doubles>& t,
                                          const FeedbackSample<Doubles>& s, Doubles r, bool antiAliasing,
                                          MaskOf<Doubles>& other)
{
    if constexpr (interior) {
        t.driverTableA.interiorValuesOnSharedGrid(t.driverTableB, r, m.tableA, m.tableB, other);
    } else {
        t.driverTableA.valuesOnSharedGrid(t.driverTableB, r, m.tableA, m.tableB);
    }
    m.driveA = m.tableA - s.offsetA;
    m.driveB = m.tableB - s.offsetB;
    Doubles currentA;
    Doubles currentB;
    if (interior || antiAliasing) {
        // No lambda here: on x86-64 it would not carry the lanes' target.
        AntialiasedReadOf<Doubles> readA;
        AntialiasedReadOf<Doubles> readB;
        if constexpr (interior) {
            // Both sides' midpoint tests in one branch: on an in-order core
            // each branch waits for its test.
            const auto midpoint = t.outputTableA.midpointOf(m.driveA, s.previousA)
                                  | t.outputTableB.midpointOf(m.driveB, s.previousB);
            if (!anyLane(midpoint)) [[likely]] {
                readA = t.outputTableA.interiorQuotientRead(m.driveA, s.previousA, s.previousAreaA, other);
                readB = t.outputTableB.interiorQuotientRead(m.driveB, s.previousB, s.previousAreaB, other);
            } else {
                readA = t.outputTableA.interiorAntialiasedRead(m.driveA, s.previousA, s.previousAreaA, other);
                readB = t.outputTableB.interiorAntialiasedRead(m.driveB, s.previousB, s.previousAreaB, other);
            }
        } else {
            readA = t.outputTableA.antialiasedRead(m.driveA, s.previousA, s.previousAreaA);
            readB = t.outputTableB.antialiasedRead(m.driveB, s.previousB, s.previousAreaB);
        }
        currentA = readA.mean;
        currentB = readB.mean;
        m.areaA = readA.antiderivativeAtX;
        m.areaB = readB.antiderivativeAtX;
        m.areaKnownA = readA.hasAntiderivative;
        m.areaKnownB = readB.hasAntiderivative;
    } else {
        currentA = t.outputTableA.value(m.driveA);
        currentB = t.outputTableB.value(m.driveB);
        m.areaA = Doubles{};
        m.areaB = Doubles{};
        m.areaKnownA = MaskOf<Doubles>{};
        m.areaKnownB = MaskOf<Doubles>{};
    }
    m.difference = (t.restCurrentDifference + currentB) - currentA;
}

// The model at driver inputs r. Lanes that read before testing
// (lanesReadBeforeTesting) try the interior model first and take the reads
// that test first only where it does not hold.
template <class Doubles>
VELMORRA_STEP_INLINE FeedbackModelPoint<Doubles> feedbackModelAt(const FeedbackTables<Doubles>& t,
                                                                  const FeedbackSample<Doubles>& s, Doubles r,
                                                                  bool antiAliasing)
{
    FeedbackModelPoint<Doubles> m;
    MaskOf<Doubles> other{};
    if constexpr (!std::is_same_v<Doubles, double> && lanesReadBeforeTesting) {
        if (antiAliasing) {
            feedbackModelOf<true>(m, t, s, r, true, other);
            if (!anyLane(other)) [[likely]] {
                return m;
            }
        }
    }
    feedbackModelOf<false>(m, t, s, r, antiAliasing, other);
    return m;
}

// The model of one sample evaluated at each iterate alone; the slope probe is
// an evaluation of its own.
template <class Doubles>
struct FeedbackModel {
    using Evaluation = FeedbackModelPoint<Doubles>;

    // A double's tables by value, so that the compiler keeps the few fields a
    // solve reads in registers instead of building the record in memory; lanes
    // read their record where it lies.
    std::conditional_t<std::is_same_v<Doubles, double>, FeedbackTables<Doubles>, const FeedbackTables<Doubles>&>
        tables;
    FeedbackSample<Doubles> sample;
    bool antiAliasing;

    VELMORRA_STEP_INLINE Evaluation evaluate(Doubles r) const
    {
        return feedbackModelAt(tables, sample, r, antiAliasing);
    }
    // At iterates that follow residuals `last` (which a model may use to
    // foresee the end of the solve).
    VELMORRA_STEP_INLINE Evaluation evaluateAfter(Doubles r, Doubles) const { return evaluate(r); }
    VELMORRA_STEP_INLINE static Doubles iterateDifference(const Evaluation& e) { return e.difference; }
    VELMORRA_STEP_INLINE Doubles probeDifference(const Evaluation&, Doubles probe) const
    {
        return evaluate(probe).difference;
    }
    VELMORRA_STEP_INLINE static const FeedbackModelPoint<Doubles>& iteratePoint(const Evaluation& e) { return e; }
};

// The signal state the solve carries from sample to sample (PowerStage's
// fields of the same meaning); `of` and `storeInto` map it to them.
template <class Doubles>
struct FeedbackState {
    Doubles capacitorA;   // couplingA.capacitorState
    Doubles capacitorB;   // couplingB.capacitorState
    Doubles driveA;       // lastDriveA
    Doubles driveB;       // lastDriveB
    Doubles areaA;        // lastAreaA
    Doubles areaB;        // lastAreaB
    Doubles driverInput;  // lastDriverInput

    template <class Visit, class... States>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, States&... states)
    {
        visit(states.capacitorA...);
        visit(states.capacitorB...);
        visit(states.driveA...);
        visit(states.driveB...);
        visit(states.areaA...);
        visit(states.areaB...);
        visit(states.driverInput...);
    }

    VELMORRA_STEP_INLINE static FeedbackState of(const PowerStage& s)
    {
        return {s.couplingA.capacitorState, s.couplingB.capacitorState, s.lastDriveA, s.lastDriveB,
                s.lastAreaA, s.lastAreaB, s.lastDriverInput};
    }
    VELMORRA_STEP_INLINE void storeInto(PowerStage& s) const
    {
        s.couplingA.capacitorState = capacitorA;
        s.couplingB.capacitorState = capacitorB;
        s.lastDriveA = driveA;
        s.lastDriveB = driveB;
        s.lastAreaA = areaA;
        s.lastAreaB = areaB;
        s.lastDriverInput = driverInput;
    }
};

// One output side's coupling as the solve uses it, with S = -bias.
template <class Doubles>
struct FeedbackCoupling {
    GridCouplingStep<Doubles> coupling;
    Doubles driverRest;      // the driver table's value at input 0
    Doubles driveScaleBias;  // driveScale * bias
    Doubles cathodeSide;     // -bias

    template <class Visit, class... Couplings>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Couplings&... couplings)
    {
        GridCouplingStep<Doubles>::eachField(visit, couplings.coupling...);
        visit(couplings.driverRest...);
        visit(couplings.driveScaleBias...);
        visit(couplings.cathodeSide...);
    }

    VELMORRA_STEP_INLINE static FeedbackCoupling of(const GridCoupling& c, double driverRest, double bias)
    {
        return {GridCouplingStep<double>::of(c), driverRest, c.driveScale * bias, -bias};
    }

    // The table read minus this is the drive: the coupling's drive with S = -bias
    // is (v - Q) + driveScale * bias with v = table - rest.
    VELMORRA_STEP_INLINE Doubles offset(Doubles capacitor) const { return (driverRest + capacitor) - driveScaleBias; }

    // The capacitor after the sample, from the table read and the drive at the
    // solution.
    VELMORRA_STEP_INLINE Doubles advanced(Doubles capacitor, Doubles table, Doubles drive) const
    {
        return coupling.advanced(capacitor, table - driverRest, cathodeSide, drive);
    }
};

// Everything the solve reads of a stage that a sample does not change.
template <class Doubles>
struct FeedbackStep {
    FeedbackTables<Doubles> tables;
    FeedbackCoupling<Doubles> couplingA;
    FeedbackCoupling<Doubles> couplingB;
    Doubles k;               // feedbackRatio * outputTransferResistance
    Doubles bracketBelow;    // the bracket's ends less y
    Doubles bracketAbove;
    Doubles outputTransferResistance;

    template <class Visit, class... Steps>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Steps&... steps)
    {
        FeedbackTables<Doubles>::eachField(visit, steps.tables...);
        FeedbackCoupling<Doubles>::eachField(visit, steps.couplingA...);
        FeedbackCoupling<Doubles>::eachField(visit, steps.couplingB...);
        visit(steps.k...);
        visit(steps.bracketBelow...);
        visit(steps.bracketAbove...);
        visit(steps.outputTransferResistance...);
    }

    // The speaker voltage cannot exceed outputLimit, so the root lies within
    // feedbackRatio * outputLimit of y: the bracket's ends.
    VELMORRA_STEP_INLINE static FeedbackStep of(const PowerStage& s)
    {
        const double bias = s.params.biasVoltage;
        const double reach = s.feedbackRatio * s.outputLimit;
        return {FeedbackTables<double>::of(s),
                FeedbackCoupling<double>::of(s.couplingA, s.driverRestA, bias),
                FeedbackCoupling<double>::of(s.couplingB, s.driverRestB, bias),
                s.feedbackRatio * s.outputTransferResistance,
                -feedbackBracketMargin - reach,
                reach + feedbackBracketMargin,
                s.outputTransferResistance};
    }

    VELMORRA_STEP_INLINE FeedbackSample<Doubles> sampleOf(const FeedbackState<Doubles>& state) const
    {
        return {couplingA.offset(state.capacitorA), couplingB.offset(state.capacitorB), state.driveA,
                state.driveB, state.areaA, state.areaB};
    }

    // Advances the state from the final iterate r, where the model was last
    // evaluated as `at`, and returns the speaker voltage. When the residual
    // test ended the solve, `at` is the evaluation the test used: the same bits
    // a fresh evaluation would give. The next sample's reads step from the
    // drives; the antiderivatives there come from this sample's last
    // quotients, or afresh after a midpoint read.
    VELMORRA_STEP_INLINE Doubles finish(FeedbackState<Doubles>& state, Doubles r,
                                        const FeedbackModelPoint<Doubles>& at) const
    {
        state.capacitorA = couplingA.advanced(state.capacitorA, at.tableA, at.driveA);
        state.capacitorB = couplingB.advanced(state.capacitorB, at.tableB, at.driveB);
        state.driveA = at.driveA;
        state.driveB = at.driveB;
        state.areaA = at.areaA;
        if (!allLanes(at.areaKnownA)) {
            state.areaA = select(at.areaKnownA, at.areaA, tables.outputTableA.antiderivative(at.driveA));
        }
        state.areaB = at.areaB;
        if (!allLanes(at.areaKnownB)) {
            state.areaB = select(at.areaKnownB, at.areaB, tables.outputTableB.antiderivative(at.driveB));
        }
        state.driverInput = r;
        return outputTransferResistance * at.difference;
    }
};

// Newton updates per lane: a lane stops counting once it has converged.
inline std::uint32_t countedUnlessDone(std::uint32_t updates, bool done) { return done ? updates : updates + 1; }
#if defined(VELMORRA_LANES)
template <class Mask>
VELMORRA_LANES_TARGET inline Mask countedUnlessDone(Mask updates, Mask done)
{
    return updates - ~done;  // ~done is -1 in a lane still iterating
}
#endif
template <class Doubles>
using UpdateCounts = std::conditional_t<std::is_same_v<Doubles, double>, std::uint32_t, MaskOf<Doubles>>;

// One sample's solve, step by step: a double's solves can so be stepped side by
// side (PowerStage::processInterleaved), in lanes the lanes iterate together.
// A lane that has converged stands still (its iterate is held, and evaluating
// the model there again gives the bits it has) until every lane has. `Model`
// evaluates the model at the iterates, and gives the slope probe's difference.
template <class Doubles, class Model>
class FeedbackSolve {
public:
    using Mask = MaskOf<Doubles>;

    // Set-up and the model at the starting point: the last solution, clamped
    // into the bracket.
    VELMORRA_STEP_INLINE FeedbackSolve(const Model& model, const FeedbackStep<Doubles>& step, Doubles y,
                                       Doubles lastDriverInput)
        : model_(model), k_(step.k), y_(y), lo_(y + step.bracketBelow), hi_(y + step.bracketAbove), r_(lastDriverInput)
    {
        // Selects only where needed: each one would lengthen the chain of
        // dependent steps that sets the pace, and the branch is predictable.
        if (!allLanes((lo_ <= r_) & (r_ <= hi_))) [[unlikely]] {
            r_ = select(r_ < lo_, lo_, select(r_ > hi_, hi_, r_));
        }
        at_ = model_.evaluate(r_);
        testResidual();
    }

    VELMORRA_STEP_INLINE bool done() const { return allLanes(done_); }

    // One Newton update and the model at the new iterate, in three parts that a
    // caller stepping two solves side by side interleaves: slope, step, evaluate.
    VELMORRA_STEP_INLINE void update()
    {
        measureSlope();
        step();
        evaluate();
    }

    // The forward-difference slope at the current iterate (needs its residual).
    VELMORRA_STEP_INLINE void measureSlope()
    {
        const Doubles probe = r_ + feedbackSlopeProbe;
        slope_ = (((probe - y_) - t_) + k_ * model_.probeDifference(at_, probe)) * feedbackSlopeScale;
    }

    // Shrinks the bracket with the residual's sign and takes the Newton step
    // where the slope is positive and the step stays strictly inside the
    // bracket, the bracket's middle otherwise.
    VELMORRA_STEP_INLINE void step()
    {
        // The residual's sign is as good as random: selects, not a branch.
        const auto below = t_ < 0.0;
        lo_ = select(below, r_, lo_);
        hi_ = select(below, hi_, r_);
        Doubles next = r_ - t_ / slope_;
        const auto newton = (slope_ > 0.0) & (lo_ < next) & (next < hi_);
        next = selectUnlessAll(newton, next, [this]() __attribute__((always_inline)) { return (lo_ + hi_) * 0.5; });
        if (anyLane(done_)) {
            next = select(done_, r_, next);
        }
        r_ = next;
    }

    // The model at the new iterate and, before the 30th update, its residual.
    VELMORRA_STEP_INLINE void evaluate()
    {
        at_ = model_.evaluateAfter(r_, t_);
        updates_ = countedUnlessDone(updates_, done_);
        if (++iterations_ == PowerStage::maxNewtonUpdates) {
            done_ = inverted(Mask{});  // the 30th iterate is used without testing its residual
            return;
        }
        testResidual();
    }

    // Newton updates per lane.
    VELMORRA_STEP_INLINE UpdateCounts<Doubles> updates() const { return updates_; }

    VELMORRA_STEP_INLINE Doubles finish(const FeedbackStep<Doubles>& step, FeedbackState<Doubles>& state) const
    {
        return step.finish(state, r_, model_.iteratePoint(at_));
    }

private:
    // t(r) = r - (y - feedbackRatio * V(r)) at the current iterate.
    VELMORRA_STEP_INLINE void testResidual()
    {
        t_ = (r_ - y_) + k_ * model_.iterateDifference(at_);
        done_ = done_ | magnitudeBelow(t_, splat<Doubles>(feedbackResidualTolerance));
    }

    const Model model_;
    const Doubles k_;
    const Doubles y_;
    Doubles lo_;
    Doubles hi_;
    Doubles r_;
    Doubles t_{};
    Doubles slope_{};
    typename Model::Evaluation at_;
    UpdateCounts<Doubles> updates_{};
    int iterations_ = 0;
    Mask done_{};
};

// A stage's solve of one sample, from its own fields.
struct FeedbackSolveAlone {
    FeedbackStep<double> step;
    FeedbackState<double> state;
    FeedbackSolve<double, FeedbackModel<double>> solve;

    VELMORRA_STEP_INLINE FeedbackSolveAlone(const PowerStage& s, double y)
        : step(FeedbackStep<double>::of(s)),
          state(FeedbackState<double>::of(s)),
          solve({step.tables, step.sampleOf(state), s.antiAliasing}, step, y, state.driverInput)
    {
    }

    VELMORRA_STEP_INLINE double finish(PowerStage& s)
    {
        const double speaker = solve.finish(step, state);
        state.storeInto(s);
        s.newtonUpdates = solve.updates();
        return speaker;
    }
};

inline double PowerStage::process(double y)
{
    FeedbackSolveAlone alone(*this, y);
    while (!alone.solve.done()) {
        alone.solve.update();
    }
    return alone.finish(*this);
}

inline void PowerStage::processInterleaved(PowerStage& first, double yFirst, PowerStage& second, double ySecond,
                                           double& speakerFirst, double& speakerSecond)
{
    FeedbackSolveAlone a(first, yFirst);
    FeedbackSolveAlone b(second, ySecond);
    while (!a.solve.done() && !b.solve.done()) {
        a.solve.measureSlope();
        b.solve.measureSlope();
        a.solve.step();
        b.solve.step();
        a.solve.evaluate();
        b.solve.evaluate();
    }
    while (!a.solve.done()) {
        a.solve.update();
    }
    while (!b.solve.done()) {
        b.solve.update();
    }
    speakerFirst = a.finish(first);
    speakerSecond = b.finish(second);
}

}  // namespace velmorra
