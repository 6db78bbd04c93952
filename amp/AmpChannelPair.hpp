#pragma once

#include <limits>

#include "amp/AmpChannel.hpp"
#include "blocks/Lanes.hpp"
#include "cabinet/BiquadCascadePair.hpp"
#include "tubes/FeedbackSolveLanes.hpp"
#include "tubes/PreampStageLanes.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two channels side by side in vector lanes, lane 0 the first and lane 1 the
// second: preamps, interstage couplings, feedback solves, cabinets and levels,
// each step one instruction for both, each lane with the bits of AmpChannel's
// per-sample parts on its channel alone. The float parts use lanes 0 and 1 of
// four; lanes 2 and 3 carry zeros.
//
// Lives for one block, during which the channels' designs do not change: holds
// their constants and, between samples, their signal state, which `store`
// hands back.
class AmpChannelPair {
public:
    static bool suits(const AmpChannel& first, const AmpChannel& second)
    {
        return PreampStageLanes::suits(first.preamp, second.preamp)
               && FeedbackSolveLanes::suits(first.power, second.power);
    }

    VELMORRA_LANES_TARGET AmpChannelPair(AmpChannel& first, AmpChannel& second)
        : first_(first),
          second_(second),
          preamps_(first.preamp, second.preamp),
          solver_(first.power, second.power),
          cabinets_(first.cascade, second.cascade),
          couplingGain_(floatPairOf(first.couplingGain, second.couplingGain)),
          couplingNorm_(floatPairOf(first.couplingNorm, second.couplingNorm)),
          couplingPole_(floatPairOf(first.couplingPole, second.couplingPole)),
          levelCoefficient_(floatPairOf(first.levelCoefficient, second.levelCoefficient)),
          targetGain_(floatPairOf(first.targetGain, second.targetGain)),
          outputScale_(floatPairOf(first.outputScale, second.outputScale)),
          couplingOutput_(floatPairOf(first.couplingOutput, second.couplingOutput)),
          couplingPrevInput_(floatPairOf(first.couplingPrevInput, second.couplingPrevInput)),
          currentGain_(floatPairOf(first.currentGain, second.currentGain))
    {
    }

    VELMORRA_LANES_TARGET void store() const
    {
        preamps_.store();
        solver_.store();
        cabinets_.store(first_.cascade, second_.cascade);
        const auto put = [&](AmpChannel& channel, int i) {
            channel.couplingOutput = couplingOutput_[i];
            channel.couplingPrevInput = couplingPrevInput_[i];
            channel.currentGain = currentGain_[i];
        };
        put(first_, 0);
        put(second_, 1);
    }

    // AmpChannel::driverSignal of each lane: input samples in volts to the
    // driver signals.
    VELMORRA_LANES_TARGET DoubleLanes driverSignal(FloatLanes input)
    {
        // AmpChannel::preampInput: a non-finite sample (|x| not at most the
        // largest float) as silence, then std::clamp's min(max(x, lo), hi).
        const FloatLanes largest = FloatLanes{} + std::numeric_limits<float>::max();
        const FloatLanes limit = FloatLanes{} + inputLimitVolts;
        input = magnitude(input) <= largest ? input : FloatLanes{};
        input = input < -limit ? -limit : input;
        input = limit < input ? limit : input;
        const DoubleLanes plateSwing = preamps_.process(widened(input));
        // The interstage high-pass, as AmpChannel::interstageOf.
        const FloatLanes u = narrowed(plateSwing) * couplingGain_;
        const FloatLanes y = fusedMultiplyAdd(couplingNorm_, u - couplingPrevInput_, couplingPole_ * couplingOutput_);
        couplingOutput_ = y;
        couplingPrevInput_ = u;
        return widened(y);
    }

    // The power stages: driver signals to speaker voltages.
    VELMORRA_LANES_TARGET DoubleLanes speakerOf(DoubleLanes drive) { return solver_.process(drive); }

    // AmpChannel::outputOf of each lane: speaker voltages to output samples.
    VELMORRA_LANES_TARGET FloatLanes outputOf(DoubleLanes speaker)
    {
        const FloatLanes cabinet = cabinets_.process(narrowed(speaker));
        // AmpChannel::levelledOutputOf's glide.
        const FloatLanes difference = currentGain_ - targetGain_;
        const FloatLanes glided = fusedMultiplyAdd(difference, levelCoefficient_, targetGain_);
        const FloatLaneMask landed = (glided == currentGain_) | (magnitude(difference) < FloatLanes{} + 1e-7f);
        currentGain_ = landed ? targetGain_ : glided;
        return (cabinet * outputScale_) * currentGain_;
    }

    // AmpChannel::crossfadingOutputOf of each lane, during cabinet fades of
    // both channels: `outgoing` holds the outgoing voicings' cascades,
    // `incomingWeight` each fade's weight for this sample.
    VELMORRA_LANES_TARGET FloatLanes crossfadingOutputOf(DoubleLanes speaker, BiquadCascadePair& outgoing,
                                                         FloatLanes outgoingScale, FloatLanes incomingWeight)
    {
        const FloatLanes outgoingCabinet = outgoing.process(narrowed(speaker));
        const FloatLanes incoming = outputOf(speaker);
        const FloatLanes outgoingOutput = (outgoingCabinet * outgoingScale) * currentGain_;
        return fusedMultiplyAdd(incomingWeight, incoming - outgoingOutput, outgoingOutput);
    }

private:
    AmpChannel& first_;
    AmpChannel& second_;
    PreampStageLanes preamps_;
    FeedbackSolveLanes solver_;
    BiquadCascadePair cabinets_;
    const FloatLanes couplingGain_;
    const FloatLanes couplingNorm_;
    const FloatLanes couplingPole_;
    const FloatLanes levelCoefficient_;
    const FloatLanes targetGain_;
    const FloatLanes outputScale_;
    FloatLanes couplingOutput_;
    FloatLanes couplingPrevInput_;
    FloatLanes currentGain_;
};

}  // namespace velmorra

#endif
