/*
 * Checks how a cabinet's cascade is designed from the voicing tables: the plain voicing at zero
 * spread, otherwise with the peaking rows moved in opposite directions on the two sides and the
 * output gain corrected to match. The spread design is compared bit for bit with a longer sequence
 * spelled out here from the public operations: detune, measure the band mean of both cascades,
 * shift the gain, design again. Levels and gains computed outside the program check the result by
 * another route. The remaining tests cover reuse of a cache, rates at which the means are not
 * finite, and redesigning a cascade whose memories are in use.
 */
#include "cabinet/CabinetVoicing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

namespace velmorra {
namespace {

constexpr ChannelSide leftSide = ChannelSide::left;
constexpr ChannelSide rightSide = ChannelSide::right;

const char* nameOf(ChannelSide side) { return side == leftSide ? "left" : "right"; }

std::array<std::uint32_t, 5> bitsOf(const BiquadCoefficients& c)
{
    return {std::bit_cast<std::uint32_t>(c.b0), std::bit_cast<std::uint32_t>(c.b1),
            std::bit_cast<std::uint32_t>(c.b2), std::bit_cast<std::uint32_t>(c.a1),
            std::bit_cast<std::uint32_t>(c.a2)};
}

// Compares coefficients only and ignores z1 and z2. The redesign test relies on that: its cascade
// carries non-zero memories, while the fresh one it is compared with has none.
void expectSameCoefficients(const BiquadCascade& got, const BiquadCascade& expected, const char* what)
{
    for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
        EXPECT_EQ(bitsOf(got.sections[k].coefficients), bitsOf(expected.sections[k].coefficients))
            << what << ", section " << k;
    }
}

// The argument order differs from designCabinet's: rate comes before index here. Both are numbers
// that convert implicitly, so swapped arguments would compile and design something else.
BiquadCascade cabinet(ChannelSide side, float rate, std::size_t index, float spread)
{
    BiquadCascade cascade;
    designCabinet(cascade, side, index, spread, rate);
    return cascade;
}

// The index goes straight into the table and must be valid; the fallback for unknown indices
// belongs to designCabinet and is not applied here.
BiquadCascade plainVoicing(std::size_t index, float rate)
{
    BiquadCascade cascade;
    designVoicing(cabinetVoicings[index], rate, cascade);
    return cascade;
}

double omegaOf(double hz, double rate) { return 2.0 * std::numbers::pi * hz / rate; }

// The 13 points 500 Hz * 2^(j/6) the loudness compensation averages over.
double meanOverBand(const BiquadCascade& cascade, float rate)
{
    // This averages decibels, not powers, over two octaves: j = 12 gives 500 * 4 = 2000 Hz. The
    // frequencies are formed slightly differently than in stepByStepCabinet, so the result is fit
    // for comparisons with a tolerance, not for bits.
    double sum = 0.0;
    for (int j = 0; j <= 12; ++j) {
        sum += cascade.responseDb(omegaOf(500.0 * std::exp2(j / 6.0), rate));
    }
    return sum / 13.0;
}

// The selected voicing with its peaking rows moved by the signed spread.
CabinetVoicing detuned(ChannelSide side, std::size_t index, float spread)
{
    // Left takes the negative sign, so its peaks move down in frequency while their gains grow in
    // size; right does the opposite.
    const float s = side == ChannelSide::left ? -spread : spread;
    CabinetVoicing voicing = cabinetVoicings[index];
    for (FilterSpec& row : voicing.filters) {
        if (row.type == FilterType::Peaking) {
            // For voicing 0 at spread 1 on the left, s is -1: the frequency factor is 1 - 0.025 =
            // 0.975 and the gain factor, with the sign flipped, 1 + 0.08 = 1.08. Each is a fused
            // multiply-add that rounds once; a separate product and sum could land on a
            // neighbouring float and break the bit comparisons.
            row.frequencyHz = row.frequencyHz * std::fmaf(s, spreadFrequencyFactor[index], 1.0f);
            row.gainDb = row.gainDb * std::fmaf(-s, spreadGainFactor[index], 1.0f);
        }
    }
    return voicing;
}

// The spread design written out step by step with the public operations: three
// full voicing designs and 26 response evaluations, none of the sharing that
// designCabinet does internally.
BiquadCascade stepByStepCabinet(ChannelSide side, float rate, std::size_t cabinetIndex, float spread)
{
    // Only 1 selects the second voicing; 0, 2 and anything larger use the first, as designCabinet
    // does.
    const std::size_t index = cabinetIndex == 1 ? 1 : 0;
    const CabinetVoicing& voicing = cabinetVoicings[index];
    BiquadCascade result;
    // -0.0f compares equal to 0.0f, so both zeros take this path. Returning here keeps the
    // voicing's own output gain and skips the compensation, whose rounding could change its last
    // bit.
    if (spread == 0.0f) {
        designVoicing(voicing, rate, result);
        return result;
    }
    CabinetVoicing detunedVoicing = detuned(side, index, spread);
    std::array<double, 13> omega{};
    // 3141.592653589793 is 2 * pi * 500, so the points run from 500 Hz at j = 0 to 2000 Hz at j =
    // 12; at 48 kHz that is about 0.0654 to 0.2618 radians per sample. The grouping of the factors
    // is part of the sequence being reproduced, since another order may round differently.
    for (int j = 0; j < 13; ++j) {
        const double m = j == 0 ? 1.0 : std::exp2(j * 0.16666666666666666);
        omega[static_cast<std::size_t>(j)] = m * (3141.592653589793 / static_cast<double>(rate));
    }
    // The factor is 1/13. The sum stays in double and is narrowed to float once, at the end.
    const auto mean = [&omega](const BiquadCascade& c) {
        double sum = 0.0;
        for (const double w : omega) {
            sum += c.responseDb(w);
        }
        return static_cast<float>(sum * 0.07692307692307693);
    };
    BiquadCascade detunedCascade;
    designVoicing(detunedVoicing, rate, detunedCascade);
    BiquadCascade plain;
    designVoicing(voicing, rate, plain);
    const float meanDetuned = mean(detunedCascade);
    const float meanPlain = mean(plain);
    // If the detuned cascade averages 0.5 dB above the plain one, the gain drops by 0.5 dB. Both
    // means include the same output gain, which cancels in the difference. The parentheses fix the
    // order of the two float roundings.
    detunedVoicing.outputGainDb = meanPlain + (detunedVoicing.outputGainDb - meanDetuned);
    // The third design uses the same detuned rows as the first; only the output gain is new, and
    // it reaches section 0 alone.
    designVoicing(detunedVoicing, rate, result);
    return result;
}

// Level of the plain voicings, each bilinear section evaluated in python3 as its
// analog prototype at the warped frequency, s = j tan(pi f / fs) / tan(pi f0 / fs),
// from the voicing tables in double precision, plus the output gain
// (tests/reference/cabinet.py prints these and the compensated gains below).
TEST(CabinetVoicing, PlainVoicingsMatchAnalogPrototypeLevels)
{
    struct Point {
        double hz, voicing0Db, voicing1Db;
    };
    constexpr std::array<Point, 5> points{{
        {100.0, 4.550891, -4.012577},
        {250.0, 3.321247, 5.088842},
        {1000.0, 0.099154, -0.404769},
        {3500.0, 0.813911, -0.288877},
        {8000.0, -18.430710, -15.591557},
    }};
    const BiquadCascade first = plainVoicing(0, 48000.0f);
    const BiquadCascade second = plainVoicing(1, 48000.0f);
    // Rounding the coefficients to float alone moves the second voicing by 0.02 dB
    // at 100 Hz, beside its narrow 115 Hz cut.
    for (const Point& p : points) {
        // The expected levels include the output gain because it is folded into section 0, where
        // responseDb sees it like any other coefficient.
        EXPECT_NEAR(first.responseDb(omegaOf(p.hz, 48000.0)), p.voicing0Db, 0.03) << p.hz << " Hz";
        EXPECT_NEAR(second.responseDb(omegaOf(p.hz, 48000.0)), p.voicing1Db, 0.03) << p.hz << " Hz";
    }
}

TEST(CabinetVoicing, UnknownRowTypeGivesIdentitySectionAndGainGoesToSectionZeroOnly)
{
    CabinetVoicing voicing = cabinetVoicings[0];
    voicing.filters[3].type = static_cast<FilterType>(42);
    // At 0 dB the gain factor is 1, which makes this cascade the baseline for the ratios below.
    voicing.outputGainDb = 0.0f;
    BiquadCascade unity;
    designVoicing(voicing, 48000.0f, unity);
    EXPECT_EQ(bitsOf(unity.sections[3].coefficients), bitsOf(identityCoefficients));

    voicing.outputGainDb = -6.0f;  // amplitude 0.501187233627 (10^(-6/20))
    BiquadCascade quieter;
    designVoicing(voicing, 48000.0f, quieter);
    const BiquadCoefficients& before = unity.sections[0].coefficients;
    const BiquadCoefficients& after = quieter.sections[0].coefficients;
    EXPECT_NEAR(after.b0 / before.b0, 0.501187233627, 1e-6);
    EXPECT_NEAR(after.b1 / before.b1, 0.501187233627, 1e-6);
    EXPECT_NEAR(after.b2 / before.b2, 0.501187233627, 1e-6);
    // The gain may scale only the numerator. A changed a1 or a2 would move the poles and so alter
    // the shape of the response, not just its level.
    EXPECT_EQ(after.a1, before.a1);
    EXPECT_EQ(after.a2, before.a2);
    for (std::size_t k = 1; k < BiquadCascade::sectionCount; ++k) {
        EXPECT_EQ(bitsOf(quieter.sections[k].coefficients), bitsOf(unity.sections[k].coefficients)) << k;
    }
}

TEST(DesignCabinet, ZeroSpreadGivesThePlainVoicingOnBothSides)
{
    // Pairs the index asked for with the voicing it must yield. The largest std::size_t is among
    // the cases because any use of it as a table index, or an increment that wraps around, would
    // go wrong.
    struct Case {
        std::size_t cabinetIndex;
        std::size_t voicing;
    };
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{std::numeric_limits<std::size_t>::max(), 0}}) {
            for (const float spread : {0.0f, -0.0f}) {
                const BiquadCascade expected = plainVoicing(c.voicing, rate);
                expectSameCoefficients(cabinet(leftSide, rate, c.cabinetIndex, spread), expected, "left");
                expectSameCoefficients(cabinet(rightSide, rate, c.cabinetIndex, spread), expected, "right");
            }
        }
    }
}

