#include "amp/AmpChannel.hpp"

#include "cabinet/CabinetVoicing.hpp"
#include "tubes/PowerStageParams.hpp"

namespace velmorra {

namespace {

// Resistance of the fixed interstage network as seen by its 1 nF coupling
// capacitor: 1 MOhm plus half of the preamp's output resistance and 220 kOhm.
double interstageResistance(double plateOutputResistance)
{
    return 1000000.0 + (plateOutputResistance + 220000.0) / 2.0;
}

}  // namespace

void AmpChannel::init(std::uint64_t channelSide)
{
    side = channelSide;
    cabinetGain = {0.0076736146584153175f, 0.007079456467181444f};  // -42.3 dB, -43.0 dB
    sampleRate = 48000.0f;
    levelSmoothingMs = 20.0f;
    levelCoefficient = 0.99895889f;  // 20 ms at 48000 Hz

    preamp = PreampStage{};  // built-in circuit, operating point solved
    preamp.prepare(48000.0f);
    power.design(defaultPowerStageParams);
    power.prepare(48000.0f);

    couplingOutput = 0.0f;
    couplingPrevInput = 0.0f;
    for (BiquadSection& section : cascade.sections) {
        section = BiquadSection{};
    }
    cabinetIndex = 0;
    spread = 0.0f;
    designRate = 48000.0f;

    const double r = interstageResistance(preamp.outputResistance());
    couplingGain = static_cast<float>(500000.0 / r);
    couplingCutoffHz = static_cast<float>(159154943.09189534 / r);  // 1 / (2 pi R 1 nF)
    if (couplingCutoffHz < 0.0f) {
        couplingPole = 1.0f;
        couplingNorm = 1.0f;
    } else {
        couplingPole = std::exp(couplingCutoffHz * (-6.2831855f / 48000.0f));
        couplingNorm = (couplingPole + 1.0f) * 0.5f;
    }

    designCabinet();
    targetGain = 1.0f;
    currentGain = 1.0f;
    reset();
}

void AmpChannel::prepare(float rate)
{
    sampleRate = rate;
    // The constant is -999.99994 (not -1000): milliseconds to seconds in float.
    levelCoefficient = levelSmoothingMs > 0.0f ? std::exp(-999.99994f / (rate * levelSmoothingMs)) : 0.0f;
    if (rate != designRate) {
        preamp.prepare(rate);
        power.prepare(rate);
        designRate = rate;
    }
    const float x = couplingCutoffHz < 0.0f ? 0.0f : couplingCutoffHz * -6.2831855f;
    couplingPole = std::exp(x / rate);
    couplingNorm = (couplingPole + 1.0f) * 0.5f;
    designCabinet();
}

void AmpChannel::reset()
{
    currentGain = targetGain;
    cascade.reset();
    preamp.reset();
    power.reset();
    couplingOutput = 0.0f;
    couplingPrevInput = 0.0f;
}

void AmpChannel::designCabinet()
{
    velmorra::designCabinet(cascade, side, designRate, cabinetIndex, spread);
}

}  // namespace velmorra
