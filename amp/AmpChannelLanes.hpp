#pragma once

#include "amp/AmpChannel.hpp"
#include "blocks/LaneRecords.hpp"
#include "blocks/Lanes.hpp"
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
class AmpChannelLanes {
public:
    static bool suits(const AmpChannel& first, const AmpChannel& second)
    {
        return PreampStageLanes::suits(first.preamp, second.preamp)
               && FeedbackSolveLanes::suits(first.power, second.power);
    }

    VELMORRA_LANES_TARGET AmpChannelLanes(AmpChannel& first, AmpChannel& second)
        : first_(first),
          second_(second),
          preamps_(first.preamp, second.preamp),
          solver_(first.power, second.power),
          interstage_(packedLanes<InterstageHighPassOf<FloatLanes>>(first.interstage, second.interstage)),
          cabinets_(packedLanes<BiquadCascadeLanes>(first.cascade, second.cascade)),
          level_(packedLanes<OutputLevelOf<FloatLanes>>(first.level, second.level))
    {
    }

    VELMORRA_LANES_TARGET void store() const
    {
        preamps_.store();
        solver_.store();
        unpackLanes(interstage_, first_.interstage, second_.interstage);
        unpackLanes(cabinets_, first_.cascade, second_.cascade);
        unpackLanes(level_, first_.level, second_.level);
    }

    // AmpChannel::driverSignal of each lane: input samples in volts to the
    // driver signals.
    VELMORRA_LANES_TARGET DoubleLanes driverSignal(FloatLanes input)
    {
        const DoubleLanes plateSwing = preamps_.process(widened(preampInput(input)));
        return widened(interstage_.process(narrowed(plateSwing)));
    }

    // The power stages: driver signals to speaker voltages.
    VELMORRA_LANES_TARGET DoubleLanes speakerOf(DoubleLanes drive) { return solver_.process(drive); }

    // AmpChannel::outputOf of each lane: speaker voltages to output samples.
    VELMORRA_LANES_TARGET FloatLanes outputOf(DoubleLanes speaker) { return outputOfNarrowed(narrowed(speaker)); }
    // The same of the cabinets' inputs in single precision: the speaker
    // voltages narrowed, or what an impulse response made of them.
    VELMORRA_LANES_TARGET FloatLanes outputOfNarrowed(FloatLanes cabinetInput)
    {
        return level_.process(cabinets_.process(cabinetInput));
    }

    // outputOf of two frames in a row, `first` then `second`, their cabinets'
    // chains overlapped.
    VELMORRA_LANES_TARGET void outputsOf(DoubleLanes first, DoubleLanes second, FloatLanes& firstOutput,
                                         FloatLanes& secondOutput)
    {
        firstOutput = narrowed(first);
        secondOutput = narrowed(second);
        cabinets_.processTwo(firstOutput, secondOutput);
        firstOutput = level_.process(firstOutput);
        secondOutput = level_.process(secondOutput);
    }

    // AmpChannel::crossfadingOutputOf of each lane, during cabinet fades of
    // both channels: `outgoing` holds the outgoing voicings' cascades,
    // `incomingWeight` each fade's weight for this sample.
    VELMORRA_LANES_TARGET FloatLanes crossfadingOutputOf(DoubleLanes speaker, BiquadCascadeLanes& outgoing,
                                                         FloatLanes outgoingScale, FloatLanes incomingWeight)
    {
        const FloatLanes narrow = narrowed(speaker);
        return crossfadingOutputOfNarrowed(narrow, narrow, outgoing, outgoingScale, incomingWeight);
    }
    // The same with each voicing's input of its own in single precision (the
    // impulse response's output for the impulse-response choice).
    VELMORRA_LANES_TARGET FloatLanes crossfadingOutputOfNarrowed(FloatLanes incomingInput, FloatLanes outgoingInput,
                                                                 BiquadCascadeLanes& outgoing,
                                                                 FloatLanes outgoingScale, FloatLanes incomingWeight)
    {
        const FloatLanes outgoingCabinet = outgoing.process(outgoingInput);
        const FloatLanes incoming = outputOfNarrowed(incomingInput);
        return cabinetFadeMix(incomingWeight, incoming, level_.scaled(outgoingCabinet, outgoingScale));
    }

private:
    AmpChannel& first_;
    AmpChannel& second_;
    PreampStageLanes preamps_;
    FeedbackSolveLanes solver_;
    InterstageHighPassOf<FloatLanes> interstage_;
    BiquadCascadeLanes cabinets_;
    OutputLevelOf<FloatLanes> level_;
};

}  // namespace velmorra

#endif
