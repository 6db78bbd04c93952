/*
 * Drives the plugin through its LV2 descriptor, from lookup and instantiation to port connection,
 * run and cleanup, and checks the state each call leaves behind. Most tests go through TestHost,
 * which owns an instance and its buffers, and read the instance's fields directly. Control values
 * reach the amp in run, not at instantiation, so the tests compare fields before and after a
 * block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

TEST(Descriptor, HandsOutOneDescriptorWithTheUri)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    const std::string uri = d->URI;
    EXPECT_EQ(uri.rfind("https://", 0), 0u);
    // The suffix has 17 characters, 8 for "/plugins" and 9 for "/velmorra"; a URI shorter than
    // that would make substr throw.
    EXPECT_EQ(uri.substr(uri.size() - 17), "/plugins/velmorra");
    EXPECT_EQ(lv2_descriptor(1), nullptr);
    EXPECT_EQ(lv2_descriptor(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(d->extension_data(""), nullptr);
    EXPECT_NE(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
    EXPECT_NE(d->extension_data("http://lv2plug.in/ns/ext/worker#interface"), nullptr);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/options#interface"), nullptr);
    d->cleanup(nullptr);  // ignored
}

TEST(Instantiate, StartsWithConstructionValuesAndAnOpenGate)
{
    TestHost host(44100.0);
    const PluginInstance& p = host.instance();
    for (const AmpChannel& channel : p.amp.channels) {
        EXPECT_EQ(channel.spread, 1.0f);
        EXPECT_EQ(channel.cabinetIndex, 0u);
        EXPECT_EQ(channel.level.targetGain, 1.0f);
        EXPECT_EQ(channel.level.currentGain, 1.0f);
        EXPECT_EQ(channel.designRate, 44100.0f);
        EXPECT_EQ(channel.sampleRate, 44100.0f);
    }
    EXPECT_EQ(p.amp.channels[0].side, ChannelSide::left);
    EXPECT_EQ(p.amp.channels[1].side, ChannelSide::right);
    EXPECT_EQ(p.sampleRate, 44100.0f);
    EXPECT_FALSE(p.amp.gate.closed);
    // The hold is still zero here because run computes it; a block of zero frames is enough to set
    // it.
    EXPECT_EQ(p.amp.gate.holdCount, 0u);
    EXPECT_EQ(p.amp.gate.silentCount, 0u);
    EXPECT_EQ(p.amp.gate.holdTime, 0.0f);
}

TEST(Instantiate, RefusesRatesNoTableCanBeBuiltFor)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1.0 and 1e12 are positive and finite, so a check for sign and finiteness alone would let
    // them through.
    for (double rate : {0.0, -48000.0, nan, inf, -inf, 1.0, 1e12}) {
        LV2_Handle h = descriptor().instantiate(&descriptor(), rate, "", nullptr);
        EXPECT_EQ(h, nullptr) << rate;
        // Passes null when the rate was refused, and frees the instance if one was made after all.
        descriptor().cleanup(h);
    }
}

TEST(ConnectPort, IgnoresPortsBeyondTheLast)
{
    TestHost host;
    PluginInstance& p = host.instance();
    const auto inputs = p.inputs;
    const auto outputs = p.outputs;
    const auto controls = p.controls;
    float dummy = 0.0f;
    // Ports count from zero, so port::count is itself the first index out of range.
    for (std::uint32_t beyond : {std::uint32_t{port::count}, port::count + 1, 0xFFFFFFFFu}) {
        descriptor().connect_port(host.handle(), beyond, &dummy);
    }
    EXPECT_EQ(p.inputs, inputs);
    EXPECT_EQ(p.outputs, outputs);
    EXPECT_EQ(p.controls, controls);
    descriptor().connect_port(host.handle(), port::spread, nullptr);  // stored like any pointer
    EXPECT_EQ(p.controls[port::spread - port::firstControl], nullptr);
}

TEST(Run, UnconnectedAudioPortSkipsTheWholeBlock)
{
    TestHost host;
    host.activate();
    host.level = 12.0f;
    host.in[0][0] = 0.5f;
    // A marker the block would overwrite: the left output must keep it although only the right one
    // is disconnected.
    host.out[0][0] = 123.0f;
    descriptor().connect_port(host.handle(), port::outputRight, nullptr);
    host.run(64);
    EXPECT_EQ(host.out[0][0], 123.0f);                       // nothing written
    EXPECT_EQ(host.instance().amp.channels[0].level.targetGain, 1.0f);  // control not read
    host.connectAll();
    host.run(64);
    EXPECT_NE(host.out[0][0], 123.0f);
    // 12 dB is a gain of 10^(12/20) = 10^0.6, about 3.98.
    EXPECT_NEAR(host.instance().amp.channels[0].level.targetGain, std::pow(10.0f, 0.6f), 1e-5f);
}

TEST(Run, ZeroLengthBlockAppliesControlsAndRefreshesTheHold)
{
    TestHost host;
    host.activate();
    host.level = -6.0f;
    host.run(0);
    const PluginInstance& p = host.instance();
    EXPECT_EQ(p.amp.gate.holdTime, 0.1f);
    // 48000 * 0.1f rounds to exactly 4800 in float; in double the product lies just above it, and
    // rounding up would give 4801.
    EXPECT_EQ(p.amp.gate.holdCount, 4800u);
    EXPECT_NEAR(p.amp.channels[1].level.targetGain, std::pow(10.0f, -0.3f), 1e-6f);
}

}  // namespace
}  // namespace velmorra::test