TEST(DesignCabinet, SpreadDesignEqualsTheStepByStepSequenceBitForBit)
{
    struct Case {
        std::size_t cabinetIndex;
        float rate, spread;
    };
    // Besides ordinary spreads, the list has an index without a voicing of its own (5, which falls
    // back to 0), a spread that rounds away (1e-8) and a rate of 22050 Hz, where the frequency
    // limit is 10804.5 Hz.
    constexpr std::array<Case, 9> cases{{
        {0, 48000.0f, 1.0f},
        {1, 48000.0f, 2.0f},
        {0, 44100.0f, 0.5f},
        {1, 96000.0f, 1.0f},
        {0, 192000.0f, 2.0f},
        {1, 22050.0f, 1.5f},  // rows above 0.49 * rate are clamped
        {0, 48000.0f, 1e-8f},
        {5, 48000.0f, 0.25f},
        {1, 88200.0f, 0.001f},
    }};
    for (const Case& c : cases) {
        for (const ChannelSide side : {leftSide, rightSide}) {
            SCOPED_TRACE(::testing::Message() << "cabinet " << c.cabinetIndex << ", " << c.rate << " Hz, spread "
                                              << c.spread << ", side " << nameOf(side));
            expectSameCoefficients(cabinet(side, c.rate, c.cabinetIndex, c.spread),
                                   stepByStepCabinet(side, c.rate, c.cabinetIndex, c.spread), "step by step");
        }
    }
}

