/*
 * Checks the biquad designer and the sections and cascades that run its coefficients, with two
 * kinds of comparison. Where the order of roundings is the contract, coefficients and outputs must
 * match precomputed values bit for bit; where the filter's behaviour is the contract, levels in dB
 * or samples must agree within a tolerance. Most tests turn a type, rate, frequency, Q and gain
 * into coefficients through one helper, put them into a cascade and read its response or its
 * output samples. Two reference models written here, a difference equation and a long double
 * transfer function, take those same coefficients, so they check filtering and evaluation but not
 * the design itself.
 */
#include "cabinet/Biquad.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace velmorra {
namespace {

using Set = std::array<float, 5>;

// The order b0, b1, b2, a1, a2 is the one the golden sets are written in. The coefficient number
// in a failure message counts in it too, so 3 means a1.
Set asArray(const BiquadCoefficients& c) { return {c.b0, c.b1, c.b2, c.a1, c.a2}; }

// Comparing bits tells 0.0f from -0.0f, which a float comparison calls equal, and lets a NaN match
// an identical NaN, which a float comparison never does.
std::array<std::uint32_t, 5> bitsOf(const BiquadCoefficients& c)
{
    const Set s = asArray(c);
    std::array<std::uint32_t, 5> bits{};
    for (std::size_t i = 0; i < s.size(); ++i) {
        bits[i] = std::bit_cast<std::uint32_t>(s[i]);
    }
    return bits;
}

// The target starts as the identity because designBiquad leaves it untouched for a type it does
// not know; the result is then a pass-through and not leftover values.
BiquadCoefficients design(FilterType type, float rate, float hz, float q, float gainDb = 0.0f)
{
    BiquadCoefficients c = identityCoefficients;
    designBiquad(c, type, rate, hz, q, gainDb);
    return c;
}

// Gives radians per sample, the unit responseDb takes: 0 is DC and half the rate is pi. For
// example, 12000 Hz at a rate of 48000 Hz gives pi / 2.
double omegaOf(double hz, double rate) { return 2.0 * std::numbers::pi * hz / rate; }

// A cascade with `first` in section 0 and identity sections behind it.
BiquadCascade single(const BiquadCoefficients& first)
{
    BiquadCascade cascade;
    cascade.sections[0].coefficients = first;
    return cascade;
}

// The clamping test walks this list, so a new filter type is covered there only once it is added
// here by hand. Bypass ignores the frequency, so its comparisons hold whatever the clamp does.
constexpr std::array<FilterType, 9> allTypes{
    FilterType::LowPass,  FilterType::HighPass,  FilterType::BandPass,
    FilterType::Notch,    FilterType::Peaking,   FilterType::LowShelf,
    FilterType::HighShelf, FilterType::AllPass,  FilterType::Bypass,
};

TEST(DesignBiquad, BypassWritesExactIdentityAndUnknownTypesWriteNothing)
{
    // Each of the five values differs from the identity's value in the same place, so a
    // coefficient that the bypass design failed to write would show.
    const BiquadCoefficients sentinel{0.5f, -0.25f, 0.125f, 3.0f, -7.0f};

    BiquadCoefficients bypass = sentinel;
    designBiquad(bypass, FilterType::Bypass, 48000.0f, 1000.0f, 0.7f, 6.0f);
    EXPECT_EQ(bitsOf(bypass), bitsOf(identityCoefficients));

    for (const std::int32_t raw : {9, -1, 100, std::numeric_limits<std::int32_t>::min()}) {
        // Two prefills are needed to tell "writes nothing" from "writes the identity": with the
        // identity as the only prefill, both behaviours would pass.
        for (const BiquadCoefficients& prefill : {identityCoefficients, sentinel}) {
            BiquadCoefficients c = prefill;
            designBiquad(c, static_cast<FilterType>(raw), 48000.0f, 1000.0f, 0.7f, 6.0f);
            EXPECT_EQ(bitsOf(c), bitsOf(prefill)) << "type " << raw;
        }
    }
}

// Expected bits from a float32 emulation in python3 of the designer's operation
// sequence: one rounding per +,-,*,/ (double arithmetic rounded once to float32),
// fused multiply-adds computed exactly with fractions, expf and sincosf called
// from the C library, the prewarp tangent taken in double and narrowed
// (tests/reference/biquad.py prints them, and the section outputs below).
struct GoldenCase {
    FilterType type;
    float rate, hz, q, gainDb;
    Set expected;
};

TEST(DesignBiquad, MatchesIndependentSinglePrecisionEvaluationBitForBit)
{
    // The hexadecimal literals state each float exactly, so no decimal conversion blurs the
    // expected bits. The structure can be read off them: in the first row b1 has the digits of b0
    // with the exponent raised from -6 to -5, the exact factor of two between a low-pass's outer
    // and middle numerator terms.
    const std::array<GoldenCase, 10> cases{{
        {FilterType::LowPass, 48000.0f, 3000.0f, 0.795f, 0.0f,
         {0x1.f69c28p-6f, 0x1.f69c28p-5f, 0x1.f69c28p-6f, -0x1.7d4368p+0f, 0x1.395a58p-1f}},
        {FilterType::HighPass, 48000.0f, 47.6f, 1.107f, 0.0f,
         {0x1.fe8ee6p-1f, -0x1.fe8ee6p+0f, 0x1.fe8ee6p-1f, -0x1.fe8da0p+0f, 0x1.fd2054p-1f}},
        {FilterType::BandPass, 44100.0f, 1000.0f, 2.0f, 0.0f,
         {0x1.18d5cap-5f, 0.0f, -0x1.18d5cap-5f, -0x1.e97014p+0f, 0x1.dce546p-1f}},
        {FilterType::Notch, 96000.0f, 440.0f, 3.0f, 0.0f,
         {0x1.fd8dfcp-1f, -0x1.fd57e6p+0f, 0x1.fd8dfcp-1f, -0x1.fd57e6p+0f, 0x1.fb1bfap-1f}},
        {FilterType::Peaking, 48000.0f, 1607.4f, 5.528f, -5.96f,
         {0x1.f6cea6p-1f, -0x1.e299f2p+0f, 0x1.e42990p-1f, -0x1.e299f2p+0f, 0x1.daf836p-1f}},
        {FilterType::Peaking, 48000.0f, 3860.0f, 0.814f, 8.64f,
         {0x1.63f910p+0f, -0x1.5957b0p+0f, 0x1.357b20p-3f, -0x1.5957b0p+0f, 0x1.1550eap-1f}},
        // b2 here comes out one ulp different if the fused multiply-add is split.
        {FilterType::Peaking, 44100.0f, 3860.0f, 0.814f, 8.64f,
         {0x1.6a022cp+0f, -0x1.4a6cd0p+0f, 0x1.990c3ep-4f, -0x1.4a6cd0p+0f, 0x1.0725dcp-1f}},
        {FilterType::LowShelf, 48000.0f, 200.0f, 0.9f, 6.0f,
         {0x1.014ea8p+0f, -0x1.f9a074p+0f, 0x1.f120f2p-1f, -0x1.f9b016p+0f, 0x1.f39efcp-1f}},
        {FilterType::HighShelf, 44100.0f, 5000.0f, 0.7f, -9.0f,
         {0x1.d39a7ep-2f, -0x1.75af00p-2f, 0x1.08b102p-3f, -0x1.3ab9c0p+0f, 0x1.cd2afap-2f}},
        {FilterType::AllPass, 48000.0f, 2000.0f, 1.5f, 0.0f,
         {0x1.aeac3ep-1f, -0x1.c746aap+0f, 1.0f, -0x1.c746aap+0f, 0x1.aeac3ep-1f}},
    }};
    for (const GoldenCase& g : cases) {
        const BiquadCoefficients c = design(g.type, g.rate, g.hz, g.q, g.gainDb);
        const Set got = asArray(c);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(g.expected[i]))
                << "type " << static_cast<int>(g.type) << " at " << g.hz << " Hz, coefficient " << i
                << ": " << got[i] << " vs " << g.expected[i];
        }
    }
}

