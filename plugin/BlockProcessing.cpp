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

    // At least 800 samples: instantiate refuses rates below 8000 Hz.
    holdTime = gateHoldSeconds;
    holdCount = static_cast<std::uint64_t>(std::ceil(sampleRate * holdTime));

    if (sampleCount > 0) {
        std::uint32_t first = 0;
        bool process = true;
        if (gateClosed) {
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

void PluginInstance::updateGate(std::uint32_t first, std::uint32_t last, std::uint64_t trailingInputSilence)
{
    const std::uint64_t length = last - first;
    const std::uint64_t trailingOutput = trailingSilence(outputs[0], outputs[1], first, last);
    const std::uint64_t silent = trailingInputSilence < trailingOutput ? trailingInputSilence : trailingOutput;
    silentCount = continueSilentRun(silentCount, length, silent);
    if (silentCount >= holdCount) {
        // A glide still running ends here instead of resuming on the next note.
        gateClosed = true;
        amp.finishLevelGlide();
    }
}

}  // namespace velmorra