// A cache made once per voicing and rate serves every later design there:
// nothing of one design leaks into the next, in any order of spreads and sides.
TEST(DesignCabinet, OneCacheServesEveryDesignAtItsRate)
{
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}}) {
        for (const float rate : {48000.0f, 44100.0f, 22050.0f}) {
            SpreadDesignCache cache;
            // The cache belongs to one voicing and one rate. The designCabinet call below gets no
            // rate, so it has to rely on the cache for it, and its index must be the one the cache
            // was made for.
            makeSpreadDesignCache(cache, cabinetVoicingIndex(index), rate);
            // The spreads pass through zero and 1e-8 and end on the 1.0 they began with. A design
            // that altered the cache would give different bits the second time.
            for (const float spread : {1.0f, 0.0f, 2.0f, 0.25f, 1e-8f, 1.0f}) {
                for (const ChannelSide side : {rightSide, leftSide}) {
                    SCOPED_TRACE(::testing::Message() << "cabinet " << index << ", " << rate << " Hz, spread "
                                                      << spread << ", side " << nameOf(side));
                    BiquadCascade cascade;
                    designCabinet(cascade, side, index, spread, cache);
                    expectSameCoefficients(cascade, stepByStepCabinet(side, rate, index, spread), "from cache");
                }
            }
        }
    }
}

