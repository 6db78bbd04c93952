// Cost per host frame of the resampling around the tube stages: one upsampler
// and one downsampler, with nothing between them, for one channel (double) and
// for both channels in the lanes of one vector.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "blocks/HalfBandResampler.hpp"

namespace velmorra {
namespace {

constexpr std::size_t blockFrames = 256;

// A block of loud, changing input, the same for every iteration.
std::vector<double> drivenBlock()
{
    std::vector<double> x(blockFrames);
    for (std::size_t n = 0; n < x.size(); ++n) {
        x[n] = 16.0 * std::sin(0.05 * static_cast<double>(n)) + std::sin(0.9 * static_cast<double>(n));
    }
    return x;
}

template <class T>
T fromSample(double x)
{
    return T{} + x;
}

template <class T, int Factor>
void BM_UpAndDownPerHostFrame(benchmark::State& state)
{
    const std::vector<double> input = drivenBlock();
    Upsampler<T, Factor> up;
    Downsampler<T, Factor> down;
    for (auto _ : state) {
        for (double x : input) {
            T y = down.process(up.process(fromSample<T>(x)));
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blockFrames));
}
BENCHMARK_TEMPLATE(BM_UpAndDownPerHostFrame, double, 2);
BENCHMARK_TEMPLATE(BM_UpAndDownPerHostFrame, double, 4);
#if defined(VELMORRA_LANES)
BENCHMARK_TEMPLATE(BM_UpAndDownPerHostFrame, ResamplerLanes, 2);
BENCHMARK_TEMPLATE(BM_UpAndDownPerHostFrame, ResamplerLanes, 4);
#endif

}  // namespace
}  // namespace velmorra
