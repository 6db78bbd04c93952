#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "blocks/Lanes.hpp"

#include "blocks/ElementaryFunctions.hpp"

namespace velmorra {

// Response types of the second-order section designer. Records that hold a type
// keep it as its 32-bit value.
enum class FilterType : std::int32_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2,    // 0 dB at the centre frequency
    Notch = 3,
    Peaking = 4,     // boost and cut are mirror images
    LowShelf = 5,
    HighShelf = 6,
    AllPass = 7,
    Bypass = 8,
};

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2): a1 and a2 carry the
// sign they have in the denominator, so the difference equation subtracts them.
//
// The sections and the cascade are templates over their value type: a float
// for one channel, or lanes (blocks/Lanes.hpp) for two channels side by side,
// each lane with the bits it gives alone. constants() and memories() name
// the fields for packing into lanes (blocks/LaneRecords.hpp).
template <class Value>
struct BiquadCoefficientsOf {
    Value b0 = everyLane<Value>(1.0f);
    Value b1{};
    Value b2{};
    Value a1{};
    Value a2{};

    friend bool operator==(const BiquadCoefficientsOf&, const BiquadCoefficientsOf&) = default;

    static auto constants(auto& c) { return std::tie(c.b0, c.b1, c.b2, c.a1, c.a2); }
    static auto memories(auto&) { return std::tie(); }
};

using BiquadCoefficients = BiquadCoefficientsOf<float>;

inline constexpr BiquadCoefficients identityCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// Fills `out` with the coefficients of `type` at `frequencyHz` (clamped to
// 1 Hz .. 0.49 * sampleRate). A type outside 0..8 writes nothing, so a caller
// that needs a defined result prefills `out`. Expects sampleRate > 0 and q > 0.
void designBiquad(BiquadCoefficients& out, FilterType type, float sampleRate, float frequencyHz,
                  float q, float gainDb);

// One section in transposed direct form II, its memories and arithmetic in
// `Memory`'s precision. The poles of the cabinet's lowest sections (the 22 and
// 48 Hz high-passes, the 83 Hz peak) lie so close to z = 1 that memories
// rounded to float add a rumble of their own under a played note, about
// -85 dBFS at 48 kHz and louder at higher rates as the poles move closer still;
// with double memories a steady note's output repeats bit for bit
// (velmorra-report rumble). The coefficients are the designer's floats, exact
// in double.
template <class Value, class Memory = Value>
struct BiquadSectionOf {
    BiquadCoefficientsOf<Value> coefficients;
    Memory z1{};
    Memory z2{};

    friend bool operator==(const BiquadSectionOf&, const BiquadSectionOf&) = default;

    static auto constants(auto& s) { return std::tie(s.coefficients); }
    static auto memories(auto& s) { return std::tie(s.z1, s.z2); }

    Memory process(Memory x)
    {
        const BiquadCoefficientsOf<Value>& c = coefficients;
        const Memory y = fusedMultiplyAdd(Memory(c.b0), x, z1);
        z1 = fusedMultiplyAdd(-Memory(c.a1), y, fusedMultiplyAdd(Memory(c.b1), x, z2));
        z2 = fusedMultiplyAdd(Memory(c.b2), x, -(Memory(c.a2) * y));
        return y;
    }
};

// Float coefficients, double memories: the channel's sections.
using BiquadSection = BiquadSectionOf<float, double>;

// Eight sections in series: section 0 takes the input, section 7 gives the
// output. A float sample in and out (float lanes for the lanes instance): the
// input widened to the memories' precision, the output rounded back.
template <class Value, class Memory = Value>
struct BiquadCascadeOf {
    static constexpr std::size_t sectionCount = 8;
    using Sample = decltype(narrowed(Memory{}));

    std::array<BiquadSectionOf<Value, Memory>, sectionCount> sections{};

    friend bool operator==(const BiquadCascadeOf&, const BiquadCascadeOf&) = default;

    static auto constants(auto&) { return std::tie(); }
    static auto memories(auto& c) { return std::tie(c.sections); }  // each section's z1, z2

    Sample process(Sample x)
    {
        Memory signal = widened(x);
        for (BiquadSectionOf<Value, Memory>& section : sections) {
            signal = section.process(signal);
        }
        return narrowed(signal);
    }

    // Two samples in a row, `first` then `second`: the same bits as two calls
    // of process. The second runs one section behind the first, so that each
    // section's work on the second overlaps the next section's on the first
    // (an in-order core otherwise waits on each section's chain in turn); every
    // section still takes its samples in order.
    void processTwo(Sample& first, Sample& second)
    {
        Memory a = widened(first);
        Memory b = widened(second);
        a = sections[0].process(a);
        for (std::size_t k = 1; k < sectionCount; ++k) {
            a = sections[k].process(a);
            b = sections[k - 1].process(b);
        }
        first = narrowed(a);
        second = narrowed(sections[sectionCount - 1].process(b));
    }

    // Clears the filter memories; the coefficients stay.
    void reset()
    {
        for (BiquadSectionOf<Value, Memory>& section : sections) {
            section.z1 = Memory{};
            section.z2 = Memory{};
        }
    }

    // 20 log10 |H(e^{j omega})| in double precision from the current coefficients,
    // omega in radians per sample. Reads no state. For the channel's cascade.
    double responseDb(double omega) const;
};

using BiquadCascade = BiquadCascadeOf<float, double>;

#if defined(VELMORRA_LANES)
// Two cascades side by side, lane 0 the first and lane 1 the second, each with
// the bits of BiquadCascade alone: coefficients widened once when packed.
using BiquadCascadeLanes = BiquadCascadeOf<DoubleLanes>;
#endif

template <>
double BiquadCascadeOf<float, double>::responseDb(double omega) const;

// A section's or a product of sections' complex frequency response, in double
// precision: the pieces of responseDb, for a caller that keeps some of them.
struct FrequencyResponse {
    double re = 1.0;
    double im = 0.0;

    friend bool operator==(const FrequencyResponse&, const FrequencyResponse&) = default;
};

inline FrequencyResponse operator*(FrequencyResponse a, FrequencyResponse b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// One section at z^-1 = cosOmega - j sinOmega: N conj(D) / |D|^2, with every
// coefficient widened to double.
inline FrequencyResponse sectionResponse(const BiquadCoefficients& c, double cosOmega, double sinOmega)
{
    // N and D by Horner's rule in z^-1.
    const double zr = cosOmega;
    const double zi = -sinOmega;
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;

    // N = b0 + z^-1 (b1 + b2 z^-1)
    const double nInnerRe = b1 + b2 * zr;
    const double nInnerIm = b2 * zi;
    const double nRe = b0 + (zr * nInnerRe - zi * nInnerIm);
    const double nIm = zr * nInnerIm + zi * nInnerRe;

    // D = 1 + z^-1 (a1 + a2 z^-1)
    const double dInnerRe = a1 + a2 * zr;
    const double dInnerIm = a2 * zi;
    const double dRe = 1.0 + (zr * dInnerRe - zi * dInnerIm);
    const double dIm = zr * dInnerIm + zi * dInnerRe;

    const double magnitudeSquared = dRe * dRe + dIm * dIm;
    return {(nRe * dRe + nIm * dIm) / magnitudeSquared, (nIm * dRe - nRe * dIm) / magnitudeSquared};
}

// 20 log10 |h|.
inline double levelDb(FrequencyResponse h)
{
    return 20.0 * (0.5 * elementary::log10(h.re * h.re + h.im * h.im));
}

}  // namespace velmorra
