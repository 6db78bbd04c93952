#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "TestHost.hpp"
#include "plugin/ControlTable.hpp"

namespace velmorra::test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Symbols, ranges, defaults and scales are compared with the bundle by the host
// test lilv_metadata. What the bundle cannot show: the control pass reads row
// i's value from controls[i], which connect_port fills from port
// firstControl + i, and no row reopens the silence gate.
TEST(ControlTable, RowsFollowThePortOrderAndNoneWakesTheGate)
{
    for (std::size_t i = 0; i < controlTable.size(); ++i) {
        EXPECT_EQ(controlTable[i].port, port::firstControl + i) << controlTable[i].symbol;
        EXPECT_FALSE(controlTable[i].wake) << controlTable[i].symbol;
    }
    // after the seven ports of the first release, so that saved sessions keep theirs
    const ParamInfo& enabled = controlTable.back();
    EXPECT_EQ(enabled.port, 7u);
    EXPECT_STREQ(enabled.symbol, "enabled");
    EXPECT_EQ(enabled.scale, ControlScale::toggle);
    EXPECT_EQ(enabled.defaultValue, 1.0f);
}

TEST(LevelControl, ClampsAndConvertsDecibels)
{
    struct Case {
        float port;
        double expectedDb;
    };
    for (Case c : {Case{12.0f, 12.0}, Case{-30.0f, -30.0}, Case{0.0f, 0.0}, Case{-100.0f, -30.0},
                   Case{-inf, -30.0}, Case{inf, 12.0}, Case{-6.5f, -6.5}}) {
        TestHost host;
        host.level = c.port;
        host.activate();
        const double expected = std::pow(10.0, c.expectedDb / 20.0);
        for (const AmpChannel& channel : host.instance().amp.channels) {
            EXPECT_NEAR(channel.level.targetGain, expected, expected * 2e-7) << c.port;
            EXPECT_EQ(channel.level.currentGain, channel.level.targetGain);  // activate jumps, no fade
        }
    }
    TestHost unity;
    unity.activate();
    EXPECT_EQ(unity.instance().amp.channels[0].level.targetGain, 1.0f);  // exactly 1 at 0 dB
}

TEST(LevelControl, NanKeepsTheLastAppliedValue)
{
    TestHost host;
    host.level = -12.0f;
    host.activate();
    const float gain = host.instance().amp.channels[0].level.targetGain;
    host.level = nan;
    host.run(16);
    EXPECT_EQ(host.instance().amp.channels[0].level.targetGain, gain);
    EXPECT_EQ(host.instance().controlValues[0], -12.0f);
    host.activate();  // unseen row, but NaN is still skipped
    EXPECT_EQ(host.instance().amp.channels[1].level.targetGain, gain);
}

TEST(LevelControl, GlidesInsideBlocksButJumpsAtActivate)
{
    TestHost host;
    host.activate();
    host.level = -20.0f;
    host.in[0].assign(host.in[0].size(), 0.01f);
    host.in[1].assign(host.in[1].size(), 0.01f);
    host.run(1);
    const AmpChannel& channel = host.instance().amp.channels[0];
    const float target = channel.level.targetGain;
    // one glide step of the 20 ms smoothing: (1 - target) * coefficient + target
    EXPECT_FLOAT_EQ(channel.level.currentGain, std::fmaf(1.0f - target, channel.level.levelCoefficient, target));
    for (int block = 0; block < 10; ++block) {
        host.run(4800);  // a second is fifty time constants: landed exactly
    }
    EXPECT_EQ(channel.level.currentGain, target);
    host.level = 6.0f;
    host.activate();
    EXPECT_EQ(channel.level.currentGain, channel.level.targetGain);
}

