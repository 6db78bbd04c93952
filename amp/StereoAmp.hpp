#pragma once

#include <array>
#include <cstdint>

#include "amp/AmpChannel.hpp"
#include "amp/BypassFade.hpp"

namespace velmorra {

// The host's full-scale sample becomes 16 V at the preamp input.
inline constexpr float inputGain = 16.0f;
// Host samples beyond this magnitude drive the preamp as this one does, up to
// the largest float / inputGain (about 2.1e37): beyond that, the product with
// inputGain overflows to infinity and the sample counts as silence, as a NaN or
// an infinity from the host does.
inline constexpr float inputLimit = inputLimitVolts / inputGain;

// The plug-in's two channels of one circuit: the left input through the left
// channel, the right through the right one. Control changes apply to both.
// The bypass crossfades between the channels' output and the dry input.
struct StereoAmp {
    std::array<AmpChannel, 2> channels;  // [0] left, [1] right
    BypassFade bypass;

    friend bool operator==(const StereoAmp&, const StereoAmp&) = default;

    // Both channels from a left channel already built (AmpChannel::build): the
    // left one a copy of it, the right one a copy on the other side, which
    // building it would make identical but for its cabinet. The copies share
    // the built channel's tables. Not bypassed. Allocates nothing.
    void build(const AmpChannel& builtLeft);

    // The channels' signal state at rest; the bypass is left as it is.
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

    // With `crossfade` the old voicing fades out under the new one; without,
    // the switch is at once (for a change nobody hears).
    void selectCabinet(std::size_t index, bool crossfade)
    {
        for (AmpChannel& channel : channels) {
            channel.selectCabinet(index, crossfade);
        }
    }

    void setSpread(float spread)
    {
        for (AmpChannel& channel : channels) {
            channel.setSpread(spread);
        }
    }

    // Heads for the amp (`on`) or the dry input through the bypass fade. The
    // channels stand still while bypassed, so going back restarts them from
    // rest under the fade-in; the result tells that they restarted.
    bool setEnabled(bool on)
    {
        if (!bypass.set(on)) {
            return false;
        }
        reset();
        return true;
    }

    // Frames first .. last - 1 of both inputs, times inputGain, through their
    // channels into the outputs. Input and output buffers may be the same
    // (in place) or disjoint.
    void process(const std::array<const float*, 2>& in, const std::array<float*, 2>& out, std::uint32_t first,
                 std::uint32_t last);
    // The same for frames of a bypass fade (at most bypass.fade.remaining()):
    // the channels' output mixed with the dry input.
    void processBypassFade(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                           std::uint32_t first, std::uint32_t last);
};

}  // namespace velmorra
