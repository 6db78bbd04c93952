#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "blocks/DoubleLanePair.hpp"
#include "blocks/Lanes.hpp"
#include "tubes/PowerStageSolve.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// The model evaluated at each pair of iterates and at their slope probes
// together, lanes 0 and 1 the iterates and 2 and 3 the probes: the probes are
// then ready with the residuals, and one evaluation serves both. The probe of
// the last iterate goes unused. On x86-64 the four lanes are one register; on
// 64-bit Arm they are two (DoubleLanePair), whose two evaluations' chains then
// overlap on an in-order core, and where the last iterate is foreseen its
// probe is left out (evaluateAfter). Each evaluation has the bits of
// FeedbackModel at its point.
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
using ProbedDoubleLanes = WideDoubleLanes;
#else
using ProbedDoubleLanes = DoubleLanePair;
#endif

struct FeedbackModelWithProbes {
    const FeedbackTables<ProbedDoubleLanes>& tables;  // lanes 2 and 3 read the tables of 0 and 1
    FeedbackSample<ProbedDoubleLanes> sample;
#if !defined(VELMORRA_WIDE_DOUBLE_LANES)
    // The model at one point, for the probes left out.
    const FeedbackTables<DoubleLanes>& tablesAlone;
    FeedbackSample<DoubleLanes> sampleAlone;
#endif

    // A record of the two stages' lanes as the four lanes read it: each lane i
    // from lane i % 2, where the four-lane record holds four.
    template <class Record>
    VELMORRA_LANES_TARGET static Record repeated(const auto& stages)
    {
        Record wide;
        Record::eachField(
            [](auto& w, const auto& s) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(w)>, std::remove_cvref_t<decltype(s)>>) {
                    w = s;
                } else if constexpr (requires { w.size(); }) {  // the tables' pointers
                    for (std::size_t i = 0; i < w.size(); ++i) {
                        w[i] = s[i % 2];
                    }
                } else {
                    w = joined(s, s);
                }
            },
            wide, stages);
        return wide;
    }

#if defined(VELMORRA_WIDE_DOUBLE_LANES)
    // The wide point itself: a register per field, halves taken where used.
    using Evaluation = FeedbackModelPoint<WideDoubleLanes>;

    VELMORRA_LANES_TARGET Evaluation evaluate(DoubleLanes r) const
    {
        return feedbackModelAt(tables, sample, joined(r, r + feedbackSlopeProbe), true);
    }
    VELMORRA_LANES_TARGET Evaluation evaluateAfter(DoubleLanes r, DoubleLanes) const { return evaluate(r); }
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
#else
    // The iterates' point whole, of the probes only the difference the slope
    // needs: what the solve keeps between updates.
    struct Evaluation {
        FeedbackModelPoint<DoubleLanes> iterate;
        DoubleLanes probeDifference;
        bool probed;  // else the probes are evaluated when the slope needs them
    };

    VELMORRA_LANES_TARGET Evaluation evaluate(DoubleLanes r) const
    {
        const FeedbackModelPoint<DoubleLanePair> both =
            feedbackModelAt(tables, sample, DoubleLanePair{r, r + feedbackSlopeProbe}, true);
        return {{both.tableA.low, both.tableB.low, both.driveA.low, both.driveB.low, both.difference.low,
                 both.areaA.low, both.areaB.low, both.areaKnownA.low, both.areaKnownB.low},
                both.difference.high,
                true};
    }

    // The model at the iterates that follow residuals `last`. Newton's
    // residuals shrink quadratically, so after residuals this small the next
    // iterates almost always end the solve and their probes would go unused:
    // with probes that cost as much again (two registers, not one wide one),
    // they are left out then.
    static constexpr double likelyLastResidual = 1e-4;
    VELMORRA_LANES_TARGET Evaluation evaluateAfter(DoubleLanes r, DoubleLanes last) const
    {
        if (allLanes(magnitudeBelow(last, splat<DoubleLanes>(likelyLastResidual)))) {
            return {feedbackModelAt(tablesAlone, sampleAlone, r, true), DoubleLanes{}, false};
        }
        return evaluate(r);
    }

    VELMORRA_LANES_TARGET static DoubleLanes iterateDifference(const Evaluation& e) { return e.iterate.difference; }
    VELMORRA_LANES_TARGET DoubleLanes probeDifference(const Evaluation& e, DoubleLanes probe) const
    {
        if (!e.probed) [[unlikely]] {
            return feedbackModelAt(tablesAlone, sampleAlone, probe, true).difference;
        }
        return e.probeDifference;
    }
    VELMORRA_LANES_TARGET static const FeedbackModelPoint<DoubleLanes>& iteratePoint(const Evaluation& e)
    {
        return e.iterate;
    }
#endif
};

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
          probedTables_(FeedbackModelWithProbes::repeated<FeedbackTables<ProbedDoubleLanes>>(step_.tables)),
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

    // One sample of each stage: driver signals in, speaker voltages out. A
    // caller that keeps much else in registers across the solve (the
    // oversampled loops: resamplers, cabinets) says it is `crowded`: there a
    // pair of registers per value spills more than its overlap gains, and each
    // evaluation takes one point (probes in one wide register still pay).
    template <bool crowded = false>
    VELMORRA_LANES_TARGET DoubleLanes process(DoubleLanes y)
    {
        const FeedbackSample<DoubleLanes> sample = step_.sampleOf(state_);
        if constexpr (crowded && std::is_same_v<ProbedDoubleLanes, DoubleLanePair>) {
            return solved(FeedbackModel<DoubleLanes>{step_.tables, sample, true}, y);
        } else {
            return solved(FeedbackModelWithProbes{probedTables_,
                                                  FeedbackModelWithProbes::repeated<FeedbackSample<ProbedDoubleLanes>>(
                                                      sample),
#if !defined(VELMORRA_WIDE_DOUBLE_LANES)
                                                  step_.tables, sample
#endif
                          },
                          y);
        }
    }

private:
    template <class Model>
    VELMORRA_LANES_TARGET DoubleLanes solved(const Model& model, DoubleLanes y)
    {
        FeedbackSolve<DoubleLanes, Model> solve(model, step_, y, state_.driverInput);
        while (!solve.done()) {
            solve.update();
        }
        const DoubleLaneMask updates = solve.updates();
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            stages_[i]->newtonUpdates = static_cast<std::uint32_t>(updates[i]);
        }
        return solve.finish(step_, state_);
    }

    static bool designed(const PowerStage& s)
    {
        return s.driverTableA.count > 0 && s.driverTableB.count > 0 && s.outputTableA.count > 0
               && s.outputTableB.count > 0;
    }

    std::array<PowerStage*, 2> stages_;
    const FeedbackStep<DoubleLanes> step_;
    const FeedbackTables<ProbedDoubleLanes> probedTables_;
    FeedbackState<DoubleLanes> state_;
};

}  // namespace velmorra

#endif
