#pragma once

#include <cmath>
#include <cstdint>

#include "plugin/PluginInstance.hpp"

namespace velmorra {

// A NaN sample is never silent.
inline bool isSilent(float x)
{
    return std::fabs(x) <= silenceThreshold;
}

// Frames from `first` on that are silent in both buffers. The second buffer is
// scanned only as far as the first one's run reached.
inline std::uint32_t leadingSilence(const float* a, const float* b, std::uint32_t first, std::uint32_t last)
{
    std::uint32_t end = first;
    while (end < last && isSilent(a[end])) {
        ++end;
    }
    std::uint32_t i = first;
    while (i < end && isSilent(b[i])) {
        ++i;
    }
    return i - first;
}

// Frames ending at `last - 1` that are silent in both buffers.
inline std::uint32_t trailingSilence(const float* a, const float* b, std::uint32_t first, std::uint32_t last)
{
    std::uint32_t begin = last;
    while (begin > first && isSilent(a[begin - 1])) {
        --begin;
    }
    std::uint32_t i = last;
    while (i > begin && isSilent(b[i - 1])) {
        --i;
    }
    return last - i;
}

// The silent run after a processed stretch of `length` frames whose last
// `trailing` frames were silent in all four buffers: silence that began inside
// the stretch restarts the count, a wholly silent stretch continues it.
inline std::uint64_t continueSilentRun(std::uint64_t silentCount, std::uint64_t length, std::uint64_t trailing)
{
    return trailing < length ? trailing : silentCount + length;
}

}  // namespace velmorra