TEST(CabinetControl, RoundsHalfAwayAndClamps)
{
    struct Case {
        float port;
        std::size_t index;
    };
    for (Case c : {Case{0.5f, 1}, Case{0.49999997f, 0}, Case{7.0f, 1}, Case{-3.0f, 0}, Case{1.0f, 1},
                   Case{inf, 1}, Case{-inf, 0}}) {
        TestHost host;
        host.cabinet = c.port;
        host.activate();
        EXPECT_EQ(host.instance().amp.channels[0].cabinetIndex, c.index) << c.port;
        EXPECT_EQ(host.instance().amp.channels[1].cabinetIndex, c.index) << c.port;
    }
}

double firstSectionMemory(const AmpChannel& channel)
{
    return channel.cascade.sections[0].z1;
}

TEST(CabinetControl, ChangeRedesignsAndClearsMemoriesOnlyOnce)
{
    TestHost host;
    host.activate();
    host.in[0].assign(host.in[0].size(), 0.2f);
    host.in[1].assign(host.in[1].size(), 0.2f);
    host.run(256);
    const AmpChannel& left = host.instance().amp.channels[0];
    const auto before = left.cascade.sections[3].coefficients;
    host.cabinet = 1.0f;
    host.in[0].assign(host.in[0].size(), 0.0f);
    host.in[1].assign(host.in[1].size(), 0.0f);
    host.run(0);  // control pass only: redesign and clear
    EXPECT_NE(std::memcmp(&before, &left.cascade.sections[3].coefficients, sizeof before), 0);
    for (const BiquadSection& s : left.cascade.sections) {
        EXPECT_EQ(s.z1, 0.0f);
        EXPECT_EQ(s.z2, 0.0f);
    }
    host.in[0].assign(host.in[0].size(), 0.2f);
    host.run(64);
    const double memory = firstSectionMemory(left);
    ASSERT_NE(memory, 0.0f);
    host.run(0);  // same value again: nothing happens
    EXPECT_EQ(firstSectionMemory(left), memory);
}

// The channels design from caches made when they were prepared; after any
// sequence of control changes their cabinets are the ones designCabinet makes
// from scratch for their side, rate, voicing and spread.
TEST(CabinetControl, RedesignsFromPreparedCachesMatchDesignsFromScratch)
{
    TestHost host(44100.0);
    host.activate();
    const float changes[][2] = {{1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 2.0f}, {1.0f, 0.37f}, {0.0f, 0.0f}, {0.0f, 1.0f}};
    for (const auto& change : changes) {
        host.cabinet = change[0];
        host.spread = change[1];
        host.run(0);
        for (const AmpChannel& channel : host.instance().amp.channels) {
            BiquadCascade fromScratch;
            designCabinet(fromScratch, channel.side, channel.cabinetIndex, channel.spread, 44100.0f);
            for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
                EXPECT_EQ(std::memcmp(&channel.cascade.sections[k].coefficients, &fromScratch.sections[k].coefficients,
                                      sizeof(BiquadCoefficients)),
                          0)
                    << "cabinet " << change[0] << " spread " << change[1] << " side " << static_cast<int>(channel.side) << " section "
                    << k;
            }
        }
    }
}

