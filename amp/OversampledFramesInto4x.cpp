// The oversampled frames at 4x, steady or fading into it.

#include "amp/OversampledFrameLoops.hpp"

namespace velmorra::oversampled {

void framesInto4x(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                  std::uint32_t last, const SpeakerBuffers* buffers)
{
    outgoing == 0 ? frames<4, 0>(amp, in, out, first, last, buffers)
                 : framesFrom<4>(outgoing, amp, in, out, first, last, buffers);
}

}  // namespace velmorra::oversampled
