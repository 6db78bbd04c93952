#include "cabinet/PartitionedConvolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cabinet/ImpulseResponseCabinet.hpp"

namespace velmorra {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed, float decayPerSample = 0.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = uniform(random) * std::exp(-decayPerSample * static_cast<float>(i));
    }
    return v;
}

ImpulseResponse responseOf(std::vector<std::vector<float>> channels)
{
    ImpulseResponse r;
    r.sampleRate = 48000.0f;
    r.channels = std::move(channels);
    return r;
}

// y[n] = sum h[t] x[n - t] in double precision.
std::vector<double> directConvolution(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n) {
        double sum = 0.0;
        const std::size_t taps = std::min(h.size(), n + 1);
        for (std::size_t t = 0; t < taps; ++t) {
            sum += static_cast<double>(h[t]) * x[n - t];
        }
        y[n] = sum;
    }
    return y;
}

// Block lengths as a host might send them: one length throughout, or (0) a
// seeded mix of 1 to 8192 with many short blocks among them, as at automation
// points.
std::vector<std::size_t> schedule(std::size_t block, std::size_t frames)
{
    std::vector<std::size_t> blocks;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> any(1, 8192);
    std::uniform_int_distribution<std::size_t> shortOne(1, 100);
    for (std::size_t done = 0; done < frames;) {
        std::size_t n = block != 0 ? block : (random() % 3 == 0 ? shortOne(random) : any(random));
        n = std::min(n, frames - done);
        blocks.push_back(n);
        done += n;
    }
    return blocks;
}

// Runs `x` through `side` of `cabinet` in the blocks of `blocks`, into a
// separate buffer or in place.
std::vector<float> convolve(ImpulseResponseCabinet& cabinet, std::size_t side, const std::vector<float>& x,
                            const std::vector<std::size_t>& blocks, bool inPlace)
{
    std::vector<float> buffer = x;
    std::vector<float> out(x.size(), -99.0f);
    std::size_t at = 0;
    for (std::size_t n : blocks) {
        cabinet.process(side, buffer.data() + at, inPlace ? buffer.data() + at : out.data() + at, n);
        at += n;
    }
    return inPlace ? buffer : out;
}

// The largest error against the double-precision direct convolution, relative
// to the largest output a full-scale input can give (the sum of |h|).
double relativeError(const std::vector<float>& got, const std::vector<double>& expected, const std::vector<float>& h)
{
    double l1 = 0.0;
    for (float t : h) {
        l1 += std::fabs(t);
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::fabs(got[i] - expected[i]));
    }
    return worst / l1;
}

// Every stage boundary and partition edge: shorter than the head, exactly the
// head, one past it, the end of stage 0 alone, one past with stage 1 in blocks
// of 256, the last length of those, the first with stage 1 in blocks of 1024,
// and lengths with partial last partitions.
TEST(PartitionedConvolver, EqualsDirectConvolutionForEveryBlockSchedule)
{
    constexpr double bound = 2e-6;  // single-precision FFTs: at most 2.5e-7 measured
    const std::vector<std::size_t> lengths{1, 50, 64, 65, 1000, 1024, 1025, 2048, 5000, 6144, 6145, 8000};
    const std::vector<float> x = noise(3 * 8192 + 4321, 1);
    for (std::size_t length : lengths) {
        const std::vector<float> h = noise(length, 100 + static_cast<unsigned>(length), 4.0f / static_cast<float>(length));
        const std::vector<double> expected = directConvolution(h, x);
        ImpulseResponseCabinet cabinet(responseOf({h}));
        for (std::size_t block : {1, 7, 64, 256, 1000, 8192, 0}) {
            cabinet.reset();
            const std::vector<float> got = convolve(cabinet, 0, x, schedule(block, x.size()), false);
            EXPECT_LT(relativeError(got, expected, h), bound)
                << length << " taps, blocks of " << (block == 0 ? std::string("a mix") : std::to_string(block));
        }
    }
}

