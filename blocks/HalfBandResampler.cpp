#include "blocks/HalfBandResampler.hpp"

#include <cmath>
#include <numbers>

#include "blocks/ElementaryFunctions.hpp"

namespace velmorra {

// The elliptic half-band as two allpass branches (Valenzuela and
// Constantinides' construction). Its selectivity k = tan^2(pi fp), fp the
// passband edge, fixes the nome q of the elliptic functions; the allpass
// coefficients are the squared zeros of the elliptic rational function, each
// a ratio of two theta series in q that converge within a few terms for the
// q < 0.1 of any useful half-band. The project's own sine, cosine and power
// (and the exact sqrt), so that every processor builds the same filters.
template <std::size_t Count>
HalfBandCoefficients<Count> HalfBandCoefficients<Count>::design(double passbandEdge)
{
    constexpr double pi = std::numbers::pi;
    const elementary::SineCosine edge = elementary::sinCos(pi * passbandEdge);
    const double t = edge.sine / edge.cosine;
    const double k = t * t;
    const double kPrimeRoot = std::sqrt(std::sqrt(1.0 - k * k));
    const double e = 0.5 * (1.0 - kPrimeRoot) / (1.0 + kPrimeRoot);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const double order = 2.0 * Count + 1.0;

    std::array<double, Count> a{};
    for (std::size_t i = 0; i < Count; ++i) {
        const double c = static_cast<double>(i + 1) * pi / order;
        double numerator = 0.0;
        double sign = 1.0;
        for (int m = 0; m < 12; ++m, sign = -sign) {
            numerator += sign * elementary::pow(q, m * (m + 1)) * elementary::sinCos((2 * m + 1) * c).sine;
        }
        double denominator = 0.5;
        sign = -1.0;
        for (int m = 1; m < 12; ++m, sign = -sign) {
            denominator += sign * elementary::pow(q, m * m) * elementary::sinCos(2 * m * c).cosine;
        }
        const double w = std::sqrt(std::sqrt(q)) * numerator / denominator;
        const double w2 = w * w;
        const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        a[i] = (1.0 - x) / (1.0 + x);
    }
    HalfBandCoefficients result;
    for (std::size_t i = 0; i < Count / 2; ++i) {
        result.even[i] = a[2 * i];
        result.odd[i] = a[2 * i + 1];
    }
    return result;
}

template <std::size_t Count>
std::complex<double> HalfBandCoefficients<Count>::response(double omega) const
{
    const std::complex<double> z2 = std::polar(1.0, -2.0 * omega);  // z^-2
    auto branch = [&](const std::array<double, Count / 2>& coefficients) {
        std::complex<double> h = 1.0;
        for (double c : coefficients) {
            h *= (c + z2) / (1.0 + c * z2);
        }
        return h;
    };
    return 0.5 * (branch(even) + std::polar(1.0, -omega) * branch(odd));
}

template <std::size_t Count>
double HalfBandCoefficients<Count>::lowFrequencyDelay() const
{
    double delay = 1.0;  // the odd branch's z^-1
    for (std::size_t i = 0; i < Count / 2; ++i) {
        delay += 2.0 * (1.0 - even[i]) / (1.0 + even[i]) + 2.0 * (1.0 - odd[i]) / (1.0 + odd[i]);
    }
    return 0.5 * delay;
}

template struct HalfBandCoefficients<outerHalfBandCoefficients>;
template struct HalfBandCoefficients<innerHalfBandCoefficients>;

const OuterHalfBand& outerHalfBand()
{
    static const OuterHalfBand design = OuterHalfBand::design(outerPassbandEdge);
    return design;
}

const InnerHalfBand& innerHalfBand()
{
    static const InnerHalfBand design = InnerHalfBand::design(innerPassbandEdge);
    return design;
}

// The upsampler's outputs lag their input by H's delay at the higher rate;
// the downsampler keeps the second output of a pair, one higher-rate sample
// less. At 4x the inner stages' figures count in samples of twice the rate.
double resamplingLatency(int factor)
{
    const double outer = outerHalfBand().lowFrequencyDelay() - 0.5;
    const double inner = innerHalfBand().lowFrequencyDelay() - 0.5;
    switch (factor) {
    case 2:
        return outer;
    case 4:
        return outer + 0.5 * inner;
    default:
        return 0.0;
    }
}

}  // namespace velmorra