// Levels that follow from the response definitions themselves: a second-order
// low- or high-pass peaks at Q at its corner, band-pass and peaking reach 0 dB
// and the peaking gain at the centre, the shelves sit at half their gain in dB
// at the corner, an all-pass is flat.
struct ResponsePoint {
    double hz;
    double expectedDb;
};

struct ResponseCase {
    FilterType type;
    float rate, hz, q, gainDb;
    std::vector<ResponsePoint> points;
};

TEST(DesignBiquad, ResponseHasTheDefiningLevels)
{
    // The corner levels follow from Q alone: 0.795 puts the low-pass at about -1.99 dB and 4.0 at
    // about +12.04 dB. Points at 0 Hz and at half the rate check the two ends of the spectrum,
    // where a design with a wrong numerator sum would be off even if its centre were right.
    const std::vector<ResponseCase> cases{
        {FilterType::LowPass, 48000.0f, 3000.0f, 0.795f, 0.0f,
         {{0.0, 0.0}, {3000.0, 20.0 * std::log10(0.795)}}},
        {FilterType::LowPass, 44100.0f, 800.0f, 4.0f, 0.0f, {{0.0, 0.0}, {800.0, 20.0 * std::log10(4.0)}}},
        {FilterType::HighPass, 48000.0f, 1000.0f, 1.107f, 0.0f,
         {{24000.0, 0.0}, {1000.0, 20.0 * std::log10(1.107)}}},
        {FilterType::BandPass, 44100.0f, 1000.0f, 2.0f, 0.0f, {{1000.0, 0.0}}},
        {FilterType::Peaking, 48000.0f, 1607.4f, 5.528f, -5.96f, {{1607.4, -5.96}, {0.0, 0.0}, {24000.0, 0.0}}},
        {FilterType::Peaking, 96000.0f, 300.0f, 0.9f, 12.0f, {{300.0, 12.0}, {0.0, 0.0}, {48000.0, 0.0}}},
        {FilterType::LowShelf, 48000.0f, 200.0f, 0.9f, 6.0f, {{0.0, 6.0}, {200.0, 3.0}, {24000.0, 0.0}}},
        {FilterType::HighShelf, 44100.0f, 5000.0f, 0.7f, -9.0f, {{0.0, 0.0}, {5000.0, -4.5}, {22050.0, -9.0}}},
        {FilterType::AllPass, 48000.0f, 2000.0f, 1.5f, 0.0f, {{0.0, 0.0}, {2000.0, 0.0}, {15000.0, 0.0}}},
    };
    for (const ResponseCase& rc : cases) {
        const BiquadCascade cascade = single(design(rc.type, rc.rate, rc.hz, rc.q, rc.gainDb));
        for (const ResponsePoint& p : rc.points) {
            // The 0.002 dB leaves room for coefficients rounded to float, and for a centre such as
            // 1607.4 Hz, which the designer receives as a float but which is probed here as a
            // double.
            EXPECT_NEAR(cascade.responseDb(omegaOf(p.hz, rc.rate)), p.expectedDb, 2e-3)
                << "type " << static_cast<int>(rc.type) << " at " << p.hz << " Hz";
        }
    }
    const BiquadCascade notch = single(design(FilterType::Notch, 96000.0f, 440.0f, 3.0f));
    // Rounding the coefficients to float can shift the zeros slightly off the unit circle, so the
    // centre gets an upper bound instead of an expected level.
    EXPECT_LT(notch.responseDb(omegaOf(440.0, 96000.0)), -60.0);
    EXPECT_NEAR(notch.responseDb(0.0), 0.0, 2e-3);
}

