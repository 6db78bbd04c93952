#include "amp/AmpChannel.hpp"

#include <utility>

#include "blocks/ElementaryFunctions.hpp"
#include "tubes/PowerStageParams.hpp"

namespace velmorra {

namespace {

// The new voicing's cascade starts from silent memories, and its lowest
// resonances (the 22 and 48 Hz high-passes, the 83 Hz peak) take about 20 ms to
// build up: by the end of a 20 ms fade it is within 1 % of its steady output
// (8 % after 10 ms), so the old voicing leaves no dip behind. As quick as the
// level's glide.
constexpr float cabinetFadeSeconds = 0.020f;

}  // namespace

void AmpChannel::build(ChannelSide channelSide, float rate, float initialSpread)
{
    side = channelSide;
    levelSmoothingMs = 20.0f;

    preamp = PreampStage{};  // built-in circuit, operating point solved
    preamp.prepare(rate);
    power.design(defaultPowerStageParams);
    power.prepare(rate);
    designRate = rate;

    interstage.design(preamp.outputResistance());
    prepareRateCoefficients(rate);

    makeSpreadDesignCaches();
    cabinetIndex = 0;
    level.outputScale = cabinetVoicings[0].outputScale;
    spread = initialSpread;
    designCabinet();
    level.targetGain = 1.0f;
    reset();
}

void AmpChannel::prepare(float rate)
{
    if (rate != designRate) {
        preamp.prepare(rate);
        power.prepare(rate);
        designRate = rate;
        makeSpreadDesignCaches();
    }
    prepareRateCoefficients(rate);
    designCabinet();
}

void AmpChannel::prepareRateCoefficients(float rate)
{
    sampleRate = rate;
    // The constant is -999.99994 (not -1000): milliseconds to seconds in float.
    level.levelCoefficient = levelSmoothingMs > 0.0f ? elementary::expf(-999.99994f / (rate * levelSmoothingMs)) : 0.0f;
    interstage.prepare(rate);
    cabinetFade.fade.setLength(fadeLength(rate, cabinetFadeSeconds));
}

void AmpChannel::reset()
{
    cabinetFade.fade.finish();
    finishLevelGlide();
    cascade.reset();
    preamp.reset();
    power.reset();
    interstage.reset();
}

void AmpChannel::switchCabinet(std::size_t index, bool crossfade)
{
    CabinetCrossfade& f = cabinetFade;
    if (crossfade && f.fade.running() && f.outgoingIndex == index) {
        // Back to the voicing that is fading out: both cascades are running, so
        // they trade places and the fade turns round from the mix it has reached.
        std::swap(cascade, f.outgoing);
        std::swap(level.outputScale, f.outgoingScale);
        f.outgoingIndex = cabinetIndex;
        cabinetIndex = index;
        f.fade.reverse();
        return;
    }
    if (crossfade) {
        f.outgoing = cascade;
        f.outgoingIndex = cabinetIndex;
        f.outgoingScale = level.outputScale;
        f.fade.start();
    } else {
        f.fade.finish();
    }
    cabinetIndex = index;
    level.outputScale = cabinetVoicings[cabinetVoicingIndex(index)].outputScale;
    designCascade(cascade, index);
    cascade.reset();
}

void AmpChannel::makeSpreadDesignCaches()
{
    for (std::size_t index = 0; index < spreadDesignCaches.size(); ++index) {
        makeSpreadDesignCache(spreadDesignCaches[index], index, designRate);
    }
}

void AmpChannel::designCabinet()
{
    designCascade(cascade, cabinetIndex);
    if (cabinetFade.fade.running()) {
        designCascade(cabinetFade.outgoing, cabinetFade.outgoingIndex);
    }
}

void AmpChannel::designCascade(BiquadCascade& target, std::size_t index)
{
    const std::size_t voicing = cabinetVoicingIndex(index);
    SpreadDesignCache& cache = spreadDesignCaches[voicing];
    // build and prepare make the caches for designRate; this only catches a
    // rate set by hand.
    if (cache.sampleRate != designRate) {
        makeSpreadDesignCache(cache, voicing, designRate);
    }
    velmorra::designCabinet(target, side, index, spread, cache);
}

}  // namespace velmorra
