#pragma once

#include <array>
#include <cstdint>

#include "amp/AmpChannel.hpp"
#include "amp/BypassFade.hpp"
#include "amp/OversampledTubes.hpp"
#include "amp/SilenceGate.hpp"
#include "cabinet/ImpulseResponseCabinet.hpp"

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
// The bypass crossfades between the channels' output and the dry input; the
// silence gate stops the channels while everything is quiet. A change nobody
// hears (before the first frame after activation, behind a closed gate, while
// bypassed) takes effect at once instead of gliding or fading.
struct StereoAmp {
    std::array<AmpChannel, 2> channels;  // [0] left, [1] right
    BypassFade bypass;
    SilenceGate gate;
    // The tube stages at 2x and 4x and the fade between factors; at 1x with no
    // fade running none of it runs.
    Oversampling oversampling;
    // No frame has gone out since activation: nobody has heard anything yet.
    bool beforeFirstFrame = true;
    // The drive: a gain on both inputs ahead of inputGain, gliding to its
    // target as the level does.
    float driveTarget = 1.0f;
    float driveGain = 1.0f;
    // The impulse-response file's cabinet, owned by the plug-in; null for none.
    ImpulseResponseCabinet* impulseResponse = nullptr;
    // During a fade from one file to the next (the impulse-response choice
    // fading out under itself, fadesFiles), the file fading out; null for none.
    ImpulseResponseCabinet* outgoingImpulseResponse = nullptr;

    friend bool operator==(const StereoAmp&, const StereoAmp&) = default;

    // Both channels from a left channel already built (AmpChannel::build): the
    // left one a copy of it, the right one a copy on the other side, which
    // building it would make identical but for its cabinet. The copies share
    // the built channel's tables. Not bypassed. Allocates nothing.
    void build(const AmpChannel& builtLeft);
    // The tube stages at 2x and 4x from channels built at twice and four times
    // the host rate (AmpChannel::build); 1x selected. Allocates nothing.
    void buildOversampling(const AmpChannel& builtAtTwice, const AmpChannel& builtAtFourTimes);

    // The channels' signal state at rest, the oversampled paths' too, and a
    // running factor fade ended at its target; the bypass is left as it is.
    void reset()
    {
        for (AmpChannel& channel : channels) {
            channel.reset();
        }
        driveGain = driveTarget;
        if (impulseResponse != nullptr) {
            impulseResponse->reset();
        }
        finishOversamplingFade();
        oversampling.twice.reset();
        oversampling.fourTimes.reset();
    }

    // Selects the tube stages at `factor` (1, 2 or 4) times the host rate.
    // Where it is heard the old factor's path fades out under the new one's,
    // which starts from rest; elsewhere the switch is at once.
    void setOversampling(int factor);
    // Ends a running factor fade, and takes a factor asked for during it at
    // once.
    void finishOversamplingFade();
    // To `factor`, fading from the current one when `crossfade`; call when no
    // factor fade runs.
    void switchOversampling(int factor, bool crossfade);

    template <int Factor>
    OversampledTubes<Factor>& oversampledTubes()
    {
        if constexpr (Factor == 2) {
            return oversampling.twice;
        } else {
            return oversampling.fourTimes;
        }
    }

    // A fresh start for the host's `activate`: the channels at rest, bypassed
    // or not at once, the gate open, and every control applied until the first
    // frame taking effect at once.
    void activate()
    {
        reset();
        bypass.fade.finish();
        gate.open();
        beforeFirstFrame = true;
    }

    // Someone hears what the channels compute: a frame has gone out since
    // activation, the gate is open and the output is not wholly bypassed.
    bool channelsHeard() const { return !beforeFirstFrame && !gate.closed && !bypass.bypassed(); }

    void setLevel(float levelDb)
    {
        const float gain = levelGain(levelDb);
        for (AmpChannel& channel : channels) {
            channel.setLevelGain(gain);
        }
        // Unheard, the new level holds at once: the first note after the
        // change plays at it.
        if (!channelsHeard()) {
            finishLevelGlide();
        }
    }

    void finishLevelGlide()
    {
        for (AmpChannel& channel : channels) {
            channel.finishLevelGlide();
        }
    }

    void setDrive(float driveDb)
    {
        driveTarget = levelGain(driveDb);
        if (!channelsHeard()) {
            driveGain = driveTarget;
        }
    }

