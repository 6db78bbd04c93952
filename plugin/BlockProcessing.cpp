#include <algorithm>
#include <cmath>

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
        gateClosed = false;
    }

    std::uint32_t first = 0;
    if (sampleCount > 0 && amp.bypass.fading()) {
        // Under a bypass fade the channels run; the gate stays open and counts
        // silence afresh after it.
        first = std::min(amp.bypass.fade.remaining(), sampleCount);
        amp.processBypassFade(inputs, outputs, 0, first);
        silentCount = 0;
    }
    if (first < sampleCount && amp.bypass.bypassed()) {
        // Bypassed: the input exactly, whatever the gate does.
        passThrough(first, sampleCount);
    } else if (first < sampleCount) {
        bool process = true;
        if (gateClosed) {
            // Closed gate: pass the quiet input through until the first louder sample.
            const std::uint32_t quiet = first + leadingSilence(inputs[0], inputs[1], first, sampleCount);
            passThrough(first, quiet);
            first = quiet;
            if (first == sampleCount) {
                process = false;
            } else {
                silentCount = 0;
                gateClosed = false;
            }
        }
        if (process) {
            // Taken before any output is written: the host may process in place.
            const std::uint32_t trailingInput = trailingSilence(inputs[0], inputs[1], first, sampleCount);
            amp.process(inputs, outputs, first, sampleCount);
            updateGate(first, sampleCount, trailingInput);
        }
    }

    applyControls(true);
}

// Frame by frame, both inputs read before either output is written: right for
// separate, in-place and even crossed buffers alike.
void PluginInstance::passThrough(std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t i = first; i < last; ++i) {
        const float x0 = inputs[0][i];
        const float x1 = inputs[1][i];
        outputs[0][i] = x0;
        outputs[1][i] = x1;
    }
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
        gateClosed = true;
    }
}

}  // namespace velmorra