TEST(DesignBiquad, StructuralIdentities)
{
    for (const float rate : {44100.0f, 48000.0f, 192000.0f}) {
        // The highest frequency, 15000 Hz, is below 0.49 times the lowest rate (21609 Hz), so none
        // of these designs is clamped.
        for (const float hz : {30.0f, 1000.0f, 15000.0f}) {
            for (const float q : {0.5f, 1.0f, 6.8f}) {
                // An all-pass numerator is its denominator in reverse order, so b0 equals a2, b1
                // equals a1 and b2 is the denominator's leading 1. These are exact equalities: a
                // design that computed the two halves along different roundings would fail.
                const BiquadCoefficients allPass = design(FilterType::AllPass, rate, hz, q);
                EXPECT_EQ(allPass.b2, 1.0f);
                EXPECT_EQ(allPass.a1, allPass.b1);
                EXPECT_EQ(allPass.a2, allPass.b0);

                const BiquadCoefficients bandPass = design(FilterType::BandPass, rate, hz, q);
                // The bits demand positive zero; -0.0f would pass a float comparison but fails
                // here. Together with b2 = -b0 this puts the zeros at z = 1 and z = -1, so the
                // section blocks DC and half the rate.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(bandPass.b1), 0u);
                EXPECT_EQ(bandPass.b2, -bandPass.b0);

                // zero-gain peaking: a unity section
                const BiquadCoefficients flat = design(FilterType::Peaking, rate, hz, q, 0.0f);
                EXPECT_EQ(flat.b1, flat.a1);
                EXPECT_EQ(flat.b2, flat.a2);
                // Only b0 gets a tolerance. The other numerator terms must be the very same floats
                // as their denominator partners, while b0 may lie up to two epsilons from the
                // implied leading 1.
                EXPECT_NEAR(flat.b0, 1.0f, 2.0f * std::numeric_limits<float>::epsilon());
            }
        }
    }
}