    // A new impulse-response cabinet (null: none) for the impulse-response
    // choice, freshly made and so at rest, at once: a fade from one file to
    // the next ends. The ones it replaces are no longer touched.
    void setImpulseResponse(ImpulseResponseCabinet* cabinet);
    // The same where the impulse-response choice is heard, but the old file
    // (or none) fades out under the new one as a voicing does; call only when
    // takesImpulseResponse. True when the old file keeps playing in that fade:
    // it is touched until fadingOutImpulseResponse no longer names it.
    bool fadeToImpulseResponse(ImpulseResponseCabinet* cabinet);
    // A new file can take over now: no fade runs in which the
    // impulse-response choice plays (which would need a third convolution),
    // or none is heard.
    bool takesImpulseResponse() const;
    // The fade from one file to the next runs.
    bool fadesFiles() const
    {
        const AmpChannel& channel = channels[0];
        return channel.cabinetFade.fade.running() && channel.cabinetIndex == cabinetImpulseResponse
               && channel.cabinetFade.outgoingIndex == cabinetImpulseResponse;
    }
    // The file a fade from one file to the next still plays; null for none.
    ImpulseResponseCabinet* fadingOutImpulseResponse() const
    {
        return fadesFiles() ? outgoingImpulseResponse : nullptr;
    }
    // The file the impulse-response choice plays on a channel as the voicing
    // its fade leaves.
    ImpulseResponseCabinet* outgoingImpulseResponseOf(const AmpChannel& channel) const
    {
        return channel.cabinetIndex == cabinetImpulseResponse ? outgoingImpulseResponse : impulseResponse;
    }

    // Where it is heard the old voicing fades out under the new one; elsewhere
    // the switch is at once.
    void selectCabinet(std::size_t index)
    {
        const bool crossfade = channelsHeard();
        const CabinetCrossfade& fade = channels[0].cabinetFade;
        if (index == cabinetImpulseResponse && channels[0].cabinetIndex != index && impulseResponse != nullptr
            && !(crossfade && fade.fade.running() && fade.outgoingIndex == index)) {
            // A fresh start, as a new voicing's memories; but a response still
            // fading out keeps running and fades back in.
            impulseResponse->reset();
        }
        for (AmpChannel& channel : channels) {
            channel.selectCabinet(index, crossfade);
        }
        if (!fadesFiles()) {
            // A switch during a fade between files drops the one fading out.
            outgoingImpulseResponse = nullptr;
        }
    }

    void setSpread(float spread)
    {
        for (AmpChannel& channel : channels) {
            channel.setSpread(spread);
        }
    }

    // Heads for the amp (`on`) or the dry input through the bypass fade, where
    // the fade is heard.
    void setEnabled(bool on)
    {
        if (bypass.set(on)) {
            // The channels stood still while bypassed: they restart from rest
            // under the fade-in, as at activation, and so does the gate.
            reset();
            gate.open();
        }
        if (!channelsHeard()) {
            // Behind a closed gate or before the first frame the output is
            // already where the fade would take it.
            bypass.fade.finish();
        }
    }

    // One block of the host's: bypass fade, bypass pass-through, silence gate
    // and the channels, frames 0 .. frames - 1 of both inputs into the
    // outputs. Input and output buffers may be the same (in place), disjoint
    // or crossed between the channels.
    void run(const std::array<const float*, 2>& in, const std::array<float*, 2>& out, std::uint32_t frames);

    // Frames first .. last - 1 of both inputs, times inputGain, through their
    // channels into the outputs. Input and output buffers may be the same
    // (in place) or disjoint.
    void process(const std::array<const float*, 2>& in, const std::array<float*, 2>& out, std::uint32_t first,
                 std::uint32_t last);
    // The frames of process that run oversampled or in a factor fade, from
    // `first` on; returns the first frame the plain host-rate path takes
    // (`last` when none).
    std::uint32_t processOversampled(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                                     std::uint32_t first, std::uint32_t last);
    // The same frames' speaker voltages only, element 0 for frame `first`, for
    // a cabinet that convolves whole chunks.
    std::uint32_t oversampledSpeakers(const std::array<const float*, 2>& in, const std::array<float*, 2>& speaker,
                                      std::uint32_t first, std::uint32_t last);
    // The same for frames of a bypass fade (at most bypass.fade.remaining()):
    // the channels' output mixed with the dry input.
    void processBypassFade(const std::array<const float*, 2>& in, const std::array<float*, 2>& out,
                           std::uint32_t first, std::uint32_t last);
};

}  // namespace velmorra
