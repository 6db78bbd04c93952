// The oversampled frames at 2x, steady or fading into it.

#include "amp/OversampledFrameLoops.hpp"

namespace velmorra::oversampled {

void framesInto2x(int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                  std::uint32_t last, const SpeakerBuffers* buffers)
{
    outgoing == 0 ? frames<2, 0>(amp, in, out, first, last, buffers)
                 : framesFrom<2>(outgoing, amp, in, out, first, last, buffers);
}

}  // namespace velmorra::oversampled
