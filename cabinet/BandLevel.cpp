/*
 * Measures level in two ways that share the same frequencies and the same averaging, so that their
 * results can be compared: FIR taps by summing their response directly, a voicing by designing its
 * filter cascade and asking that for its response. Both add up powers over the points and turn to
 * decibels once, at the end.
 */
#include "cabinet/BandLevel.hpp"

#include <math.h>  // sincos

#include <cmath>
#include <numbers>

#include "cabinet/CabinetVoicing.hpp"

namespace velmorra {

namespace {

double omegaOf(std::size_t point, float sampleRate)
{
    return 2.0 * std::numbers::pi * bandLevelFrequency(point) / static_cast<double>(sampleRate);
}

// 10 log10 of a mean power.
double powerDb(double sum)
{
    return 10.0 * std::log10(sum / static_cast<double>(bandLevelPointCount));
}

}  // namespace

double bandLevelFrequency(std::size_t point)
{
    return 500.0 * std::exp2(static_cast<double>(point) / 24.0);
}

// With no taps the sum stays 0 and the result is minus infinity.
double bandLevelDb(const std::vector<float>& taps, float sampleRate)
{
    double sum = 0.0;
    for (std::size_t j = 0; j < bandLevelPointCount; ++j) {
        const double omega = omegaOf(j, sampleRate);
        double stepRe = 0.0;
        double stepIm = 0.0;
        ::sincos(-omega, &stepIm, &stepRe);
        // H = sum h[n] e^{-j omega n}: the phasor advances by one rotation per
        // tap and is set afresh every 256 taps, so that rounding cannot build up.
        double re = 0.0;
        double im = 0.0;
        double zRe = 1.0;
        double zIm = 0.0;
        for (std::size_t n = 0; n < taps.size(); ++n) {
            if (n % 256 == 0) {
                ::sincos(-omega * static_cast<double>(n), &zIm, &zRe);
            }
            const double h = taps[n];
            re += h * zRe;
            im += h * zIm;
            // nextRe is held back because the line for zIm still needs the old zRe.
            const double nextRe = zRe * stepRe - zIm * stepIm;
            zIm = zRe * stepIm + zIm * stepRe;
            zRe = nextRe;
        }
        sum += re * re + im * im;
    }
    return powerDb(sum);
}

double voicingBandLevelDb(std::size_t voicingIndex, float sampleRate)
{
    BiquadCascade cascade;
    designVoicing(cabinetVoicings[voicingIndex], sampleRate, cascade);
    double sum = 0.0;
    for (std::size_t j = 0; j < bandLevelPointCount; ++j) {
        // Decibels go back to power before they are added: -10 dB counts as 0.1.
        sum += std::pow(10.0, cascade.responseDb(omegaOf(j, sampleRate)) / 10.0);
    }
    return powerDb(sum);
}

}  // namespace velmorra
