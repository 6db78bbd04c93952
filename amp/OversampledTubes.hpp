#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "amp/AmpChannel.hpp"
#include "blocks/Crossfade.hpp"
#include "blocks/HalfBandResampler.hpp"

namespace velmorra {

// The oversampling factors the plug-in offers.
inline constexpr std::array<int, 3> oversamplingFactors{1, 2, 4};

// The nearest offered factor to a control value: below 1.5 off, below 3 2x,
// else 4x.
inline int oversamplingFactorOf(float value)
{
    return value < 1.5f ? 1 : (value < 3.0f ? 2 : 4);
}

// The same bytes: for records of doubles, the same bits.
template <class Record>
bool sameBits(const Record& a, const Record& b)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// The tube stages of one channel: preamp, interstage coupling and power stage.
struct TubeStages {
    PreampStage preamp;
    InterstageHighPass interstage;
    PowerStage power;

    friend bool operator==(const TubeStages&, const TubeStages&) = default;

    // The stages of a channel built at the rate they are to run at; they share
    // its tables.
    void copyFrom(const AmpChannel& built)
    {
        preamp = built.preamp;
        interstage = built.interstage;
        power = built.power;
    }
    void reset()
    {
        preamp.reset();
        interstage.reset();
        power.reset();
    }
};

// Both channels' tube stages built for Factor times the host rate, with the
// resamplers around them: the host-rate sample (clamped, in volts) is
// upsampled, runs Factor times through the stages and comes back down to one
// speaker voltage at the host rate, which the host-rate cabinet takes. The
// scalar resamplers serve the one-channel-at-a-time path, the lane ones the
// path that carries both channels in vector lanes; an instance only ever runs
// one of the two.
template <int Factor>
struct OversampledTubes {
    static_assert(Factor == 2 || Factor == 4);
    std::array<TubeStages, 2> tubes;  // [0] left, [1] right
    std::array<Upsampler<double, Factor>, 2> up;
    std::array<Downsampler<double, Factor>, 2> down;
#if defined(VELMORRA_LANES)
    Upsampler<ResamplerLanes, Factor> upLanes;
    Downsampler<ResamplerLanes, Factor> downLanes;
#endif

    // Both channels from one channel built at Factor times the host rate: the
    // tube stages do not depend on the side. Allocates nothing.
    void build(const AmpChannel& builtAtFactor)
    {
        for (TubeStages& t : tubes) {
            t.copyFrom(builtAtFactor);
        }
        reset();
    }

    // Equal stages, and resampler memories of the same bits (the lane
    // resamplers' values have no == giving one answer).
    friend bool operator==(const OversampledTubes& a, const OversampledTubes& b)
    {
        return a.tubes == b.tubes && sameBits(a.up, b.up) && sameBits(a.down, b.down)
#if defined(VELMORRA_LANES)
               && sameBits(a.upLanes, b.upLanes) && sameBits(a.downLanes, b.downLanes)
#endif
            ;
    }

    void reset()
    {
        for (TubeStages& t : tubes) {
            t.reset();
        }
        resetResamplers();
    }

    // The resamplers' memories alone (the gate closing leaves the stages
    // where they are, as it does at 1x).
    void resetResamplers()
    {
        for (std::size_t c = 0; c < 2; ++c) {
            up[c].reset();
            down[c].reset();
        }
#if defined(VELMORRA_LANES)
        upLanes.reset();
        downLanes.reset();
#endif
    }
};

// The selected factor, both oversampled paths and the crossfade between two
// factors. A change the output carries fades from the path of the old factor
// to that of the new one, which starts from rest, over 20 ms; a change asked
// for during a fade waits for it to end (or turns it round when it asks for
// the factor fading out), so a change takes effect within two fades.
struct Oversampling {
    int factor = 1;
    int outgoingFactor = 1;  // the factor fading out while `fade` runs
    int pendingFactor = 0;   // asked for during a fade; 0 for none
    Crossfade fade;
    OversampledTubes<2> twice;
    OversampledTubes<4> fourTimes;

    friend bool operator==(const Oversampling&, const Oversampling&) = default;

    // The per-sample path differs from the plain host-rate one.
    bool engaged() const { return factor != 1 || fade.running(); }
};

}  // namespace velmorra
