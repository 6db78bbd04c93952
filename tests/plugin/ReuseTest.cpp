// Hosts reuse instances: deactivate, activate, and the instance must sound as a
// fresh one does. The fuzz target relies on the same property to keep one
// instance per rate across its inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

struct Outputs {
    std::vector<float> left;
    std::vector<float> right;
    bool gateClosed = false;  // at the end of some block
};

// Blocks of varied length with control changes between them: a loud phrase
// through both cabinets and spreads with their crossfades, a level glide, the
// bypass toggled, non-finite and huge samples, and enough silence for the gate
// to close and reopen.
Outputs playMixedProgram(TestHost& host, float rate, unsigned seed)
{
    const std::size_t frames = static_cast<std::size_t>(rate * 0.3f);
    std::vector<float> left = pluckedPhrase(frames, rate, hardPhrasePeak, seed);
    std::vector<float> right = pluckedPhrase(frames, rate, crunchPhrasePeak, seed + 1);
    left[frames / 3] = std::numeric_limits<float>::quiet_NaN();
    right[frames / 3 + 1] = std::numeric_limits<float>::infinity();
    left[frames / 6] = 1e30f;
    const std::size_t silence = static_cast<std::size_t>(rate * 0.5f);
    left.insert(left.end(), silence, 0.0f);
    right.insert(right.end(), silence, 0.0f);
    left.insert(left.end(), left.begin(), left.begin() + 500);
    right.insert(right.end(), right.begin(), right.begin() + 500);

    struct Step {
        std::uint32_t block;
        float level;
        float cabinet;
        float spread;
        float enabled;
    };
    constexpr Step steps[] = {{64, 0.0f, 0.0f, 1.0f, 1.0f},  {13, -9.0f, 1.0f, 0.3f, 1.0f},
                              {256, 6.0f, 1.0f, 2.0f, 0.0f}, {1, 6.0f, 0.0f, 2.0f, 0.0f},
                              {500, -30.0f, 0.0f, 0.0f, 1.0f}, {1024, 12.0f, 1.0f, 1.0f, 1.0f}};
    Outputs out;
    std::size_t at = 0;
    for (std::size_t s = 0; at < left.size(); ++s) {
        const Step& step = steps[s % std::size(steps)];
        host.level = step.level;
        host.cabinet = step.cabinet;
        host.spread = step.spread;
        host.enabled = at < frames ? step.enabled : 1.0f;  // no fades in the silence: the gate may close
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(step.block, left.size() - at));
        host.runBlock(left.data() + at, right.data() + at, n, out.left, out.right);
        out.gateClosed = out.gateClosed || host.instance().amp.gate.closed;
        at += n;
    }
    return out;
}

// Bit for bit: the bypass passes a NaN input through, which == would not match.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Reuse, ActivateAfterOtherProgramsGivesTheFreshInstancesBits)
{
    for (double rate : {8000.0, 44100.0, 96000.0, 192000.0}) {
        const auto r = static_cast<float>(rate);
        TestHost fresh(rate);
        fresh.activate();
        const Outputs expected = playMixedProgram(fresh, r, 1);
        ASSERT_TRUE(expected.gateClosed) << rate << " Hz";

        TestHost reused(rate);
        reused.activate();
        playMixedProgram(reused, r, 7);
        descriptor().deactivate(reused.handle());
        reused.activate();
        playMixedProgram(reused, r, 3);
        // Left in the middle of a glide, with the gate open and ringing filters.
        reused.level = -20.0f;
        reused.cabinet = 1.0f;
        reused.spread = 0.5f;
        reused.enabled = 0.0f;
        std::vector<float> scratchL, scratchR;
        const std::vector<float> loud(300, 0.7f);
        reused.runBlock(loud.data(), loud.data(), 300, scratchL, scratchR);
        descriptor().deactivate(reused.handle());
        // The host sets its controls back before it activates again.
        reused.level = 0.0f;
        reused.cabinet = 0.0f;
        reused.spread = 1.0f;
        reused.enabled = 1.0f;
        reused.activate();
        const Outputs again = playMixedProgram(reused, r, 1);

        EXPECT_TRUE(sameBits(again.left, expected.left)) << rate << " Hz";
        EXPECT_TRUE(sameBits(again.right, expected.right)) << rate << " Hz";
    }
}

}  // namespace
}  // namespace velmorra::test