// A response as long as the length limit, where stage 1 has 46 partitions.
TEST(PartitionedConvolver, EqualsDirectConvolutionForALongResponse)
{
    const std::vector<float> h = noise(48000, 5, 1.0f / 8000.0f);
    const std::vector<float> x = noise(60000, 6);
    const std::vector<double> expected = directConvolution(h, x);
    ImpulseResponseCabinet cabinet(responseOf({h}));
    EXPECT_LT(relativeError(convolve(cabinet, 0, x, schedule(0, x.size()), false), expected, h), 2e-6);
}

// How the host splits its blocks does not change a bit of the output (the
// head's sums in float lanes or one at a time alike), and the output buffer
// may be the input buffer.
TEST(PartitionedConvolver, SameBitsForEveryBlockScheduleAndInPlace)
{
    for (std::size_t length : {3000u, 20000u}) {
        const std::vector<float> h = noise(length, 9, 4.0f / static_cast<float>(length));
        const std::vector<float> x = noise(30000, 10);
        ImpulseResponseCabinet cabinet(responseOf({h}));
        const std::vector<float> oneByOne = convolve(cabinet, 0, x, schedule(1, x.size()), false);
        for (std::size_t block : {7, 64, 1000, 8192, 0}) {
            for (bool inPlace : {false, true}) {
                cabinet.reset();
                EXPECT_EQ(convolve(cabinet, 0, x, schedule(block, x.size()), inPlace), oneByOne)
                    << length << " taps, blocks of " << block << (inPlace ? ", in place" : "");
            }
        }
    }
}

// Both sides block by block, left first, as the channel loop will call them.
std::pair<std::vector<float>, std::vector<float>> playStereo(ImpulseResponseCabinet& cabinet,
                                                             const std::vector<float>& x,
                                                             const std::vector<float>& y,
                                                             const std::vector<std::size_t>& blocks)
{
    std::vector<float> left(x.size()), right(y.size());
    std::size_t at = 0;
    for (std::size_t n : blocks) {
        cabinet.process(0, x.data() + at, left.data() + at, n);
        cabinet.process(1, y.data() + at, right.data() + at, n);
        at += n;
    }
    return {left, right};
}

// A stereo response plays its right channel on the right side, a mono one its
// only channel on both; each side keeps a state of its own.
TEST(PartitionedConvolver, SidesPlayTheirChannels)
{
    const std::vector<float> left = noise(1500, 11, 0.002f);
    const std::vector<float> right = noise(1500, 12, 0.002f);
    const std::vector<float> x = noise(5000, 13);
    const std::vector<float> y = noise(5000, 14);
    const auto blocks = schedule(256, x.size());

    ImpulseResponseCabinet leftAlone(responseOf({left}));
    ImpulseResponseCabinet rightAlone(responseOf({right}));
    const std::vector<float> xThroughLeft = convolve(leftAlone, 0, x, blocks, false);
    leftAlone.reset();
    const std::vector<float> yThroughLeft = convolve(leftAlone, 0, y, blocks, false);
    const std::vector<float> yThroughRight = convolve(rightAlone, 0, y, blocks, false);

    ImpulseResponseCabinet stereo(responseOf({left, right}));
    const auto [stereoLeft, stereoRight] = playStereo(stereo, x, y, blocks);
    EXPECT_EQ(stereoLeft, xThroughLeft);
    EXPECT_EQ(stereoRight, yThroughRight);

    ImpulseResponseCabinet mono(responseOf({left}));
    const auto [monoLeft, monoRight] = playStereo(mono, x, y, blocks);
    EXPECT_EQ(monoLeft, xThroughLeft);
    EXPECT_EQ(monoRight, yThroughLeft);
}

// reset silences the state: the same output as a cabinet just made.
TEST(PartitionedConvolver, ResetForgetsThePast)
{
    const std::vector<float> h = noise(4000, 15, 0.001f);
    const std::vector<float> x = noise(9000, 16);
    ImpulseResponseCabinet used(responseOf({h}));
    convolve(used, 0, noise(7777, 17), schedule(100, 7777), false);
    used.reset();
    ImpulseResponseCabinet fresh(responseOf({h}));
    const auto blocks = schedule(0, x.size());
    EXPECT_EQ(convolve(used, 0, x, blocks, false), convolve(fresh, 0, x, blocks, false));
}

}  // namespace
}  // namespace velmorra
