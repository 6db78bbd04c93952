#pragma once

#include <cstddef>

#include "blocks/Crossfade.hpp"
#include "blocks/Lanes.hpp"
#include "cabinet/Biquad.hpp"

namespace velmorra {

// The voicing a cabinet switch leaves: its cascade keeps running, memories and
// all, beside the new voicing's (which starts from silent memories) while the
// output crossfades from the one to the other; then it is dropped.
struct CabinetCrossfade {
    BiquadCascade outgoing;
    std::size_t outgoingIndex = 0;
    float outgoingScale = 1.0f;  // the outgoing voicing's output scale
    Crossfade fade;

    friend bool operator==(const CabinetCrossfade&, const CabinetCrossfade&) = default;
};

// The output during a fade, of a float or of FloatLanes: the incoming voicing's
// output at `incomingWeight`, the outgoing one's at the rest.
template <class Value>
Value cabinetFadeMix(Value incomingWeight, Value incoming, Value outgoing)
{
    return fusedMultiplyAdd(incomingWeight, incoming - outgoing, outgoing);
}

}  // namespace velmorra
