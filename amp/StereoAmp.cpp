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
// buffers are read right. `Channels` holds both channels' per-frame parts; one
// with a cabinet that works on whole chunks (an impulse response) takes each
// chunk's speaker voltages between the passes (`solved`).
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
        if constexpr (requires { channels.solved(speaker, start, count); }) {
            channels.solved(speaker, start, count);
        }
        std::uint32_t i = 0;
        if constexpr (requires { channels.writeTwoOutputs(speaker[0], speaker[1], out, start); }) {
            for (; i + 1 < count; i += 2) {
                channels.writeTwoOutputs(speaker[i], speaker[i + 1], out, start + i);
            }
        }
        for (; i < count; ++i) {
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
    // Frames `frame` and `frame + 1`, the cabinets' chains of the two
    // overlapped.
    VELMORRA_LANES_TARGET void writeTwoOutputs(DoubleLanes first, DoubleLanes second,
                                               const std::array<float*, 2>& out, std::uint32_t frame)
    {
        FloatLanes firstOutput;
        FloatLanes secondOutput;
        pair.outputsOf(first, second, firstOutput, secondOutput);
        out[0][frame] = firstOutput[0];
        out[1][frame] = firstOutput[1];
        out[0][frame + 1] = secondOutput[0];
        out[1][frame + 1] = secondOutput[1];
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

    // Frame by frame: each frame's weights.
    void writeTwoOutputs(DoubleLanes, DoubleLanes, const std::array<float*, 2>&, std::uint32_t) = delete;
    VELMORRA_LANES_TARGET void writeOutputs(DoubleLanes speaker, const std::array<float*, 2>& out,
                                            std::uint32_t frame)
    {
        const FloatLanes output = pair.crossfadingOutputOf(speaker, outgoing, outgoingScale, nextWeights());
        out[0][frame] = output[0];
        out[1][frame] = output[1];
    }

    // Both fades' weights for the next frame.
    VELMORRA_LANES_TARGET FloatLanes nextWeights()
    {
        // Lanes 2 and 3 repeat the weights rather than hold zeros (they carry
        // no channel): zeroing them took a register form of vmovq here that
        // valgrind cannot run.
        const float left = leftFade.next();
        const float right = rightFade.next();
        return FloatLanes{left, right, left, right};
    }

    // The channels' state back from the lanes.
    VELMORRA_LANES_TARGET void store(std::array<AmpChannel, 2>& channels) const
    {
        pair.store();
        unpackLanes(outgoing, channels[0].cabinetFade.outgoing, channels[1].cabinetFade.outgoing);
    }
};

VELMORRA_LANES_TARGET inline ChannelsCrossfadingInLanes crossfadingLanesOf(std::array<AmpChannel, 2>& channels)
{
    CabinetCrossfade& left = channels[0].cabinetFade;
    CabinetCrossfade& right = channels[1].cabinetFade;
    return {{AmpChannelLanes(channels[0], channels[1])},
            packedLanes<BiquadCascadeLanes>(left.outgoing, right.outgoing),
            floatPairOf(left.outgoingScale, right.outgoingScale),
            left.fade,
            right.fade};
}

VELMORRA_LANES_TARGET VELMORRA_FLATTEN void processCrossfadingFramesInLanes(
    std::array<AmpChannel, 2>& channels, const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
    std::uint32_t first, std::uint32_t last)
{
    ChannelsCrossfadingInLanes lanes = crossfadingLanesOf(channels);
    processFrames(in, out, first, last, lanes);
    lanes.store(channels);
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

// Either channel's selected cabinet, or the one it is fading out, is the
// impulse-response choice playing a file.
bool playsImpulseResponse(const StereoAmp& amp)
{
    for (const AmpChannel& channel : amp.channels) {
        if ((channel.cabinetIndex == cabinetImpulseResponse && amp.impulseResponse != nullptr)
            || (channel.cabinetFade.fade.running() && channel.cabinetFade.outgoingIndex == cabinetImpulseResponse
                && amp.outgoingImpulseResponseOf(channel) != nullptr)) {
            return true;
        }
    }
    return false;
}

// A chunk of the frames in which the impulse response plays, between the
// solves and the outputs: the speaker voltages narrowed as the cabinets take
// them and their convolution with the file playing and, in a fade from one
// file to the next, with the one fading out; and for each channel the input of
// its selected cabinet and of the one a fade leaves (a convolution for the
// impulse-response choice with a file, the speaker voltage otherwise).
struct ImpulseResponseChunk {
    static constexpr std::uint32_t length = 64;  // processFrames' chunk

    std::array<std::array<float, length>, 2> speaker;
    // [0] the file playing, [1] the file fading out.
    std::array<ImpulseResponseCabinet*, 2> files{};
    std::array<bool, 2> convolves{};  // some channel takes the file's output
    std::array<std::array<std::array<float, length>, 2>, 2> convolved;  // [file][channel]
    std::array<const float*, 2> incoming;
    std::array<const float*, 2> outgoing;
    std::uint32_t start = 0;  // the chunk's first frame

    explicit ImpulseResponseChunk(const StereoAmp& amp)
    {
        files = {amp.impulseResponse, amp.fadingOutImpulseResponse()};
        for (std::size_t c = 0; c < 2; ++c) {
            const AmpChannel& channel = amp.channels[c];
            incoming[c] = inputOf(c, channel.cabinetIndex, amp.impulseResponse);
            outgoing[c] = channel.cabinetFade.fade.running()
                              ? inputOf(c, channel.cabinetFade.outgoingIndex, amp.outgoingImpulseResponseOf(channel))
                              : speaker[c].data();
        }
    }
    const float* inputOf(std::size_t c, std::size_t index, const ImpulseResponseCabinet* file)
    {
        for (std::size_t f = 0; f < 2; ++f) {
            if (index == cabinetImpulseResponse && file != nullptr && file == files[f]) {
                convolves[f] = true;
                return convolved[f][c].data();
            }
        }
        return speaker[c].data();
    }

    // The speaker voltages of frames first .. first + count - 1 (element i of
    // each lane or pair for frame first + i) through the convolutions.
    template <class Speakers>
    void solved(const Speakers& speakers, std::uint32_t first, std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < 2; ++c) {
                speaker[c][i] = static_cast<float>(speakers[i][c]);
            }
        }
        convolve(first, count);
    }
    // The same of speaker voltages already in `speaker`.
    void convolve(std::uint32_t first, std::uint32_t count)
    {
        start = first;
        for (std::size_t f = 0; f < 2; ++f) {
            for (std::size_t c = 0; convolves[f] && c < 2; ++c) {
                files[f]->process(c, speaker[c].data(), convolved[f][c].data(), count);
            }
        }
    }
};

