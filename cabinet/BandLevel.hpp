#pragma once

#include <cstddef>
#include <vector>

namespace velmorra {

// The level a cabinet is heard at, for matching one cabinet to another: the
// mean power response over 49 points from 500 Hz to 2 kHz, 1/24 octave apart,
// in dB (10 log10 of the mean |H|^2). A mean of powers rather than of dB: the
// notches a microphone's distance combs into a recorded response would pull a
// mean of dB far down, while the ear hardly notices them next to the peaks.
inline constexpr std::size_t bandLevelPointCount = 49;

// The point's frequency: 500 Hz * 2^(point / 24).
double bandLevelFrequency(std::size_t point);

// The band level of FIR taps at `sampleRate`, their response evaluated
// directly in double precision.
double bandLevelDb(const std::vector<float>& taps, float sampleRate);

// The band level of cabinetVoicings[voicingIndex] as designVoicing makes it
// for `sampleRate` (its output gain included, its output scale not).
double voicingBandLevelDb(std::size_t voicingIndex, float sampleRate);

}  // namespace velmorra