TEST(DesignBiquad, PeakingBoostAndCutAreInverses)
{
    struct Case {
        float rate, hz, q, gainDb;
    };
    for (const Case& c : {Case{48000.0f, 82.6f, 1.456f, 6.46f}, Case{44100.0f, 1607.4f, 5.528f, 5.96f},
                          Case{96000.0f, 6834.0f, 5.123f, 14.91f}, Case{48000.0f, 115.0f, 4.627f, 15.0f}}) {
        const BiquadCoefficients boost = design(FilterType::Peaking, c.rate, c.hz, c.q, c.gainDb);
        const BiquadCoefficients cut = design(FilterType::Peaking, c.rate, c.hz, c.q, -c.gainDb);

        // The boost's numerator, normalised to a leading 1, is the cut's denominator and vice versa.
        constexpr float tolerance = 4.0f * std::numeric_limits<float>::epsilon();
        // The division is needed because the denominator's leading 1 is implied and not stored,
        // whereas the numerator carries its own leading factor b0.
        EXPECT_NEAR(boost.b1 / boost.b0, cut.a1, tolerance);
        EXPECT_NEAR(boost.b2 / boost.b0, cut.a2, tolerance);
        EXPECT_NEAR(cut.b1 / cut.b0, boost.a1, tolerance);
        EXPECT_NEAR(cut.b2 / cut.b0, boost.a2, tolerance);

        // Sections below about 120 Hz at 48 kHz have poles so close to z = 1 that
        // rounding the coefficients to float alone moves the level by ~0.005 dB.
        BiquadCascade pair;
        pair.sections[0].coefficients = boost;
        pair.sections[1].coefficients = cut;
        // A factor of 1.25 per step gives about three points to an octave from 10 Hz to just below
        // half the rate, so a peak at 82.6 Hz is sampled as densely as one at 6834 Hz.
        for (double hz = 10.0; hz < 0.5 * c.rate; hz *= 1.25) {
            EXPECT_NEAR(pair.responseDb(omegaOf(hz, c.rate)), 0.0, 1e-2) << c.hz << " Hz pair at " << hz;
        }
        // A flat pair would also come from two sections that both do nothing, so the boost has to
        // show its own gain at its centre.
        EXPECT_NEAR(single(boost).responseDb(omegaOf(c.hz, c.rate)), c.gainDb, 2e-3);
    }
}