TEST(DesignCabinet, LeftPeaksMoveDownAndDeepenRightPeaksMoveUpAndFlatten)
{
    struct Case {
        std::size_t index;
        float spread;
        float leftFrequency, leftGain, rightFrequency, rightGain;
    };
    // Voicing 0 moves its peaks by 2.5 % in frequency and 8 % in gain per unit of spread. Voicing
    // 1 moves by 1 % and 4 % per unit, so its spread of 2 gives factors of 0.98 and 1.08 on the
    // left. The gain factor applies to the decibels, so cuts deepen along with boosts.
    constexpr std::array<Case, 2> cases{{
        {0, 1.0f, 0.975f, 1.08f, 1.025f, 0.92f},
        {1, 2.0f, 0.98f, 1.08f, 1.02f, 0.92f},
    }};
    for (const Case& c : cases) {
        const BiquadCascade left = cabinet(leftSide, 48000.0f, c.index, c.spread);
        const BiquadCascade right = cabinet(rightSide, 48000.0f, c.index, c.spread);
        for (std::size_t k = 2; k <= 5; ++k) {
            const FilterSpec& row = cabinetVoicings[c.index].filters[k];
            // Stops the test if the tables no longer hold peaking rows in places 2 to 5. The next
            // test splits its sections in the same way, into 2 to 5 and the rest, without checking
            // the types itself.
            ASSERT_EQ(row.type, FilterType::Peaking);
            BiquadCoefficients expectedLeft = identityCoefficients;
            designBiquad(expectedLeft, FilterType::Peaking, 48000.0f, row.frequencyHz * c.leftFrequency, row.q,
                         row.gainDb * c.leftGain);
            BiquadCoefficients expectedRight = identityCoefficients;
            designBiquad(expectedRight, FilterType::Peaking, 48000.0f, row.frequencyHz * c.rightFrequency, row.q,
                         row.gainDb * c.rightGain);
            // The factors here are decimal literals; the design forms them by a fused
            // multiply-add, which may land one ulp away.
            const auto expectClose = [](const BiquadCoefficients& got, const BiquadCoefficients& want) {
                EXPECT_NEAR(got.b0, want.b0, 2e-6f);
                EXPECT_NEAR(got.b1, want.b1, 2e-6f);
                EXPECT_NEAR(got.b2, want.b2, 2e-6f);
                EXPECT_NEAR(got.a1, want.a1, 2e-6f);
                EXPECT_NEAR(got.a2, want.a2, 2e-6f);
            };
            SCOPED_TRACE(::testing::Message() << "cabinet " << c.index << ", section " << k);
            expectClose(left.sections[k].coefficients, expectedLeft);
            expectClose(right.sections[k].coefficients, expectedRight);
        }
    }
}

