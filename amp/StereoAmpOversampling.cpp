// StereoAmp's choice of oversampling factor and the fade between factors.

#include "amp/StereoAmp.hpp"

namespace velmorra {

namespace {

// As long as the cabinet's and the bypass's fades: the incoming path starts
// from rest, and its coupling capacitors and cathode settle under the fade as
// the channels do under the bypass fade-in.
constexpr float oversamplingFadeSeconds = 0.020f;

}  // namespace

void StereoAmp::buildOversampling(const AmpChannel& builtAtTwice, const AmpChannel& builtAtFourTimes)
{
    oversampling.twice.build(builtAtTwice);
    oversampling.fourTimes.build(builtAtFourTimes);
    oversampling.factor = 1;
    oversampling.outgoingFactor = 1;
    oversampling.pendingFactor = 0;
    oversampling.fade.setLength(fadeLength(channels[0].sampleRate, oversamplingFadeSeconds));
}

void StereoAmp::setOversampling(int factor)
{
    Oversampling& o = oversampling;
    if (o.fade.running()) {
        if (factor == o.outgoingFactor) {
            // Back to the path fading out, which is still running: the fade
            // turns round from the mix it has reached.
            o.outgoingFactor = o.factor;
            o.factor = factor;
            o.fade.reverse();
            o.pendingFactor = 0;
        } else {
            o.pendingFactor = factor == o.factor ? 0 : factor;
        }
        return;
    }
    switchOversampling(factor, channelsHeard());
}

void StereoAmp::switchOversampling(int factor, bool crossfade)
{
    Oversampling& o = oversampling;
    if (factor == o.factor) {
        return;
    }
    // The incoming path starts from rest: it has stood still since it last ran.
    if (factor == 1) {
        for (AmpChannel& channel : channels) {
            channel.preamp.reset();
            channel.interstage.reset();
            channel.power.reset();
        }
    } else if (factor == 2) {
        o.twice.reset();
    } else {
        o.fourTimes.reset();
    }
    o.outgoingFactor = o.factor;
    o.factor = factor;
    if (crossfade) {
        o.fade.start();
    }
}

void StereoAmp::finishOversamplingFade()
{
    Oversampling& o = oversampling;
    o.fade.finish();
    if (o.pendingFactor != 0) {
        const int pending = o.pendingFactor;
        o.pendingFactor = 0;
        switchOversampling(pending, false);
    }
}

}  // namespace velmorra
