/*
 * Adds randomly chosen decaying notes into one double-precision buffer, then scales the whole to
 * the wanted peak. Notes start 0.15 to 0.5 s apart and usually ring on under the next ones, so the
 * peak is known only after the last note.
 */
#include "tools/PluckedPhrase.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace velmorra {

std::vector<float> pluckedPhrase(std::size_t frames, float rate, float peak, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> signal(frames, 0.0);
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    std::size_t onset = 0;
    while (onset < frames) {
        const double f = notes[static_cast<std::size_t>(unit(random) * 6.0) % 6] * (unit(random) < 0.3 ? 2.0 : 1.0);
        const double amplitude = 0.3 + 0.7 * unit(random);
        const double decay = 2.0 + 4.0 * unit(random);  // 1/s
        for (std::size_t i = onset; i < frames; ++i) {
            const double t = static_cast<double>(i - onset) / rate;
            const double envelope = amplitude * std::exp(-decay * t);
            // The envelope only falls, so the rest of the note is below the limit too; at
            // amplitude 1 and decay 2 that comes after about 4.6 s.
            if (envelope < 1e-4) {
                break;
            }
            double v = 0.0;
            for (int h = 1; h <= 4; ++h) {
                v += std::sin(2.0 * M_PI * f * h * t) / (h * h);
            }
            signal[i] += envelope * v;
        }
        onset += static_cast<std::size_t>(rate * (0.15 + 0.35 * unit(random)));
    }
    // Keeps the division below finite when every sample is zero, as with a single frame, where
    // each sine starts at 0.
    double largest = 1e-30;
    for (double v : signal) {
        largest = std::max(largest, std::fabs(v));
    }
    std::vector<float> result(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        result[i] = static_cast<float>(signal[i] * (peak / largest));
    }
    return result;
}

}  // namespace velmorra