// Compensated output gains L, from the python3 analog-prototype evaluation above:
// mean dB over the 13 points of the detuned and the plain voicing in double
// precision, L = outputGainDb + meanPlain - meanDetuned.
TEST(DesignCabinet, SpreadMovesOnlySectionZeroLevelBesidesThePeaks)
{
    struct Case {
        std::size_t index;
        float rate, spread;
        double leftL, rightL;
    };
    // A lower gain means the detuned band was louder. For voicing 0 at 48 kHz the left gets -4.491
    // dB and the right -3.550 dB, so before compensation the left averaged about 0.94 dB more than
    // the right.
    constexpr std::array<Case, 3> cases{{
        {0, 48000.0f, 1.0f, -4.491009, -3.550161},
        {1, 48000.0f, 2.0f, -2.279315, -1.840965},
        {0, 44100.0f, 0.5f, -4.239539, -3.770980},
    }};
    for (const Case& c : cases) {
        const float outputGainDb = cabinetVoicings[c.index].outputGainDb;
        const BiquadCascade plain = plainVoicing(c.index, c.rate);
        const double plainMean = meanOverBand(plain, c.rate);
        for (const ChannelSide side : {leftSide, rightSide}) {
            SCOPED_TRACE(::testing::Message() << "cabinet " << c.index << ", side " << nameOf(side));
            const BiquadCascade spread = cabinet(side, c.rate, c.index, c.spread);
            // These rows are not detuned and do not carry the gain, so their bits must equal the
            // plain design. Section 0 is left out because the compensated gain sits there.
            for (const std::size_t k : {1u, 6u, 7u}) {
                EXPECT_EQ(bitsOf(spread.sections[k].coefficients), bitsOf(plain.sections[k].coefficients)) << k;
            }
            for (std::size_t k = 2; k <= 5; ++k) {
                EXPECT_NE(bitsOf(spread.sections[k].coefficients), bitsOf(plain.sections[k].coefficients)) << k;
            }

            const BiquadCoefficients& got = spread.sections[0].coefficients;
            const BiquadCoefficients& base = plain.sections[0].coefficients;
            EXPECT_EQ(got.a1, base.a1);
            EXPECT_EQ(got.a2, base.a2);
            const double expectedL = side == leftSide ? c.leftL : c.rightL;
            // Dividing by the plain numerator leaves only the change of gain as an amplitude
            // factor, and its decibels added to the table's output gain give the absolute value to
            // compare. A ratio of 0.9, for example, would mean about 0.92 dB less. All three
            // coefficients must show the same shift.
            for (const double ratio : {got.b0 / static_cast<double>(base.b0), got.b1 / static_cast<double>(base.b1),
                                       got.b2 / static_cast<double>(base.b2)}) {
                EXPECT_NEAR(outputGainDb + 20.0 * std::log10(ratio), expectedL, 1e-3);
            }

            // and the level shift makes the band average that of the plain voicing
            EXPECT_NEAR(meanOverBand(spread, c.rate), plainMean, 1e-4);
        }
    }
}

