// The stereo amp's control rules: what glides or fades, and what takes effect
// at once because nobody hears it.

#include "amp/StereoAmp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "AmpRig.hpp"

namespace velmorra::test {
namespace {

// A steady 0.2 into both inputs for `frames` frames.
void play(AmpRig& rig, std::uint32_t frames)
{
    rig.fill(frames, 0.2f, 0.2f);
    rig.run(frames);
}

bool sameBits(const BiquadCascade& a, const BiquadCascade& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool silentMemories(const BiquadCascade& cascade)
{
    for (const BiquadSection& s : cascade.sections) {
        if (s.z1 != 0.0f || s.z2 != 0.0f) {
            return false;
        }
    }
    return true;
}

// A level glides, a cabinet switch and the bypass fade only where the channels
// are heard; elsewhere each takes effect at once. Before the first frame after
// activation nothing has been heard (a zero-length block changes nothing).
TEST(StereoAmp, ChangesGlideOrFadeOnlyWhereHeard)
{
    struct State {
        const char* name;
        std::function<void(AmpRig&)> reach;
        bool heard;        // the level glides and the cabinet fades
        bool bypassFades;  // toggling `enabled` fades
    };
    const State states[] = {
        {"before the first frame", [](AmpRig&) {}, false, false},
        {"after a zero-length block", [](AmpRig& rig) { rig.run(0); }, false, false},
        {"playing", [](AmpRig& rig) { play(rig, 256); }, true, true},
        {"gate closed",
         [](AmpRig& rig) {
             play(rig, 256);
             rig.fill(256, 0.0f, 0.0f);
             while (!rig.amp.gate.closed) {
                 rig.run(256);
             }
         },
         false, false},
        // Re-enabling restarts the channels under the fade-in.
        {"bypassed",
         [](AmpRig& rig) {
             play(rig, 256);
             rig.amp.setEnabled(false);
             play(rig, 2048);
             ASSERT_TRUE(rig.amp.bypass.bypassed());
         },
         false, true},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        {
            AmpRig rig;
            s.reach(rig);
            rig.amp.setLevel(-20.0f);
            for (const AmpChannel& channel : rig.amp.channels) {
                EXPECT_EQ(channel.level.currentGain != channel.level.targetGain, s.heard);
            }
        }
        {
            AmpRig rig;
            s.reach(rig);
            rig.amp.selectCabinet(1);
            for (const AmpChannel& channel : rig.amp.channels) {
                EXPECT_EQ(channel.cabinetIndex, 1u);
                EXPECT_EQ(channel.cabinetFade.fade.running(), s.heard);
                EXPECT_TRUE(silentMemories(channel.cascade));
            }
        }
        {
            AmpRig rig;
            s.reach(rig);
            const bool enabled = rig.amp.bypass.enabled;
            rig.amp.setEnabled(!enabled);
            EXPECT_EQ(rig.amp.bypass.enabled, !enabled);
            EXPECT_EQ(rig.amp.bypass.fading(), s.bypassFades);
        }
    }
}

// Activation starts afresh: a fade or a glide under way ends, and the changes
// applied after it take effect at once again.
TEST(StereoAmp, ActivateEndsFadesAndGlidesAndMakesChangesImmediateAgain)
{
    AmpRig rig;
    play(rig, 256);
    rig.amp.setLevel(-20.0f);
    rig.amp.selectCabinet(1);
    rig.amp.setEnabled(false);
    rig.amp.activate();
    EXPECT_TRUE(rig.amp.bypass.bypassed());
    for (const AmpChannel& channel : rig.amp.channels) {
        EXPECT_EQ(channel.level.currentGain, channel.level.targetGain);
        EXPECT_FALSE(channel.cabinetFade.fade.running());
    }
    rig.amp.setEnabled(true);
    rig.amp.selectCabinet(0);
    EXPECT_FALSE(rig.amp.bypass.fading());
    EXPECT_FALSE(rig.amp.channels[1].cabinetFade.fade.running());
}

TEST(StereoAmp, LevelGlidesFrameByFrameOnceHeard)
{
    AmpRig rig;
    play(rig, 1);
    rig.amp.setLevel(-20.0f);
    rig.fill(4800, 0.01f, 0.01f);
    rig.run(1);
    const AmpChannel& channel = rig.amp.channels[0];
    const float target = channel.level.targetGain;
    // one glide step of the 20 ms smoothing: (1 - target) * coefficient + target
    EXPECT_FLOAT_EQ(channel.level.currentGain, std::fmaf(1.0f - target, channel.level.levelCoefficient, target));
    for (int block = 0; block < 10; ++block) {
        rig.run(4800);  // a second is fifty time constants: landed exactly
    }
    EXPECT_EQ(channel.level.currentGain, target);
}

// While audio runs the old voicing's cascade keeps its memories and runs for
// the fade beside the new one, which starts from silence; then it is dropped.
TEST(StereoAmp, CabinetSwitchWhilePlayingFadesFromTheOldVoicing)
{
    AmpRig rig;
    play(rig, 256);
    const AmpChannel& left = rig.amp.channels[0];
    const BiquadCascade old = left.cascade;
    rig.amp.selectCabinet(1);
    EXPECT_EQ(left.cabinetIndex, 1u);
    EXPECT_TRUE(left.cabinetFade.fade.running());
    EXPECT_EQ(left.cabinetFade.outgoingIndex, 0u);
    EXPECT_TRUE(sameBits(left.cabinetFade.outgoing, old));
    EXPECT_TRUE(silentMemories(left.cascade));
    const std::uint32_t length = left.cabinetFade.fade.length;
    EXPECT_EQ(length, 960u);  // 20 ms
    play(rig, length - 1);
    EXPECT_TRUE(left.cabinetFade.fade.running());
    EXPECT_FALSE(silentMemories(left.cabinetFade.outgoing));  // it ran
    play(rig, 1);
    EXPECT_FALSE(left.cabinetFade.fade.running());
    EXPECT_FALSE(rig.amp.channels[1].cabinetFade.fade.running());
}

// Switched back during the fade, both voicings are running: they trade
// places, no memory is cleared, and the fade turns round from where it is.
TEST(StereoAmp, CabinetSwitchBackDuringTheFadeTurnsItRound)
{
    AmpRig rig;
    play(rig, 256);
    rig.amp.selectCabinet(1);
    play(rig, 300);
    const AmpChannel& right = rig.amp.channels[1];
    const BiquadCascade incoming = right.cascade;
    const BiquadCascade outgoing = right.cabinetFade.outgoing;
    rig.amp.selectCabinet(0);
    EXPECT_EQ(right.cabinetIndex, 0u);
    EXPECT_EQ(right.cabinetFade.outgoingIndex, 1u);
    EXPECT_TRUE(sameBits(right.cascade, outgoing));
    EXPECT_TRUE(sameBits(right.cabinetFade.outgoing, incoming));
    EXPECT_EQ(right.cabinetFade.fade.remaining(), 300u);
}

// Spread reaches both voicings of a fade, each designed as its own voicing,
// and both keep their memories.
TEST(StereoAmp, SpreadChangeDuringACabinetFadeRedesignsBothVoicings)
{
    AmpRig rig(44100.0f);
    play(rig, 256);
    rig.amp.selectCabinet(1);
    play(rig, 100);
    const AmpChannel& left = rig.amp.channels[0];
    const double incomingMemory = left.cascade.sections[1].z1;
    const double outgoingMemory = left.cabinetFade.outgoing.sections[1].z1;
    rig.amp.setSpread(2.0f);
    ASSERT_TRUE(left.cabinetFade.fade.running());
    BiquadCascade incoming, outgoing;
    designCabinet(incoming, ChannelSide::left, 1, 2.0f, 44100.0f);
    designCabinet(outgoing, ChannelSide::left, 0, 2.0f, 44100.0f);
    for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
        EXPECT_EQ(left.cascade.sections[k].coefficients, incoming.sections[k].coefficients) << k;
        EXPECT_EQ(left.cabinetFade.outgoing.sections[k].coefficients, outgoing.sections[k].coefficients) << k;
    }
    EXPECT_EQ(left.cascade.sections[1].z1, incomingMemory);
    EXPECT_EQ(left.cabinetFade.outgoing.sections[1].z1, outgoingMemory);
}

}  // namespace
}  // namespace velmorra::test
