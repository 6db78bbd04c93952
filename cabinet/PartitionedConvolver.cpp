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

// The per-sample sums below are written once for a Value of one float or of
// float lanes (where the processor has them): every lane takes the steps the
// scalar code takes, so lanes and scalar give the same bits.
#if defined(VELMORRA_LANES)
using Widest = FloatLanes;
#else
using Widest = float;
#endif

template <class Value>
constexpr std::size_t widthOf = sizeof(Value) / sizeof(float);

// A Value from floats anywhere in memory, and back.
template <class Value>
Value loadAs(const float* p)
{
    Value v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class Value>
void store(float* p, Value v)
{
    std::memcpy(p, &v, sizeof v);
}

// sum[i] += h[0] x[i] + h[1] x[i - 1] + ... + h[63] x[i - 63], the taps added
// in that order, from i = first on for whole groups of `group` Values of
// outputs below n; returns where it stopped. A group's outputs stay in
// registers over all the taps, each tap loaded and spread over a Value once
// for the whole group.
template <class Value, std::size_t group>
std::size_t applyHead(const float* h, const float* x, float* sum, std::size_t first, std::size_t n)
{
    constexpr std::size_t width = widthOf<Value>;
    std::size_t i = first;
    for (; i + group * width <= n; i += group * width) {
        std::array<Value, group> acc;
        for (std::size_t g = 0; g < group; ++g) {
            acc[g] = loadAs<Value>(sum + i + g * width);
        }
        for (std::size_t k = 0; k < headLength; ++k) {
            const Value tap = Value{} + h[k];
            for (std::size_t g = 0; g < group; ++g) {
                acc[g] += tap * loadAs<Value>(x + i + g * width - k);
            }
        }
        for (std::size_t g = 0; g < group; ++g) {
            store(sum + i + g * width, acc[g]);
        }
    }
    return i;
}

// sum += x g over split spectra, Value by Value from bin 0 while below `bins`:
// with lanes the last one reaches into the padding after the last bin (arrays
// of whole alignment blocks, the spectra's padding zero).
template <class Value>
void multiplyAdd(const float* xRe, const float* xIm, const float* gRe, const float* gIm, float* sumRe, float* sumIm,
                 std::size_t bins)
{
    for (std::size_t i = 0; i < bins; i += widthOf<Value>) {
        const Value ar = loadAs<Value>(xRe + i);
        const Value ai = loadAs<Value>(xIm + i);
        const Value br = loadAs<Value>(gRe + i);
        const Value bi = loadAs<Value>(gIm + i);
        store(sumRe + i, loadAs<Value>(sumRe + i) + (ar * br - ai * bi));
        store(sumIm + i, loadAs<Value>(sumIm + i) + (ar * bi + ai * br));
    }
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
        const float* recentInput = recent.data() + headLength + fill;
        const std::size_t inLanes = applyHead<Widest, 2>(head, recentInput, sum.data(), 0, n);
        applyHead<float, 1>(head, recentInput, sum.data(), inLanes, n);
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
        multiplyAdd<Widest>(stage.historyRe.data() + slot * stride, stage.historyIm.data() + slot * stride,
                    hRe + p * stride, hIm + p * stride, sumRe, sumIm, bins);
        slot = slot == 0 ? count - 1 : slot - 1;
    }
    layout.plans.inverse(sumRe, sumIm, stage.output.data());
    stage.position = 0;
}

}  // namespace velmorra
