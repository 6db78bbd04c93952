#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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
    const ParamInfo& enabled = controlTable[port::enabled - port::firstControl];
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

// Controls a host writes after `activate` but before the first frame (lv2file
// connects and writes them only then; a host may also run a zero-length block
// first) count from the first sample, as if written before `activate`: nobody
// has heard anything yet, so nothing glides or fades in from the values at
// activation.
TEST(Activate, ControlsWrittenBeforeTheFirstFrameCountFromItsFirstSample)
{
    struct Settings {
        float level = 0.0f;
        float cabinet = 0.0f;
        float spread = 1.0f;
        float enabled = 1.0f;
    };
    struct Case {
        const char* name;
        bool connectedAtActivate;  // with `atActivate`, else unconnected
        Settings atActivate;
        Settings written;
        bool zeroLengthBlockFirst;
    };
    const Case cases[] = {
        {"level", false, {}, {.level = -6.0f}, false},
        {"cabinet", false, {}, {.cabinet = 1.0f}, false},
        {"bypassed", false, {}, {.enabled = 0.0f}, false},
        {"all at once", false, {}, {-6.0f, 1.0f, 0.0f, 1.0f}, false},
        {"after a zero-length block", true, {}, {12.0f, 1.0f, 2.0f, 1.0f}, true},
        {"re-enabled", true, {.level = -12.0f, .enabled = 0.0f}, {.level = 3.0f}, false},
        {"bypassed from another voicing", true, {.cabinet = 1.0f}, {.enabled = 0.0f}, true},
    };
    const auto set = [](TestHost& host, const Settings& s) {
        host.level = s.level;
        host.cabinet = s.cabinet;
        host.spread = s.spread;
        host.enabled = s.enabled;
    };
    const auto left = pluckedPhrase(12000, 48000.0f, 0.8f, 7);
    const auto right = pluckedPhrase(12000, 48000.0f, 0.3f, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost late;
        if (c.connectedAtActivate) {
            set(late, c.atActivate);
        } else {
            late.disconnectControls();
        }
        late.activate();
        if (c.zeroLengthBlockFirst) {
            late.run(0);
        }
        late.connectAll();
        set(late, c.written);
        TestHost early;
        set(early, c.written);
        early.activate();
        std::vector<float> lateL, lateR, earlyL, earlyR;
        late.render(left, right, 256, lateL, lateR);
        early.render(left, right, 256, earlyL, earlyR);
        EXPECT_EQ(lateL, earlyL);
        EXPECT_EQ(lateR, earlyR);
    }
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
