/*
 * Turns a fade time into whole samples.
 */
#include "blocks/Crossfade.hpp"

#include <cmath>

namespace velmorra {

std::uint32_t fadeLength(float rate, float seconds)
{
    const float samples = std::round(rate * seconds);
    // A NaN product fails the comparison and also gives 1.
    return samples >= 1.0f ? static_cast<std::uint32_t>(samples) : 1u;
}

}  // namespace velmorra