// What the loops of the impulse response's frames add to processFrames: each
// chunk's speaker voltages through the convolution.
struct ConvolvedChunks {
    ImpulseResponseChunk& chunk;

    template <class Speakers>
    void solved(const Speakers& speakers, std::uint32_t first, std::uint32_t count)
    {
        chunk.solved(speakers, first, count);
    }
};

// The two solves interleaved in scalar registers and the outputs of the
// impulse response's chunks, each channel with its own fade.
struct InterleavedImpulseResponseChannels : InterleavedChannels, ConvolvedChunks {
    void writeOutputs(const std::array<double, 2>&, const std::array<float*, 2>& out, std::uint32_t frame)
    {
        const std::uint32_t i = frame - chunk.start;
        for (std::size_t c = 0; c < 2; ++c) {
            AmpChannel& channel = c == 0 ? left : right;
            const double incoming = chunk.incoming[c][i];
            out[c][frame] = channel.cabinetFade.fade.running()
                                ? channel.crossfadingOutputOf(incoming, chunk.outgoing[c][i])
                                : channel.outputOf(incoming);
        }
    }
};

VELMORRA_HARDWARE_FMA void processImpulseResponseFramesInterleaved(std::array<AmpChannel, 2>& channels,
                                                                   ImpulseResponseChunk& chunk,
                                                                   const std::array<const float*, 2>& in,
                                                                   const std::array<float*, 2>& out,
                                                                   std::uint32_t first, std::uint32_t last)
{
    InterleavedImpulseResponseChannels interleaved{{channels[0], channels[1]}, {chunk}};
    processFrames(in, out, first, last, interleaved);
}

