// The oversampling control through the plug-in: what it buys (fewer aliases
// on a driven tone), what it reports (the latency), that off is the plain
// host-rate path, and that changing it while a phrase plays is clean.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "OutputBound.hpp"
#include "TestHost.hpp"
#include "tools/PluckedPhrase.hpp"

namespace velmorra::test {
namespace {

constexpr std::uint32_t block = 64;

std::vector<float> renderLeft(TestHost& host, const std::vector<float>& input)
{
    std::vector<float> left, right;
    host.render(input, input, block, left, right);
    return left;
}

// Power of the aliases of a tone of whole-hertz f0 over the fundamental's, in
// dB: one second of output after `skip` frames, read at the 1 Hz bins where
// harmonics 2 .. 200 fold to within 20 Hz-20 kHz (the tone and its aliases
// repeat every second, so each falls on a bin).
double aliasPowerDb(const std::vector<float>& y, std::size_t skip, int rate, int f0)
{
    const auto power = [&](std::int64_t bin) {
        double re = 0.0;
        double im = 0.0;
        for (std::int64_t n = 0; n < rate; ++n) {
            const double phase = 2.0 * M_PI * static_cast<double>(bin * n % rate) / rate;
            re += y[skip + static_cast<std::size_t>(n)] * std::cos(phase);
            im += y[skip + static_cast<std::size_t>(n)] * std::sin(phase);
        }
        return re * re + im * im;
    };
    double aliases = 0.0;
    for (std::int64_t k = 2; k <= 200; ++k) {
        std::int64_t bin = k * f0 % rate;
        bin = std::min(bin, rate - bin);
        if (bin >= 20 && bin <= 20000 && bin % f0 != 0) {
            aliases += power(bin);
        }
    }
    return 10.0 * std::log10(aliases / power(f0));
}

std::vector<float> tone(int rate, int f0, double amplitude, std::size_t frames)
{
    std::vector<float> x(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const auto cycle = static_cast<std::int64_t>(f0) * static_cast<std::int64_t>(n) % rate;
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * static_cast<double>(cycle) / rate));
    }
    return x;
}

// A 1997 Hz tone at +6 dBFS at 48 kHz (the hardest drive whose aliases the
// factors separate well): measured -32.8 dB off, -53.5 dB at 2x, -65.0 dB at
// 4x, 20.7 and 32.2 dB better; the margins hold them with some 3 dB to spare.
TEST(Oversampling, LowersTheAliasesOfADrivenTone)
{
    constexpr int rate = 48000;
    constexpr int f0 = 1997;
    const std::vector<float> input = tone(rate, f0, 2.0, 2 * rate);
    double db[3];
    const float factors[] = {1.0f, 2.0f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        TestHost host(rate);
        host.oversampling = factors[i];
        host.activate();
        db[i] = aliasPowerDb(renderLeft(host, input), rate, rate, f0);
    }
    EXPECT_LT(db[1], db[0] - 17.0) << "off " << db[0] << " dB, 2x " << db[1] << " dB";
    EXPECT_LT(db[2], db[0] - 29.0) << "off " << db[0] << " dB, 4x " << db[2] << " dB";
}

TEST(Oversampling, LatencyPortReportsTheFactorsDelay)
{
    struct Case {
        float control;
        float latency;
    };
    // 3 lies between the offered factors and takes 4x; out-of-range values clamp.
    const Case cases[] = {{1.0f, 0.0f}, {2.0f, 3.0f}, {4.0f, 4.0f}, {3.0f, 4.0f}, {0.0f, 0.0f}, {9.0f, 4.0f}};
    for (const Case& c : cases) {
        TestHost host;
        host.oversampling = c.control;
        host.activate();
        EXPECT_EQ(host.latency, c.latency) << "after activate at " << c.control;
        host.latency = -1.0f;
        host.run(64);
        EXPECT_EQ(host.latency, c.latency) << "after run at " << c.control;
    }
}

