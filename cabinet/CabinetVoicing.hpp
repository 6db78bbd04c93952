#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cabinet/Biquad.hpp"

namespace velmorra {

// One filter of a voicing; gainDb is read by the peaking and shelving types only.
struct FilterSpec {
    FilterType type = FilterType::Bypass;
    float frequencyHz = 1000.0f;
    float q = 1.0f;
    float gainDb = 0.0f;

    friend bool operator==(const FilterSpec&, const FilterSpec&) = default;
};

// A cabinet voicing: filters[k] designs section k of the cascade; outputGainDb
// scales the feed-forward coefficients of section 0. outputScale turns the
// cabinet's output, still in speaker volts, into the host's full scale: its
// reciprocal is the speaker voltage that leaves the plug-in as a sample of 1.0.
// The built-in power stage's speaker voltage stays below about 39.9 V
// (PowerStage::outputLimit), 10.3 dB below full scale with the first voicing's
// scale and 11.0 dB with the second's, before the cabinet's own response.
struct CabinetVoicing {
    std::array<FilterSpec, BiquadCascade::sectionCount> filters{};
    float outputGainDb = 0.0f;
    float outputScale = 1.0f;

    friend bool operator==(const CabinetVoicing&, const CabinetVoicing&) = default;
};

// Which channel a cabinet belongs to: the sign of its spread detuning.
enum class ChannelSide : std::uint8_t { left, right };

// The built-in voicings, indexed by cabinet index: two high-passes for the
// cabinet's low-end roll-off, four peaking filters for its resonances and
// cone break-up, two low-passes for the top-end roll-off.
inline constexpr std::array<CabinetVoicing, 2> cabinetVoicings{{
    {{{
         {FilterType::HighPass, 47.6f, 1.107f, 0.0f},
         {FilterType::HighPass, 22.3f, 1.406f, 0.0f},
         {FilterType::Peaking, 82.6f, 1.456f, 6.46f},
         {FilterType::Peaking, 347.4f, 0.933f, 7.22f},
         {FilterType::Peaking, 1607.4f, 5.528f, -5.96f},
         {FilterType::Peaking, 3860.0f, 0.814f, 8.64f},
         {FilterType::LowPass, 3000.0f, 0.795f, 0.0f},
         {FilterType::LowPass, 16064.6f, 0.5f, 0.0f},
     }},
     -4.0f,
     0.0076736146584153175f},  // -42.3 dB: 1.0 out is 130.3 V at the speaker
    {{{
         {FilterType::HighPass, 85.6f, 0.978f, 0.0f},
         {FilterType::HighPass, 44.0f, 0.606f, 0.0f},
         {FilterType::Peaking, 115.0f, 4.627f, -15.0f},
         {FilterType::Peaking, 155.4f, 1.83f, 14.26f},
         {FilterType::Peaking, 786.9f, 6.841f, 5.3f},
         {FilterType::Peaking, 6834.0f, 5.123f, -14.91f},
         {FilterType::LowPass, 5251.5f, 1.641f, 0.0f},
         {FilterType::LowPass, 10898.3f, 0.899f, 0.0f},
     }},
     -2.06f,
     0.007079456467181444f},  // -43.0 dB: 1.0 out is 141.3 V at the speaker
}};

// The voicing a cabinet index selects: one beyond the last selects the first.
constexpr std::size_t cabinetVoicingIndex(std::size_t cabinetIndex)
{
    return cabinetIndex < cabinetVoicings.size() ? cabinetIndex : 0;
}

// Spread detuning per cabinet: at spread s the peaking filters move to
// frequency * (1 + s * spreadFrequencyFactor) and gain * (1 - s * spreadGainFactor).
inline constexpr std::array<float, 2> spreadFrequencyFactor{0.025f, 0.01f};
inline constexpr std::array<float, 2> spreadGainFactor{0.08f, 0.04f};

// Designs the eight sections of `target` from `voicing` (a row with an unknown
// type becomes an identity section) and applies the output gain to section 0.
// Writes coefficients only.
void designVoicing(const CabinetVoicing& voicing, float sampleRate, BiquadCascade& target);

// What every spread design of one voicing at one sample rate has in common: the
// rows the spread does not move (all but the peaking ones), designed; the 13
// points from 500 Hz to 2 kHz the loudness compensation averages over, with
// their sines and cosines; at each point the response of the unmoved rows in
// front of the first moved one, multiplied up, and of every later unmoved row;
// and the undetuned voicing's mean level over the points. Made once per rate,
// so that a redesign on the audio thread computes only what the spread moves;
// the result is bit for bit the one computing everything afresh gives.
struct SpreadDesignCache {
    static constexpr std::size_t pointCount = 13;
    struct Point {
        double cosine = 1.0;
        double sine = 0.0;
        FrequencyResponse front;  // rows 0 .. firstMoved - 1, section 0 with the output gain
        std::array<FrequencyResponse, BiquadCascade::sectionCount> unmoved;  // rows from firstMoved on

        friend bool operator==(const Point&, const Point&) = default;
    };

    float sampleRate = 0.0f;  // the rate it was made for; 0 before it is made
    std::size_t voicingIndex = 0;
    std::array<BiquadCoefficients, BiquadCascade::sectionCount> rows{};  // section 0 before the output gain
    std::array<bool, BiquadCascade::sectionCount> moved{};
    std::size_t firstMoved = BiquadCascade::sectionCount;
    float outputGain = 1.0f;  // amplitude of the voicing's outputGainDb
    std::array<Point, pointCount> points{};
    float meanPlainDb = 0.0f;

    friend bool operator==(const SpreadDesignCache&, const SpreadDesignCache&) = default;
};

// Makes `cache` for cabinetVoicings[voicingIndex] at `sampleRate`. Allocates
// nothing.
void makeSpreadDesignCache(SpreadDesignCache& cache, std::size_t voicingIndex, float sampleRate);

// The cabinet of one channel. With spread 0 the selected voicing itself. Otherwise
// the peaking filters are detuned (left, side 0: down in frequency, larger in dB;
// right: up and smaller) and section 0's level is moved so that the mean dB
// response over 13 points from 500 Hz to 2 kHz equals the undetuned voicing's.
// Writes the coefficients of all eight sections and never the filter memories,
// so a running signal continues through a redesign. Allocates nothing.
void designCabinet(BiquadCascade& cascade, ChannelSide side, std::size_t cabinetIndex, float spread,
                   float designRate);
// The same from a cache made for designRate and the selected voicing
// (`cache.voicingIndex` == cabinetVoicingIndex(cabinetIndex)).
void designCabinet(BiquadCascade& cascade, ChannelSide side, std::size_t cabinetIndex, float spread,
                   const SpreadDesignCache& cache);

}  // namespace velmorra
