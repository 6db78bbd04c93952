#include <algorithm>
#include <cmath>

#include "plugin/FloatingPointMode.hpp"
#include "plugin/PluginInstance.hpp"
#include "plugin/SilenceGate.hpp"

namespace velmorra {

// Frames first .. sampleCount - 1 through the silence gate: passed through while
// it is closed and the input stays quiet, processed from the first louder frame.
inline void PluginInstance::runGated(std::uint32_t first, std::uint32_t sampleCount)
{
    if (gateClosed) {
        const std::uint32_t quiet = first + leadingSilence(inputs[0], inputs[1], first, sampleCount);
        passThrough(first, quiet);
        if (quiet == sampleCount) {
            return;
        }
        first = quiet;
        silentCount = 0;
        gateClosed = false;
    }
    // Taken before any output is written: the host may process in place.
    const std::uint32_t trailingInput = trailingSilence(inputs[0], inputs[1], first, sampleCount);
    amp.process(inputs, outputs, first, sampleCount);
    updateGate(first, sampleCount, trailingInput);
}

// A block that starts in a bypass fade or bypassed; out of the line of the
// blocks that do not.
[[gnu::noinline]] void PluginInstance::runBypass(std::uint32_t sampleCount)
{
    std::uint32_t first = 0;
    if (amp.bypass.fading()) {
        // Under a bypass fade the channels run; the gate stays open and counts
        // silence afresh after it.
        first = std::min(amp.bypass.fade.remaining(), sampleCount);
        amp.processBypassFade(inputs, outputs, 0, first);
        silentCount = 0;
    }
    if (amp.bypass.bypassed()) {
        // Bypassed: the input exactly, whatever the gate does.
        passThrough(first, sampleCount);
    } else if (first < sampleCount) {
        runGated(first, sampleCount);
    }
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

    if (sampleCount > 0 && amp.bypass.engaged()) {
        runBypass(sampleCount);
    } else if (sampleCount > 0) {
        runGated(0, sampleCount);
    }

    applyControls(true);
}

}  // namespace velmorra
