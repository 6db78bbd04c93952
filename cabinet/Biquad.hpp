#pragma once

#include <array>
#include <cmath>
#include <cstdint>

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
struct BiquadCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

inline constexpr BiquadCoefficients identityCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// Fills `out` with the coefficients of `type` at `frequencyHz` (clamped to
// 1 Hz .. 0.49 * sampleRate). A type outside 0..8 writes nothing, so a caller
// that needs a defined result prefills `out`. Expects sampleRate > 0 and q > 0.
void designBiquad(BiquadCoefficients& out, FilterType type, float sampleRate, float frequencyHz,
                  float q, float gainDb);

// One section in transposed direct form II.
struct BiquadSection {
    BiquadCoefficients coefficients;
    float z1 = 0.0f;
    float z2 = 0.0f;

    friend bool operator==(const BiquadSection&, const BiquadSection&) = default;

    float process(float x)
    {
        const BiquadCoefficients& c = coefficients;
        const float y = std::fmaf(c.b0, x, z1);
        z1 = std::fmaf(-c.a1, y, std::fmaf(c.b1, x, z2));
        z2 = std::fmaf(c.b2, x, -(c.a2 * y));
        return y;
    }
};

// Eight sections in series: section 0 takes the input, section 7 gives the output.
struct BiquadCascade {
    static constexpr std::size_t sectionCount = 8;

    std::array<BiquadSection, sectionCount> sections{};

    friend bool operator==(const BiquadCascade&, const BiquadCascade&) = default;

    float process(float x)
    {
        for (BiquadSection& section : sections) {
            x = section.process(x);
        }
        return x;
    }

    // Clears the filter memories; the coefficients stay.
    void reset()
    {
        for (BiquadSection& section : sections) {
            section.z1 = 0.0f;
            section.z2 = 0.0f;
        }
    }

    // 20 log10 |H(e^{j omega})| in double precision from the current coefficients,
    // omega in radians per sample. Reads no state.
    double responseDb(double omega) const;
};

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