// A host that plays a steady 0.2 into both inputs for `frames` frames.
void play(TestHost& host, std::uint32_t frames)
{
    std::fill_n(host.in[0].begin(), frames, 0.2f);
    std::fill_n(host.in[1].begin(), frames, 0.2f);
    host.run(frames);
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

// While audio runs the old voicing's cascade keeps its memories and runs for
// the fade beside the new one, which starts from silence; then it is dropped.
TEST(CabinetControl, SwitchWhilePlayingFadesFromTheOldVoicing)
{
    TestHost host;
    host.activate();
    play(host, 256);
    const AmpChannel& left = host.instance().amp.channels[0];
    const BiquadCascade old = left.cascade;
    host.cabinet = 1.0f;
    host.run(0);
    EXPECT_EQ(left.cabinetIndex, 1u);
    EXPECT_TRUE(left.cabinetFade.fade.running());
    EXPECT_EQ(left.cabinetFade.outgoingIndex, 0u);
    EXPECT_TRUE(sameBits(left.cabinetFade.outgoing, old));
    EXPECT_TRUE(silentMemories(left.cascade));
    const std::uint32_t length = left.cabinetFade.fade.length;
    EXPECT_EQ(length, 960u);  // 20 ms
    play(host, length - 1);
    EXPECT_TRUE(left.cabinetFade.fade.running());
    EXPECT_FALSE(silentMemories(left.cabinetFade.outgoing));  // it ran
    play(host, 1);
    EXPECT_FALSE(left.cabinetFade.fade.running());
    EXPECT_FALSE(host.instance().amp.channels[1].cabinetFade.fade.running());
}

// Switched back during the fade, both voicings are running: they trade
// places, no memory is cleared, and the fade turns round from where it is.
TEST(CabinetControl, SwitchBackDuringTheFadeTurnsItRound)
{
    TestHost host;
    host.activate();
    play(host, 256);
    host.cabinet = 1.0f;
    play(host, 300);
    const AmpChannel& right = host.instance().amp.channels[1];
    const BiquadCascade incoming = right.cascade;
    const BiquadCascade outgoing = right.cabinetFade.outgoing;
    host.cabinet = 0.0f;
    host.run(0);
    EXPECT_EQ(right.cabinetIndex, 0u);
    EXPECT_EQ(right.cabinetFade.outgoingIndex, 1u);
    EXPECT_TRUE(sameBits(right.cascade, outgoing));
    EXPECT_TRUE(sameBits(right.cabinetFade.outgoing, incoming));
    EXPECT_EQ(right.cabinetFade.fade.remaining(), 300u);
}

// Nobody hears these changes, so they take effect at once: at activation,
// while the gate is closed and while the plug-in is bypassed.
TEST(CabinetControl, SwitchThatNobodyHearsIsAtOnce)
{
    const auto noFade = [](TestHost& host, float cabinet, const char* when) {
        host.cabinet = cabinet;
        host.run(0);
        for (const AmpChannel& channel : host.instance().amp.channels) {
            EXPECT_EQ(channel.cabinetIndex, static_cast<std::size_t>(cabinet)) << when;
            EXPECT_FALSE(channel.cabinetFade.fade.running()) << when;
            EXPECT_TRUE(silentMemories(channel.cascade)) << when;
        }
    };
    {
        TestHost host;
        host.activate();
        play(host, 256);
        host.cabinet = 1.0f;
        host.activate();
        EXPECT_FALSE(host.instance().amp.channels[0].cabinetFade.fade.running()) << "at activate";
    }
    {
        TestHost host;
        host.activate();
        play(host, 256);
        host.cabinet = 1.0f;  // a fade runs when the gate closes
        host.run(0);
        host.in[0].assign(host.in[0].size(), 0.0f);
        host.in[1].assign(host.in[1].size(), 0.0f);
        while (!host.instance().gateClosed) {
            host.run(256);
        }
        noFade(host, 0.0f, "gate closed");
    }
    {
        TestHost host;
        host.activate();
        play(host, 256);
        host.enabled = 0.0f;
        play(host, 2048);
        ASSERT_TRUE(host.instance().amp.bypass.bypassed());
        noFade(host, 1.0f, "bypassed");
    }
}

TEST(SpreadControl, ChangeRedesignsButKeepsMemories)
{
    TestHost host;
    host.activate();
    host.in[0].assign(host.in[0].size(), 0.2f);
    host.in[1].assign(host.in[1].size(), 0.2f);
    host.run(256);
    const AmpChannel& right = host.instance().amp.channels[1];
    const auto memory = right.cascade.sections[2].z1;
    const auto before = right.cascade.sections[2].coefficients;
    host.spread = 1.5f;
    host.run(0);
    EXPECT_EQ(right.spread, 1.5f);
    EXPECT_NE(std::memcmp(&before, &right.cascade.sections[2].coefficients, sizeof before), 0);
    EXPECT_EQ(right.cascade.sections[2].z1, memory);
    for (auto [port, stored] : {std::pair{5.0f, 2.0f}, std::pair{-1.0f, 0.0f}}) {
        host.spread = port;
        host.run(0);
        EXPECT_EQ(host.instance().amp.channels[0].spread, stored);
    }
}

// Spread reaches both voicings of a fade, each designed as its own voicing,
// and both keep their memories.
TEST(SpreadControl, ChangeDuringACabinetFadeRedesignsBothVoicings)
{
    TestHost host(44100.0);
    host.activate();
    play(host, 256);
    host.cabinet = 1.0f;
    play(host, 100);
    host.spread = 2.0f;
    const AmpChannel& left = host.instance().amp.channels[0];
    const double incomingMemory = left.cascade.sections[1].z1;
    const double outgoingMemory = left.cabinetFade.outgoing.sections[1].z1;
    host.run(0);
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

TEST(SpreadControl, DefaultAtFirstActivateRedesignsNothing)
{
    TestHost host;
    const auto before = host.instance().amp.channels[0].cascade;
    host.activate();  // the unseen row calls the setter with 1.0, which both channels hold
    EXPECT_EQ(std::memcmp(&before, &host.instance().amp.channels[0].cascade, sizeof before), 0);
    EXPECT_TRUE(host.instance().controlSeen[2]);
}

TEST(Activate, ReappliesControlsAndSkipsUnconnectedOnes)
{
    TestHost host;
    host.level = -10.0f;
    host.activate();
    // the port moves away and back between activations: the value is re-applied
    host.instance().amp.channels[0].level.targetGain = 0.5f;
    host.activate();
    EXPECT_NEAR(host.instance().amp.channels[0].level.targetGain, std::pow(10.0, -0.5), 1e-6);
    descriptor().connect_port(host.handle(), port::level, nullptr);
    host.instance().amp.channels[0].level.targetGain = 0.25f;
    host.activate();
    EXPECT_EQ(host.instance().amp.channels[0].level.targetGain, 0.25f);
    EXPECT_EQ(host.instance().amp.channels[0].level.currentGain, 0.25f);
}

}  // namespace
}  // namespace velmorra::test

