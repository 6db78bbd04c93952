#include "cabinet/PartitionedConvolver.hpp"

#include <algorithm>
#include <cstring>

#include "blocks/Lanes.hpp"

namespace velmorra {

namespace {

constexpr std::size_t headLength = PartitionedImpulseResponse::headLength;

void clear(AlignedFloats& a)
{
    std::fill_n(a.data(), a.size(), 0.0f);
}

#if defined(VELMORRA_LANES)
// Four floats from anywhere.
FloatLanes loadLanes(const float* p)
{
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

// sum[i] += h[0] x[i] + h[1] x[i - 1] + ... + h[63] x[i - 63], the taps added
// in that order, for i < n. Eight outputs at a time stay in two registers of
// four float lanes over all the taps, so that a tap costs two loads, two
// multiplications and two additions per eight outputs and nothing is stored in
// between; each lane rounds as the scalar loop for the last few outputs does.
void applyHead(const float* h, const float* x, float* sum, std::size_t n)
{
    std::size_t i = 0;
#if defined(VELMORRA_LANES)
    for (; i + 8 <= n; i += 8) {
        FloatLanes low = loadLanes(sum + i);
        FloatLanes high = loadLanes(sum + i + 4);
        for (std::size_t k = 0; k < headLength; ++k) {
            const FloatLanes tap = FloatLanes{} + h[k];
            low += tap * loadLanes(x + i - k);
            high += tap * loadLanes(x + i + 4 - k);
        }
        std::memcpy(sum + i, &low, sizeof low);
        std::memcpy(sum + i + 4, &high, sizeof high);
    }
#endif
    for (; i < n; ++i) {
        float acc = sum[i];
        for (std::size_t k = 0; k < headLength; ++k) {
            acc += h[k] * x[i - k];
        }
        sum[i] = acc;
    }
}

// sum += x g over the first `bins` bins of split spectra. Four bins at a time
// in float lanes, the padding after the last bin included (the arrays hold
// whole alignment blocks, zeros in the spectra's padding), each lane rounding
// as the scalar expression does.
void multiplyAdd(const float* xRe, const float* xIm, const float* gRe, const float* gIm, float* sumRe, float* sumIm,
                 std::size_t bins)
{
#if defined(VELMORRA_LANES)
    for (std::size_t i = 0; i < bins; i += 4) {
        const FloatLanes ar = loadLanes(xRe + i);
        const FloatLanes ai = loadLanes(xIm + i);
        const FloatLanes br = loadLanes(gRe + i);
        const FloatLanes bi = loadLanes(gIm + i);
        const FloatLanes re = loadLanes(sumRe + i) + (ar * br - ai * bi);
        const FloatLanes im = loadLanes(sumIm + i) + (ar * bi + ai * br);
        std::memcpy(sumRe + i, &re, sizeof re);
        std::memcpy(sumIm + i, &im, sizeof im);
    }
#else
    for (std::size_t i = 0; i < bins; ++i) {
        sumRe[i] += xRe[i] * gRe[i] - xIm[i] * gIm[i];
        sumIm[i] += xRe[i] * gIm[i] + xIm[i] * gRe[i];
    }
#endif
}

}  // namespace

PartitionedConvolver::PartitionedConvolver(const PartitionedImpulseResponse& ir) : recent(2 * headLength)
{
    for (const PartitionedImpulseResponse::Stage& layout : ir.stages) {
        const std::size_t q = layout.blockLength;
        Stage stage;
        stage.input = AlignedFloats(2 * q);
        stage.historyRe = AlignedFloats(layout.partitionCount * layout.spectrumStride);
        stage.historyIm = AlignedFloats(layout.partitionCount * layout.spectrumStride);
        stage.sumRe = AlignedFloats(layout.spectrumStride);
        stage.sumIm = AlignedFloats(layout.spectrumStride);
        stage.output = AlignedFloats(2 * q);
        stages.push_back(std::move(stage));
    }
}

void PartitionedConvolver::reset()
{
    clear(recent);
    fill = 0;
    for (Stage& stage : stages) {
        clear(stage.input);
        clear(stage.historyRe);
        clear(stage.historyIm);
        clear(stage.output);
        stage.position = 0;
        stage.newest = 0;
    }
}

void PartitionedConvolver::process(const PartitionedImpulseResponse& ir, std::size_t side, const float* input,
                                   float* output, std::size_t frames)
{
    const PartitionedImpulseResponse::Channel& taps = ir.channelFor(side);
    const float* head = taps.head.data();
    while (frames > 0) {
        const std::size_t n = std::min(frames, headLength - fill);

        // The input is taken before any output is written: they may share a buffer.
        std::memcpy(recent.data() + headLength + fill, input, n * sizeof(float));
        for (Stage& stage : stages) {
            const std::size_t q = stage.input.size() / 2;
            std::memcpy(stage.input.data() + q + stage.position, input, n * sizeof(float));
        }

        // The stages' output for these frames, then the head's taps in order.
        std::array<float, headLength> sum{};
        for (const Stage& stage : stages) {
            const float* tail = stage.output.data() + stage.output.size() / 2 + stage.position;
            for (std::size_t i = 0; i < n; ++i) {
                sum[i] += tail[i];
            }
        }
        applyHead(head, recent.data() + headLength + fill, sum.data(), n);
        std::memcpy(output, sum.data(), n * sizeof(float));

        input += n;
        output += n;
        frames -= n;
        fill += n;
        if (fill == headLength) {
            std::memcpy(recent.data(), recent.data() + headLength, headLength * sizeof(float));
            fill = 0;
        }
        for (std::size_t s = 0; s < stages.size(); ++s) {
            stages[s].position += n;
            if (stages[s].position == ir.stages[s].blockLength) {
                step(ir.stages[s], taps, s);
            }
        }
    }
}

// The block of Q frames that just filled completes the output of the next Q
// frames: sum over the partitions p of X[b - p] H[p], with X[b] the spectrum of
// the last 2 Q input frames and H[p] that of taps Q (p + 1) .. Q (p + 2) - 1;
// its inverse transform's second half is that output (overlap-save).
void PartitionedConvolver::step(const PartitionedImpulseResponse::Stage& layout,
                                const PartitionedImpulseResponse::Channel& taps, std::size_t s)
{
    Stage& stage = stages[s];
    const std::size_t q = layout.blockLength;
    const std::size_t stride = layout.spectrumStride;
    const std::size_t count = layout.partitionCount;
    const std::size_t bins = q + 1;

    stage.newest = stage.newest + 1 == count ? 0 : stage.newest + 1;
    layout.plans.forward(stage.input.data(), stage.historyRe.data() + stage.newest * stride,
                         stage.historyIm.data() + stage.newest * stride);
    std::memcpy(stage.input.data(), stage.input.data() + q, q * sizeof(float));

    float* sumRe = stage.sumRe.data();
    float* sumIm = stage.sumIm.data();
    std::fill_n(sumRe, bins, 0.0f);
    std::fill_n(sumIm, bins, 0.0f);
    const float* hRe = taps.re[s].data();
    const float* hIm = taps.im[s].data();
    std::size_t slot = stage.newest;
    for (std::size_t p = 0; p < count; ++p) {
        multiplyAdd(stage.historyRe.data() + slot * stride, stage.historyIm.data() + slot * stride,
                    hRe + p * stride, hIm + p * stride, sumRe, sumIm, bins);
        slot = slot == 0 ? count - 1 : slot - 1;
    }
    layout.plans.inverse(sumRe, sumIm, stage.output.data());
    stage.position = 0;
}

}  // namespace velmorra
