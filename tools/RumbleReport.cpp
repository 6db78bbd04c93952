#include "tools/RumbleReport.hpp"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "plugin/PortIndex.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra {
namespace {

// The measurement. A 1 kHz sine repeats exactly every second at each of these
// rates, and so does everything a deterministic plug-in makes of it once the
// start has died away: after the settling time, each one-second segment of the
// output is the same but for what the plug-in adds that does not repeat (the
// rounding noise of its recursions). That residual is each segment minus the
// mean of all segments; its level in the band is the mean over the segments of
// the Hann-windowed band power (the 1 Hz DFT bins from 20 to 200 Hz), scaled by
// segments / (segments - 1) for the mean taken out, in dB relative to a
// full-scale sine.
constexpr double toneHz = 1000.0;
constexpr double settleSeconds = 2.0;
constexpr std::size_t segmentCount = 16;
constexpr int lowestBinHz = 20;
constexpr int highestBinHz = 200;
constexpr std::uint32_t block = 256;

// The left output of an instance at `rate` (default controls) for
// settleSeconds + segmentCount seconds of the tone at 0 dBFS into both inputs.
std::vector<float> render(double rate)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle handle = d != nullptr ? d->instantiate(d, rate, "", nullptr) : nullptr;
    if (handle == nullptr) {
        return {};
    }
    float level = 0.0f, cabinet = 0.0f, spread = 1.0f, enabled = 1.0f;
    d->connect_port(handle, port::level, &level);
    d->connect_port(handle, port::cabinet, &cabinet);
    d->connect_port(handle, port::spread, &spread);
    d->connect_port(handle, port::enabled, &enabled);
    std::array<float, block> in{}, outLeft{}, outRight{};
    d->connect_port(handle, port::inputLeft, in.data());
    d->connect_port(handle, port::inputRight, in.data());
    d->connect_port(handle, port::outputLeft, outLeft.data());
    d->connect_port(handle, port::outputRight, outRight.data());
    d->activate(handle);

    const auto period = static_cast<std::size_t>(rate);  // one second: whole cycles of the tone
    const std::size_t frames = static_cast<std::size_t>(settleSeconds * rate) + segmentCount * period;
    std::vector<float> output;
    output.reserve(frames);
    for (std::size_t start = 0; start < frames; start += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - start));
        for (std::uint32_t i = 0; i < n; ++i) {
            // The phase from the position within the second, so that every
            // second's input has the same bits.
            const double t = static_cast<double>((start + i) % period) / rate;
            in[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * toneHz * t));
        }
        d->run(handle, n);
        output.insert(output.end(), outLeft.begin(), outLeft.begin() + n);
    }
    d->deactivate(handle);
    d->cleanup(handle);
    return output;
}

// The residual's level in the band, dB re a full-scale sine.
double rumbleDb(double rate)
{
    const std::vector<float> output = render(rate);
    if (output.empty()) {
        return NAN;
    }
    const auto period = static_cast<std::size_t>(rate);
    const std::size_t first = output.size() - segmentCount * period;
    std::vector<double> mean(period, 0.0);
    for (std::size_t k = 0; k < segmentCount; ++k) {
        for (std::size_t n = 0; n < period; ++n) {
            mean[n] += static_cast<double>(output[first + k * period + n]) / segmentCount;
        }
    }
    std::vector<double> window(period);
    double windowPower = 0.0;
    for (std::size_t n = 0; n < period; ++n) {
        window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(period));
        windowPower += window[n] * window[n];
    }
    double bandPower = 0.0;
    std::vector<double> residual(period);
    for (std::size_t k = 0; k < segmentCount; ++k) {
        for (std::size_t n = 0; n < period; ++n) {
            residual[n] = window[n] * (static_cast<double>(output[first + k * period + n]) - mean[n]);
        }
        for (int hz = lowestBinHz; hz <= highestBinHz; ++hz) {
            // The DFT term by a rotating phasor: its drift over one second is
            // far below what it measures.
            const std::complex<double> rotation = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
            std::complex<double> phasor = 1.0;
            std::complex<double> sum = 0.0;
            for (const double r : residual) {
                sum += r * phasor;
                phasor *= rotation;
            }
            // One-sided power of the bin, as a share of the mean square.
            bandPower += 2.0 * std::norm(sum) / (static_cast<double>(period) * windowPower);
        }
    }
    bandPower *= 1.0 / (segmentCount - 1);  // mean over segments, times segments / (segments - 1)
    // A full-scale sine has a mean square of 1/2.
    return 10.0 * std::log10(2.0 * bandPower);
}

}  // namespace

int printRumbleReport(std::ostream& out)
{
    out << "rumble: the non-repeating part of the left output, 20-200 Hz, under a 1 kHz 0 dBFS sine\n"
        << "(default controls; " << segmentCount << " one-second segments after " << settleSeconds
        << " s; dB re a full-scale sine)\n";
    bool measured = true;
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const double db = rumbleDb(rate);
        measured = measured && !std::isnan(db);
        char line[96];
        if (std::isinf(db) && db < 0.0) {
            // No residual at all: every segment has the bits of every other.
            std::snprintf(line, sizeof line, "%8.0f Hz      none (the output repeats bit for bit)\n", rate);
        } else {
            std::snprintf(line, sizeof line, "%8.0f Hz  %8.1f dBFS\n", rate, db);
        }
        out << line;
    }
    return measured ? 0 : 1;
}

}  // namespace velmorra
