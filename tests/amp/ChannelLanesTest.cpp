#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "LaneBits.hpp"
#include "amp/AmpChannel.hpp"
#include "amp/CabinetCrossfade.hpp"
#include "amp/InterstageHighPass.hpp"
#include "amp/OutputLevel.hpp"
#include "blocks/Crossfade.hpp"
#include "blocks/LaneRecords.hpp"

namespace velmorra {
namespace {

#if defined(VELMORRA_LANES)

double tone(std::size_t n, double cyclesPerSample) { return std::sin(2.0 * std::numbers::pi * cyclesPerSample * n); }

// Two channels as the plug-in builds them, at different rates.
const std::array<AmpChannel, 2>& builtChannels()
{
    static const std::array<AmpChannel, 2> channels = [] {
        std::array<AmpChannel, 2> c;
        c[0].build(ChannelSide::left, 48000.0f, 1.0f);
        c[1].build(ChannelSide::right, 96000.0f, 1.0f);
        return c;
    }();
    return channels;
}

// Inputs at and beyond the limits: the clamps, infinities and NaNs, subnormals
// and signed zeros; the second lane takes them in the other order.
LaneOutputs inputLimit()
{
    constexpr float big = std::numeric_limits<float>::max();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x{0.0f, -0.0f, 1.0f, -16.0f, 1023.99994f, inputLimitVolts, 1024.0001f, -1025.0f, 1e30f,
                               -1e30f, big, -big, inf, -inf, nan, -nan, std::numeric_limits<float>::denorm_min(),
                               -3.25f};
    const auto at = [&](std::size_t i, std::size_t n) { return x[i == 0 ? n : x.size() - 1 - n]; };
    LaneOutputs out = runSideBySide(
        x.size(), [&](std::size_t n) { return preampInput(floatPairOf(at(0, n), at(1, n))); },
        [&](std::size_t i, std::size_t n) { return preampInput(at(i, n)); });
    // The inputs do reach both clamps and the non-finite case.
    EXPECT_EQ(out.plain[0][6], inputLimitVolts);
    EXPECT_EQ(out.plain[0][7], -inputLimitVolts);
    EXPECT_EQ(out.plain[0][14], 0.0f);
    return out;
}

// The high-pass of two channels at different rates, on plate swings of up to
// 200 V with a step in them, from running memories; the memories handed back
// are the plain ones.
LaneOutputs interstage()
{
    std::array<InterstageHighPass, 2> plain{builtChannels()[0].interstage, builtChannels()[1].interstage};
    plain[0].output = 0.125f;
    plain[1].previousInput = -3.0f;
    auto lanes = packedLanes<InterstageHighPassOf<FloatLanes>>(plain[0], plain[1]);
    const auto swing = [](std::size_t i, std::size_t n) {
        return static_cast<float>(200.0 * tone(n, 0.003 * static_cast<double>(i + 1)) + (n > 500 ? 40.0 : 0.0));
    };
    LaneOutputs out = runSideBySide(
        3000, [&](std::size_t n) { return lanes.process(floatPairOf(swing(0, n), swing(1, n))); },
        [&](std::size_t i, std::size_t n) { return plain[i].process(swing(i, n)); });
    std::array<InterstageHighPass, 2> handedBack{builtChannels()[0].interstage, builtChannels()[1].interstage};
    unpackLanes(lanes, handedBack[0], handedBack[1]);
    EXPECT_EQ(handedBack[0], plain[0]);
    EXPECT_EQ(handedBack[1], plain[1]);
    return out;
}

// Glides up at 48 kHz and down by 36 dB at 96 kHz, each until it lands on its
// target, with the output scale on a cabinet's output.
LaneOutputs levelGlide()
{
    std::array<OutputLevelOf<float>, 2> plain{builtChannels()[0].level, builtChannels()[1].level};
    plain[0].currentGain = 0.25f;
    plain[1].currentGain = 2.0f;
    plain[1].targetGain = levelGain(-30.0f);
    auto lanes = packedLanes<OutputLevelOf<FloatLanes>>(plain[0], plain[1]);
    const auto cabinet = [](std::size_t i, std::size_t n) {
        return static_cast<float>(30.0 * tone(n, 0.01 / static_cast<double>(i + 1)));
    };
    LaneOutputs out = runSideBySide(
        40000, [&](std::size_t n) { return lanes.process(floatPairOf(cabinet(0, n), cabinet(1, n))); },
        [&](std::size_t i, std::size_t n) { return plain[i].process(cabinet(i, n)); });
    for (const OutputLevelOf<float>& level : plain) {
        EXPECT_EQ(level.currentGain, level.targetGain) << "the glide lands";
    }
    std::array<OutputLevelOf<float>, 2> handedBack{};
    unpackLanes(lanes, handedBack[0], handedBack[1]);
    EXPECT_EQ(handedBack[0].currentGain, plain[0].currentGain);
    EXPECT_EQ(handedBack[1].currentGain, plain[1].currentGain);
    return out;
}

// A cabinet fade's output: the incoming voicing's output through a gliding
// level, mixed with the outgoing one's at its own scale by fades of different
// lengths, over the whole fade and beyond its end.
LaneOutputs cabinetFade()
{
    std::array<OutputLevelOf<float>, 2> plain{builtChannels()[0].level, builtChannels()[1].level};
    plain[0].currentGain = 0.5f;
    std::array<Crossfade, 2> fades{};
    fades[0].setLength(960);
    fades[1].setLength(1920);
    fades[0].start();
    fades[1].start();
    std::array<Crossfade, 2> laneFades = fades;
    const std::array<float, 2> outgoingScale{cabinetVoicings[1].outputScale, cabinetVoicings[0].outputScale};
    auto lanes = packedLanes<OutputLevelOf<FloatLanes>>(plain[0], plain[1]);
    const FloatLanes laneScale = floatPairOf(outgoingScale[0], outgoingScale[1]);
    const auto incoming = [](std::size_t i, std::size_t n) {
        return static_cast<float>(20.0 * tone(n, 0.004 * static_cast<double>(i + 1)));
    };
    const auto outgoing = [](std::size_t i, std::size_t n) {
        return static_cast<float>(25.0 * tone(n, 0.0023 * static_cast<double>(i + 1)));
    };
    return runSideBySide(
        2500,
        [&](std::size_t n) {
            const FloatLanes weight = floatPairOf(laneFades[0].next(), laneFades[1].next());
            const FloatLanes in = lanes.process(floatPairOf(incoming(0, n), incoming(1, n)));
            return cabinetFadeMix(weight, in, lanes.scaled(floatPairOf(outgoing(0, n), outgoing(1, n)), laneScale));
        },
        [&](std::size_t i, std::size_t n) {
            const float weight = fades[i].next();
            const float in = plain[i].process(incoming(i, n));
            return cabinetFadeMix(weight, in, plain[i].scaled(outgoing(i, n), outgoingScale[i]));
        });
}

// Each float stage of the channel in lanes against its plain
// instance, so that a drift names the stage.
TEST(ChannelLanes, EachStageGivesEachLaneThePlainBits)
{
    if (!lanesSupported()) {
        GTEST_SKIP() << "no vector lanes on this processor";
    }
    struct Stage {
        const char* name;
        std::function<LaneOutputs()> run;
    };
    const Stage stages[] = {
        {"input limit", inputLimit},
        {"interstage high-pass", interstage},
        {"level glide and output scale", levelGlide},
        {"cabinet fade mix", cabinetFade},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        expectPlainBitsInEachLane(stage.name, stage.run());
    }
}

#endif

}  // namespace
}  // namespace velmorra
