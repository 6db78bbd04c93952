#include <cmath>
#include <cstring>

#include "plugin/FloatingPointMode.hpp"
#include "plugin/PluginInstance.hpp"
#include "plugin/SilenceGate.hpp"

namespace velmorra {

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
            if (outputs[0] == inputs[1] || outputs[1] == inputs[0]) {
                // Buffers crossed between the channels: copying one channel whole
                // would overwrite the other's input, so copy frame by frame,
                // both inputs read before either output is written.
                for (std::uint32_t i = 0; i < first; ++i) {
                    const float x0 = inputs[0][i];
                    const float x1 = inputs[1][i];
                    outputs[0][i] = x0;
                    outputs[1][i] = x1;
                }
            } else {
                for (std::size_t c = 0; c < 2; ++c) {
                    if (first > 0 && outputs[c] != inputs[c]) {
                        std::memmove(outputs[c], inputs[c], first * sizeof(float));
                    }
                }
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
            for (std::uint32_t i = first; i < sampleCount; ++i) {
                const float x0 = inputs[0][i];
                const float x1 = inputs[1][i];
                outputs[0][i] = channels[0].process(x0 * inputGain);
                outputs[1][i] = channels[1].process(x1 * inputGain);
            }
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
