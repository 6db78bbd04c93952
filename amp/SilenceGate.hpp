#pragma once

#include <cmath>
#include <cstdint>

namespace velmorra {

// Seconds of silence in all four buffers before the gate closes, and the
// magnitude a silent sample stays within (-80 dBFS).
inline constexpr float gateHoldSeconds = 0.1f;
inline constexpr float silenceThreshold = 1e-4f;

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

// The silence gate's state. Once both inputs and both outputs have stayed
// silent for the hold time the channels stop, and while the gate is closed the
// quiet input is passed straight through; the first louder input sample opens
// it again. It closes only at the end of a processed stretch.
struct SilenceGate {
    float holdTime = 0.0f;          // seconds of silence before the gate closes
    std::uint64_t holdCount = 0;    // holdTime in samples, set by every block
    std::uint64_t silentCount = 0;  // current run of silence in samples
    // While closed, no audio is computed and so nothing glides or fades.
    bool closed = false;

    friend bool operator==(const SilenceGate&, const SilenceGate&) = default;

    void open()
    {
        silentCount = 0;
        closed = false;
    }

    // At least 800 samples: instances exist only at rates from 8000 Hz.
    void setHold(float sampleRate)
    {
        holdTime = gateHoldSeconds;
        holdCount = static_cast<std::uint64_t>(std::ceil(sampleRate * holdTime));
    }

    // Counts a processed stretch of `length` frames whose last `trailing`
    // frames were silent in all four buffers; true when that closes the gate.
    bool closesAfter(std::uint64_t length, std::uint64_t trailing)
    {
        silentCount = continueSilentRun(silentCount, length, trailing);
        closed = silentCount >= holdCount;
        return closed;
    }
};

}  // namespace velmorra
