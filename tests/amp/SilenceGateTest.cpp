#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "AmpRig.hpp"
#include "amp/SilenceGate.hpp"
#include "tools/PluckedPhrase.hpp"

namespace velmorra::test {
namespace {

TEST(SilenceCounts, ScanBothBuffersAndStopAtTheFirstSound)
{
    constexpr float q = 1e-4f;        // silent: |x| <= 1e-4
    const float loud = std::nextafter(q, 1.0f);
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> a, b;
        std::uint32_t leading, trailing;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 4, 4},
        {{0, q, -q, 0}, {0, 0, 0, 0}, 4, 4},
        {{0, loud, 0, 0}, {0, 0, 0, 0}, 1, 2},
        {{0, 0, 0, 0}, {0, 0, -loud, 0}, 2, 1},
        {{0, 0, 1, 0}, {1, 0, 0, 0}, 0, 1},
        {{nan, 0, 0, 0}, {0, 0, 0, nan}, 0, 0},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leadingSilence(c.a.data(), c.b.data(), 0, 4), c.leading);
        EXPECT_EQ(trailingSilence(c.a.data(), c.b.data(), 0, 4), c.trailing);
    }
    const std::vector<float> a{1, 0, 0, 1, 0, 0};
    EXPECT_EQ(leadingSilence(a.data(), a.data(), 1, 3), 2u);   // a stretch inside a block
    EXPECT_EQ(trailingSilence(a.data(), a.data(), 1, 3), 2u);
    EXPECT_EQ(trailingSilence(a.data(), a.data(), 2, 2), 0u);
}

TEST(SilenceCounts, RunRestartsInsideAStretchAndContinuesAcrossSilentOnes)
{
    EXPECT_EQ(continueSilentRun(500, 256, 70), 70u);     // 100 silent inputs, outputs ring for 30
    EXPECT_EQ(continueSilentRun(100, 256, 256), 356u);
    EXPECT_EQ(continueSilentRun(356, 256, 256), 612u);
    EXPECT_EQ(continueSilentRun(9, 256, 0), 0u);
}

// Quiet host signal: at -30 dB a 2e-4 input stays far below the threshold at the output.
class ClosedGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.amp.setLevel(-30.0f);
        rig.amp.activate();
        rig.fill(64, 0.0f, 0.0f);
        for (int block = 1; block <= 75; ++block) {
            rig.run(64);
            ASSERT_EQ(rig.amp.gate.closed, block == 75) << block;  // 75 * 64 >= 4800
        }
    }
    AmpRig rig;
};

TEST_F(ClosedGate, PassesQuietInputThroughWithoutTouchingTheChannels)
{
    for (std::size_t i = 0; i < 256; ++i) {
        rig.in[0][i] = 5e-5f * std::sin(0.1f * static_cast<float>(i));
        rig.in[1][i] = -1e-4f;
    }
    rig.amp.setLevel(0.0f);  // applied at once: nothing glides while the gate is closed
    rig.run(256);
    EXPECT_TRUE(rig.amp.gate.closed);
    EXPECT_EQ(std::memcmp(rig.out[0].data(), rig.in[0].data(), 256 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(rig.out[1].data(), rig.in[1].data(), 256 * sizeof(float)), 0);
    for (const AmpChannel& channel : rig.amp.channels) {
        EXPECT_EQ(channel.level.targetGain, 1.0f);
        EXPECT_EQ(channel.level.currentGain, 1.0f);
    }
    EXPECT_EQ(rig.amp.gate.silentCount, 4800u);
}

TEST_F(ClosedGate, ReopensAtTheFirstLouderSample)
{
    for (std::size_t i = 0; i < 256; ++i) {
        rig.in[0][i] = 3e-5f;
        rig.in[1][i] = -2e-5f;
    }
    rig.in[0][10] = 2e-4f;
    rig.run(256);
    EXPECT_FALSE(rig.amp.gate.closed);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(rig.out[0][i], rig.in[0][i]);
        EXPECT_EQ(rig.out[1][i], rig.in[1][i]);
    }
    // from frame 10 on the amplifier runs: no longer a copy of the input
    std::size_t copies = 0;
    for (std::size_t i = 10; i < 256; ++i) {
        copies += rig.out[0][i] == rig.in[0][i];
    }
    EXPECT_LT(copies, 5u);
    EXPECT_LT(rig.amp.gate.silentCount, 4800u);
}

