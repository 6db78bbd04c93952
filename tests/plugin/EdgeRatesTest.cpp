// The lowest and highest rates and the most awkward block lengths, at each
// oversampling factor: every rate instantiates, sounds, stays bounded and closes its silence gate on time; every
// block length gives the same output.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OutputBound.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

struct RateCase {
    double rate;
    std::uint64_t holdCount;  // ceil(float(rate) * 0.1f), worked out with Python's struct-rounded floats (tests/reference/float_bits.py)
};

TEST(EdgeRates, EveryRateRunsBoundedAndClosesTheGateOnTime)
{
    const RateCase cases[] = {
        {8000.0, 800},     {11025.0, 1103},   {22050.0, 2205},   {44100.0, 4410},
        {48000.0, 4800},   {88200.0, 8820},   {96000.0, 9600},   {176400.0, 17640},
        {192000.0, 19200}, {384000.0, 38400}, {768000.0, 76800},
    };
    constexpr std::uint32_t block = 512;
    for (const RateCase& c : cases) {
        for (float factor : {1.0f, 2.0f, 4.0f}) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, oversampling " << factor);
            // Hardest drive into the loudest setting: full-scale input, +12 dB, the
            // second voicing at full spread.
            TestHost host(c.rate, block);
            host.level = 12.0f;
            host.cabinet = 1.0f;
            host.spread = 2.0f;
            host.oversampling = factor;
            host.activate();
            const auto signal = pluckedPhrase(static_cast<std::size_t>(0.2 * c.rate), static_cast<float>(c.rate), 1.0f, 3);
            std::vector<float> left, right;
            host.render(signal, signal, block, left, right);
            ASSERT_EQ(host.instance().amp.gate.holdCount, c.holdCount);

            float peak = 0.0f;
            bool finite = true;
            for (const auto* out : {&left, &right}) {
                for (float x : *out) {
                    finite = finite && std::isfinite(x);
                    peak = std::max(peak, std::fabs(x));
                }
            }
            EXPECT_TRUE(finite);
            EXPECT_GT(peak, 0.1f);
            EXPECT_LE(peak, outputBound);

            // Silence: the output rings down within a tenth of a second, then the gate
            // waits out its hold and closes at the end of a block.
            const std::vector<float> zeros(block, 0.0f);
            std::uint64_t silentFrames = 0;
            const std::uint64_t latest = c.holdCount + static_cast<std::uint64_t>(0.1 * c.rate) + block;
            while (!host.instance().amp.gate.closed && silentFrames <= latest) {
                host.runBlock(zeros.data(), zeros.data(), block, left, right);
                silentFrames += block;
            }
            EXPECT_TRUE(host.instance().amp.gate.closed);
            EXPECT_GE(silentFrames, c.holdCount);
            EXPECT_LE(silentFrames, latest);
        }
    }
}

TEST(EdgeBlocks, EveryBlockLengthGivesTheSameOutput)
{
    constexpr double rate = 44100.0;
    constexpr std::uint32_t longest = 65536;
    // One longest block and a partial one; the phrase never rests long enough
    // for the gate to close, which would happen at block ends and so differ.
    const std::size_t frames = longest + 4321;
    const auto left = pluckedPhrase(frames, static_cast<float>(rate), 0.6f, 21);
    const auto right = pluckedPhrase(frames, static_cast<float>(rate), 0.1f, 22);
    auto renderIn = [&](std::uint32_t block, float factor) {
        TestHost host(rate, longest);
        host.spread = 0.5f;
        host.oversampling = factor;
        host.activate();
        std::vector<float> outL, outR;
        host.render(left, right, block, outL, outR);
        outL.insert(outL.end(), outR.begin(), outR.end());
        return outL;
    };
    for (float factor : {1.0f, 4.0f}) {
        const std::vector<float> reference = renderIn(256, factor);
        for (std::uint32_t block : {1u, 2u, 3u, 64u, 4095u, 4096u, longest}) {
            EXPECT_EQ(renderIn(block, factor), reference) << "blocks of " << block << ", oversampling " << factor;
        }
    }
}

}  // namespace
}  // namespace velmorra::test
