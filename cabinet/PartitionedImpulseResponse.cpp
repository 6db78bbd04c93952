/*
 * Turns an impulse response into the head and the per-stage partition spectra that
 * PartitionedConvolver multiplies with its input. The stage layout is settled first, from the
 * length alone, and both channels then share its plans and strides. Each channel's taps are
 * copied, scaled and transformed in stage order, because the convolver looks up spectra by stage
 * index.
 */
#include "cabinet/PartitionedImpulseResponse.hpp"

#include <algorithm>

namespace velmorra {

PartitionedImpulseResponse partitionImpulseResponse(const ImpulseResponse& response)
{
    PartitionedImpulseResponse ir;
    ir.sampleRate = response.sampleRate;
    ir.length = response.length();
    ir.channelCount = std::min<std::size_t>(response.channels.size(), 2);

    // Stage s covers the taps from its block length to the next stage's, the
    // last one to the end.
    const auto lengths = PartitionedImpulseResponse::stageBlockLengths(ir.length);
    // A response of 64 taps or fewer gets no stage; one of 1000 gets only stage 0, as 1000 is not
    // above 1024.
    for (std::size_t s = 0; s < lengths.size() && ir.length > lengths[s]; ++s) {
        const std::size_t q = lengths[s];
        const std::size_t end = s + 1 < lengths.size() ? std::min(ir.length, lengths[s + 1]) : ir.length;
        PartitionedImpulseResponse::Stage stage;
        stage.blockLength = q;
        // Rounds up, so a partly filled last partition counts: 1000 taps with Q = 64 give 999 / 64
        // = 15.
        stage.partitionCount = (end - q + q - 1) / q;
        stage.spectrumStride = alignedCount(q + 1);
        stage.plans = FftPlans(2 * q);
        ir.stages.push_back(std::move(stage));
    }

    for (std::size_t c = 0; c < ir.channelCount; ++c) {
        const std::vector<float>& taps = response.channels[c];
        PartitionedImpulseResponse::Channel& channel = ir.channels[c];
        channel.head = AlignedFloats(PartitionedImpulseResponse::headLength);
        std::copy_n(taps.begin(), std::min(taps.size(), PartitionedImpulseResponse::headLength),
                    channel.head.data());

        for (std::size_t s = 0; s < ir.stages.size(); ++s) {
            const PartitionedImpulseResponse::Stage& stage = ir.stages[s];
            const std::size_t q = stage.blockLength;
            const std::size_t end = s + 1 < ir.stages.size() ? ir.stages[s + 1].blockLength : taps.size();
            // 1 / (2 Q) is a power of two: the scaling is exact.
            const float scale = 1.0f / static_cast<float>(2 * q);
            AlignedFloats re(stage.partitionCount * stage.spectrumStride);
            AlignedFloats im(stage.partitionCount * stage.spectrumStride);
            AlignedFloats time(2 * q);
            for (std::size_t p = 0; p < stage.partitionCount; ++p) {
                const std::size_t first = q * (p + 1);
                const std::size_t last = std::min(first + q, end);
                // Clears what the previous partition left. The upper Q points must stay zero for
                // overlap-save, and a short last partition needs zeros after its taps: with 1000
                // taps, p = 14 fills only 960 to 999.
                std::fill_n(time.data(), 2 * q, 0.0f);
                for (std::size_t t = first; t < last; ++t) {
                    time[t - first] = taps[t] * scale;
                }
                stage.plans.forward(time.data(), re.data() + p * stage.spectrumStride,
                                    im.data() + p * stage.spectrumStride);
            }
            channel.re.push_back(std::move(re));
            channel.im.push_back(std::move(im));
        }
    }
    return ir;
}

}  // namespace velmorra
