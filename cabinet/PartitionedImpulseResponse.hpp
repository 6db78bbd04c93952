#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "cabinet/AlignedFloats.hpp"
#include "cabinet/FftPlans.hpp"
#include "cabinet/ImpulseResponse.hpp"

namespace velmorra {

// An impulse response cut into the pieces of a convolution without latency:
//
// - a head of the first headLength taps, convolved directly, sample by sample;
// - stage 0: the taps from 64 to the next stage's block length in partitions
//   of 64, each convolved by FFTs of 128 points once every 64 input samples
//   (overlap-save);
// - stage 1: the taps from its block length Q on, in partitions of Q, by FFTs
//   of 2 Q points once every Q input samples.
//
// A stage with partitions of Q taps that begins at tap Q can finish the output
// of a whole block of Q samples the moment that block's input is complete, so
// neither stage delays the output; the head covers the first Q taps of stage 0.
// Bigger partitions for the later taps keep a long response cheap (the FFT
// work per sample grows with the logarithm of the partition length, the
// spectral products with the number of partitions). Stage 1's block length is
// the one that costs least for the response's length (stageBlockLength), at
// most 1024, so that no block has to carry more than one 2048-point step.
//
// Read-only once made; made off the audio thread (allocates, plans FFTs).
// Move-only, like the plans it holds.
struct PartitionedImpulseResponse {
    static constexpr std::size_t headLength = 64;

    // Block lengths of stage 0 and stage 1 for a response of `length` taps.
    // Instructions per stereo frame on x86-64 (callgrind, blocks of 256) with
    // stage 1 at 256 or 1024: 656 or 589 at 1024 taps (stage 0 alone), 699 or
    // 862 at 2048, 786 or 883 at 4096, 872 or 904 at 6144, 1303 or 1009 at
    // 16384, 1334 with 1024 at 48000.
    static constexpr std::array<std::size_t, 2> stageBlockLengths(std::size_t length)
    {
        return {64, length > 1024 && length <= 6144 ? std::size_t{256} : std::size_t{1024}};
    }

    struct Stage {
        std::size_t blockLength = 0;     // Q: taps per partition, input frames per step
        std::size_t partitionCount = 0;  // partition p holds taps Q (p + 1) .. Q (p + 2) - 1
        std::size_t spectrumStride = 0;  // floats from one partition's bins to the next's
        FftPlans plans;                  // 2 Q points
    };

    // One channel's taps: the head, and per stage each partition's spectrum
    // (bins 0 .. Q, real and imaginary parts at partition * spectrumStride),
    // scaled by 1 / (2 Q) for the unnormalised inverse transform.
    struct Channel {
        AlignedFloats head;
        std::vector<AlignedFloats> re;
        std::vector<AlignedFloats> im;
    };

    float sampleRate = 0.0f;
    std::size_t length = 0;
    std::size_t channelCount = 0;  // 1: the same taps on both sides
    std::vector<Stage> stages;
    std::array<Channel, 2> channels;

    // The taps a side plays: the second channel's for the right side of a
    // stereo response, the first's otherwise.
    const Channel& channelFor(std::size_t side) const { return channels[side < channelCount ? side : 0]; }
};

// Partitions `response` (one or two channels of equal, non-zero length).
// Throws std::bad_alloc when storage or FFT plans cannot be had.
PartitionedImpulseResponse partitionImpulseResponse(const ImpulseResponse& response);

}  // namespace velmorra
