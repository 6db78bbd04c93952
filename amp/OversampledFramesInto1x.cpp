// The oversampled frames while fading into 1x from 2x or 4x.

#include "amp/OversampledFrameLoops.hpp"

namespace velmorra::oversampled {

void framesInto1x(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                  std::uint32_t last, const SpeakerBuffers* buffers)
{
    framesFrom<1>(outgoing, amp, in, out, first, last, buffers);  // only while fading to 1x
}

}  // namespace velmorra::oversampled
