// The aliasing report: how much of the plug-in's output for a driven tone is
// aliases, measured from outside through its LV2 interface.
//
// The tones lie 2 to 3 Hz below whole kilohertz, so that with whole-hertz
// frequencies every harmonic k f0 and every alias |k f0 - m rate| falls on a
// bin of a one-second FFT and no alias lands on a harmonic. Once the couplings
// have settled, the output repeats every second; sixteen one-second segments
// are averaged sample by sample, so that what repeats (harmonics, aliases)
// stays and what does not (rounding noise) falls by 12 dB. The alias power is
// every bin of 20 Hz-20 kHz that is not a harmonic, relative to the
// fundamental's.
//
// FFTW does the transforms: Debian's well-kept FFT, exact enough at 44100 and
// 48000 points (sizes of small primes) and already what the distribution
// offers for this.

#include "tools/AliasingReport.hpp"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "blocks/HalfBandResampler.hpp"
#include "plugin/ControlTable.hpp"
#include "tools/HostedPlugin.hpp"

namespace velmorra {
namespace {

constexpr std::array<int, 5> toneFrequencies{998, 1997, 2996, 4497, 6998};
constexpr std::array<double, 2> inputLevelsDbfs{0.0, 6.0};
constexpr std::array<int, 2> hostRates{44100, 48000};
constexpr int settleSeconds = 1;
constexpr int defaultAveragedSeconds = 16;
// The model run at this multiple of the host rate and decimated is the
// column the oversampling factors are held against.
constexpr int referenceFactor = 4;

// The port of the control with this symbol, if the plug-in has it.
std::optional<std::uint32_t> controlPort(const char* symbol)
{
    for (const ParamInfo& row : controlTable) {
        if (std::strcmp(row.symbol, symbol) == 0) {
            return row.port;
        }
    }
    return std::nullopt;
}

// Sample n of a sine of whole-hertz frequency f at a whole-hertz rate, its
// phase reduced exactly so that every second repeats the first bit for bit.
float toneSample(int f, int rate, double amplitude, std::size_t n)
{
    const auto cycle = static_cast<std::uint64_t>(f) * n % static_cast<std::uint64_t>(rate);
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(cycle) / rate));
}

