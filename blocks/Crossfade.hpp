#pragma once

#include <cstdint>

namespace velmorra {

// The position in a crossfade of `length` samples from one signal to another,
// with the weight of the incoming signal following the smoothstep
// w(x) = x^2 (3 - 2x), x = elapsed / length. It leaves 0 and lands on 1 with zero
// slope, so the gain change itself adds no corner to either signal, and it is
// point-symmetric, w(1 - x) = 1 - w(x): a fade turned round after `elapsed`
// samples continues from the same mix at length - elapsed. Plain arithmetic
// only, so both architectures compute the same weights.
struct Crossfade {
    std::uint32_t length = 1;
    std::uint32_t elapsed = 1;  // == length: no fade running

    friend bool operator==(const Crossfade&, const Crossfade&) = default;

    // A new length ends any running fade.
    void setLength(std::uint32_t samples)
    {
        length = samples > 0 ? samples : 1;
        elapsed = length;
    }
    bool running() const { return elapsed < length; }
    std::uint32_t remaining() const { return length - elapsed; }
    void start() { elapsed = 0; }
    void finish() { elapsed = length; }
    // The incoming signal becomes the outgoing one and the mix stays where it is.
    void reverse() { elapsed = length - elapsed; }

    // The incoming signal's weight for the next sample; call only while running.
    // The last sample of a fade gets exactly 1.
    float next()
    {
        ++elapsed;
        const float x = static_cast<float>(elapsed) / static_cast<float>(length);
        return x * x * (3.0f - 2.0f * x);
    }
};

// Samples in a fade of `seconds` at `rate` Hz, at least 1.
std::uint32_t fadeLength(float rate, float seconds);

}  // namespace velmorra
