// StereoAmp's block call: which frames of a host block the channels compute,
// which pass the input through, and the silence gate's bookkeeping.

#include <algorithm>

#include "amp/StereoAmp.hpp"

namespace velmorra {

namespace {

using Inputs = std::array<const float*, 2>;
using Outputs = std::array<float*, 2>;

// Frame by frame, both inputs read before either output is written: right for
// separate, in-place and even crossed buffers alike.
void passThrough(const Inputs& in, const Outputs& out, std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t i = first; i < last; ++i) {
        const float x0 = in[0][i];
        const float x1 = in[1][i];
        out[0][i] = x0;
        out[1][i] = x1;
    }
}

// Frames first .. frames - 1 through the silence gate: passed through while it
// is closed and the input stays quiet, processed from the first louder frame.
inline void runGated(StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                     std::uint32_t frames)
{
    SilenceGate& gate = amp.gate;
    if (gate.closed) {
        const std::uint32_t quiet = first + leadingSilence(in[0], in[1], first, frames);
        passThrough(in, out, first, quiet);
        if (quiet == frames) {
            return;
        }
        first = quiet;
        gate.open();
    }
    // Taken before any output is written: the host may process in place.
    const std::uint32_t trailingInput = trailingSilence(in[0], in[1], first, frames);
    amp.process(in, out, first, frames);
    const std::uint32_t trailingOutput = trailingSilence(out[0], out[1], first, frames);
    if (gate.closesAfter(frames - first, std::min(trailingInput, trailingOutput))) {
        // Nothing runs behind a closed gate: a level glide or a cabinet fade
        // still running ends here instead of resuming on the next note.
        for (AmpChannel& channel : amp.channels) {
            channel.finishLevelGlide();
            channel.finishCabinetFade();
        }
        amp.driveGain = amp.driveTarget;
        amp.finishOversamplingFade();
        amp.oversampling.twice.resetResamplers();
        amp.oversampling.fourTimes.resetResamplers();
    }
}

// A block that starts in a bypass fade or bypassed; out of the line of the
// blocks that do not.
[[gnu::noinline]] void runBypass(StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t frames)
{
    std::uint32_t first = 0;
    if (amp.bypass.fading()) {
        // Under a bypass fade the channels run; the gate stays open and counts
        // silence afresh after it.
        first = std::min(amp.bypass.fade.remaining(), frames);
        amp.processBypassFade(in, out, 0, first);
        amp.gate.silentCount = 0;
    }
    if (amp.bypass.bypassed()) {
        // Bypassed: the input exactly, whatever the gate does.
        passThrough(in, out, first, frames);
    } else if (first < frames) {
        runGated(amp, in, out, first, frames);
    }
}

}  // namespace

void StereoAmp::run(const Inputs& in, const Outputs& out, std::uint32_t frames)
{
    gate.setHold(channels[0].sampleRate);
    if (frames == 0) {
        return;
    }
    beforeFirstFrame = false;
    if (bypass.engaged()) {
        runBypass(*this, in, out, frames);
    } else {
        runGated(*this, in, out, 0, frames);
    }
}

}  // namespace velmorra
