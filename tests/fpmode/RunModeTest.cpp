/*
 * Drives the built plug-in through its LV2 descriptor and checks that run leaves the calling
 * thread's floating-point register as it found it. The fixture loads the library, creates an
 * instance and wires its ports to member arrays, so a test prepares a block by writing those
 * arrays and then calls runWithMode. fill plants a sentinel in the outputs beforehand, which shows
 * whether run wrote to them. The paths covered are normal processing, an empty block, a control
 * change, the silence gate and an unconnected audio port.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FloatingPointModeCases.hpp"
#include "LoadedPlugin.hpp"
#include "plugin/FloatingPointMode.hpp"
#include "plugin/PortIndex.hpp"

namespace velmorra {
namespace {

constexpr double sampleRate = 48000.0;
constexpr std::uint32_t blockLength = 64;
// Bits of a quiet NaN no processing path writes: a sentinel for "not written".
constexpr std::uint32_t untouchedBits = 0x7FC0DEAD;

// Outputs are compared as bits because the sentinel is a NaN, and a NaN compares unequal even to
// itself.
std::uint32_t bitsOf(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float fromBits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

class RunMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadedPlugin::open();
        ASSERT_NE(plugin.descriptor, nullptr) << plugin.error;
        handle = plugin.descriptor->instantiate(plugin.descriptor, sampleRate, "", nullptr);
        ASSERT_NE(handle, nullptr);
        for (std::uint32_t side = 0; side < 2; ++side) {
            plugin.descriptor->connect_port(handle, port::inputLeft + side, inputs[side].data());
            plugin.descriptor->connect_port(handle, port::outputLeft + side, outputs[side].data());
        }
        for (std::uint32_t row = 0; row < port::controlCount; ++row) {
            // The plug-in is given the address of each element, so a test changes a control by
            // assigning to controls, with no new connect_port call.
            plugin.descriptor->connect_port(handle, port::firstControl + row, &controls[row]);
        }
        plugin.descriptor->activate(handle);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no
        // instance to clean up.
        if (handle != nullptr) {
            plugin.descriptor->cleanup(handle);
        }
    }

    void fill(float input)
    {
        for (std::size_t c = 0; c < 2; ++c) {
            inputs[c].fill(input);
            outputs[c].fill(fromBits(untouchedBits));
        }
    }

    // Calls run with the calling thread's register set to `caller` and returns
    // the register it finds afterwards.
    std::uint64_t runWithMode(std::uint64_t caller, std::uint32_t frames)
    {
        const test::ModeOverride override(caller);
        plugin.descriptor->run(handle, frames);
        // The register is read before override is destroyed, so the result is what run left behind
        // and not the mode that ModeOverride restores.
        return readFloatingPointMode();
    }

    // Zero input until the silence gate passes a quiet input straight through;
    // false if it never does within a second of audio.
    bool closeGate()
    {
        // 750 blocks of 64 frames make 48000 frames, one second at sampleRate.
        for (int block = 0; block < 750; ++block) {
            fill(0.0f);
            plugin.descriptor->run(handle, blockLength);
            fill(5e-5f);
            plugin.descriptor->run(handle, 1);
            // fill has just reset the outputs to the sentinel, so matching bits can only come from
            // this one-frame run, not from an earlier block.
            if (bitsOf(outputs[0][0]) == bitsOf(5e-5f) && bitsOf(outputs[1][0]) == bitsOf(5e-5f)) {
                return true;
            }
        }
        return false;
    }

    test::LoadedPlugin plugin;
    LV2_Handle handle = nullptr;
    std::array<std::array<float, blockLength>, 2> inputs{};
    std::array<std::array<float, blockLength>, 2> outputs{};
    std::array<float, port::controlCount> controls{0.0f, 0.0f, 1.0f, 1.0f};  // level, cabinet, spread, enabled defaults
};

// Every path through run that sets flush-to-zero must put the caller's register
// back bit for bit, whatever rounding, NaN or flush bits the caller had.
TEST_F(RunMode, RestoresTheCallersRegisterExactlyOnEveryPath)
{
    for (const std::uint64_t caller : test::callerModes()) {
        SCOPED_TRACE(::testing::Message() << "caller mode 0x" << std::hex << caller);
        {
            const test::ModeOverride override(caller);
            ASSERT_EQ(test::hex(readFloatingPointMode()), test::hex(caller)) << "processor does not hold this mode";
        }

        fill(0.25f);
        EXPECT_EQ(test::hex(runWithMode(caller, blockLength)), test::hex(caller)) << "processing block";
        EXPECT_NE(bitsOf(outputs[0][0]), untouchedBits);

        EXPECT_EQ(test::hex(runWithMode(caller, 0)), test::hex(caller)) << "empty block";

        // Goes from 0 to -6 and back on successive passes, so each caller mode meets a real
        // change; a fixed value would differ only on the first pass.
        controls[0] = controls[0] == 0.0f ? -6.0f : 0.0f;  // a control change
        fill(-0.5f);
        EXPECT_EQ(test::hex(runWithMode(caller, blockLength)), test::hex(caller)) << "block with a control change";
    }

    ASSERT_TRUE(closeGate()) << "silence gate never closed";
    for (const std::uint64_t caller : test::callerModes()) {
        SCOPED_TRACE(::testing::Message() << "caller mode 0x" << std::hex << caller);
        // closeGate returns with its quiet probe still in inputs, so the silence has to be written
        // again here.
        fill(0.0f);
        EXPECT_EQ(test::hex(runWithMode(caller, blockLength)), test::hex(caller)) << "block passed through by the closed gate";
    }
    fill(0.25f);
    for (const std::uint64_t caller : test::callerModes()) {
        SCOPED_TRACE(::testing::Message() << "caller mode 0x" << std::hex << caller);
        EXPECT_EQ(test::hex(runWithMode(caller, blockLength)), test::hex(caller)) << "block that reopens the gate";
    }
}

TEST_F(RunMode, UnconnectedAudioPortReturnsWithoutTouchingRegisterOrOutputs)
{
    for (const std::uint32_t audio : {port::inputLeft, port::inputRight, port::outputLeft, port::outputRight}) {
        SCOPED_TRACE(::testing::Message() << "port " << audio << " unconnected");
        plugin.descriptor->connect_port(handle, audio, nullptr);
        for (const std::uint64_t caller : test::callerModes()) {
            SCOPED_TRACE(::testing::Message() << "caller mode 0x" << std::hex << caller);
            fill(0.25f);
            EXPECT_EQ(test::hex(runWithMode(caller, blockLength)), test::hex(caller));
            for (std::size_t c = 0; c < 2; ++c) {
                EXPECT_EQ(bitsOf(outputs[c][0]), untouchedBits) << "output " << c << " was written";
            }
        }
        // Puts back the buffer SetUp connected, so that just one audio port is missing in each
        // pass. The port number less the first of its pair gives the side: outputRight -
        // outputLeft is 1.
        void* buffer = audio < port::outputLeft ? static_cast<void*>(inputs[audio - port::inputLeft].data())
                                                : static_cast<void*>(outputs[audio - port::outputLeft].data());
        plugin.descriptor->connect_port(handle, audio, buffer);
    }
}

}  // namespace
}  // namespace velmorra
