// What a broken upstream plug-in can send: bursts of NaN, infinities and huge
// finite samples. The amp must be back to what it plays without the burst soon
// after the burst ends, on the channel that got it and the one that did not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

constexpr double rate = 48000.0;
constexpr std::size_t burstStart = 12000;  // 0.25 s into a phrase
constexpr std::size_t burstLength = 300;
// One second of output after the burst, four times the allowed recovery time, so a deviation that
// returns late is still caught.
constexpr std::size_t framesAfterBurst = 48000;
constexpr double allowedRecoverySeconds = 0.25;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Builds a new host for every call, so no state from an earlier burst reaches the next render and
// two outputs differ only through their inputs.
Stereo render(const Stereo& input)
{
    TestHost host(rate);
    host.activate();
    Stereo out;
    host.render(input.left, input.right, 256, out.left, out.right);
    return out;
}

// Seconds after the burst's end until `out` stays within 1 % of the clean
// render's peak of `clean` for good (0 when it never leaves).
double recoverySeconds(const std::vector<float>& out, const std::vector<float>& clean)
{
    // The peak is taken over the whole clean render, including the part before the burst; it must
    // not be zero, or the tolerance shrinks to an exact match.
    float peak = 0.0f;
    for (float y : clean) {
        peak = std::max(peak, std::fabs(y));
    }
    const std::size_t burstEnd = burstStart + burstLength;
    // One past the last frame that is off. If frame 17099 is the last bad one, this ends at 17100,
    // and (17100 - 12300) / 48000 gives 0.1 s.
    std::size_t lastOff = burstEnd;
    for (std::size_t i = burstEnd; i < out.size(); ++i) {
        // Written as a negated <= because any comparison with NaN is false: a NaN in the output
        // counts as off, where a plain > would let it pass. The loop runs on after a good frame,
        // so a later excursion moves the mark again.
        if (!(std::fabs(out[i] - clean[i]) <= 0.01f * peak)) {
            lastOff = i + 1;
        }
    }
    return static_cast<double>(lastOff - burstEnd) / rate;
}

TEST(AbsurdInput, BurstsOfAnyFloatValuesAreForgottenWithinAQuarterSecond)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float fmax = std::numeric_limits<float>::max();
    const float denormal = std::numeric_limits<float>::denorm_min();
    struct Burst {
        const char* name;
        std::function<float(std::size_t)> sample;  // of the burst's i-th sample
    };
    // The squares switch sign by integer division: samples 0 to 36 are positive, 37 to 73
    // negative. The subnormals alternate in sign and grow from 0 to 299 times the smallest float,
    // so they stay subnormal throughout.
    const std::vector<Burst> bursts = {
        {"NaN", [=](std::size_t) { return nan; }},
        {"+inf", [=](std::size_t) { return inf; }},
        {"-inf", [=](std::size_t) { return -inf; }},
        {"+FLT_MAX", [=](std::size_t) { return fmax; }},
        {"-FLT_MAX", [=](std::size_t) { return -fmax; }},
        {"+1e30", [](std::size_t) { return 1e30f; }},
        {"-1e30", [](std::size_t) { return -1e30f; }},
        {"1e30 square, 37 samples", [](std::size_t i) { return (i / 37) % 2 == 0 ? 1e30f : -1e30f; }},
        {"+1e6", [](std::size_t) { return 1e6f; }},
        {"+1000", [](std::size_t) { return 1000.0f; }},
        {"+100", [](std::size_t) { return 100.0f; }},
        {"+limit", [](std::size_t) { return inputLimit; }},
        {"-limit", [](std::size_t) { return -inputLimit; }},
        {"+-limit square, 37 samples", [](std::size_t i) { return (i / 37) % 2 == 0 ? inputLimit : -inputLimit; }},
        {"subnormals", [=](std::size_t i) { return (i % 2 == 0 ? 1.0f : -1.0f) * denormal * static_cast<float>(i); }},
        {"mixed", [=](std::size_t i) {
             // The index wraps after nine values, so sample 9 is 1e30 again.
             constexpr float values[] = {1e30f, nan, -3.4e38f, inf, 1e-40f, -1e30f, 0.5f, -inf, 1e20f};
             return values[i % std::size(values)];
         }},
    };

    const std::size_t frames = burstStart + burstLength + framesAfterBurst;
    const Stereo input{pluckedPhrase(frames, static_cast<float>(rate), crunchPhrasePeak, 21),
                       pluckedPhrase(frames, static_cast<float>(rate), cleanPhrasePeak * 10.0f, 22)};
    // The one baseline for all bursts; it has the same length as every hit render, which
    // recoverySeconds needs to index both alike.
    const Stereo clean = render(input);

    for (const Burst& burst : bursts) {
        for (const char* channels : {"left", "right", "both"}) {
            Stereo hit = input;
            for (std::size_t i = 0; i < burstLength; ++i) {
                // Only the first letter is tested: "both" starts with neither 'r' nor 'l', so it
                // passes this check and the next one.
                if (channels[0] != 'r') {
                    hit.left[burstStart + i] = burst.sample(i);
                }
                if (channels[0] != 'l') {
                    hit.right[burstStart + i] = burst.sample(i);
                }
            }
            const Stereo out = render(hit);
            const double left = recoverySeconds(out.left, clean.left);
            const double right = recoverySeconds(out.right, clean.right);
            const std::string at = std::string(burst.name) + " on " + channels;
            std::printf("%-28s on %-5s: recovered after %.3f s left, %.3f s right\n", burst.name, channels, left,
                        right);
            EXPECT_LE(left, allowedRecoverySeconds) << at;
            EXPECT_LE(right, allowedRecoverySeconds) << at;
        }
    }
}

// Beyond the limit a sample is an overload at the limit: the same bits out.
TEST(AbsurdInput, SamplesBeyondTheLimitPlayAsTheLimit)
{
    const std::size_t frames = 4096;
    Stereo input{pluckedPhrase(frames, static_cast<float>(rate), crunchPhrasePeak, 31),
                 pluckedPhrase(frames, static_cast<float>(rate), crunchPhrasePeak, 32)};
    Stereo atLimit = input;
    Stereo beyond = input;
    for (std::size_t i = 1000; i < 1100; ++i) {
        atLimit.left[i] = inputLimit;
        atLimit.right[i] = -inputLimit;
        // Even samples lie far beyond the limit, odd ones on the left only one representable step
        // above it, which tests the edge itself.
        beyond.left[i] = i % 2 == 0 ? 1e30f : std::nextafter(inputLimit, 1e30f);
        beyond.right[i] = i % 2 == 0 ? -1e30f : -1e6f;
    }
    const Stereo expected = render(atLimit);
    const Stereo out = render(beyond);
    // Compared without tolerance; a single NaN in either output would fail this, since NaN never
    // equals itself.
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
    // Without this the two equalities would also hold if the burst had no effect on the output.
    EXPECT_NE(render(input).left, expected.left);  // the burst is heard
}

}  // namespace
}  // namespace velmorra::test