TEST(DesignCabinet, SpreadTooSmallToDetuneLeavesThePlainDesign)
{
    // 1 +- 1e-8 * factor rounds to 1 in float, so nothing is detuned; only the
    // compensated gain may differ from the output gain in its last bit.
    for (const std::size_t index : {0, 1}) {
        const BiquadCascade plain = plainVoicing(static_cast<std::size_t>(index), 48000.0f);
        for (const ChannelSide side : {leftSide, rightSide}) {
            // A gain factor of 0.08 times 1e-8 is 8e-10, while half the float spacing just below 1
            // is about 3e-8, so the sum rounds back to exactly 1.
            const BiquadCascade tiny = cabinet(side, 48000.0f, index, 1e-8f);
            for (std::size_t k = 1; k < BiquadCascade::sectionCount; ++k) {
                EXPECT_EQ(bitsOf(tiny.sections[k].coefficients), bitsOf(plain.sections[k].coefficients)) << k;
            }
            const BiquadCoefficients& got = tiny.sections[0].coefficients;
            const BiquadCoefficients& base = plain.sections[0].coefficients;
            EXPECT_EQ(got.a1, base.a1);
            EXPECT_EQ(got.a2, base.a2);
            for (const auto& [g, b] : {std::pair{got.b0, base.b0}, std::pair{got.b1, base.b1}, std::pair{got.b2, base.b2}}) {
                // The tolerance is relative to each coefficient: a gain off in its last bit scales
                // all three numerator terms by nearly the same factor, so the larger ones move
                // further.
                EXPECT_NEAR(g, b, 4.0f * std::numeric_limits<float>::epsilon() * std::fabs(b));
            }
        }
    }
}

TEST(DesignCabinet, RatesThatPutAPointOnAFilterZeroKeepTheOutputGain)
{
    // At 4 kHz the 2 kHz point is Nyquist, at 1 kHz the 1 kHz point is DC: the
    // low- and high-pass zeros make both means -inf there. The design stays
    // finite and leaves the detuned cabinet at the voicing's own output gain.
    for (const float rate : {4000.0f, 1000.0f}) {
        for (const std::size_t index : {0u, 1u}) {
            for (const ChannelSide side : {leftSide, rightSide}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, cabinet " << index << ", side " << nameOf(side));
                const BiquadCascade got = cabinet(side, rate, index, 1.0f);
                for (const BiquadSection& s : got.sections) {
                    const BiquadCoefficients& c = s.coefficients;
                    for (const float v : {c.b0, c.b1, c.b2, c.a1, c.a2}) {
                        // The difference of two infinite means is NaN. If it entered the output
                        // gain, it would spread into section 0's numerator and show here.
                        EXPECT_TRUE(std::isfinite(v));
                    }
                }
                BiquadCascade uncompensated;
                // detuned() leaves outputGainDb at the table's value, so one design from it is the
                // expected result. stepByStepCabinet cannot serve as reference at these rates,
                // because it would subtract the infinite means.
                designVoicing(detuned(side, index, 1.0f), rate, uncompensated);
                expectSameCoefficients(got, uncompensated, "uncompensated");
            }
        }
    }
}

TEST(DesignCabinet, RedesignKeepsFilterMemoriesAndRewritesEveryCoefficient)
{
    // The two spreads take the two ways through the design: the plain voicing at zero, and
    // detuning with compensation at 1.
    for (const float spread : {0.0f, 1.0f}) {
        BiquadCascade cascade;
        for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
            BiquadSection& s = cascade.sections[k];
            // The NaN would carry through any arithmetic that read the old b0, and a 9.0f that
            // survived would show as a coefficient never written.
            s.coefficients = {std::numeric_limits<float>::quiet_NaN(), 9.0f, 9.0f, 9.0f, 9.0f};
            // Each section gets its own pair of memories, so an exchange between sections would be
            // noticed as well as a reset. The values are small multiples of powers of two, exact
            // in float, which allows plain equality below.
            s.z1 = 0.125f * static_cast<float>(k + 1);
            s.z2 = -0.5f * static_cast<float>(k + 1);
        }
        designCabinet(cascade, rightSide, 1, spread, 48000.0f);
        expectSameCoefficients(cascade, cabinet(rightSide, 48000.0f, 1, spread), "rewritten");
        for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
            EXPECT_EQ(cascade.sections[k].z1, 0.125f * static_cast<float>(k + 1)) << k;
            EXPECT_EQ(cascade.sections[k].z2, -0.5f * static_cast<float>(k + 1)) << k;
        }
    }
}

}  // namespace
}  // namespace velmorra
