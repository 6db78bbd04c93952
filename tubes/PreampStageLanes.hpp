#pragma once

#include <array>
#include <cstddef>

#include "blocks/Lanes.hpp"
#include "tubes/PreampStage.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two preamp stages side by side, lane 0 the first and lane 1 the second:
// PreampStep in lanes, so each gives the bits it gives alone.
//
// Lives for one block: holds the stages' step and, between samples, their
// signal state, which `store` hands back.
class PreampStageLanes {
public:
    // Both stages read their plate tables anti-aliased (plain reads take the
    // stages alone).
    static bool suits(const PreampStage& first, const PreampStage& second)
    {
        return first.antiAliasing && second.antiAliasing;
    }

    VELMORRA_LANES_TARGET PreampStageLanes(PreampStage& first, PreampStage& second)
        : stages_{&first, &second},
          step_(packed<PreampStep<DoubleLanes>>(
              std::array{PreampStep<double>::of(first), PreampStep<double>::of(second)})),
          state_(packed<PreampState<DoubleLanes>>(
              std::array{PreampState<double>::of(first), PreampState<double>::of(second)}))
    {
    }

    VELMORRA_LANES_TARGET void store() const
    {
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            unpacked<PreampState<double>>(state_, i).storeInto(*stages_[i]);
        }
    }

    // PreampStage::process of each lane: input voltages to plate swings.
    VELMORRA_LANES_TARGET DoubleLanes process(DoubleLanes x) { return step_.process(state_, x, true); }

private:
    std::array<PreampStage*, 2> stages_;
    const PreampStep<DoubleLanes> step_;
    PreampState<DoubleLanes> state_;
};

}  // namespace velmorra

#endif
