#pragma once

// The plug-in driven through its LV2 interface as a host drives it, for the
// report tool's measurements.

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmorra {

// One instance at `rate`: the same signal into both inputs, the given control
// ports set (the others unconnected, at their defaults), blocks of 256 frames.
class HostedPlugin {
public:
    HostedPlugin(double rate, const std::vector<std::pair<std::uint32_t, float>>& controls);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // From a fresh activation (every stage at rest, as after instantiation),
    // the left output for `frames` frames of input(n).
    template <class Input>
    std::vector<float> run(std::size_t frames, Input input)
    {
        activate();
        std::vector<float> left;
        left.reserve(frames);
        for (std::size_t start = 0; start < frames; start += block) {
            const std::size_t count = std::min(block, frames - start);
            for (std::size_t k = 0; k < count; ++k) {
                in_[k] = input(start + k);
            }
            descriptor_->run(handle_, static_cast<std::uint32_t>(count));
            left.insert(left.end(), out_[0].begin(), out_[0].begin() + static_cast<std::ptrdiff_t>(count));
        }
        return left;
    }
    std::vector<float> run(const std::vector<float>& input)
    {
        return run(input.size(), [&input](std::size_t n) { return input[n]; });
    }

private:
    void activate();

    static constexpr std::size_t block = 256;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    bool active_ = false;
    std::vector<float> controls_;  // the connected control values, never resized
    std::array<float, block> in_{};
    std::array<std::array<float, block>, 2> out_{};
};

}  // namespace velmorra