// Power of the aliases in 20 Hz-20 kHz over that of the fundamental, in dB,
// of host-rate output whose first settleSeconds are skipped, averaged over the
// next `averagedSeconds`.
double aliasPowerDb(const std::vector<double>& output, int rate, int f0, int averagedSeconds)
{
    const auto n = static_cast<std::size_t>(rate);
    std::vector<double> average(n, 0.0);
    for (int s = 0; s < averagedSeconds; ++s) {
        const std::size_t start = static_cast<std::size_t>(settleSeconds + s) * n;
        for (std::size_t i = 0; i < n; ++i) {
            average[i] += output.at(start + i) / averagedSeconds;
        }
    }
    std::vector<fftw_complex> spectrum(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(rate, average.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    auto power = [&](std::size_t bin) { return spectrum[bin][0] * spectrum[bin][0] + spectrum[bin][1] * spectrum[bin][1]; };
    double aliases = 0.0;
    for (std::size_t bin = 20; bin <= 20000; ++bin) {
        if (bin % static_cast<std::size_t>(f0) != 0) {
            aliases += power(bin);
        }
    }
    return 10.0 * std::log10(aliases / power(static_cast<std::size_t>(f0)));
}

constexpr std::size_t measuredFrames(int rate, int averagedSeconds)
{
    return static_cast<std::size_t>(rate) * (settleSeconds + averagedSeconds);
}

// The host-rate output with the plug-in at the host rate and the given factor
// on its oversampling control (when it has one).
std::vector<double> atFactor(int rate, int f0, double amplitude, std::optional<std::uint32_t> factorPort, int factor,
                             int averagedSeconds)
{
    std::vector<std::pair<std::uint32_t, float>> controls;
    if (factorPort) {
        controls.emplace_back(*factorPort, static_cast<float>(factor));
    }
    HostedPlugin plugin(rate, controls);
    const std::vector<float> left = plugin.run(measuredFrames(rate, averagedSeconds), [&](std::size_t n) { return toneSample(f0, rate, amplitude, n); });
    return {left.begin(), left.end()};
}

// The host-rate output of the plug-in run at four times the rate on the tone
// generated there, decimated by the oversampling's own downsampler.
std::vector<double> decimatedFromFourTimes(int rate, int f0, double amplitude, int averagedSeconds)
{
    const int highRate = referenceFactor * rate;
    HostedPlugin plugin(highRate, {});
    const std::vector<float> high =
        plugin.run(measuredFrames(rate, averagedSeconds) * referenceFactor, [&](std::size_t n) { return toneSample(f0, highRate, amplitude, n); });
    Downsampler<double, referenceFactor> down;
    std::vector<double> output;
    output.reserve(measuredFrames(rate, averagedSeconds));
    for (std::size_t i = 0; i + referenceFactor <= high.size(); i += referenceFactor) {
        std::array<double, referenceFactor> frame;
        std::copy_n(high.begin() + static_cast<std::ptrdiff_t>(i), referenceFactor, frame.begin());
        output.push_back(down.process(frame));
    }
    return output;
}

std::string factorName(int factor)
{
    return factor == 1 ? "off" : std::to_string(factor) + "x";
}

}  // namespace

int aliasingReport(int argc, char** argv)
{
    const std::optional<std::uint32_t> factorPort = controlPort("oversampling");
    std::vector<int> factors;
    std::vector<int> rates(hostRates.begin(), hostRates.end());
    int averagedSeconds = defaultAveragedSeconds;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) {
            rates = {std::stoi(argv[++i])};
        } else if (arg == "--seconds" && i + 1 < argc && std::stoi(argv[i + 1]) > 0) {
            averagedSeconds = std::stoi(argv[++i]);
        } else if (arg == "1" || arg == "2" || arg == "4") {
            factors.push_back(std::stoi(arg));
        } else {
            std::cerr << "usage: velmorra-report aliasing [--rate 44100|48000] [--seconds N] [FACTOR...]  (factors 1, 2, 4)\n";
            return 2;
        }
    }
    if (factors.empty()) {
        factors = factorPort ? std::vector<int>{1, 2, 4} : std::vector<int>{1};
    }
    for (int factor : factors) {
        if (factor != 1 && !factorPort) {
            std::cerr << "velmorra-report: the plug-in has no control 'oversampling'; factor " << factor
                      << " is not available\n";
            return 1;
        }
    }

    std::cout << "Alias power in 20 Hz-20 kHz relative to the fundamental, dB; left output, default controls,\n"
              << averagedSeconds << " one-second segments averaged after " << settleSeconds << " s of settling.\n";
    for (int rate : rates) {
        std::cout << "\n" << rate << " Hz\n\n| f0 | input |";
        for (int factor : factors) {
            std::cout << ' ' << factorName(factor) << " |";
        }
        std::cout << " model at " << referenceFactor * rate << " Hz, decimated |\n|---|---|";
        for (std::size_t i = 0; i <= factors.size(); ++i) {
            std::cout << "---|";
        }
        std::cout << '\n';
        for (int f0 : toneFrequencies) {
            for (double level : inputLevelsDbfs) {
                const double amplitude = std::pow(10.0, level / 20.0);
                char row[64];
                std::snprintf(row, sizeof row, "| %d Hz | %+.0f dBFS |", f0, level);
                std::cout << row;
                for (int factor : factors) {
                    std::snprintf(row, sizeof row, " %.1f |",
                                  aliasPowerDb(atFactor(rate, f0, amplitude, factorPort, factor, averagedSeconds), rate,
                                               f0, averagedSeconds));
                    std::cout << row << std::flush;
                }
                std::snprintf(row, sizeof row, " %.1f |\n", aliasPowerDb(decimatedFromFourTimes(rate, f0, amplitude, averagedSeconds),
                                                                  rate, f0, averagedSeconds));
                std::cout << row << std::flush;
            }
        }
    }
    return 0;
}

}  // namespace velmorra
