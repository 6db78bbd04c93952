#pragma once

// The frame loops of StereoAmp's oversampled paths, one instance for each pair
// of factors: the tube stages at the multiple of the host rate between the
// resamplers, the cabinet and the level at the host rate. Each instance is a
// flattened function, long to compile, so the instances are built in three
// sources, one for each incoming factor (OversampledFramesInto1x.cpp, 2x and 4x),
// which a parallel build compiles side by side; OversampledFrames.cpp picks the
// factor.

#include <array>
#include <cstdint>

#include "amp/HardwareFma.hpp"
#include "amp/StereoAmp.hpp"
#include "blocks/LaneRecords.hpp"
#include "tubes/FeedbackSolveLanes.hpp"
#include "tubes/PreampStageLanes.hpp"

namespace velmorra::oversampled {

using Inputs = std::array<const float*, 2>;
using Outputs = std::array<float*, 2>;

// Where the frames' speaker voltages go: through the cabinets and levels into
// the outputs, or (for a cabinet that works on whole chunks) into two buffers
// whose element 0 is frame `origin`.
struct SpeakerBuffers {
    std::array<float*, 2> speaker;
    std::uint32_t origin;
};

// The frames at 1x, 2x and 4x, fading from `outgoing` when it is not 0 (at 1x
// always fading: the plain path runs the steady frames there).
void framesInto1x(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                  std::uint32_t last, const SpeakerBuffers* buffers);
void framesInto2x(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                  std::uint32_t last, const SpeakerBuffers* buffers);
void framesInto4x(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                  std::uint32_t last, const SpeakerBuffers* buffers);

// The loops, local to each source that builds some of them.
namespace {

// The tube stages of one channel at one factor, as references: at 1x those of
// the host-rate channel itself.
struct TubeRefs {
    PreampStage& preamp;
    InterstageHighPass& interstage;
    PowerStage& power;
};

template <int Factor>
TubeRefs tubesOf(StereoAmp& amp, std::size_t c)
{
    if constexpr (Factor == 1) {
        AmpChannel& channel = amp.channels[c];
        return {channel.preamp, channel.interstage, channel.power};
    } else {
        TubeStages& t = amp.oversampledTubes<Factor>().tubes[c];
        return {t.preamp, t.interstage, t.power};
    }
}

// One channel's stages at Factor, a sample at a time: the clamped input in
// volts to the speaker voltage at the host rate. The same steps as
// AmpChannel::process, Factor times per host sample.
template <int Factor>
struct TubesAlone {
    std::array<TubeRefs, 2> tubes;
    StereoAmp& amp;

    TubesAlone(StereoAmp& a) : tubes{tubesOf<Factor>(a, 0), tubesOf<Factor>(a, 1)}, amp(a) {}

    double speakerOf(std::size_t c, double input)
    {
        TubeRefs& t = tubes[c];
        const auto step = [&t](double x) {
            const double plateSwing = t.preamp.process(x);
            return t.power.process(static_cast<double>(t.interstage.process(static_cast<float>(plateSwing))));
        };
        if constexpr (Factor == 1) {
            return step(input);
        } else {
            OversampledTubes<Factor>& path = amp.oversampledTubes<Factor>();
            const std::array<double, Factor> up = path.up[c].process(input);
            std::array<double, Factor> speaker;
            for (int k = 0; k < Factor; ++k) {
                speaker[k] = step(up[k]);
            }
            return path.down[c].process(speaker);
        }
    }
    void store() const {}
};

// Frames first .. last - 1 through the tubes at factor `Incoming`, and while the
// factor fade runs also at `Outgoing` (0: no fade), both channels one at a time.
// The fade mixes the speaker voltages: the cabinet after it is linear, so one
// cabinet serves both paths.
template <int Incoming, int Outgoing, class Sink>
VELMORRA_HARDWARE_FMA void framesAlone(StereoAmp& amp, const Inputs& in, std::uint32_t first, std::uint32_t last,
                                       Sink&& sink)
{
    TubesAlone<Incoming> incoming(amp);
    TubesAlone<Outgoing == 0 ? 1 : Outgoing> outgoing(amp);
    for (std::uint32_t i = first; i < last; ++i) {
        const std::array<double, 2> x{static_cast<double>(preampInput(in[0][i] * inputGain)),
                                      static_cast<double>(preampInput(in[1][i] * inputGain))};
        std::array<double, 2> speaker{incoming.speakerOf(0, x[0]), incoming.speakerOf(1, x[1])};
        if constexpr (Outgoing != 0) {
            const double w = amp.oversampling.fade.next();
            for (std::size_t c = 0; c < 2; ++c) {
                const double old = outgoing.speakerOf(c, x[c]);
                speaker[c] = old + w * (speaker[c] - old);
            }
        }
        sink(i, speaker);
    }
}

#if defined(VELMORRA_LANES)
// Both channels' stages at Factor in vector lanes, lane 0 the left and lane 1
// the right, each lane with the bits of TubesAlone on its channel. Lives for
// one block; `store` hands the stages' state back.
template <int Factor>
struct TubesInLanes {
    std::array<TubeRefs, 2> tubes;
    StereoAmp& amp;
    PreampStageLanes preamps;
    InterstageHighPassOf<FloatLanes> interstage;
    FeedbackSolveLanes solver;

    VELMORRA_LANES_TARGET TubesInLanes(StereoAmp& a)
        : tubes{tubesOf<Factor>(a, 0), tubesOf<Factor>(a, 1)},
          amp(a),
          preamps(tubes[0].preamp, tubes[1].preamp),
          interstage(packedLanes<InterstageHighPassOf<FloatLanes>>(tubes[0].interstage, tubes[1].interstage)),
          solver(tubes[0].power, tubes[1].power)
    {
    }