TEST(DesignBiquad, FrequencyIsClampedToOneHertzAndJustBelowNyquist)
{
    for (const FilterType type : allTypes) {
        for (const float rate : {44100.0f, 48000.0f}) {
            // Q and gain are the same in each design compared here, so only the frequency can
            // change the bits.
            const BiquadCoefficients atOne = design(type, rate, 1.0f, 0.9f, 4.0f);
            for (const float below : {0.5f, 0.0f, -200.0f}) {
                EXPECT_EQ(bitsOf(design(type, rate, below, 0.9f, 4.0f)), bitsOf(atOne))
                    << static_cast<int>(type) << " at " << below;
            }
            // The limit is 23520 Hz at 48 kHz and 21609 Hz at 44.1 kHz. The product is formed in
            // float, and nextafter steps to the adjacent float above it, which tests the boundary
            // to a single ulp.
            const float guard = 0.49f * rate;
            const BiquadCoefficients atGuard = design(type, rate, guard, 0.9f, 4.0f);
            for (const float above : {std::nextafter(guard, 1e9f), 0.5f * rate, 1e9f,
                                      std::numeric_limits<float>::infinity()}) {
                EXPECT_EQ(bitsOf(design(type, rate, above, 0.9f, 4.0f)), bitsOf(atGuard))
                    << static_cast<int>(type) << " at " << above;
            }
        }
    }
    // just inside the range nothing is clamped
    EXPECT_NE(bitsOf(design(FilterType::LowPass, 48000.0f, 1.5f, 0.7f)),
              bitsOf(design(FilterType::LowPass, 48000.0f, 1.0f, 0.7f)));
    // With the upper limit at 23520 Hz, 23000 Hz is still inside the range and must give a design
    // of its own. Without this check, a clamp that set in too early could go unnoticed.
    EXPECT_NE(bitsOf(design(FilterType::LowPass, 48000.0f, 23000.0f, 0.7f)),
              bitsOf(design(FilterType::LowPass, 48000.0f, 23520.0f, 0.7f)));
}

TEST(BiquadSection, StepFusesExactlyAsTheTransposedDirectForm)
{
    // Expected outputs from an emulation in python3 (tests/reference/biquad.py)
    // of y = fma(b0,x,z1); z1 = fma(-a1,y,fma(b1,x,z2)); z2 = fma(b2,x,-(a2*y))
    // in double with the float coefficients, fma computed exactly; splitting
    // any one of the four fused operations changes at least one of these
    // outputs. The inputs are doubles, as every section but the first takes.
    BiquadSection section;
    // These are the coefficients of the 44.1 kHz peaking case among the golden designs, written as
    // literals so that this test does not depend on the designer.
    section.coefficients = {0x1.6a022cp+0f, -0x1.4a6cd0p+0f, 0x1.990c3ep-4f, -0x1.4a6cd0p+0f, 0x1.0725dcp-1f};
    const std::array<double, 20> input{-0.52, 0.09,  -0.26, 0.21, 0.25,  -0.87, -0.97, 0.67, -0.48, -0.53,
                                       0.99,  -0.06, 0.93,  -0.98, 0.47, -0.68, 0.97,  -0.97, 0.76, 0.36};
    const std::array<double, 20> expected{
        -0x1.787d23851eb85p-1, -0x1.348e7cca5228ep-3, -0x1.68bf65bc4bb90p-2, 0x1.0e99bae8ab743p-2,
        0x1.2845985f38327p-1, -0x1.d781026bad71cp-1, -0x1.b5b6ac71b9c97p+0, 0x1.8410bf7d6e974p-2,
        -0x1.1708c719b59f8p-2, -0x1.3810fc2eeabefp-1, 0x1.63b327a2e456cp+0, 0x1.61d3dce96d8c5p-1,
        0x1.ab558bf252514p+0, -0x1.95e89b0c9377ap-1, 0x1.212a65e1d14c4p-3, -0x1.138e1abba0e10p+0,
        0x1.ab387b13acfaep-1, -0x1.0fb5774ac27e7p+0, 0x1.3fe5f531e0004p-1, 0x1.90ff93c416444p-1,
    };
    // Both memories start at zero, so the first output is just b0 times the input: about 1.4141 *
    // -0.52 = -0.7353, the first expected value. Later outputs depend on what the earlier calls
    // left behind, so the samples must run in order through one section.
    for (std::size_t n = 0; n < input.size(); ++n) {
        const double y = section.process(input[n]);
        // The section returns a double, and all 64 bits are compared; narrowing to float first
        // would hide a difference in the low bits.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(expected[n]))
            << "sample " << n << ": " << y << " vs " << expected[n];
    }
}

