#pragma once

#include <array>
#include <cmath>
#include <cstdint>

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

// responseDb of two cascades at the same omega, each bit for bit as its own
// responseDb would give it, for less work: one sincos serves both, and a section
// whose coefficients are bit-identical in both cascades is evaluated once.
struct ResponsePairDb {
    double firstDb;
    double secondDb;
};

ResponsePairDb responseDbPair(const BiquadCascade& first, const BiquadCascade& second, double omega);

}  // namespace velmorra
