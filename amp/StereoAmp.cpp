#include "amp/StereoAmp.hpp"

#include <algorithm>

#include "amp/AmpChannelLanes.hpp"
#include "amp/HardwareFma.hpp"

namespace velmorra {

namespace {

// The bypass crossfade: long enough to hide the channels' restart from rest
// (they are within 3 % of an instance that never stopped when it ends, within
// 0.1 % after 100 ms), and the same as the cabinet's fade.
constexpr float bypassFadeSeconds = 0.020f;

// The plain block loop, in chunks of two passes. The first steps the two
// power stages, whose feedback solves are the long serial part of a sample,
// side by side (`speakerOf`), with the preamps and interstage couplings
// (`driverSignal`) one frame ahead of them so that the next frame's driver
// signals are ready while this frame's solves iterate; the speaker voltages go
// to a small buffer. The second runs both cabinets and levels (`writeOutputs`)
// over the chunk, out of the solve loop's way. Neither changes a bit against
// AmpChannel::process on each channel: every stage's recursion still runs
// sample by sample in order, and the channels share nothing. A chunk's inputs
// are all read before its outputs are written, so in-place and even crossed
// buffers are read right. `Channels` holds both channels' per-frame parts.
template <class Channels>
inline void processFrames(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                          std::uint32_t first, std::uint32_t last, Channels& channels)
{
    constexpr std::uint32_t chunk = 64;
    using Drive = decltype(channels.driverSignal(in, first));
    using Speaker = decltype(channels.speakerOf(Drive{}));
    std::array<Speaker, chunk> speaker;
    for (std::uint32_t start = first; start < last; start += chunk) {
        const std::uint32_t count = std::min(chunk, last - start);
        Drive drive = channels.driverSignal(in, start);
        for (std::uint32_t i = 0; i < count; ++i) {
            Drive next{};
            if (i + 1 < count) {
                next = channels.driverSignal(in, start + i + 1);
            }
            speaker[i] = channels.speakerOf(drive);
            drive = next;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            channels.writeOutputs(speaker[i], out, start + i);
        }
    }
}

// The two solves interleaved, each in scalar registers.
struct InterleavedChannels {
    AmpChannel& left;
    AmpChannel& right;

    std::array<double, 2> driverSignal(const std::array<const float*, 2>& in, std::uint32_t frame)
    {
        return {static_cast<double>(left.driverSignal(in[0][frame] * inputGain)),
                static_cast<double>(right.driverSignal(in[1][frame] * inputGain))};
    }
    std::array<double, 2> speakerOf(const std::array<double, 2>& drive)
    {
        std::array<double, 2> speaker;
        PowerStage::processInterleaved(left.power, drive[0], right.power, drive[1], speaker[0], speaker[1]);
        return speaker;
    }
    void writeOutputs(const std::array<double, 2>& speaker, const std::array<float*, 2>& out, std::uint32_t frame)
    {
        out[0][frame] = left.outputOf(speaker[0]);
        out[1][frame] = right.outputOf(speaker[1]);
    }
};

VELMORRA_HARDWARE_FMA void processFramesInterleaved(std::array<AmpChannel, 2>& channels,
                                                    const std::array<const float*, 2>& in,
                                                    const std::array<float*, 2>& out, std::uint32_t first,
                                                    std::uint32_t last)
{
    InterleavedChannels interleaved{channels[0], channels[1]};
    processFrames(in, out, first, last, interleaved);
}

#if defined(VELMORRA_LANES)
// The two channels in vector lanes: each step one instruction for both.
struct ChannelsInLanes {
    AmpChannelLanes pair;