    static bool suits(StereoAmp& a)
    {
        const std::array<TubeRefs, 2> t{tubesOf<Factor>(a, 0), tubesOf<Factor>(a, 1)};
        return PreampStageLanes::suits(t[0].preamp, t[1].preamp) && FeedbackSolveLanes::suits(t[0].power, t[1].power);
    }

    VELMORRA_LANES_TARGET void store() const
    {
        preamps.store();
        solver.store();
        unpackLanes(interstage, tubes[0].interstage, tubes[1].interstage);
    }

    VELMORRA_LANES_TARGET DoubleLanes step(DoubleLanes x)
    {
        return solver.process<(Factor > 1)>(widened(interstage.process(narrowed(preamps.process(x)))));
    }

    VELMORRA_LANES_TARGET DoubleLanes speakerOf(DoubleLanes input)
    {
        if constexpr (Factor == 1) {
            return step(input);
        } else {
            OversampledTubes<Factor>& path = amp.oversampledTubes<Factor>();
            const std::array<DoubleLanes, Factor> up = path.upLanes.process(input);
            std::array<DoubleLanes, Factor> speaker;
            for (int k = 0; k < Factor; ++k) {
                speaker[k] = step(up[k]);
            }
            return path.downLanes.process(speaker);
        }
    }
};

template <int Incoming, int Outgoing>
VELMORRA_LANES_TARGET VELMORRA_FLATTEN void framesInLanes(StereoAmp& amp, const Inputs& in, const Outputs& out,
                                                         std::uint32_t first, std::uint32_t last)
{
    TubesInLanes<Incoming> incoming(amp);
    AmpChannel& left = amp.channels[0];
    AmpChannel& right = amp.channels[1];
    if constexpr (Outgoing == 0) {
        if (!left.cabinetFade.fade.running() && !right.cabinetFade.fade.running()) {
            // The cabinets and levels in lanes too, as the plain loop runs them.
            BiquadCascadeLanes cabinets = packedLanes<BiquadCascadeLanes>(left.cascade, right.cascade);
            OutputLevelOf<FloatLanes> level = packedLanes<OutputLevelOf<FloatLanes>>(left.level, right.level);
            for (std::uint32_t i = first; i < last; ++i) {
                const DoubleLanes x =
                    widened(preampInput(FloatLanes{in[0][i], in[1][i], 0.0f, 0.0f} * inputGain));
                const FloatLanes y = level.process(cabinets.process(narrowed(incoming.speakerOf(x))));
                out[0][i] = y[0];
                out[1][i] = y[1];
            }
            unpackLanes(cabinets, left.cascade, right.cascade);
            unpackLanes(level, left.level, right.level);
        } else {
            for (std::uint32_t i = first; i < last; ++i) {
                const DoubleLanes x =
                    widened(preampInput(FloatLanes{in[0][i], in[1][i], 0.0f, 0.0f} * inputGain));
                const DoubleLanes speaker = incoming.speakerOf(x);
                out[0][i] = left.cabinetOutputOf(speaker[0]);
                out[1][i] = right.cabinetOutputOf(speaker[1]);
            }
        }
    } else {
        TubesInLanes<Outgoing> outgoing(amp);
        for (std::uint32_t i = first; i < last; ++i) {
            const DoubleLanes x = widened(preampInput(FloatLanes{in[0][i], in[1][i], 0.0f, 0.0f} * inputGain));
            const DoubleLanes fresh = incoming.speakerOf(x);
            const DoubleLanes old = outgoing.speakerOf(x);
            const double w = amp.oversampling.fade.next();
            const DoubleLanes speaker = old + DoubleLanes{w, w} * (fresh - old);
            out[0][i] = amp.channels[0].cabinetOutputOf(speaker[0]);
            out[1][i] = amp.channels[1].cabinetOutputOf(speaker[1]);
        }
        outgoing.store();
    }
    incoming.store();
}
#endif

template <int Incoming, int Outgoing>
void frames(StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first, std::uint32_t last,
            const SpeakerBuffers* buffers)
{
    if (buffers != nullptr) {
        framesAlone<Incoming, Outgoing>(amp, in, first, last, [buffers](std::uint32_t i, std::array<double, 2> v) {
            buffers->speaker[0][i - buffers->origin] = static_cast<float>(v[0]);
            buffers->speaker[1][i - buffers->origin] = static_cast<float>(v[1]);
        });
        return;
    }
#if defined(VELMORRA_LANES)
    if (lanesSupported() && TubesInLanes<Incoming>::suits(amp)
        && (Outgoing == 0 || TubesInLanes<Outgoing == 0 ? 1 : Outgoing>::suits(amp))) {
        framesInLanes<Incoming, Outgoing>(amp, in, out, first, last);
        return;
    }
#endif
    framesAlone<Incoming, Outgoing>(amp, in, first, last, [&amp, &out](std::uint32_t i, std::array<double, 2> v) {
        out[0][i] = amp.channels[0].cabinetOutputOf(v[0]);
        out[1][i] = amp.channels[1].cabinetOutputOf(v[1]);
    });
}

template <int Incoming>
void framesFrom(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                std::uint32_t last, const SpeakerBuffers* buffers)
{
    switch (outgoing) {
    case 1:
        frames<Incoming, 1>(amp, in, out, first, last, buffers);
        break;
    case 2:
        frames<Incoming, 2>(amp, in, out, first, last, buffers);
        break;
    default:
        frames<Incoming, 4>(amp, in, out, first, last, buffers);
        break;
    }
}

}  // namespace

}  // namespace velmorra::oversampled
