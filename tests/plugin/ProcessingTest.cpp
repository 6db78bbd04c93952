#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

struct Render {
    std::vector<float> left, right;
};

Render renderPhrase(double rate, std::uint32_t block, float peak, float cabinet, float spread,
                    float seconds = 1.0f)
{
    const auto frames = static_cast<std::size_t>(seconds * static_cast<float>(rate));
    const auto left = pluckedPhrase(frames, static_cast<float>(rate), peak, 1);
    const auto right = pluckedPhrase(frames, static_cast<float>(rate), peak, 2);
    TestHost host(rate);
    host.cabinet = cabinet;
    host.spread = spread;
    host.activate();
    Render r;
    host.render(left, right, block, r.left, r.right);
    return r;
}

bool allFinite(const std::vector<float>& v)
{
    for (float x : v) {
        if (!std::isfinite(x)) {
            return false;
        }
    }
    return true;
}

TEST(Processing, OutputDoesNotDependOnTheBlockLength)
{
    const Render reference = renderPhrase(48000.0, 64, 0.5f, 0.0f, 1.0f, 0.5f);
    for (std::uint32_t block : {1u, 2u, 7u, 333u, 8192u}) {
        const Render r = renderPhrase(48000.0, block, 0.5f, 0.0f, 1.0f, 0.5f);
        EXPECT_EQ(r.left, reference.left) << block;
        EXPECT_EQ(r.right, reference.right) << block;
    }
}

TEST(Processing, RunsAtEveryCommonRateWithBoundedOutput)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        const Render r = renderPhrase(rate, 256, 1.0f, 1.0f, 2.0f, 0.3f);
        EXPECT_TRUE(allFinite(r.left) && allFinite(r.right)) << rate;
        EXPECT_GT(peakOf(r.left), 0.01f) << rate;
        EXPECT_LT(peakOf(r.left), 4.0f) << rate;
    }
}

TEST(Processing, SpreadZeroKeepsChannelsEqualOtherwiseTheyDiffer)
{
    const auto frames = std::size_t{24000};
    const auto signal = pluckedPhrase(frames, 48000.0f, 0.3f, 7);
    for (float spread : {0.0f, 1.0f}) {
        TestHost host;
        host.spread = spread;
        host.activate();
        std::vector<float> left, right;
        host.render(signal, signal, 128, left, right);
        if (spread == 0.0f) {
            EXPECT_EQ(left, right);
        } else {
            EXPECT_NE(left, right);
        }
    }
}

// The controls for block k of 100 frames in the test below: cabinet switches
// and bypass toggles, one during the other's fade and one turned back during
// its own, so that the fades' paths see shared buffers too.
void changeControls(TestHost& host, std::size_t block)
{
    host.cabinet = (block >= 10 && block < 30) || block >= 60 ? 1.0f : 0.0f;
    host.enabled = (block >= 15 && block < 50) || block == 52 ? 0.0f : 1.0f;
}

// Hosts may hand the outputs the input buffers, each its own channel's (in
// place) or the other channel's (crossed). The block loop reads a chunk's inputs
// before it writes the chunk's outputs; either wiring must give every channel
// exactly the output it gets with separate buffers (blocks of 100 frames: one
// full chunk and a part).
TEST(Processing, SharedInputAndOutputBuffersGiveTheSameOutput)
{
    const auto frames = std::size_t{9600};
    const auto left = pluckedPhrase(frames, 48000.0f, 0.8f, 13);
    const auto right = pluckedPhrase(frames, 48000.0f, 0.2f, 14);
    TestHost separate;
    separate.activate();
    std::vector<float> outL, outR;
    for (std::size_t i = 0; i < frames; i += 100) {
        changeControls(separate, i / 100);
        separate.runBlock(left.data() + i, right.data() + i, 100, outL, outR);
    }

    for (const bool crossedWiring : {false, true}) {
        TestHost shared;
        shared.activate();
        std::vector<float> bufL = left, bufR = right;
        std::vector<float>& leftOutput = crossedWiring ? bufR : bufL;
        std::vector<float>& rightOutput = crossedWiring ? bufL : bufR;
        const LV2_Descriptor& d = descriptor();
        for (std::size_t i = 0; i < frames; i += 100) {
            changeControls(shared, i / 100);
            d.connect_port(shared.handle(), port::inputLeft, bufL.data() + i);
            d.connect_port(shared.handle(), port::inputRight, bufR.data() + i);
            d.connect_port(shared.handle(), port::outputLeft, leftOutput.data() + i);
            d.connect_port(shared.handle(), port::outputRight, rightOutput.data() + i);
            shared.run(100);
        }
        EXPECT_EQ(leftOutput, outL) << (crossedWiring ? "crossed" : "in place");
        EXPECT_EQ(rightOutput, outR) << (crossedWiring ? "crossed" : "in place");
    }
}

