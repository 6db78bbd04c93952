#include "blocks/HalfBandResampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velmorra {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double hostRates[] = {44100.0, 48000.0};

// A sine's amplitude in `y[start..]` by least squares at the known frequency,
// and the RMS of what is left once that sine is taken out.
struct SineFit {
    double amplitude;
    double residualRms;
};

SineFit fitSine(const std::vector<double>& y, std::size_t start, double omega)
{
    double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
    for (std::size_t n = start; n < y.size(); ++n) {
        const double s = std::sin(omega * static_cast<double>(n));
        const double c = std::cos(omega * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0.0;
    for (std::size_t n = start; n < y.size(); ++n) {
        const double e = y[n] - a * std::sin(omega * static_cast<double>(n)) - b * std::cos(omega * static_cast<double>(n));
        residual += e * e;
    }
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(y.size() - start))};
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

std::vector<double> sine(std::size_t count, double omega)
{
    std::vector<double> x(count);
    for (std::size_t n = 0; n < count; ++n) {
        x[n] = std::sin(omega * static_cast<double>(n));
    }
    return x;
}

template <int Factor>
std::vector<double> upsampled(const std::vector<double>& x)
{
    Upsampler<double, Factor> up;
    std::vector<double> y;
    for (double v : x) {
        for (double u : up.process(v)) {
            y.push_back(u);
        }
    }
    return y;
}

template <int Factor>
std::vector<double> downsampled(const std::vector<double>& x)
{
    Downsampler<double, Factor> down;
    std::vector<double> y;
    for (std::size_t n = 0; n + Factor <= x.size(); n += Factor) {
        std::array<double, Factor> frame;
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(n), Factor, frame.begin());
        y.push_back(down.process(frame));
    }
    return y;
}

template <int Factor>
std::vector<double> roundTrip(const std::vector<double>& x)
{
    return downsampled<Factor>(upsampled<Factor>(x));
}

constexpr std::size_t settle = 2000;  // host samples: the slowest pole (0.944 per two samples) has long died out
constexpr std::size_t length = 12000;
constexpr double passbandTones[] = {20.0, 1000.0, 5000.0, 10000.0, 15000.0, 20000.0};

template <int Factor>
void expectFlatPassband()
{
    for (double rate : hostRates) {
        for (double f : passbandTones) {
            const SineFit fit = fitSine(roundTrip<Factor>(sine(length, 2.0 * pi * f / rate)), settle, 2.0 * pi * f / rate);
            EXPECT_LT(std::fabs(db(fit.amplitude)), 1e-6) << Factor << "x, " << f << " Hz at " << rate;
            // Whatever else comes out is the images the upsampler left, twice attenuated.
            EXPECT_LT(db(fit.residualRms / fit.amplitude), -150.0) << Factor << "x, " << f << " Hz at " << rate;
        }
    }
}

TEST(HalfBandResampler, UpAndDownPassZeroTo20kHzFlat)
{
    expectFlatPassband<2>();
    expectFlatPassband<4>();
}

// After the upsampler a tone is alone: all its images, at multiples of the
// host rate plus and minus it, stay below the stopband gain.
template <int Factor>
void expectImagesRejected()
{
    for (double rate : hostRates) {
        for (double f : passbandTones) {
            const double omegaUp = 2.0 * pi * f / (rate * Factor);
            const SineFit fit = fitSine(upsampled<Factor>(sine(length, 2.0 * pi * f / rate)), settle * Factor, omegaUp);
            EXPECT_NEAR(fit.amplitude, 1.0, 1e-6) << Factor << "x, " << f << " Hz at " << rate;
            EXPECT_LT(db(fit.residualRms / fit.amplitude), -100.0) << Factor << "x, " << f << " Hz at " << rate;
        }
    }
}

TEST(HalfBandResampler, UpsamplerRejectsImages)
{
    expectImagesRejected<2>();
    expectImagesRejected<4>();
}