// Direct form I in double, written from the difference equation.
std::vector<double> directFormOne(const std::vector<BiquadCoefficients>& sections, const std::vector<double>& x)
{
    // Each section filters the whole signal before the next one starts, while the cascade takes
    // one sample through all its sections at a time. Both orders give the same signal, because a
    // section looks back only on its own input and output.
    std::vector<double> signal = x;
    for (const BiquadCoefficients& c : sections) {
        std::vector<double> y(signal.size());
        for (std::size_t n = 0; n < signal.size(); ++n) {
            // Samples before the start count as zero, which corresponds to a cascade whose
            // memories are at rest.
            const double x1 = n >= 1 ? signal[n - 1] : 0.0;
            const double x2 = n >= 2 ? signal[n - 2] : 0.0;
            const double y1 = n >= 1 ? y[n - 1] : 0.0;
            const double y2 = n >= 2 ? y[n - 2] : 0.0;
            // The a terms are subtracted because a1 and a2 are stored with the signs they have in
            // the denominator 1 + a1/z + a2/z^2.
            y[n] = c.b0 * signal[n] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        }
        signal = y;
    }
    return signal;
}

TEST(BiquadCascade, RunsSectionsInSeriesLikeTheDifferenceEquation)
{
    const std::vector<BiquadCoefficients> designs{
        design(FilterType::HighPass, 48000.0f, 80.0f, 0.9f),
        design(FilterType::Peaking, 48000.0f, 400.0f, 1.2f, 7.0f),
        design(FilterType::Peaking, 48000.0f, 1600.0f, 5.5f, -6.0f),
        design(FilterType::LowShelf, 48000.0f, 150.0f, 0.7f, 3.0f),
        design(FilterType::HighShelf, 48000.0f, 6000.0f, 0.7f, -4.0f),
        design(FilterType::Notch, 48000.0f, 5000.0f, 2.0f),
        design(FilterType::AllPass, 48000.0f, 2500.0f, 0.8f),
        design(FilterType::LowPass, 48000.0f, 4000.0f, 0.8f),
    };
    BiquadCascade cascade;
    for (std::size_t k = 0; k < designs.size(); ++k) {
        // The index goes straight into the sections, so the list of designs must not grow longer
        // than sectionCount.
        cascade.sections[k].coefficients = designs[k];
    }

    std::vector<double> x(400);
    // The tone's phase 0.001 * n * n advances by about 0.002 * n per sample, reaching roughly 0.8
    // radians at the end. That is about 6.1 kHz at 48 kHz, so the sweep passes the design
    // frequencies, which run from 80 to 6000 Hz.
    for (std::size_t n = 0; n < x.size(); ++n) {
        // a unit impulse followed by a chirp-like tone
        x[n] = n == 0 ? 1.0 : 0.5 * std::sin(0.001 * static_cast<double>(n * n));
    }
    const std::vector<double> reference = directFormOne(designs, x);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const float y = cascade.process(static_cast<float>(x[n]));
        ASSERT_NEAR(y, reference[n], 1e-4) << "sample " << n;  // float coefficients and output
    }

    // The copy keeps the coefficients from before the reset, which has to clear z1 and z2 and
    // leave everything else as it was.
    const BiquadCascade before = cascade;
    cascade.reset();
    for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
        EXPECT_EQ(cascade.sections[k].z1, 0.0f);
        EXPECT_EQ(cascade.sections[k].z2, 0.0f);
        EXPECT_EQ(bitsOf(cascade.sections[k].coefficients), bitsOf(before.sections[k].coefficients));
    }
    // after the reset the cascade starts over from silence
    EXPECT_NEAR(cascade.process(1.0f), reference[0], 1e-6);
}

