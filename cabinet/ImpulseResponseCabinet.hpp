#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "cabinet/ImpulseResponse.hpp"
#include "cabinet/PartitionedConvolver.hpp"
#include "cabinet/PartitionedImpulseResponse.hpp"

namespace velmorra {

// A cabinet from an impulse response, ready to play: the partitioned response
// and both sides' running convolutions. Made whole off the audio thread and
// handed over by pointer; `process` and `reset` are all the audio thread calls.
struct ImpulseResponseCabinet {
    PartitionedImpulseResponse ir;
    std::array<PartitionedConvolver, 2> sides;

    // Throws std::bad_alloc.
    explicit ImpulseResponseCabinet(const ImpulseResponse& response);

    // `frames` of side 0 (left) or 1 (right) through its cabinet; `output` may
    // be `input`. Allocates nothing.
    void process(std::size_t side, const float* input, float* output, std::size_t frames)
    {
        sides[side].process(ir, side, input, output, frames);
    }
    void reset()
    {
        for (PartitionedConvolver& side : sides) {
            side.reset();
        }
    }
};

// A file read and prepared, or why it could not be (ImpulseResponseFile).
struct ImpulseResponseLoad {
    std::unique_ptr<ImpulseResponseCabinet> cabinet;
    std::string message;
};

ImpulseResponseLoad loadImpulseResponseCabinet(const std::string& path, double hostRate);

}  // namespace velmorra
