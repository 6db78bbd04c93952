#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "blocks/Lanes.hpp"

namespace velmorra {

// What a stage's lanes instance gave in lanes 0 and 1, and what its plain
// instance gave on each computation alone.
struct LaneOutputs {
    std::array<std::vector<float>, 2> lanes;
    std::array<std::vector<float>, 2> plain;
};

#if defined(VELMORRA_LANES)
// `count` samples of laneStep(n) and of plainStep(i, n) for computations 0 and 1.
template <class LaneStep, class PlainStep>
LaneOutputs runSideBySide(std::size_t count, LaneStep laneStep, PlainStep plainStep)
{
    LaneOutputs out;
    for (std::size_t n = 0; n < count; ++n) {
        const FloatLanes y = laneStep(n);
        for (std::size_t i = 0; i < 2; ++i) {
            out.lanes[i].push_back(y[i]);
            out.plain[i].push_back(plainStep(i, n));
        }
    }
    return out;
}
#endif

// Lane i has the bits of computation i alone at every sample; a failure names
// the stage, the lane and the first sample that differs.
inline void expectPlainBitsInEachLane(const char* stage, const LaneOutputs& out)
{
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(out.lanes[i].size(), out.plain[i].size()) << stage;
        for (std::size_t n = 0; n < out.lanes[i].size(); ++n) {
            const float got = out.lanes[i][n];
            const float expected = out.plain[i][n];
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected)) {
                ADD_FAILURE() << stage << ": lane " << i << " differs from its plain instance first at sample " << n
                              << ": " << got << " vs " << expected;
                break;
            }
        }
    }
}

}  // namespace velmorra