TEST_F(ClosedGate, ThresholdItselfIsSilentTheNextFloatIsNot)
{
    rig.in[0][5] = 1e-4f;
    rig.run(64);
    EXPECT_TRUE(rig.amp.gate.closed);
    rig.in[1][7] = -std::nextafter(1e-4f, 1.0f);
    rig.run(64);
    EXPECT_FALSE(rig.amp.gate.closed);
}

TEST_F(ClosedGate, InPlaceSilentBlockIsLeftUntouched)
{
    std::vector<float> left(128), right(128);
    for (std::size_t i = 0; i < 128; ++i) {
        left[i] = 1e-5f * static_cast<float>(i % 7);
        right[i] = -5e-7f * static_cast<float>(i);
    }
    const auto leftCopy = left;
    const auto rightCopy = right;
    rig.run({left.data(), right.data()}, {left.data(), right.data()}, 128);
    EXPECT_TRUE(rig.amp.gate.closed);
    EXPECT_EQ(left, leftCopy);
    EXPECT_EQ(right, rightCopy);
}

// A host may give any input's buffer to any output, crossed between the channels
// too: each output must still carry its own channel's input.
TEST_F(ClosedGate, CrossedBuffersPassEachChannelItsOwnInput)
{
    std::vector<float> first(128), second(128);
    for (std::size_t i = 0; i < 128; ++i) {
        first[i] = 1e-5f * static_cast<float>(i % 9);
        second[i] = -2e-5f * static_cast<float>(i % 4);
    }
    const auto firstCopy = first;
    const auto secondCopy = second;
    struct Wiring {
        const char* name;
        float* outL;
        float* outR;
    };
    std::vector<float> spare(128);
    const Wiring wirings[] = {
        // outL into inR's buffer: inR must be read before it is overwritten
        {"left output on the right input", second.data(), spare.data()},
        // both swapped: left output in the right input's buffer and back
        {"outputs swapped over the inputs", second.data(), first.data()},
    };
    for (const Wiring& w : wirings) {
        first = firstCopy;
        second = secondCopy;
        rig.run({first.data(), second.data()}, {w.outL, w.outR}, 128);
        ASSERT_TRUE(rig.amp.gate.closed) << w.name;
        EXPECT_EQ(std::memcmp(w.outL, firstCopy.data(), 128 * sizeof(float)), 0) << w.name;
        EXPECT_EQ(std::memcmp(w.outR, secondCopy.data(), 128 * sizeof(float)), 0) << w.name;
    }
}

// No audio is computed while the gate is closed, so a level set then, or a
// glide still running when it closes, holds at once: the first note after the
// gate reopens is exactly what an amp plays whose level was set at activation
// and that heard the same input.
TEST(SilenceGate, LevelHoldsAtItsTargetWhileClosed)
{
    constexpr std::uint32_t noteFrames = 2048;
    const auto note = pluckedPhrase(noteFrames, 48000.0f, crunchPhrasePeak, 5);
    const std::vector<float> silence(8192, 0.0f);
    struct Case {
        const char* name;
        bool changeBeforeClosing;  // else while closed
    };
    const Case cases[] = {
        // Set as the silence begins: 8192 frames (8.5 time constants of the
        // 20 ms glide) later, when the gate closes, the glide has not ended.
        {"glide running when the gate closes", true},
        {"level set while the gate is closed", false},
    };
    // Note, then silence in one block long enough for the output tail to die
    // away and the gate to close at its end, whatever the level.
    const auto play = [&](AmpRig& rig, const Case* change) {
        std::vector<float> outL, outR;
        rig.runBlock(note.data(), note.data(), noteFrames, outL, outR);
        if (change != nullptr && change->changeBeforeClosing) {
            rig.amp.setLevel(-30.0f);
        }
        rig.runBlock(silence.data(), silence.data(), 8192, outL, outR);
        EXPECT_TRUE(rig.amp.gate.closed);
        if (change != nullptr && !change->changeBeforeClosing) {
            rig.amp.setLevel(-30.0f);
        }
        rig.runBlock(silence.data(), silence.data(), 256, outL, outR);
        EXPECT_TRUE(rig.amp.gate.closed);
        outL.clear();
        outR.clear();
        rig.runBlock(note.data(), note.data(), noteFrames, outL, outR);  // reopens at frame 0
        EXPECT_FALSE(rig.amp.gate.closed);
        return std::array{outL, outR};
    };
    AmpRig fromTheStart;
    fromTheStart.amp.setLevel(-30.0f);
    fromTheStart.amp.activate();
    const auto reference = play(fromTheStart, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmpRig changed;
        const auto afterChange = play(changed, &c);
        EXPECT_EQ(afterChange[0], reference[0]);
        EXPECT_EQ(afterChange[1], reference[1]);
    }
}

