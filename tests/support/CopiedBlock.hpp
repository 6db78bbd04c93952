#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace velmorra::test {

// Copies `frames` samples of each input into `rig`'s input buffers (`in`),
// runs one block and appends its output buffers (`out`) to outL and outR: for
// the LV2 test host and the amp rig alike.
template <class Rig>
void runCopiedBlock(Rig& rig, const float* inL, const float* inR, std::uint32_t frames, std::vector<float>& outL,
                    std::vector<float>& outR)
{
    std::memcpy(rig.in[0].data(), inL, frames * sizeof(float));
    std::memcpy(rig.in[1].data(), inR, frames * sizeof(float));
    rig.run(frames);
    outL.insert(outL.end(), rig.out[0].begin(), rig.out[0].begin() + frames);
    outR.insert(outR.end(), rig.out[1].begin(), rig.out[1].begin() + frames);
}

}  // namespace velmorra::test
