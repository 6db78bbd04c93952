#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "cabinet/AlignedFloats.hpp"
#include "cabinet/PartitionedImpulseResponse.hpp"

namespace velmorra {

// One side's running convolution with a PartitionedImpulseResponse: output
// sample n is the sum over the taps t of h[t] x[n - t], with no delay, for any
// block length and with the output buffer allowed to be the input buffer.
//
// The input goes in 64-frame steps, each block split where it crosses one: in
// a step the head's 64 taps are applied directly to the recent input, and the
// output of every stage for these frames was computed when the stage's
// previous block of input was complete. At the end of each 64 frames stage 0
// transforms its last 128 input frames, keeps that spectrum in its history of
// spectra, multiplies and adds the history with its partitions' spectra and
// transforms back the next 64 frames' output; stage 1 does the same every Q
// frames. `process` allocates nothing, takes no lock and makes no system call;
// FFTW's execute calls on new arrays are thread-safe.
struct PartitionedConvolver {
    struct Stage {
        AlignedFloats input;      // 2 Q frames: the block before and the one filling
        AlignedFloats historyRe;  // the last partitionCount input spectra, a ring
        AlignedFloats historyIm;
        AlignedFloats sumRe;      // the spectral sum of a step
        AlignedFloats sumIm;
        AlignedFloats output;     // 2 Q frames; the second half plays during the next block
        std::size_t position = 0;  // frames of the filling block so far
        std::size_t newest = 0;    // the ring slot of the latest spectrum
    };

    AlignedFloats recent;  // 2 * headLength: the previous step's input and this one's
    std::size_t fill = 0;  // frames of this step so far
    std::vector<Stage> stages;

    PartitionedConvolver() = default;
    // State for `ir`, at rest. Throws std::bad_alloc.
    explicit PartitionedConvolver(const PartitionedImpulseResponse& ir);

    // `frames` input frames of `side`'s taps of `ir` (the response this state
    // was made for) into `output`, which may be `input`.
    void process(const PartitionedImpulseResponse& ir, std::size_t side, const float* input, float* output,
                 std::size_t frames);

    // Silence: the state as made.
    void reset();

private:
    void step(const PartitionedImpulseResponse::Stage& layout, const PartitionedImpulseResponse::Channel& taps,
              std::size_t s);
};

}  // namespace velmorra