#if defined(VELMORRA_LANES)
// The same with the two channels in vector lanes, where no cabinet fade runs
// and where both channels' fades run in step.
struct ImpulseResponseChannelsInLanes : ChannelsInLanes, ConvolvedChunks {
    // Frame by frame: the outputs take the convolved chunk, not the speaker
    // voltages the plain loop's pairs of frames would take.
    void writeTwoOutputs(DoubleLanes, DoubleLanes, const std::array<float*, 2>&, std::uint32_t) = delete;
    VELMORRA_LANES_TARGET void writeOutputs(DoubleLanes, const std::array<float*, 2>& out, std::uint32_t frame)
    {
        const std::uint32_t i = frame - chunk.start;
        const FloatLanes output = pair.outputOfNarrowed(floatPairOf(chunk.incoming[0][i], chunk.incoming[1][i]));
        out[0][frame] = output[0];
        out[1][frame] = output[1];
    }
};

VELMORRA_LANES_TARGET VELMORRA_FLATTEN void processImpulseResponseFramesInLanes(
    std::array<AmpChannel, 2>& channels, ImpulseResponseChunk& chunk, const std::array<const float*, 2>& in,
    const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
    ImpulseResponseChannelsInLanes lanes{{AmpChannelLanes(channels[0], channels[1])}, {chunk}};
    processFrames(in, out, first, last, lanes);
    lanes.pair.store();
}

struct ImpulseResponseChannelsCrossfadingInLanes : ChannelsCrossfadingInLanes, ConvolvedChunks {
    VELMORRA_LANES_TARGET void writeOutputs(DoubleLanes, const std::array<float*, 2>& out, std::uint32_t frame)
    {
        const std::uint32_t i = frame - chunk.start;
        const FloatLanes output = pair.crossfadingOutputOfNarrowed(
            floatPairOf(chunk.incoming[0][i], chunk.incoming[1][i]),
            floatPairOf(chunk.outgoing[0][i], chunk.outgoing[1][i]), outgoing, outgoingScale, nextWeights());
        out[0][frame] = output[0];
        out[1][frame] = output[1];
    }
};

VELMORRA_LANES_TARGET VELMORRA_FLATTEN void processCrossfadingImpulseResponseFramesInLanes(
    std::array<AmpChannel, 2>& channels, ImpulseResponseChunk& chunk, const std::array<const float*, 2>& in,
    const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
    ImpulseResponseChannelsCrossfadingInLanes lanes{crossfadingLanesOf(channels), {chunk}};
    processFrames(in, out, first, last, lanes);
    lanes.store(channels);
}
#endif

// The frames of a block in which the impulse response plays, at 2x and 4x (or
// fading between factors) up to where the oversampled tube stages disengage;
// returns that frame. Their speaker voltages come in chunks from the
// oversampled path, and the outputs take the interleaved path's steps.
VELMORRA_HARDWARE_FMA std::uint32_t processOversampledImpulseResponseFrames(StereoAmp& amp,
                                                                           ImpulseResponseChunk& chunk,
                                                                           const std::array<const float*, 2>& in,
                                                                           const std::array<float*, 2>& out,
                                                                           std::uint32_t first, std::uint32_t last)
{
    InterleavedImpulseResponseChannels outputs{{amp.channels[0], amp.channels[1]}, {chunk}};
    for (std::uint32_t start = first; start < last; start += ImpulseResponseChunk::length) {
        const std::uint32_t end = std::min(start + ImpulseResponseChunk::length, last);
        const std::uint32_t solved =
            amp.oversampledSpeakers(in, {chunk.speaker[0].data(), chunk.speaker[1].data()}, start, end);
        chunk.convolve(start, solved - start);
        for (std::uint32_t frame = start; frame < solved; ++frame) {
            outputs.writeOutputs({}, out, frame);
        }
        if (solved < end) {
            return solved;
        }
    }
    return last;
}