// The same for a cabinet fade: one still running when the gate closes ends
// there, and the next note plays the new voicing alone. From rest, in exact
// silence, the outputs stay exactly 0 and the gate closes at the end of the
// 75th block of 64 frames; a switch before that block fades over 960 frames, 64
// of which have run when the gate closes. The reference switched before its
// first frame.
TEST(SilenceGate, ClosingEndsACabinetFade)
{
    const auto note = pluckedPhrase(2048, 48000.0f, crunchPhrasePeak, 6);
    const auto closeInSilence = [](AmpRig& rig, bool switchBeforeTheLastBlock) {
        rig.fill(64, 0.0f, 0.0f);
        for (int block = 1; block <= 75; ++block) {
            if (block == 75 && switchBeforeTheLastBlock) {
                rig.amp.selectCabinet(1);
                ASSERT_TRUE(rig.amp.channels[0].cabinetFade.fade.running());
            }
            rig.run(64);
            ASSERT_EQ(rig.amp.gate.closed, block == 75) << block;
        }
    };
    AmpRig switched;
    closeInSilence(switched, true);
    for (const AmpChannel& channel : switched.amp.channels) {
        EXPECT_FALSE(channel.cabinetFade.fade.running());
        EXPECT_EQ(channel.cabinetIndex, 1u);
    }
    AmpRig reference;
    reference.amp.selectCabinet(1);
    closeInSilence(reference, false);

    std::array<std::vector<float>, 2> afterSwitch, fromTheStart;
    switched.runBlock(note.data(), note.data(), 2048, afterSwitch[0], afterSwitch[1]);
    reference.runBlock(note.data(), note.data(), 2048, fromTheStart[0], fromTheStart[1]);
    EXPECT_EQ(afterSwitch[0], fromTheStart[0]);
    EXPECT_EQ(afterSwitch[1], fromTheStart[1]);
}

