#pragma once

#include <array>
#include <cstdint>

#include "amp/AmpChannel.hpp"

namespace velmorra {

// The host's full-scale sample becomes 16 V at the preamp input.
inline constexpr float inputGain = 16.0f;
// Host samples beyond this magnitude drive the preamp as this one does.
inline constexpr float inputLimit = inputLimitVolts / inputGain;

// The plug-in's two channels of one circuit: the left input through the left
// channel, the right through the right one. Control changes apply to both.
struct StereoAmp {
    std::array<AmpChannel, 2> channels;  // [0] left, [1] right

    friend bool operator==(const StereoAmp&, const StereoAmp&) = default;

    // Both channels from a left channel already built (AmpChannel::build): the
    // left one a copy of it, the right one a copy on the other side, which
    // building it would make identical but for its cabinet. The copies share
    // the built channel's tables. Allocates nothing.
    void build(const AmpChannel& builtLeft);

    void reset()
    {
        for (AmpChannel& channel : channels) {
            channel.reset();
        }
    }

    void setLevel(float levelDb)
    {
        const float gain = levelGain(levelDb);
        for (AmpChannel& channel : channels) {
            channel.setLevelGain(gain);
        }
    }

    void finishLevelGlide()
    {
        for (AmpChannel& channel : channels) {
            channel.finishLevelGlide();
        }
    }

    void selectCabinet(std::size_t index)
    {
        for (AmpChannel& channel : channels) {
            channel.selectCabinet(index);
        }
    }

    void setSpread(float spread)
    {
        for (AmpChannel& channel : channels) {
            channel.setSpread(spread);
        }
    }

    // Frames first .. last - 1 of both inputs, times inputGain, through their
    // channels into the outputs. Input and output buffers may be the same
    // (in place) or disjoint.
    void process(const std::array<const float*, 2>& in, const std::array<float*, 2>& out, std::uint32_t first,
                 std::uint32_t last);
};

}  // namespace velmorra