// The frames of a block in which the impulse response plays: the solves as in
// the plain loop (in vector lanes where it takes them), the convolution on
// each chunk of speaker voltages between the solves and the outputs; the
// impulse-response choice's flat cascade and level then take its output, any
// other cabinet the speaker voltage, and a fade mixes the two. The frames of a
// cabinet fade first, then the rest, as in the plain loop.
void processImpulseResponseFrames(StereoAmp& amp, const std::array<const float*, 2>& in,
                                  const std::array<float*, 2>& out, std::uint32_t first, std::uint32_t last)
{
    std::array<AmpChannel, 2>& channels = amp.channels;
    ImpulseResponseChunk chunk(amp);
    if (amp.oversampling.engaged()) {
        first = processOversampledImpulseResponseFrames(amp, chunk, in, out, first, last);
    }
    const std::uint32_t fading =
        std::max(channels[0].cabinetFade.fade.remaining(), channels[1].cabinetFade.fade.remaining());
    const std::uint32_t end = last - first > fading ? first + fading : last;
#if defined(VELMORRA_LANES)
    if (lanesSupported() && AmpChannelLanes::suits(channels[0], channels[1])) {
        if (first < end && channels[0].cabinetFade.fade == channels[1].cabinetFade.fade) {
            processCrossfadingImpulseResponseFramesInLanes(channels, chunk, in, out, first, end);
            first = end;
        }
        if (first < last && !channels[0].cabinetFade.fade.running() && !channels[1].cabinetFade.fade.running()) {
            processImpulseResponseFramesInLanes(channels, chunk, in, out, first, last);
            return;
        }
    }
#endif
    if (first < last) {
        processImpulseResponseFramesInterleaved(channels, chunk, in, out, first, last);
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

void StereoAmp::setImpulseResponse(ImpulseResponseCabinet* cabinet)
{
    if (fadesFiles()) {
        for (AmpChannel& channel : channels) {
            channel.finishCabinetFade();
        }
    }
    outgoingImpulseResponse = nullptr;
    impulseResponse = cabinet;
    for (AmpChannel& channel : channels) {
        channel.setImpulseResponseLoaded(cabinet != nullptr);
    }
}

bool StereoAmp::takesImpulseResponse() const
{
    if (!channelsHeard()) {
        return true;
    }
    for (const AmpChannel& channel : channels) {
        if (channel.cabinetFade.fade.running()
            && (channel.cabinetIndex == cabinetImpulseResponse
                || channel.cabinetFade.outgoingIndex == cabinetImpulseResponse)) {
            return false;
        }
    }
    return true;
}

bool StereoAmp::fadeToImpulseResponse(ImpulseResponseCabinet* cabinet)
{
    if (!channelsHeard()) {
        // Nobody hears a fade still running either.
        for (AmpChannel& channel : channels) {
            channel.finishCabinetFade();
        }
    }
    const bool fade = channelsHeard() && channels[0].cabinetIndex == cabinetImpulseResponse
                      && channels[1].cabinetIndex == cabinetImpulseResponse
                      && (cabinet != nullptr || impulseResponse != nullptr);
    if (!fade) {
        setImpulseResponse(cabinet);
        return false;
    }
    // The old file's convolution runs on, memories and all, as the voicing
    // the impulse-response choice leaves, at its own output scale; the new one
    // starts from rest.
    outgoingImpulseResponse = impulseResponse;
    impulseResponse = cabinet;
    for (AmpChannel& channel : channels) {
        CabinetCrossfade& f = channel.cabinetFade;
        f.outgoing = channel.cascade;
        f.outgoingIndex = cabinetImpulseResponse;
        f.outgoingScale = channel.level.outputScale;
        f.fade.start();
        channel.impulseResponseLoaded = cabinet != nullptr;
        channel.level.outputScale = channel.outputScaleOf(cabinetImpulseResponse);
    }
    return outgoingImpulseResponse != nullptr;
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
