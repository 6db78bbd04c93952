#pragma once

// A StereoAmp with buffers of its own, run block by block as the plug-in runs
// it (under flush-to-zero), without an LV2 host: for the tests of the block
// call, the bypass, the silence gate and the amp's control rules.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "CopiedBlock.hpp"
#include "amp/StereoAmp.hpp"
#include "plugin/FloatingPointMode.hpp"

namespace velmorra::test {

struct AmpRig {
    explicit AmpRig(float rate = 48000.0f, std::size_t maxBlock = 8192)
    {
        AmpChannel built;
        built.build(ChannelSide::left, rate, 1.0f);
        amp.build(built);
        amp.activate();
        for (std::size_t c = 0; c < 2; ++c) {
            in[c].assign(maxBlock, 0.0f);
            out[c].assign(maxBlock, 0.0f);
        }
    }

    // One block from the rig's own buffers.
    void run(std::uint32_t frames) { run({in[0].data(), in[1].data()}, {out[0].data(), out[1].data()}, frames); }
    // One block from and into other buffers: in place or crossed, as hosts may.
    void run(const std::array<const float*, 2>& inputs, const std::array<float*, 2>& outputs, std::uint32_t frames)
    {
        const FlushToZeroScope flushToZero;
        amp.run(inputs, outputs, frames);
    }

    // Copies `frames` samples of each input in, runs one block and appends the
    // outputs to outL and outR.
    void runBlock(const float* inL, const float* inR, std::uint32_t frames, std::vector<float>& outL,
                  std::vector<float>& outR)
    {
        runCopiedBlock(*this, inL, inR, frames, outL, outR);
    }

    // The same inputs in every frame of the next `frames`.
    void fill(std::uint32_t frames, float left, float right)
    {
        std::fill_n(in[0].begin(), frames, left);
        std::fill_n(in[1].begin(), frames, right);
    }

    StereoAmp amp;
    std::array<std::vector<float>, 2> in;
    std::array<std::vector<float>, 2> out;
};

}  // namespace velmorra::test
