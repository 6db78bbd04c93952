#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "amp/CabinetCrossfade.hpp"
#include "amp/InterstageHighPass.hpp"
#include "amp/OutputLevel.hpp"
#include "blocks/Lanes.hpp"
#include "blocks/ElementaryFunctions.hpp"
#include "cabinet/Biquad.hpp"
#include "cabinet/CabinetVoicing.hpp"
#include "tubes/PowerStage.hpp"
#include "tubes/PowerStageSolve.hpp"
#include "tubes/PreampStage.hpp"

namespace velmorra {

// The largest input voltage a sample can drive into the preamp: a larger finite
// sample counts as an overload at this voltage. Nothing musical comes near it
// (64 times the host's full scale, +36 dBFS); left unbounded, a burst of huge
// samples (1e30, from an unstable filter upstream) charges the input network
// so far that it takes seconds to discharge, while from this voltage it is
// back within 0.2 s.
inline constexpr float inputLimitVolts = 1024.0f;

// The input sample as the preamp takes it, of a float or of FloatLanes: a
// non-finite sample (|x| not at most the largest float) as silence, since fed
// to the tube stages it would poison the capacitor and cathode states until
// the next activation; then limited to +-inputLimitVolts.
template <class Value>
Value preampInput(Value input)
{
    const Value limit = everyLane<Value>(inputLimitVolts);
    input = select(magnitude(input) <= everyLane<Value>(std::numeric_limits<float>::max()), input, Value{});
    input = select(input < -limit, -limit, input);
    return select(limit < input, limit, input);
}

// The linear output gain of a level in dB. 0.115129255 is the float nearest
// ln(10) / 20.
inline float levelGain(float levelDb)
{
    return elementary::expf(levelDb * 0.115129255f);
}

// One mono signal chain: preamp triode, interstage coupling high-pass, driver and
// push-pull output stage with global feedback, eight-section cabinet equaliser,
// per-voicing output scale and smoothed output level. The tube stages work in
// double precision, the linear output chain in single precision but for the
// cabinet sections' memories and arithmetic, which are double.
struct AmpChannel {
    ChannelSide side = ChannelSide::left;  // the sign of the spread detuning
    float sampleRate = 48000.0f;
    float levelSmoothingMs = 20.0f;
    OutputLevelOf<float> level;
    PreampStage preamp;
    PowerStage power;
    InterstageHighPass interstage;
    BiquadCascade cascade;
    float designRate = 48000.0f;   // rate of the tube tables and the cabinet
    std::size_t cabinetIndex = 0;
    float spread = 0.0f;
    // What the spread designs of each voicing at designRate share, made with the
    // tables, so that a cabinet or spread change on the audio thread is cheap.
    std::array<SpreadDesignCache, cabinetVoicings.size()> spreadDesignCaches{};
    CabinetCrossfade cabinetFade;

    friend bool operator==(const AmpChannel&, const AmpChannel&) = default;

    // Builds every stage with the built-in circuit for `rate`: tube tables,
    // couplings, level smoothing, the spread design caches and the cabinet of
    // the first voicing at `initialSpread`; the level at 0 dB, the signal state
    // at rest. Throws std::bad_alloc when table storage cannot be had.
    void build(ChannelSide channelSide, float rate, float initialSpread);
    // Adapts to another rate; the tube tables are rebuilt only for a new rate.
    void prepare(float rate);
    void reset();

    // Control changes. The output level glides to a new target gain (levelGain
    // of the control's dB, worked out once for both channels); a new voicing
    // starts from silent filter memories, and with `crossfade` the old one keeps
    // sounding under it for the fade (without, the switch is at once: for
    // changes nobody hears); a spread change redesigns the filters under the
    // running signal and keeps them. None allocates.
    void setLevelGain(float gain) { level.targetGain = gain; }
    // Ends a running level glide: the output level is the target from now on.
    void finishLevelGlide() { level.currentGain = level.targetGain; }
    // Ends a running cabinet fade: the selected voicing alone from now on.
    void finishCabinetFade() { cabinetFade.fade.finish(); }
    void selectCabinet(std::size_t index, bool crossfade)
    {
        if (index != cabinetIndex) {
            switchCabinet(index, crossfade);
        }
    }
    void setSpread(float newSpread)
    {
        if (newSpread != spread) {
            spread = newSpread;
            designCabinet();
        }
    }

    // The cabinet for side, cabinetIndex, spread and designRate, and during a
    // cabinet fade the outgoing voicing's too; filter memories unchanged.
    void designCabinet();

    // One sample of this channel alone, already scaled to volts at the preamp
    // input. The stereo loop (StereoAmp::process) runs the same three parts with
    // the two power stages stepped side by side, which gives the same bits.
    float process(float input) { return cabinetOutputOf(power.process(static_cast<double>(driverSignal(input)))); }

    // Preamp and interstage coupling: the input sample to the driver's signal.
    float driverSignal(float input)
    {
        const double plateSwing = preamp.process(static_cast<double>(preampInput(input)));
        return interstage.process(static_cast<float>(plateSwing));
    }

    // Cabinet, output scale and level: the speaker voltage to the output sample.
    float outputOf(double speaker) { return level.process(cascade.process(static_cast<float>(speaker))); }

    // outputOf, or crossfadingOutputOf while a cabinet fade runs.
    float cabinetOutputOf(double speaker)
    {
        return cabinetFade.fade.running() ? crossfadingOutputOf(speaker) : outputOf(speaker);
    }

    // The same during a cabinet fade: both voicings run on the speaker voltage,
    // each with its own output scale and the level, mixed by the fade's weight.
    float crossfadingOutputOf(double speaker)
    {
        const float outgoingCabinet = cabinetFade.outgoing.process(static_cast<float>(speaker));
        const float incoming = outputOf(speaker);
        const float outgoing = level.scaled(outgoingCabinet, cabinetFade.outgoingScale);
        return cabinetFadeMix(cabinetFade.fade.next(), incoming, outgoing);
    }

private:
    void switchCabinet(std::size_t index, bool crossfade);
    // `target`'s coefficients for voicing `index` at the channel's side, rate
    // and spread.
    void designCascade(BiquadCascade& target, std::size_t index);
    // spreadDesignCaches for designRate.
    void makeSpreadDesignCaches();
    // Level glide and interstage high-pass coefficients for `rate`.
    void prepareRateCoefficients(float rate);
};

}  // namespace velmorra
