#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "cabinet/Biquad.hpp"
#include "cabinet/CabinetVoicing.hpp"

namespace velmorra {
namespace {

// Under a loud note the cabinet's output repeats with its input: the rounding
// of its recursions adds nothing of its own below the note. The sections with
// poles near z = 1 (the 22 and 48 Hz high-passes, the 83 Hz peak) made a
// rumble of about -85 dBFS at 48 kHz with float memories (velmorra-report
// rumble), and a residual of -97 dB here.
TEST(CabinetRumble, OutputRepeatsWithAPeriodicInput)
{
    constexpr float rate = 48000.0f;
    constexpr std::size_t period = 48;        // 1 kHz
    constexpr std::size_t segment = 24000;    // 0.5 s, whole periods
    constexpr std::size_t segments = 4;
    constexpr std::size_t settle = 48000;     // 1 s
    BiquadCascade cascade;
    designCabinet(cascade, ChannelSide::left, 0, 1.0f, rate);
    // A hard-driven power stage's speaker voltage: near its 40 V limit, odd
    // harmonics.
    const auto speaker = [](std::size_t n) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(n % period) / period;
        return static_cast<float>(30.0 * std::sin(phase) + 7.0 * std::sin(3.0 * phase) + 2.0 * std::sin(5.0 * phase));
    };
    for (std::size_t n = 0; n < settle; ++n) {
        cascade.process(speaker(n));
    }
    std::vector<std::vector<double>> out(segments, std::vector<double>(segment));
    for (std::size_t k = 0; k < segments; ++k) {
        for (std::size_t n = 0; n < segment; ++n) {
            out[k][n] = cascade.process(speaker(n)) * static_cast<double>(cabinetVoicings[0].outputScale);
        }
    }
    double residualPower = 0.0;
    double signalPower = 0.0;
    for (std::size_t n = 0; n < segment; ++n) {
        double mean = 0.0;
        for (std::size_t k = 0; k < segments; ++k) {
            mean += out[k][n] / segments;
        }
        for (std::size_t k = 0; k < segments; ++k) {
            residualPower += (out[k][n] - mean) * (out[k][n] - mean);
            signalPower += out[k][n] * out[k][n];
        }
    }
    // The note itself is loud, so a quiet residual is not a silent output.
    EXPECT_GT(10.0 * std::log10(signalPower / (segments * segment)), -20.0);
    const double residualDb = 10.0 * std::log10(residualPower / (segments * segment) + 1e-300);
    EXPECT_LT(residualDb, -120.0) << "dB re full scale";
}

}  // namespace
}  // namespace velmorra