// Tones above half the host rate that would fold onto 20 Hz-20 kHz: at
// k rate +- f for every k the oversampled band holds.
template <int Factor>
void expectAliasesRejected()
{
    for (double rate : hostRates) {
        for (double f : passbandTones) {
            for (int k = 1; k <= Factor / 2; ++k) {
                for (double g : {k * rate - f, k * rate + f}) {
                    if (g >= Factor * rate / 2.0) {
                        continue;
                    }
                    const std::vector<double> y = downsampled<Factor>(sine(length * Factor, 2.0 * pi * g / (rate * Factor)));
                    const SineFit fit = fitSine(y, settle, 2.0 * pi * f / rate);
                    EXPECT_LT(db(fit.amplitude), -100.0) << Factor << "x, " << g << " Hz onto " << f << " Hz at " << rate;
                }
            }
        }
    }
}

TEST(HalfBandResampler, DownsamplerRejectsWhatWouldFoldIntoTheBand)
{
    expectAliasesRejected<2>();
    expectAliasesRejected<4>();
}

// Up and down with nothing between is a linear time-invariant filter at the
// host rate; its group delay at DC is its impulse response's centroid.
template <int Factor>
void expectLatencyOfImpulse()
{
    std::vector<double> impulse(4000, 0.0);
    impulse[10] = 1.0;
    const std::vector<double> y = roundTrip<Factor>(impulse);
    double sum = 0.0, moment = 0.0;
    for (std::size_t n = 0; n < y.size(); ++n) {
        sum += y[n];
        moment += (static_cast<double>(n) - 10.0) * y[n];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << Factor << "x";
    EXPECT_NEAR(moment / sum, resamplingLatency(Factor), 1e-9) << Factor << "x";
}

TEST(HalfBandResampler, LatencyIsTheImpulseResponsesDelay)
{
    expectLatencyOfImpulse<1>();
    expectLatencyOfImpulse<2>();
    expectLatencyOfImpulse<4>();
    // Small for a pedalboard: a few host samples.
    EXPECT_GT(resamplingLatency(2), 1.0);
    EXPECT_LT(resamplingLatency(4), 6.0);
}

// A signal with loud, fast and tiny parts, to stir every section.
std::vector<double> stirring(std::size_t count, unsigned seed)
{
    std::vector<double> x(count);
    std::uint64_t state = 0x9e3779b97f4a7c15ull * (seed + 1);
    for (std::size_t n = 0; n < count; ++n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
        x[n] = (n % 700 < 350 ? 40.0 : 1e-3) * noise + std::sin(0.013 * seed * static_cast<double>(n));
    }
    return x;
}

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

template <class T, int Factor>
struct Chain {
    Upsampler<T, Factor> up;
    Downsampler<T, Factor> down;
    // The host-rate output and, as a nonlinearity stands between them in
    // use, the oversampled samples squared on the way.
    T process(T x)
    {
        std::array<T, Factor> frame = up.process(x);
        for (T& v : frame) {
            v = v * v - v;
        }
        return down.process(frame);
    }
};

template <int Factor>
void expectReset()
{
    const std::vector<double> x = stirring(3000, 3);
    Chain<double, Factor> fresh;
    Chain<double, Factor> used;
    for (double v : x) {
        used.process(v);
    }
    used.up.reset();
    used.down.reset();
    for (double v : x) {
        ASSERT_EQ(bitsOf(used.process(v)), bitsOf(fresh.process(v))) << Factor << "x";
    }
}

TEST(HalfBandResampler, ResetGivesTheFreshRecord)
{
    expectReset<2>();
    expectReset<4>();
}

#if defined(VELMORRA_LANES)
template <int Factor>
void expectLanesMatchScalar()
{
    const std::vector<double> left = stirring(5000, 1);
    const std::vector<double> right = stirring(5000, 2);
    Chain<double, Factor> scalarLeft;
    Chain<double, Factor> scalarRight;
    Chain<ResamplerLanes, Factor> lanes;
    for (std::size_t n = 0; n < left.size(); ++n) {
        const ResamplerLanes y = lanes.process(ResamplerLanes{left[n], right[n]});
        ASSERT_EQ(bitsOf(y[0]), bitsOf(scalarLeft.process(left[n]))) << Factor << "x, sample " << n;
        ASSERT_EQ(bitsOf(y[1]), bitsOf(scalarRight.process(right[n]))) << Factor << "x, sample " << n;
    }
}

TEST(HalfBandResampler, EachLaneHasTheBitsOfTheScalarRecord)
{
    expectLanesMatchScalar<2>();
    expectLanesMatchScalar<4>();
}
#endif

}  // namespace
}  // namespace velmorra