TEST(BiquadCascade, BypassSectionsPassEverySampleUnchanged)
{
    BiquadCascade cascade;
    for (BiquadSection& section : cascade.sections) {
        section.coefficients = design(FilterType::Bypass, 48000.0f, 1000.0f, 1.0f);
    }
    // The list reaches from 1e-30f to 3.4e38f, close to the largest float, so a stage that scaled
    // the signal up in float on its way would overflow. With b1, b2, a1 and a2 all zero, nothing
    // is ever stored in the memories.
    for (const float x : {0.0f, 1.0f, -1.0f, 0.3f, -123456.78f, 1e-30f, 3.4e38f, -0.0f, 2.5e-6f}) {
        // This is a float comparison, so for the input -0.0f either sign of zero is accepted.
        EXPECT_EQ(cascade.process(x), x);
        for (const BiquadSection& section : cascade.sections) {
            EXPECT_EQ(section.z1, 0.0f);
            EXPECT_EQ(section.z2, 0.0f);
        }
    }
}

// |H| evaluated independently in long double with positive powers of z:
// H = prod (b0 z^2 + b1 z + b2) / (z^2 + a1 z + a2), z = e^{j omega}.
long double referenceDb(const BiquadCascade& cascade, long double omega)
{
    // Numerator and denominator are both multiplied by z^2 against the usual form in 1/z, which
    // leaves the quotient unchanged. Only coefficients enter, never z1 or z2, since the response
    // does not depend on the running state.
    const std::complex<long double> z = std::polar(1.0L, omega);
    std::complex<long double> h = 1.0L;
    for (const BiquadSection& s : cascade.sections) {
        const auto& c = s.coefficients;
        h *= (static_cast<long double>(c.b0) * z * z + static_cast<long double>(c.b1) * z
              + static_cast<long double>(c.b2))
           / (z * z + static_cast<long double>(c.a1) * z + static_cast<long double>(c.a2));
    }
    return 20.0L * std::log10(std::abs(h));
}

TEST(BiquadCascade, ResponseDbAgreesWithIndependentEvaluation)
{
    // An untouched cascade must give exactly 0.0 dB: its numerator and denominator are both 1, and
    // the logarithm of 1 is 0.
    const BiquadCascade identity;
    for (const double omega : {0.0, 0.01, 1.0, 3.0, std::numbers::pi}) {
        EXPECT_EQ(identity.responseDb(omega), 0.0) << omega;
    }

    BiquadCascade cascade;
    cascade.sections[0].coefficients = design(FilterType::HighPass, 48000.0f, 47.6f, 1.107f);
    cascade.sections[1].coefficients = design(FilterType::Peaking, 48000.0f, 347.4f, 0.933f, 7.22f);
    cascade.sections[2].coefficients = design(FilterType::Peaking, 48000.0f, 1607.4f, 5.528f, -5.96f);
    cascade.sections[3].coefficients = design(FilterType::LowShelf, 48000.0f, 120.0f, 0.8f, 4.0f);
    cascade.sections[4].coefficients = design(FilterType::HighShelf, 48000.0f, 7000.0f, 0.8f, -5.0f);
    cascade.sections[5].coefficients = design(FilterType::BandPass, 48000.0f, 900.0f, 0.3f);
    cascade.sections[6].coefficients = design(FilterType::LowPass, 48000.0f, 3000.0f, 0.795f);
    // With a1 and a2 at zero this section has no feedback, and its coefficients do not come from
    // the designer. At DC it contributes a gain of 0.8 + 0.1 - 0.05 = 0.85.
    cascade.sections[7].coefficients = {0.8f, 0.1f, -0.05f, 0.0f, 0.0f};  // gain times an FIR
    // running memories must not matter
    for (BiquadSection& s : cascade.sections) {
        s.z1 = 5.0f;
        s.z2 = -3.0f;
    }
    for (const double hz : {20.0, 100.0, 500.0, 1607.4, 2000.0, 10000.0, 23999.0}) {
        const double omega = omegaOf(hz, 48000.0);
        // The allowed error grows with the level: at -300 dB it is 3e-8 dB, while for levels
        // within 1 dB of zero it stays at 1e-10 dB.
        const double expected = static_cast<double>(referenceDb(cascade, omega));
        // relative: near Nyquist the low-pass zeros cancel to about -300 dB
        EXPECT_NEAR(cascade.responseDb(omega), expected, 1e-10 * std::max(1.0, std::fabs(expected))) << hz << " Hz";
    }
}

}  // namespace
}  // namespace velmorra
