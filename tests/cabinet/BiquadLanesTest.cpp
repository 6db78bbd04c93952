#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "LaneBits.hpp"
#include "blocks/LaneRecords.hpp"
#include "cabinet/Biquad.hpp"
#include "cabinet/CabinetVoicing.hpp"

namespace velmorra {
namespace {

#if defined(VELMORRA_LANES)

struct CabinetSetting {
    ChannelSide side;
    float rate;
    std::size_t index;
    float spread;
};

BiquadCascade cabinetOf(const CabinetSetting& s)
{
    BiquadCascade cascade;
    designCabinet(cascade, s.side, s.index, s.spread, s.rate);
    return cascade;
}

// A speaker voltage: a decaying pluck on a step, up to the power stage's ~40 V.
float speakerVoltage(std::size_t n, float rate, double hz, double peak)
{
    const double t = static_cast<double>(n) / rate;
    const double pluck = peak * std::exp(-3.0 * t) * std::sin(2.0 * std::numbers::pi * hz * t);
    return static_cast<float>(pluck + (n > 2000 ? 0.25 * peak : 0.0));
}

// The cascade in lanes gives each channel's cabinet the bits it gives alone,
// from running memories on, and hands back the memories the plain cascades end
// with: different voicings, sides, spreads and rates in the two lanes. Two
// samples at a time (processTwo) give the bits of one at a time.
TEST(BiquadCascadeLanes, EachLaneHasTheBitsOfItsCascadeAlone)
{
    if (!lanesSupported()) {
        GTEST_SKIP() << "no vector lanes on this processor";
    }
    const std::array<std::array<CabinetSetting, 2>, 3> cases{{
        {{{ChannelSide::left, 48000.0f, 0, 1.0f}, {ChannelSide::right, 48000.0f, 0, 1.0f}}},
        {{{ChannelSide::left, 44100.0f, 1, 1.7f}, {ChannelSide::right, 96000.0f, 0, 0.0f}}},
        {{{ChannelSide::right, 192000.0f, 1, 2.0f}, {ChannelSide::left, 8000.0f, 0, 0.3f}}},
    }};
    for (const auto& settings : cases) {
        std::array<BiquadCascade, 2> plain{cabinetOf(settings[0]), cabinetOf(settings[1])};
        // Running memories before the lanes take over.
        for (std::size_t n = 0; n < 300; ++n) {
            for (std::size_t i = 0; i < 2; ++i) {
                plain[i].process(speakerVoltage(n, settings[i].rate, 110.0 * static_cast<double>(i + 1), 30.0));
            }
        }
        auto lanes = packedLanes<BiquadCascadeLanes>(plain[0], plain[1]);
        auto inTwos = lanes;
        const auto input = [&](std::size_t i, std::size_t n) {
            return speakerVoltage(n + 300, settings[i].rate, 110.0 * static_cast<double>(i + 1), i == 0 ? 39.9 : 12.0);
        };
        const LaneOutputs out = runSideBySide(
            6000, [&](std::size_t n) { return lanes.process(floatPairOf(input(0, n), input(1, n))); },
            [&](std::size_t i, std::size_t n) { return plain[i].process(input(i, n)); });
        expectPlainBitsInEachLane("cabinet cascade", out);

        // Two samples at a time: the bits and memories of one at a time.
        auto oneByOne = inTwos;
        for (std::size_t n = 0; n + 1 < 6000; n += 2) {
            FloatLanes first = floatPairOf(input(0, n), input(1, n));
            FloatLanes second = floatPairOf(input(0, n + 1), input(1, n + 1));
            const FloatLanes expectedFirst = oneByOne.process(first);
            const FloatLanes expectedSecond = oneByOne.process(second);
            inTwos.processTwo(first, second);
            const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
            for (std::size_t i = 0; i < 2; ++i) {
                ASSERT_TRUE(bits(first[i]) == bits(expectedFirst[i]) && bits(second[i]) == bits(expectedSecond[i]))
                    << "lane " << i << " samples " << n << ", " << n + 1;
            }
        }
        std::array<BiquadCascade, 2> fromTwos = plain;
        std::array<BiquadCascade, 2> fromOnes = plain;
        unpackLanes(inTwos, fromTwos[0], fromTwos[1]);
        unpackLanes(oneByOne, fromOnes[0], fromOnes[1]);
        EXPECT_EQ(fromTwos, fromOnes);

        std::array<BiquadCascade, 2> handedBack = plain;
        handedBack[0].reset();
        handedBack[1].reset();
        unpackLanes(lanes, handedBack[0], handedBack[1]);
        EXPECT_EQ(handedBack[0], plain[0]);
        EXPECT_EQ(handedBack[1], plain[1]);
    }
}

#endif

}  // namespace
}  // namespace velmorra
