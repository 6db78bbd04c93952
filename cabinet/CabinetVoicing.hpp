#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cabinet/Biquad.hpp"

namespace velmorra {

// One filter of a voicing. `type` holds a FilterType value; gainDb is read by
// the peaking and shelving types only.
struct FilterSpec {
    std::int32_t type = static_cast<std::int32_t>(FilterType::Bypass);
    float frequencyHz = 1000.0f;
    float q = 1.0f;
    float gainDb = 0.0f;
};

// A cabinet voicing: filters[k] designs section k of the cascade; outputGainDb
// scales the feed-forward coefficients of section 0.
struct CabinetVoicing {
    std::array<FilterSpec, BiquadCascade::sectionCount> filters{};
    float outputGainDb = 0.0f;
};

namespace detail {
constexpr std::int32_t lowPass = static_cast<std::int32_t>(FilterType::LowPass);
constexpr std::int32_t highPass = static_cast<std::int32_t>(FilterType::HighPass);
constexpr std::int32_t peaking = static_cast<std::int32_t>(FilterType::Peaking);
}  // namespace detail

// The built-in voicings, indexed by cabinet index: two high-passes for the
// cabinet's low-end roll-off, four peaking filters for its resonances and
// cone break-up, two low-passes for the top-end roll-off.
inline constexpr std::array<CabinetVoicing, 2> cabinetVoicings{{
    {{{
         {detail::highPass, 47.6f, 1.107f, 0.0f},
         {detail::highPass, 22.3f, 1.406f, 0.0f},
         {detail::peaking, 82.6f, 1.456f, 6.46f},
         {detail::peaking, 347.4f, 0.933f, 7.22f},
         {detail::peaking, 1607.4f, 5.528f, -5.96f},
         {detail::peaking, 3860.0f, 0.814f, 8.64f},
         {detail::lowPass, 3000.0f, 0.795f, 0.0f},
         {detail::lowPass, 16064.6f, 0.5f, 0.0f},
     }},
     -4.0f},
    {{{
         {detail::highPass, 85.6f, 0.978f, 0.0f},
         {detail::highPass, 44.0f, 0.606f, 0.0f},
         {detail::peaking, 115.0f, 4.627f, -15.0f},
         {detail::peaking, 155.4f, 1.83f, 14.26f},
         {detail::peaking, 786.9f, 6.841f, 5.3f},
         {detail::peaking, 6834.0f, 5.123f, -14.91f},
         {detail::lowPass, 5251.5f, 1.641f, 0.0f},
         {detail::lowPass, 10898.3f, 0.899f, 0.0f},
     }},
     -2.06f},
}};

// Spread detuning per cabinet: at spread s the peaking filters move to
// frequency * (1 + s * spreadFrequencyFactor) and gain * (1 - s * spreadGainFactor).
inline constexpr std::array<float, 2> spreadFrequencyFactor{0.025f, 0.01f};
inline constexpr std::array<float, 2> spreadGainFactor{0.08f, 0.04f};

// Cabinet index 1 selects the second voicing; every other value the first.
constexpr std::size_t cabinetVoicingIndex(std::int64_t cabinetIndex)
{
    return cabinetIndex == 1 ? 1 : 0;
}

// Designs the eight sections of `target` from `voicing` (a row with an unknown
// type becomes an identity section) and applies the output gain to section 0.
// Writes coefficients only.
void designVoicing(const CabinetVoicing& voicing, float sampleRate, BiquadCascade& target);

// The cabinet of one channel. With spread 0 the selected voicing itself. Otherwise
// the peaking filters are detuned (left, side 0: down in frequency, larger in dB;
// right: up and smaller) and section 0's level is moved so that the mean dB
// response over 13 points from 500 Hz to 2 kHz equals the undetuned voicing's.
// Writes the coefficients of all eight sections and never the filter memories,
// so a running signal continues through a redesign. Allocates nothing.
void designCabinet(BiquadCascade& cascade, std::uint64_t side, float designRate,
                   std::int64_t cabinetIndex, float spread);

}  // namespace velmorra