// The gate closes only at the end of a block, so how many near-silent frames the
// channels run on before they stop, and the state they keep while it is
// closed, depends on where the blocks end. The hard-driven power stage carries
// that small difference through the next note while it sounds. Here blocks of
// 7 and 4096 frames against single frames, three hard-driven notes of 0.5 s,
// each followed by 0.35 s of silence; measured: 2.8e-4 at 44.1 kHz, 2.5e-4 at
// 48 kHz, 7.5e-4 at 96 kHz, 1.8e-3 at 192 kHz. The bounds are twice what the
// README gives from this and a longer phrase with more block lengths.
TEST(SilenceGate, BlockLengthChangesTheNoteAfterTheGateReopensByLittle)
{
    struct Case {
        float rate;
        double bound;
    };
    const Case cases[] = {{44100.0f, 6e-4}, {48000.0f, 6e-4}, {96000.0f, 1.5e-3}, {192000.0f, 6e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto noteFrames = static_cast<std::size_t>(0.5f * c.rate);
        const auto gapFrames = static_cast<std::size_t>(0.35f * c.rate);
        std::array<std::vector<float>, 2> input;
        for (unsigned note = 0; note < 3; ++note) {
            for (unsigned side = 0; side < 2; ++side) {
                const auto played = pluckedPhrase(noteFrames, c.rate, hardPhrasePeak, 10 + 10 * side + note);
                input[side].insert(input[side].end(), played.begin(), played.end());
                input[side].resize(input[side].size() + gapFrames, 0.0f);
            }
        }
        const auto render = [&](std::uint32_t block, unsigned& closings) {
            AmpRig rig(c.rate);
            std::array<std::vector<float>, 2> output;
            closings = 0;
            for (std::size_t i = 0; i < input[0].size(); i += block) {
                const bool wasClosed = rig.amp.gate.closed;
                const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, input[0].size() - i));
                rig.runBlock(input[0].data() + i, input[1].data() + i, frames, output[0], output[1]);
                closings += !wasClosed && rig.amp.gate.closed;
            }
            return output;
        };
        unsigned closings = 0;
        const auto reference = render(1, closings);
        EXPECT_EQ(closings, 3u);  // in every gap
        for (std::uint32_t block : {7u, 4096u}) {
            const auto output = render(block, closings);
            EXPECT_EQ(closings, 3u) << block;
            double largest = 0.0;
            for (std::size_t side = 0; side < 2; ++side) {
                for (std::size_t i = 0; i < reference[side].size(); ++i) {
                    largest = std::max(largest, std::fabs(static_cast<double>(output[side][i]) - reference[side][i]));
                }
            }
            EXPECT_LE(largest, c.bound) << block;
        }
    }
}

TEST(SilenceGate, CountsSilenceThatEndsABlockAndContinuesIt)
{
    AmpRig rig;
    rig.amp.setLevel(-30.0f);
    rig.amp.activate();
    rig.fill(156, 2e-4f, 0.0f);  // not silent, but quiet at the output
    rig.run(256);
    EXPECT_EQ(rig.amp.gate.silentCount, 100u);
    rig.fill(256, 0.0f, 0.0f);
    rig.run(256);
    rig.run(256);
    EXPECT_EQ(rig.amp.gate.silentCount, 612u);
    EXPECT_FALSE(rig.amp.gate.closed);
}

TEST(SilenceGate, NanInputKeepsTheGateOpen)
{
    AmpRig rig;
    for (int block = 0; block < 100; ++block) {
        rig.in[0][block % 64] = std::nanf("");
        rig.run(64);
        rig.in[0][block % 64] = 0.0f;
    }
    EXPECT_FALSE(rig.amp.gate.closed);
}

// The bypass and the gate together: bypassed, the amp passes any input
// through, loud or quiet, whatever the gate does; bypassing behind a closed
// gate needs no fade, and re-enabling restarts the amp with the gate open.
TEST_F(ClosedGate, BypassPassesAnyInputAndReEnablingRestartsTheAmp)
{
    for (std::size_t i = 0; i < 256; ++i) {
        rig.in[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        rig.in[1][i] = -0.25f;
    }
    const PreampStage preampBefore = rig.amp.channels[0].preamp;
    rig.amp.setEnabled(false);
    EXPECT_TRUE(rig.amp.bypass.bypassed());  // at once: the output was the input already
    rig.run(256);
    EXPECT_EQ(std::memcmp(rig.out[0].data(), rig.in[0].data(), 256 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(rig.out[1].data(), rig.in[1].data(), 256 * sizeof(float)), 0);
    EXPECT_EQ(rig.amp.channels[0].preamp.previousDrive, preampBefore.previousDrive) << "the amp ran";
    EXPECT_EQ(rig.amp.channels[0].preamp.coupling.capacitorState, preampBefore.coupling.capacitorState);

    rig.amp.setEnabled(true);
    EXPECT_FALSE(rig.amp.gate.closed);
    EXPECT_TRUE(rig.amp.bypass.fading());
    rig.run(256);
    std::size_t copies = 0;
    for (std::size_t i = 1; i < 256; ++i) {
        copies += rig.out[0][i] == rig.in[0][i];
    }
    EXPECT_LT(copies, 5u);  // the amp fades in
}

}  // namespace
}  // namespace velmorra::test