    VELMORRA_LANES_TARGET DoubleLanes driverSignal(const std::array<const float*, 2>& in, std::uint32_t frame)
    {
        return pair.driverSignal(FloatLanes{in[0][frame], in[1][frame], 0.0f, 0.0f} * inputGain);
    }
    VELMORRA_LANES_TARGET DoubleLanes speakerOf(DoubleLanes drive) { return pair.speakerOf(drive); }
    VELMORRA_LANES_TARGET void writeOutputs(DoubleLanes speaker, const std::array<float*, 2>& out,
                                            std::uint32_t frame)
    {
        const FloatLanes output = pair.outputOf(speaker);
        out[0][frame] = output[0];
        out[1][frame] = output[1];
    }
};

VELMORRA_LANES_TARGET VELMORRA_FLATTEN void processFramesInLanes(std::array<AmpChannel, 2>& channels,
                                                                const std::array<const float*, 2>& in,
                                                                const std::array<float*, 2>& out,
                                                                std::uint32_t first, std::uint32_t last)
{
    ChannelsInLanes lanes{AmpChannelLanes(channels[0], channels[1])};
    processFrames(in, out, first, last, lanes);
    lanes.pair.store();
}
#endif

void processPlainFrames(std::array<AmpChannel, 2>& channels, const std::array<const float*, 2>& in,
                        const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
#if defined(VELMORRA_LANES)
    if (lanesSupported() && AmpChannelLanes::suits(channels[0], channels[1])) {
        processFramesInLanes(channels, in, out, first, last);
        return;
    }
#endif
    processFramesInterleaved(channels, in, out, first, last);
}

// The frames of a cabinet fade: the two feedback solves still side by side,
// each channel running both voicings while its fade lasts. Short stretches, so
// the preamps do not run ahead here.
VELMORRA_HARDWARE_FMA void processCrossfadingFramesInterleaved(std::array<AmpChannel, 2>& channels,
                                                               const std::array<const float*, 2>& in,
                                                               const std::array<float*, 2>& out,
                                                               std::uint32_t first, std::uint32_t last)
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
        PowerStage::processInterleaved(left.power, driveLeft, right.power, driveRight, speakerLeft, speakerRight);
        out[0][i] = left.cabinetOutputOf(speakerLeft);
        out[1][i] = right.cabinetOutputOf(speakerRight);
    }
}

#if defined(VELMORRA_LANES)
// The same in vector lanes, for two fades in step (the usual case: both
// channels switch together): both voicings' cabinets of both channels run in
// lanes, and the fade weights mix them.
struct ChannelsCrossfadingInLanes : ChannelsInLanes {
    BiquadCascadeLanes outgoing;
    FloatLanes outgoingScale;
    Crossfade& leftFade;
    Crossfade& rightFade;

    VELMORRA_LANES_TARGET void writeOutputs(DoubleLanes speaker, const std::array<float*, 2>& out,
                                            std::uint32_t frame)
    {
        // Lanes 2 and 3 repeat the weights rather than hold zeros (they carry
        // no channel): zeroing them took a register form of vmovq here that
        // valgrind cannot run.
        const float left = leftFade.next();
        const float right = rightFade.next();
        const FloatLanes weight{left, right, left, right};
        const FloatLanes output = pair.crossfadingOutputOf(speaker, outgoing, outgoingScale, weight);
        out[0][frame] = output[0];
        out[1][frame] = output[1];
    }
};

VELMORRA_LANES_TARGET VELMORRA_FLATTEN void processCrossfadingFramesInLanes(
    std::array<AmpChannel, 2>& channels, const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
    std::uint32_t first, std::uint32_t last)
{
    CabinetCrossfade& left = channels[0].cabinetFade;
    CabinetCrossfade& right = channels[1].cabinetFade;
    ChannelsCrossfadingInLanes lanes{{AmpChannelLanes(channels[0], channels[1])},
                                     packedLanes<BiquadCascadeLanes>(left.outgoing, right.outgoing),
                                     floatPairOf(left.outgoingScale, right.outgoingScale),
                                     left.fade,
                                     right.fade};
    processFrames(in, out, first, last, lanes);
    lanes.pair.store();
    unpackLanes(lanes.outgoing, left.outgoing, right.outgoing);
}
#endif

void processCrossfadingFrames(std::array<AmpChannel, 2>& channels, const std::array<const float*, 2>& in,
                              const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
#if defined(VELMORRA_LANES)
    if (lanesSupported() && AmpChannelLanes::suits(channels[0], channels[1])
        && channels[0].cabinetFade.fade == channels[1].cabinetFade.fade) {
        processCrossfadingFramesInLanes(channels, in, out, first, last);
        return;
    }
#endif
    processCrossfadingFramesInterleaved(channels, in, out, first, last);
}

// Either channel's selected cabinet, or the one it is fading out, is the loaded
// impulse response.
bool playsImpulseResponse(const StereoAmp& amp)
{
    if (amp.impulseResponse == nullptr) {
        return false;
    }
    for (const AmpChannel& channel : amp.channels) {
        if (channel.cabinetIndex == cabinetImpulseResponse
            || (channel.cabinetFade.fade.running() && channel.cabinetFade.outgoingIndex == cabinetImpulseResponse)) {
            return true;
        }
    }
    return false;
}

