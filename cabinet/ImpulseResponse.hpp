#pragma once

#include <cstddef>
#include <vector>

namespace velmorra {

// A cabinet's impulse response as taps at the rate it will run at: one channel
// (played on both sides) or two (left, right), all of the same length. In the
// cascade's units: a speaker voltage in, the cabinet's output before the
// voicing's output scale out.
struct ImpulseResponse {
    float sampleRate = 0.0f;
    std::vector<std::vector<float>> channels;

    std::size_t length() const { return channels.empty() ? 0 : channels.front().size(); }

    friend bool operator==(const ImpulseResponse&, const ImpulseResponse&) = default;
};

}  // namespace velmorra
