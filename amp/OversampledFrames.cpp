// StereoAmp's frames at 2x and 4x and across a change of factor: the tube
// stages at the multiple of the host rate between the resamplers, the cabinet
// and the level at the host rate. The loops are in OversampledFrameLoops.hpp,
// built in a source for each factor.

#include <algorithm>
#include <array>

#include "amp/OversampledFrameLoops.hpp"
#include "amp/StereoAmp.hpp"

namespace velmorra {

namespace {

using namespace oversampled;

// The frames at `factor`, fading from `outgoing` when it is not 0.
void framesAt(int factor, int outgoing, StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
              std::uint32_t last, const SpeakerBuffers* buffers)
{
    switch (factor) {
    case 1:
        framesInto1x(outgoing, amp, in, out, first, last, buffers);
        break;
    case 2:
        framesInto2x(outgoing, amp, in, out, first, last, buffers);
        break;
    default:
        framesInto4x(outgoing, amp, in, out, first, last, buffers);
        break;
    }
}

// Frames first .. last - 1 while the oversampled paths are engaged, into the
// outputs or, with `buffers`, as speaker voltages; the first frame after them.
std::uint32_t oversampledFrames(StereoAmp& amp, const Inputs& in, const Outputs& out, std::uint32_t first,
                                std::uint32_t last, const SpeakerBuffers* buffers)
{
    Oversampling& o = amp.oversampling;
    while (first < last && o.engaged()) {
        if (o.fade.running()) {
            const std::uint32_t end = std::min(last, first + o.fade.remaining());
            framesAt(o.factor, o.outgoingFactor, amp, in, out, first, end, buffers);
            first = end;
            if (!o.fade.running() && o.pendingFactor != 0) {
                const int pending = o.pendingFactor;
                o.pendingFactor = 0;
                amp.setOversampling(pending);
            }
        } else {
            framesAt(o.factor, 0, amp, in, out, first, last, buffers);
            first = last;
        }
    }
    return first;
}

}  // namespace

std::uint32_t StereoAmp::processOversampled(const Inputs& in, const Outputs& out, std::uint32_t first,
                                            std::uint32_t last)
{
    return oversampledFrames(*this, in, out, first, last, nullptr);
}

std::uint32_t StereoAmp::oversampledSpeakers(const Inputs& in, const std::array<float*, 2>& speaker,
                                             std::uint32_t first, std::uint32_t last)
{
    const SpeakerBuffers buffers{speaker, first};
    return oversampledFrames(*this, in, {}, first, last, &buffers);
}

}  // namespace velmorra