namespace velmorra::test {
namespace {

// The host's value of `enabled`: above 0.5 is enabled, NaN and infinities
// leave it as it was, an unconnected port counts as enabled.
TEST(EnabledControl, HostValues)
{
    struct Case {
        float port;
        bool fromOn, fromOff;  // enabled afterwards, starting enabled / bypassed
    };
    for (Case c : {Case{0.0f, false, false}, Case{1.0f, true, true}, Case{0.5f, false, false},
                   Case{0.50000006f, true, true}, Case{7.0f, true, true}, Case{-3.0f, false, false},
                   Case{nan, true, false}, Case{inf, true, false}, Case{-inf, true, false}}) {
        for (const bool startEnabled : {true, false}) {
            TestHost host;
            host.enabled = startEnabled ? 1.0f : 0.0f;
            host.activate();
            host.enabled = c.port;
            host.run(0);
            EXPECT_EQ(host.instance().amp.bypass.enabled, startEnabled ? c.fromOn : c.fromOff)
                << c.port << (startEnabled ? " from enabled" : " from bypassed");
        }
    }
    TestHost host;
    host.enabled = 0.0f;
    host.activate();
    descriptor().connect_port(host.handle(), port::enabled, nullptr);
    host.run(0);
    EXPECT_TRUE(host.instance().amp.bypass.enabled);
}

TEST(EnabledControl, ActivateBypassesAtOnce)
{
    TestHost host;
    host.enabled = 0.0f;
    host.activate();
    EXPECT_TRUE(host.instance().amp.bypass.bypassed());
    for (std::size_t i = 0; i < 64; ++i) {
        host.in[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        host.in[1][i] = -host.in[0][i];
    }
    host.run(64);
    EXPECT_EQ(std::memcmp(host.out[0].data(), host.in[0].data(), 64 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(host.out[1].data(), host.in[1].data(), 64 * sizeof(float)), 0);
}

}  // namespace
}  // namespace velmorra::test
