#include "amp/StereoAmp.hpp"

#include <algorithm>

#include "amp/HardwareFma.hpp"
#include "amp/PreampStagePair.hpp"
#include "cabinet/BiquadCascadePair.hpp"
#include "tubes/PairedFeedbackSolver.hpp"

namespace velmorra {

namespace {

// The bypass crossfade: long enough to hide the channels' restart from rest
// (they are within 3 % of an instance that never stopped when it ends, within
// 0.1 % after 100 ms), and the same as the cabinet's fade.
constexpr float bypassFadeSeconds = 0.020f;

// The plain block loop, in chunks of two passes. The first steps the two
// power stages, whose feedback solves are the long serial part of a sample,
// side by side (`solvePair`), with the preamps and interstage couplings
// (`drivePair`) one frame ahead of them so that the next frame's driver
// signals are ready while this frame's solves iterate; the speaker voltages go
// to a small buffer. The second runs both cabinets and levels (`outputPair`)
// over the chunk, out of the solve loop's way. Neither changes a bit
// against AmpChannel::process on each channel: every stage's recursion still
// runs sample by sample in order, and the channels share nothing. A chunk's
// inputs are all read before its outputs are written, so in-place and even
// crossed buffers are read right.
template <class DrivePair, class SolvePair, class OutputPair>
inline void processFrames(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                          std::uint32_t first, std::uint32_t last, DrivePair&& drivePair, SolvePair&& solvePair,
                          OutputPair&& outputPair)
{
    constexpr std::uint32_t chunk = 64;
    std::array<std::array<double, chunk>, 2> speaker;
    for (std::uint32_t start = first; start < last; start += chunk) {
        const std::uint32_t count = std::min(chunk, last - start);
        float driveLeft;
        float driveRight;
        drivePair(in[0][start] * inputGain, in[1][start] * inputGain, driveLeft, driveRight);
        for (std::uint32_t i = 0; i < count; ++i) {
            float nextLeft = 0.0f;
            float nextRight = 0.0f;
            if (i + 1 < count) {
                const float x0 = in[0][start + i + 1];
                const float x1 = in[1][start + i + 1];
                drivePair(x0 * inputGain, x1 * inputGain, nextLeft, nextRight);
            }
            solvePair(static_cast<double>(driveLeft), static_cast<double>(driveRight), speaker[0][i],
                      speaker[1][i]);
            driveLeft = nextLeft;
            driveRight = nextRight;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            outputPair(speaker[0][i], speaker[1][i], out[0][start + i], out[1][start + i]);
        }
    }
}

// The two solves interleaved, each in scalar registers.
VELMORRA_HARDWARE_FMA void processFramesInterleaved(std::array<AmpChannel, 2>& channels,
                                                    const std::array<const float*, 2>& in,
                                                    const std::array<float*, 2>& out, std::uint32_t first,
                                                    std::uint32_t last)
{
    PowerStage& left = channels[0].power;
    PowerStage& right = channels[1].power;
    processFrames(in, out, first, last,
                  [&](float inputLeft, float inputRight, float& driveLeft, float& driveRight) {
                      driveLeft = channels[0].driverSignal(inputLeft);
                      driveRight = channels[1].driverSignal(inputRight);
                  },
                  [&](double yLeft, double yRight, double& speakerLeft, double& speakerRight) {
                      PowerStage::processPair(left, yLeft, right, yRight, speakerLeft, speakerRight);
                  },
                  [&](double speakerLeft, double speakerRight, float& outLeft, float& outRight) {
                      outLeft = channels[0].outputOf(speakerLeft);
                      outRight = channels[1].outputOf(speakerRight);
                  });
}

#if defined(VELMORRA_LANES)
// The two channels in vector lanes: preamps, feedback solves and cabinets,
// each step one instruction for both channels.
VELMORRA_LANES_TARGET __attribute__((flatten)) void processFramesInLanes(std::array<AmpChannel, 2>& channels,
                                                                        const std::array<const float*, 2>& in,
                                                                        const std::array<float*, 2>& out,
                                                                        std::uint32_t first, std::uint32_t last)
{
    AmpChannel& left = channels[0];
    AmpChannel& right = channels[1];
    PreampStagePair preamps(left.preamp, right.preamp);
    PairedFeedbackSolver solver(left.power, right.power);
    BiquadCascadePair cabinets(left.cascade, right.cascade);
    processFrames(in, out, first, last,
                  [&](float inputLeft, float inputRight, float& driveLeft, float& driveRight) {
                      const DoublePair swing = preamps.process(
                          pairOf(static_cast<double>(AmpChannel::preampInput(inputLeft)),
                                 static_cast<double>(AmpChannel::preampInput(inputRight))));
                      driveLeft = left.interstageOf(swing[0]);
                      driveRight = right.interstageOf(swing[1]);
                  },
                  [&](double yLeft, double yRight, double& speakerLeft, double& speakerRight) {
                      solver.process(yLeft, yRight, speakerLeft, speakerRight);
                  },
                  [&](double speakerLeft, double speakerRight, float& outLeft, float& outRight) {
                      const FloatLanes cabinet = cabinets.process(FloatLanes{
                          static_cast<float>(speakerLeft), static_cast<float>(speakerRight), 0.0f, 0.0f});
                      outLeft = left.levelledOutputOf(cabinet[0]);
                      outRight = right.levelledOutputOf(cabinet[1]);
                  });
    preamps.store();
    solver.store();
    cabinets.store(left.cascade, right.cascade);
}
#endif

void processPlainFrames(std::array<AmpChannel, 2>& channels, const std::array<const float*, 2>& in,
                        const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
#if defined(VELMORRA_LANES)
    if (lanesSupported() && PreampStagePair::suits(channels[0].preamp, channels[1].preamp)) {
        processFramesInLanes(channels, in, out, first, last);
        return;
    }
#endif
    processFramesInterleaved(channels, in, out, first, last);
}

// The frames of a cabinet fade: the two feedback solves still side by side,
// each channel running both voicings while its fade lasts. Short stretches, so
// the preamps do not run ahead here.
VELMORRA_HARDWARE_FMA void processCrossfadingFrames(std::array<AmpChannel, 2>& channels,
                                                    const std::array<const float*, 2>& in,
                                                    const std::array<float*, 2>& out, std::uint32_t first,
                                                    std::uint32_t last)
{
    AmpChannel& left = channels[0];
    AmpChannel& right = channels[1];
    for (std::uint32_t i = first; i < last; ++i) {
        const float x0 = in[0][i];
        const float x1 = in[1][i];
        const double driveLeft = left.driverSignal(x0 * inputGain);
        const double driveRight = right.driverSignal(x1 * inputGain);
        double speakerLeft;
        double speakerRight;
        PowerStage::processPair(left.power, driveLeft, right.power, driveRight, speakerLeft, speakerRight);
        out[0][i] = left.cabinetOutputOf(speakerLeft);
        out[1][i] = right.cabinetOutputOf(speakerRight);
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
    bypass = BypassFade{};
    bypass.fade.setLength(fadeLength(builtLeft.sampleRate, bypassFadeSeconds));
}

void StereoAmp::process(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                        std::uint32_t first, std::uint32_t last)
{
    // The frames of a cabinet fade (both channels switch together) run both
    // voicings; the rest of the block takes the plain loop.
    const std::uint32_t fading =
        std::max(channels[0].cabinetFade.fade.remaining(), channels[1].cabinetFade.fade.remaining());
    if (fading > 0) {
        const std::uint32_t end = last - first > fading ? first + fading : last;
        processCrossfadingFrames(channels, in, out, first, end);
        first = end;
    }
    processPlainFrames(channels, in, out, first, last);
}

void StereoAmp::processBypassFade(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                                  std::uint32_t first, std::uint32_t last)
{
    // The dry frames are put aside in chunks first: the host may have handed
    // the outputs the input buffers.
    constexpr std::uint32_t chunk = 64;
    std::array<std::array<float, chunk>, 2> dry;
    for (std::uint32_t start = first; start < last; start += chunk) {
        const std::uint32_t end = std::min(start + chunk, last);
        for (std::uint32_t i = start; i < end; ++i) {
            dry[0][i - start] = in[0][i];
            dry[1][i - start] = in[1][i];
        }
        process(in, out, start, end);
        for (std::uint32_t i = start; i < end; ++i) {
            const float amp = bypass.nextAmpWeight();
            for (std::size_t c = 0; c < 2; ++c) {
                const float x = dry[c][i - start];
                out[c][i] = std::fmaf(amp, out[c][i] - x, x);
            }
        }
    }
}

}  // namespace velmorra
