#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "blocks/Lanes.hpp"
#include "tubes/PowerStageSolve.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

#if defined(VELMORRA_WIDE_DOUBLE_LANES)
// Where the registers hold four doubles (x86-64), the model is evaluated at
// each pair of iterates and at their slope probes together, lanes 0 and 1 the
// iterates and 2 and 3 the probes: the probes are then ready with the
// residuals, and one evaluation serves both. The probe of the last iterate
// goes unused. Each evaluation has the bits of FeedbackModel at its point.
struct FeedbackModelWithProbes {
    using Evaluation = FeedbackModelPoint<WideDoubleLanes>;

    const FeedbackTables<WideDoubleLanes>& tables;  // lane i from stage i % 2
    FeedbackSample<WideDoubleLanes> sample;
    bool antiAliasing;

    VELMORRA_LANES_TARGET static FeedbackSample<WideDoubleLanes> twice(const FeedbackSample<DoubleLanes>& s)
    {
        FeedbackSample<WideDoubleLanes> wide;
        FeedbackSample<DoubleLanes>::eachField([](WideDoubleLanes& w, DoubleLanes p) { w = joined(p, p); }, wide, s);
        return wide;
    }

    VELMORRA_LANES_TARGET Evaluation evaluate(DoubleLanes r) const
    {
        return feedbackModelAt(tables, sample, joined(r, r + feedbackSlopeProbe), antiAliasing);
    }
    VELMORRA_LANES_TARGET static DoubleLanes iterateDifference(const Evaluation& e) { return lowHalf(e.difference); }
    VELMORRA_LANES_TARGET static DoubleLanes probeDifference(const Evaluation& e, DoubleLanes)
    {
        return highHalf(e.difference);
    }
    VELMORRA_LANES_TARGET static FeedbackModelPoint<DoubleLanes> iteratePoint(const Evaluation& e)
    {
        FeedbackModelPoint<DoubleLanes> p;
        FeedbackModelPoint<DoubleLanes>::eachField([](auto& half, const auto& whole) { half = lowHalf(whole); }, p, e);
        return p;
    }
};
#endif

// The feedback solves of two power stages in lock step, one lane each of a
// pair of doubles: FeedbackSolve in lanes, with the bits of each stage's solve
// alone.
//
// Lives for one block, during which the tables do not change. It holds the
// stages' step and, between samples, their signal state in lanes; `store`
// hands the state back to the stages (at the end of the block).
class FeedbackSolveLanes {
public:
    // Both stages read their output tables anti-aliased (plain reads take the
    // stages alone), from designed tables: the interior reads load before
    // they test, so every table has a point.
    static bool suits(const PowerStage& first, const PowerStage& second)
    {
        return first.antiAliasing && second.antiAliasing && designed(first) && designed(second);
    }

    VELMORRA_LANES_TARGET FeedbackSolveLanes(PowerStage& first, PowerStage& second)
        : stages_{&first, &second},
          step_(packed<FeedbackStep<DoubleLanes>>(
              std::array{FeedbackStep<double>::of(first), FeedbackStep<double>::of(second)})),
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
          wideTables_(packed<FeedbackTables<WideDoubleLanes>>(
              std::array{FeedbackTables<double>::of(first), FeedbackTables<double>::of(second),
                         FeedbackTables<double>::of(first), FeedbackTables<double>::of(second)})),
#endif
          state_(packed<FeedbackState<DoubleLanes>>(
              std::array{FeedbackState<double>::of(first), FeedbackState<double>::of(second)}))
    {
    }

    // The signal state into the stages, as their own solves leave it.
    VELMORRA_LANES_TARGET void store() const
    {
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            unpacked<FeedbackState<double>>(state_, i).storeInto(*stages_[i]);
        }
    }

    // One sample of each stage: driver signals in, speaker voltages out.
    VELMORRA_LANES_TARGET DoubleLanes process(DoubleLanes y)
    {
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
        const FeedbackModelWithProbes model{wideTables_, FeedbackModelWithProbes::twice(step_.sampleOf(state_)),
                                            true};
#else
        const FeedbackModel<DoubleLanes> model{step_.tables, step_.sampleOf(state_), true};
#endif
        FeedbackSolve<DoubleLanes, std::remove_const_t<decltype(model)>> solve(model, step_, y, state_.driverInput);
        while (!solve.done()) {
            solve.update();
        }
        const DoubleLaneMask updates = solve.updates();
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            stages_[i]->newtonUpdates = static_cast<std::uint32_t>(updates[i]);
        }
        return solve.finish(step_, state_);
    }

private:
    static bool designed(const PowerStage& s)
    {
        return s.driverTableA.count > 0 && s.driverTableB.count > 0 && s.outputTableA.count > 0
               && s.outputTableB.count > 0;
    }

    std::array<PowerStage*, 2> stages_;
    const FeedbackStep<DoubleLanes> step_;
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
    const FeedbackTables<WideDoubleLanes> wideTables_;
#endif
    FeedbackState<DoubleLanes> state_;
};

}  // namespace velmorra

#endif