// The frames of a block in which the impulse response plays. The convolution
// works on blocks, so it takes each chunk of speaker voltages at once between
// the solves and the outputs; the impulse-response choice's flat cascade and
// level then take its output, any other cabinet the speaker voltage, and a
// fade mixes the two.
VELMORRA_HARDWARE_FMA void processImpulseResponseFrames(StereoAmp& amp, const std::array<const float*, 2>& in,
                                                        const std::array<float*, 2>& out, std::uint32_t first,
                                                        std::uint32_t last)
{
    constexpr std::uint32_t chunk = 64;
    std::array<AmpChannel, 2>& channels = amp.channels;
    std::array<std::array<float, chunk>, 2> speaker;
    std::array<std::array<float, chunk>, 2> convolved;
    for (std::uint32_t start = first; start < last; start += chunk) {
        const std::uint32_t count = std::min(chunk, last - start);
        // At 2x and 4x (or fading between factors) the oversampled tube
        // stages give the speaker voltages, up to where they disengage.
        std::uint32_t oversampled = 0;
        if (amp.oversampling.engaged()) {
            oversampled =
                amp.oversampledSpeakers(in, {speaker[0].data(), speaker[1].data()}, start, start + count) - start;
        }
        for (std::uint32_t j = oversampled; j < count; ++j) {
            const double driveLeft = channels[0].driverSignal(in[0][start + j] * inputGain);
            const double driveRight = channels[1].driverSignal(in[1][start + j] * inputGain);
            double speakerLeft;
            double speakerRight;
            PowerStage::processInterleaved(channels[0].power, driveLeft, channels[1].power, driveRight, speakerLeft,
                                           speakerRight);
            speaker[0][j] = static_cast<float>(speakerLeft);
            speaker[1][j] = static_cast<float>(speakerRight);
        }
        for (std::size_t c = 0; c < 2; ++c) {
            amp.impulseResponse->process(c, speaker[c].data(), convolved[c].data(), count);
        }
        for (std::size_t c = 0; c < 2; ++c) {
            AmpChannel& channel = channels[c];
            const auto inputOf = [&](std::size_t index, std::uint32_t i) {
                return static_cast<double>(index == cabinetImpulseResponse ? convolved[c][i] : speaker[c][i]);
            };
            for (std::uint32_t i = 0; i < count; ++i) {
                const double incoming = inputOf(channel.cabinetIndex, i);
                out[c][start + i] = channel.cabinetFade.fade.running()
                                        ? channel.crossfadingOutputOf(incoming,
                                                                      inputOf(channel.cabinetFade.outgoingIndex, i))
                                        : channel.outputOf(incoming);
            }
        }
    }
}

// Frames first .. last - 1 at the drive the inputs already carry.
void processChannels(StereoAmp& amp, const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                     std::uint32_t first, std::uint32_t last)
{
    if (playsImpulseResponse(amp)) {
        processImpulseResponseFrames(amp, in, out, first, last);
        return;
    }
    if (amp.oversampling.engaged()) {
        first = amp.processOversampled(in, out, first, last);
        if (first == last) {
            return;
        }
    }
    std::array<AmpChannel, 2>& channels = amp.channels;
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
    if (driveGain == 1.0f && driveTarget == 1.0f) {
        processChannels(*this, in, out, first, last);  // no drive: the inputs as they are
        return;
    }
    // The driven inputs in chunks, read before the chunk's outputs are
    // written (the host may process in place); the drive glides one step a
    // frame with the level's coefficient.
    constexpr std::uint32_t chunk = 64;
    const float coefficient = channels[0].level.levelCoefficient;
    std::array<std::array<float, chunk>, 2> driven;
    for (std::uint32_t start = first; start < last; start += chunk) {
        const std::uint32_t count = std::min(chunk, last - start);
        for (std::uint32_t i = 0; i < count; ++i) {
            driveGain = glidedGain(driveGain, driveTarget, coefficient);
            driven[0][i] = in[0][start + i] * driveGain;
            driven[1][i] = in[1][start + i] * driveGain;
        }
        processChannels(*this, {driven[0].data(), driven[1].data()}, {out[0] + start, out[1] + start}, 0, count);
    }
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
