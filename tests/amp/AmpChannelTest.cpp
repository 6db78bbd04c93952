#include "amp/AmpChannel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace velmorra {
namespace {

// The interstage coupling's cut-off, 1 / (2 pi R 1 nF) with R from the preamp's
// output resistance (tests/reference/preamp.py).
constexpr double interstageCutoffHz = 141.331289352;

// The complex amplitude of `signal` at `frequency` over whole periods.
template <class Signal>
std::complex<double> amplitudeAt(double frequency, double rate, std::size_t frames, Signal signal)
{
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        sum += signal(n) * std::polar(1.0, -phase);
    }
    return sum * (2.0 / static_cast<double>(frames));
}

// Rate-dependent coefficients, measured from what the channel does at each rate.
TEST(AmpChannel, LevelGlideAndInterstageCutoffHoldAtEveryRate)
{
    struct Case {
        float rate;
        double magnitudeAtCutoff;  // of the one-pole high-pass (tests/reference/preamp.py)
    };
    const Case cases[] = {
        {8000.0f, 0.7078324476}, {44100.0f, 0.7071306734}, {96000.0f, 0.7071118231}, {192000.0f, 0.7071080417}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz");
        const double rate = c.rate;
        AmpChannel channel;
        channel.build(ChannelSide::left, c.rate, 1.0f);

        // The level glides with a 20 ms time constant: the remaining difference
        // after n samples is exp(-n / (rate * 0.020)).
        channel.setLevelGain(levelGain(-20.0f));
        const double start = channel.level.currentGain - channel.level.targetGain;
        const auto glide = static_cast<std::size_t>(rate * 0.05);
        for (std::size_t n = 0; n < glide; ++n) {
            channel.process(0.0f);
        }
        const double left = channel.level.currentGain - channel.level.targetGain;
        const double timeConstant = -static_cast<double>(glide) / (rate * std::log(left / start));
        EXPECT_NEAR(timeConstant, 0.020, 0.020 * 1e-3);

        // The interstage high-pass passes its cut-off at -3 dB: its input is the
        // preamp's swing times the coupling gain, taken from a copy of the
        // preamp fed the same small tone.
        channel.reset();
        PreampStage preamp = channel.preamp;
        const auto settle = static_cast<std::size_t>(rate * 1.5);
        const double periods = std::round(0.5 * interstageCutoffHz);  // about half a second
        const auto frames = static_cast<std::size_t>(std::round(periods * rate / interstageCutoffHz));
        const double frequency = periods * rate / static_cast<double>(frames);  // whole periods in `frames`
        std::vector<double> in(settle + frames), out(settle + frames);
        for (std::size_t n = 0; n < in.size(); ++n) {
            const auto x = static_cast<float>(1e-3 * std::sin(2.0 * std::numbers::pi * frequency * n / rate));
            in[n] = static_cast<float>(preamp.process(x)) * channel.interstage.gain;
            out[n] = channel.driverSignal(x);
        }
        const auto u = amplitudeAt(frequency, rate, frames, [&](std::size_t n) { return in[settle + n]; });
        const auto y = amplitudeAt(frequency, rate, frames, [&](std::size_t n) { return out[settle + n]; });
        ASSERT_NEAR(frequency, interstageCutoffHz, 0.05);
        EXPECT_NEAR(std::abs(y / u), c.magnitudeAtCutoff, 2e-4);
    }
}

}  // namespace
}  // namespace velmorra
