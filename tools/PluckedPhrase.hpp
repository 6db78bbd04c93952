#pragma once

// Deterministic guitar-like test signal shared by the tests, the benchmarks and
// the tools, so that all of them play the same phrases.

#include <cstddef>
#include <vector>

namespace velmorra {

// Input peaks (host units, before the input gain of 16) of the three phrases the
// benchmarks and tools play: clean, a medium crunch, hard-driven.
inline constexpr float cleanPhrasePeak = 0.003f;
inline constexpr float crunchPhrasePeak = 0.1f;
inline constexpr float hardPhrasePeak = 1.0f;

// Decaying plucked notes with a few harmonics, `peak` the largest sample
// magnitude of the host signal. The same arguments give the same bits.
std::vector<float> pluckedPhrase(std::size_t frames, float rate, float peak, unsigned seed);

}  // namespace velmorra
