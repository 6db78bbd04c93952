// What subnormal numbers cost a block: `run` under its flush-to-zero mode with
// normal input, with subnormal input, and through the decaying tail after a
// note, where filter and tube states fall towards zero; and the same tail
// through one channel with the caller's mode left without flushing, to show the
// penalty the mode avoids. Frames per second are reported for each.
//
//   build/bench/velmorra_benchmarks --benchmark_filter=Subnormal

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plugin/FloatingPointMode.hpp"
#include "plugin/PluginInstance.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra {
namespace {

constexpr double rate = 48000.0;
constexpr std::uint32_t blockFrames = 256;

// A second of input, cycled through block by block.
std::vector<float> guitarLike(float peak)
{
    std::vector<float> v(48000);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = std::exp(-3.0 * std::fmod(t, 0.5));
        v[i] = static_cast<float>(peak * envelope * (std::sin(2.0 * M_PI * 110.0 * t) + 0.3 * std::sin(2.0 * M_PI * 330.0 * t)));
    }
    return v;
}

std::vector<float> subnormals()
{
    std::vector<float> v(48000);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + i % 5000);
    }
    return v;
}

// 20 ms of a loud note and five seconds of silence, played before the timing:
// the states are then deep in their tail (without flushing, the interstage
// high-pass would sit at a subnormal value for good), and the timed input is
// silence.
std::vector<float> noteThenSilence()
{
    std::vector<float> v = guitarLike(0.8f);
    v.resize(5 * 48000, 0.0f);
    std::fill(v.begin() + 960, v.end(), 0.0f);
    return v;
}

void runBlocks(benchmark::State& state, const std::vector<float>& input, const std::vector<float>& prelude = {})
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle handle = d->instantiate(d, rate, "", nullptr);
    if (handle == nullptr) {
        state.SkipWithError("instantiate failed");
        return;
    }
    auto& instance = *static_cast<PluginInstance*>(handle);
    std::vector<float> inL(blockFrames), inR(blockFrames), outL(blockFrames), outR(blockFrames);
    float level = 0.0f, cabinet = 0.0f, spread = 1.0f;
    d->connect_port(handle, port::inputLeft, inL.data());
    d->connect_port(handle, port::inputRight, inR.data());
    d->connect_port(handle, port::outputLeft, outL.data());
    d->connect_port(handle, port::outputRight, outR.data());
    d->connect_port(handle, port::level, &level);
    d->connect_port(handle, port::cabinet, &cabinet);
    d->connect_port(handle, port::spread, &spread);
    d->activate(handle);
    auto play = [&](const std::vector<float>& from, std::size_t position) {
        for (std::uint32_t i = 0; i < blockFrames; ++i) {
            inL[i] = from[position + i];
            inR[i] = from[position + i];
        }
        instance.amp.gate.silentCount = 0;  // keep the gate open: every frame is processed
        d->run(handle, blockFrames);
    };
    for (std::size_t position = 0; position + blockFrames <= prelude.size(); position += blockFrames) {
        play(prelude, position);
    }
    std::size_t position = 0;
    for (auto _ : state) {
        play(input, position);
        position = (position + blockFrames) % (input.size() - blockFrames);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockFrames);
    d->cleanup(handle);
}

void SubnormalRunNormalInput(benchmark::State& state)
{
    runBlocks(state, guitarLike(0.1f));
}

void SubnormalRunSubnormalInput(benchmark::State& state)
{
    runBlocks(state, subnormals());
}

void SubnormalRunDecayingTail(benchmark::State& state)
{
    runBlocks(state, std::vector<float>(48000, 0.0f), noteThenSilence());
}

// One channel through the same tail, with flushing on (as run sets it) or off.
void SubnormalChannelTail(benchmark::State& state)
{
    const bool flush = state.range(0) != 0;
    AmpChannel channel;
    channel.build(ChannelSide::left, 48000.0f, 1.0f);
    const std::uint64_t saved = readFloatingPointMode();
    writeFloatingPointMode(flush ? saved | flushToZeroBits : saved & ~flushToZeroBits);
    for (float x : noteThenSilence()) {
        benchmark::DoNotOptimize(channel.process(x * inputGain));
    }
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < blockFrames; ++i) {
            sum += channel.process(0.0f);
        }
        benchmark::DoNotOptimize(sum);
    }
    writeFloatingPointMode(saved);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockFrames);
}

BENCHMARK(SubnormalRunNormalInput);
BENCHMARK(SubnormalRunSubnormalInput);
BENCHMARK(SubnormalRunDecayingTail);
BENCHMARK(SubnormalChannelTail)->ArgName("flush")->Arg(1)->Arg(0);

}  // namespace
}  // namespace velmorra
