#include <cmath>

#include "plugin/FloatingPointMode.hpp"
#include "amp/HardwareFma.hpp"
#include "plugin/PluginInstance.hpp"
#include "plugin/SilenceGate.hpp"

namespace velmorra {

namespace {

// Frames first .. last - 1: the left input through channel 0, the right through
// channel 1, each channel exactly as AmpChannel::process would take it.
//
// The two power stages, whose feedback solves are the long serial part of a
// sample, are stepped side by side, and the preamps run one frame ahead of
// them, so that the next frame's driver signals are ready while this frame's
// solves iterate. Neither changes a bit: the channels share nothing, and within
// a channel the preamp and the power stage hold separate state. Frame i's
// outputs are written after frame i + 1's inputs are read; a host's buffers
// are either the same (in place) or disjoint, so this reads only inputs.
VELMORRA_HARDWARE_FMA void processFrames(std::array<AmpChannel, 2>& channels, const std::array<const float*, 2>& in,
                                         const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
    AmpChannel& left = channels[0];
    AmpChannel& right = channels[1];
    if (first >= last) {
        return;
    }
    float driveLeft = left.driverSignal(in[0][first] * inputGain);
    float driveRight = right.driverSignal(in[1][first] * inputGain);
    for (std::uint32_t i = first; i < last; ++i) {
        float nextLeft = 0.0f;
        float nextRight = 0.0f;
        if (i + 1 < last) {
            const float x0 = in[0][i + 1];
            const float x1 = in[1][i + 1];
            nextLeft = left.driverSignal(x0 * inputGain);
            nextRight = right.driverSignal(x1 * inputGain);
        }
        double speakerLeft;
        double speakerRight;
        PowerStage::processPair(left.power, static_cast<double>(driveLeft), right.power,
                                static_cast<double>(driveRight), speakerLeft, speakerRight);
        out[0][i] = left.outputOf(speakerLeft);
        out[1][i] = right.outputOf(speakerRight);
        driveLeft = nextLeft;
        driveRight = nextRight;
    }
}

}  // namespace

void PluginInstance::run(std::uint32_t sampleCount)
{
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    const FlushToZeroScope flushToZero;

    applyControls(false);

    holdTime = gateHoldSeconds;
    holdCount = sampleRate > 0.0f ? static_cast<std::uint64_t>(std::ceil(sampleRate * holdTime)) : 0;
    if (holdCount == 0) {
        silentCount = 0;
        idle = false;
    }

    if (sampleCount > 0) {
        std::uint32_t first = 0;
        bool process = true;
        if (idle) {
            // Closed gate: pass the quiet input through until the first louder sample.
            first = leadingSilence(inputs[0], inputs[1], 0, sampleCount);
            // Frame by frame, both inputs read before either output is written:
            // right for separate, in-place and even crossed buffers alike.
            for (std::uint32_t i = 0; i < first; ++i) {
                const float x0 = inputs[0][i];
                const float x1 = inputs[1][i];
                outputs[0][i] = x0;
                outputs[1][i] = x1;
            }
            if (first == sampleCount) {
                process = false;
            } else {
                silentCount = 0;
                idle = false;
            }
        }
        if (process) {
            // Taken before any output is written: the host may process in place.
            const std::uint32_t trailingInput = trailingSilence(inputs[0], inputs[1], first, sampleCount);
            processFrames(channels, inputs, outputs, first, sampleCount);
            updateGate(first, sampleCount, trailingInput);
        }
    }

    applyControls(true);
}

void PluginInstance::updateGate(std::uint32_t first, std::uint32_t last, std::uint64_t trailingInputSilence)
{
    if (holdCount == 0) {
        silentCount = 0;
        return;
    }
    const std::uint64_t length = last - first;
    const std::uint64_t trailingOutput = trailingSilence(outputs[0], outputs[1], first, last);
    const std::uint64_t silent = trailingInputSilence < trailingOutput ? trailingInputSilence : trailingOutput;
    silentCount = continueSilentRun(silentCount, length, silent);
    if (silentCount >= holdCount) {
        idle = true;
    }
}

}  // namespace velmorra