TEST(Processing, InstancesAreIndependent)
{
    const auto frames = std::size_t{4800};
    const auto a = pluckedPhrase(frames, 48000.0f, 0.9f, 5);
    const auto b = pluckedPhrase(frames, 48000.0f, 0.1f, 6);
    std::vector<float> aloneL, aloneR;
    {
        TestHost host;
        host.activate();
        host.render(a, a, 64, aloneL, aloneR);
    }
    TestHost first, second;
    second.cabinet = 1.0f;
    second.level = 6.0f;
    first.activate();
    second.activate();
    std::vector<float> l1, r1, l2, r2;
    for (std::size_t i = 0; i < frames; i += 64) {
        first.runBlock(a.data() + i, a.data() + i, 64, l1, r1);
        second.runBlock(b.data() + i, b.data() + i, 64, l2, r2);
    }
    EXPECT_EQ(l1, aloneL);
    EXPECT_EQ(r1, aloneR);
}

TEST(Processing, RecoversAtOnceAfterNonFiniteInput)
{
    const auto frames = std::size_t{19200};
    const auto signal = pluckedPhrase(frames, 48000.0f, 0.7f, 8);
    auto poisoned = signal;
    auto silenced = signal;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
    for (std::size_t i = 4000; i < 4256; ++i) {
        poisoned[i] = bad[i % 4];
        // FLT_MAX times the input gain overflows to infinity as well
        silenced[i] = 0.0f;
    }
    std::vector<float> outL, outR, refL, refR;
    TestHost host, reference;
    host.activate();
    reference.activate();
    host.render(poisoned, poisoned, 256, outL, outR);
    reference.render(silenced, silenced, 256, refL, refR);
    EXPECT_TRUE(allFinite(outL) && allFinite(outR));
    // a non-finite sample counts as silence: the rest of the render is unchanged
    EXPECT_EQ(outL, refL);
    EXPECT_EQ(outR, refR);
    EXPECT_GT(peakOf(std::vector<float>(outL.begin() + 4256, outL.end())), 0.01f);
}

// The block loop runs the channels side by side (in vector lanes where the
// processor has them) and the preamps a frame ahead of the power stages; each
// channel must still get exactly what calling AmpChannel::process sample by
// sample gives, at block edges too, while the level glides and the cabinet
// crossfades to the other voicing, and when bursts beyond the input limit
// drive one channel's tube stages beyond the ends of their tables and
// non-finite samples reach the other. Preamps reading
// their tables plainly take the loop with the solves interleaved in scalar
// registers (the one for processors without vector lanes), so it runs too.
TEST(Processing, BlocksGiveEachChannelExactlyItsOwnPerSampleOutput)
{
    struct Case {
        bool bursts;
        bool plainPreamps;
    };
    const auto frames = std::size_t{12000};
    for (const auto [bursts, plainPreamps] : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        for (double rate : {48000.0, 44100.0}) {
            auto left = pluckedPhrase(frames, static_cast<float>(rate), 1.0f, 21);
            auto right = pluckedPhrase(frames, static_cast<float>(rate), bursts ? 1.0f : 0.02f, 22);
            for (std::size_t i = 0; bursts && i < frames; ++i) {
                if ((i / 300) % 4 == 1) {
                    left[i] = (i / 40) % 2 == 0 ? 3.0f * inputLimit : -0.7f * inputLimit;
                }
                if (i % 1000 == 999) {
                    right[i] = i % 2000 == 999 ? std::numeric_limits<float>::quiet_NaN()
                                               : -std::numeric_limits<float>::infinity();
                }
            }
            for (std::uint32_t block : {1u, 2u, 97u, 4096u}) {
                TestHost host(rate);
                host.activate();
                for (AmpChannel& channel : host.instance().amp.channels) {
                    channel.preamp.antiAliasing = !plainPreamps;
                    channel.level.currentGain = 0.25f;  // a glide to 0 dB, landing after 0.2 s
                }
                std::array<AmpChannel, 2> alone = host.instance().amp.channels;
                // The control changes at the start of the first block from frame 3000 on.
                const std::size_t switchFrame = (3000 + block - 1) / block * block;
                std::vector<float> outL, outR;
                for (std::size_t start = 0; start < frames; start += block) {
                    host.cabinet = start >= switchFrame ? 1.0f : 0.0f;
                    host.runBlock(left.data() + start, right.data() + start,
                                  static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - start)), outL, outR);
                }
                for (std::size_t i = 0; i < frames; ++i) {
                    if (i == switchFrame) {
                        for (AmpChannel& channel : alone) {
                            channel.selectCabinet(1, true);
                        }
                    }
                    ASSERT_EQ(outL[i], alone[0].process(left[i] * inputGain)) << rate << " block " << block << " frame " << i;
                    ASSERT_EQ(outR[i], alone[1].process(right[i] * inputGain)) << rate << " block " << block << " frame " << i;
                }
            }
        }
    }
}

// Pins the exact sound (goldenRender). Any change of arithmetic shows up here,
// and the same render must come out identical on every architecture (the cross
// build also compares it with the native render byte for byte).
std::uint64_t goldenRenderHash()
{
    const std::vector<float> render = goldenRender();
    return fnv1a(render.data(), render.size() * sizeof(float));
}

TEST(Processing, GoldenRender)
{
    EXPECT_EQ(goldenRenderHash(), 0x4105f2df62d91de7ull) << std::hex << goldenRenderHash();
}

}  // namespace
}  // namespace velmorra::test
