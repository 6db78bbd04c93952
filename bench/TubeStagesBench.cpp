// Cost of building one channel's tube stages and of running its power stage.
// A stereo instance builds two channels; at a host rate other than 48000 Hz it
// also prepares every rate-dependent table a second time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tubes/PowerStageSolve.hpp"
#include "tubes/PreampStage.hpp"

namespace velmorra {
namespace {

struct TubeStages {
    PreampStage preamp;
    PowerStage power;
};

TubeStages designedAt48k()
{
    TubeStages stages;
    stages.preamp.prepare(48000.0f);
    stages.power.design(defaultPowerStageParams);
    stages.power.prepare(48000.0f);
    return stages;
}

// Construction of one channel's tube stages: preamp operating point and tables,
// power stage design (driver tables) and output tables, all at 48000 Hz.
void BM_ChannelTubeStagesDesignAndPrepare48k(benchmark::State& state)
{
    for (auto _ : state) {
        TubeStages stages = designedAt48k();
        benchmark::DoNotOptimize(stages.power.outputLimit);
        benchmark::DoNotOptimize(stages.preamp.restPlateSwing);
    }
}
BENCHMARK(BM_ChannelTubeStagesDesignAndPrepare48k)->Unit(benchmark::kMillisecond);

// The extra work of a 44100 Hz host: both stages prepared again, storage reused.
void BM_ChannelTubeStagesPrepare44k1(benchmark::State& state)
{
    TubeStages stages = designedAt48k();
    for (auto _ : state) {
        stages.preamp.prepare(44100.0f);
        stages.power.prepare(44100.0f);
        benchmark::DoNotOptimize(stages.power.outputLimit);
    }
}
BENCHMARK(BM_ChannelTubeStagesPrepare44k1)->Unit(benchmark::kMillisecond);

// The parts on their own, to show where construction time goes.
void BM_PreampPrepare(benchmark::State& state)
{
    PreampStage preamp;
    for (auto _ : state) {
        preamp.prepare(48000.0f);
        benchmark::DoNotOptimize(preamp.restPlateSwing);
    }
}
BENCHMARK(BM_PreampPrepare)->Unit(benchmark::kMillisecond);

void BM_PowerStageDesign(benchmark::State& state)
{
    PowerStage power;
    for (auto _ : state) {
        power.design(defaultPowerStageParams);
        benchmark::DoNotOptimize(power.driverRestA);
    }
}
BENCHMARK(BM_PowerStageDesign)->Unit(benchmark::kMillisecond);

void BM_PowerStagePrepare(benchmark::State& state)
{
    PowerStage power;
    power.design(defaultPowerStageParams);
    for (auto _ : state) {
        power.prepare(48000.0f);
        benchmark::DoNotOptimize(power.outputLimit);
    }
}
BENCHMARK(BM_PowerStagePrepare)->Unit(benchmark::kMillisecond);

// Preamp, interstage high-pass and power stage on one second of decaying
// plucked-string tones at the given peak (host units, before the input gain of
// 16). Reports the Newton updates per sample and the real-time factor of these
// stages alone.
void BM_TubeStagesPerSample(benchmark::State& state)
{
    const double peak = static_cast<double>(state.range(0)) / 1000.0;
    std::vector<double> input(48000);
    const double fundamentals[] = {82.4, 110.0, 146.8, 196.0};
    for (std::size_t n = 0; n < input.size(); ++n) {
        const double time = static_cast<double>(n % 12000) / 48000.0;
        const double f = fundamentals[n / 12000];
        double string = 0.0;
        for (int h = 1; h <= 4; ++h) {
            string += std::sin(2.0 * M_PI * h * f * time) * std::exp(-time * 3.0 * h) / h;
        }
        input[n] = 16.0 * peak * string;
    }

    TubeStages stages = designedAt48k();
    const float pole = 0.981f;
    const float norm = (1.0f + pole) * 0.5f;
    std::uint64_t updates = 0;
    std::uint32_t largest = 0;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        float hpOut = 0.0f;
        float hpIn = 0.0f;
        for (double x : input) {
            const float u = static_cast<float>(stages.preamp.process(x)) * 0.44f;
            const float y = std::fma(norm, u - hpIn, pole * hpOut);
            hpOut = y;
            hpIn = u;
            benchmark::DoNotOptimize(stages.power.process(static_cast<double>(y)));
            updates += stages.power.newtonUpdates;
            largest = std::max(largest, stages.power.newtonUpdates);
        }
        samples += input.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["meanUpdates"] = static_cast<double>(updates) / static_cast<double>(samples);
    state.counters["maxUpdates"] = largest;
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TubeStagesPerSample)->Arg(3)->Arg(30)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorra
