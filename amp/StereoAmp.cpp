#include "amp/StereoAmp.hpp"

#include "amp/HardwareFma.hpp"

namespace velmorra {

namespace {

// The two power stages, whose feedback solves are the long serial part of a
// sample, are stepped side by side, and the preamps run one frame ahead of
// them, so that the next frame's driver signals are ready while this frame's
// solves iterate. Neither changes a bit against AmpChannel::process on each
// channel: the channels share nothing, and within a channel the preamp and the
// power stage hold separate state. Frame i's outputs are written after frame
// i + 1's inputs are read; a host's buffers are either the same (in place) or
// disjoint, so this reads only inputs.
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

void StereoAmp::build(const AmpChannel& builtLeft)
{
    AmpChannel& left = channels[0];
    AmpChannel& right = channels[1];
    left = builtLeft;
    right = builtLeft;
    right.side = ChannelSide::right;
    right.designCabinet();
}

void StereoAmp::process(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                        std::uint32_t first, std::uint32_t last)
{
    processFrames(channels, in, out, first, last);
}

}  // namespace velmorra