// The latency the port reports is where the oversampled output lines up with
// the plain one: a slow, clean tone (where the three paths sound the same),
// shifted by the reported latency, matches the output at 1x closely, and
// shifted by one sample more or less it does not match as well.
TEST(Oversampling, ReportedLatencyAlignsTheOutputs)
{
    constexpr int rate = 48000;
    const std::vector<float> input = tone(rate, 220, 0.05, rate / 2);
    TestHost plain(rate);
    plain.activate();
    const std::vector<float> reference = renderLeft(plain, input);
    for (float factor : {2.0f, 4.0f}) {
        TestHost host(rate);
        host.oversampling = factor;
        host.activate();
        const std::vector<float> y = renderLeft(host, input);
        const auto shift = static_cast<std::size_t>(host.latency);
        const auto error = [&](std::size_t s) {
            double sum = 0.0;
            for (std::size_t n = rate / 4; n < reference.size() - 8; ++n) {
                const double d = y[n + s] - reference[n];
                sum += d * d;
            }
            return sum;
        };
        EXPECT_LT(error(shift), error(shift - 1)) << factor;
        EXPECT_LT(error(shift), error(shift + 1)) << factor;
    }
}

// Off runs the plain path alone: an instance taken to 4x and back while
// nothing plays renders the same bits as one that never left 1x.
TEST(Oversampling, OffAfterOtherFactorsIsThePlainPath)
{
    const std::vector<float> input = pluckedPhrase(48000, 48000.0f, 0.9f, 5);
    TestHost plain;
    plain.activate();
    const std::vector<float> expected = renderLeft(plain, input);

    TestHost travelled;
    travelled.oversampling = 4.0f;
    travelled.activate();
    travelled.run(0);
    travelled.oversampling = 1.0f;
    const std::vector<float> got = renderLeft(travelled, input);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

float largestStep(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    float step = 0.0f;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, y.size()); ++n) {
        step = std::max(step, std::fabs(y[n] - y[n - 1]));
    }
    return step;
}

// Factor changes while a hard-driven phrase plays: around each change the
// largest sample step stays within 1.25 times the largest that the steady
// renders at the factors involved have in the same window (5 ms before to
// 45 ms after), and the change is complete (the path of the last factor alone
// runs) within 50 ms.
TEST(Oversampling, ChangesWhilePlayingAreClean)
{
    constexpr double rate = 48000.0;
    const std::vector<float> input = pluckedPhrase(static_cast<std::size_t>(1.2 * rate), 48000.0f, 1.0f, 9);
    std::vector<float> steady[5];
    for (int factor : {1, 2, 4}) {
        TestHost host(rate);
        host.oversampling = static_cast<float>(factor);
        host.activate();
        steady[factor] = renderLeft(host, input);
    }
    struct Change {
        std::size_t frame;  // a multiple of the block
        int factor;
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
    };
    const Case cases[] = {
        {"off to 4x", {{19200, 4}}},
        {"4x to off", {{19200, 1}}},
        {"2x to 4x and back to off", {{19200, 2}, {28800, 4}, {38400, 1}}},
        {"4x turned back to off during its fade", {{19200, 4}, {19456, 1}}},
        {"2x asked for during the fade to 4x", {{19200, 4}, {19456, 2}}},
    };
    for (const Case& c : cases) {
        TestHost host(rate);
        host.activate();
        std::vector<float> left, right;
        for (std::size_t i = 0; i < input.size(); i += block) {
            for (const Change& change : c.changes) {
                if (change.frame == i) {
                    host.oversampling = static_cast<float>(change.factor);
                }
            }
            host.runBlock(input.data() + i, input.data() + i, block, left, right);
            const Change& last = c.changes.back();
            if (i + block == last.frame + static_cast<std::size_t>(0.05 * rate)) {
                EXPECT_EQ(host.instance().amp.oversampling.factor, last.factor) << c.name;
                EXPECT_FALSE(host.instance().amp.oversampling.fade.running()) << c.name;
            }
        }
        for (float v : left) {
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= outputBound) << c.name;
        }
        int previous = 1;
        for (const Change& change : c.changes) {
            const std::size_t from = change.frame - static_cast<std::size_t>(0.005 * rate);
            const std::size_t to = change.frame + static_cast<std::size_t>(0.045 * rate);
            float reference = 0.0f;
            for (int factor : {1, 2, 4}) {
                reference = std::max(reference, largestStep(steady[factor], from, to));
            }
            EXPECT_LE(largestStep(left, from, to), 1.25f * reference)
                << c.name << ": " << previous << " to " << change.factor << " at frame " << change.frame;
            previous = change.factor;
        }
    }
}

}  // namespace
}  // namespace velmorra::test
