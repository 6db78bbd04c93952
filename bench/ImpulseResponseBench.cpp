// What an impulse-response cabinet costs: both sides of a stereo response of
// 512, 2048, 8192 and 48000 taps (the length limit at 48 kHz) convolved with
// the hard-driven phrase at 48 kHz in blocks of 256 and 64, to be read beside
// Run/hard/256 and Run/hard/64, the whole plug-in with voicing A, in the same
// run:
//
//   bash scripts/bench.sh --benchmark_filter='Run/hard/(64|256)$|ImpulseResponse/'
//
// PluginImpulseResponse: the whole plug-in on the hard-driven phrase in blocks
// of 256, with voicing A and with the impulse-response cabinet playing each of
// those responses, side by side: (time with a response - time with voicing A)
// / time with voicing A is what the response adds to the amp's cost.
//
//   bash scripts/bench.sh --benchmark_filter='PluginImpulseResponse/'
//
// The response is decaying noise (its content does not change the work).
// ImpulseResponseBlockTimes: every 64-frame block of the phrase timed alone
// with the longest response, whose 1024-frame step falls into one block in
// sixteen: the largest block against the median is what a host's deadline sees.
// PrepareImpulseResponse: partitioning a response and planning its FFTs, the
// work a worker thread does after reading a file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchHost.hpp"
#include "cabinet/ImpulseResponseCabinet.hpp"

namespace velmorra::bench {
namespace {

ImpulseResponse decayingNoise(std::size_t taps)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    ImpulseResponse response;
    response.sampleRate = 48000.0f;
    response.channels.assign(2, std::vector<float>(taps));
    for (std::vector<float>& channel : response.channels) {
        for (std::size_t i = 0; i < taps; ++i) {
            channel[i] = uniform(random) * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(taps));
        }
    }
    return response;
}

void convolve(benchmark::State& state, std::size_t taps, std::size_t block)
{
    static const StereoPhrase phrase(10.0, 48000.0, hardPhrasePeak);
    ImpulseResponseCabinet cabinet(decayingNoise(taps));
    std::vector<float> left(block), right(block);
    std::size_t position = 0;
    for (auto _ : state) {
        if (position + block > phrase.frames()) {
            position = 0;
        }
        cabinet.process(0, phrase.left.data() + position, left.data(), block);
        cabinet.process(1, phrase.right.data() + position, right.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        position += block;
    }
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

// Each block's least time over five passes keeps what the block costs, not
// what else the machine did meanwhile.
void blockTimes(benchmark::State& state, std::size_t taps, std::size_t block)
{
    constexpr int passes = 5;
    static const StereoPhrase phrase(10.0, 48000.0, hardPhrasePeak);
    ImpulseResponseCabinet cabinet(decayingNoise(taps));
    std::vector<float> left(block), right(block);
    const std::size_t blocks = phrase.frames() / block;
    std::vector<double> fastest(blocks, 1e300);
    for (auto _ : state) {
        double total = 0.0;
        for (int pass = 0; pass < passes; ++pass) {
            cabinet.reset();
            for (std::size_t b = 0; b < blocks; ++b) {
                const auto begin = std::chrono::steady_clock::now();
                cabinet.process(0, phrase.left.data() + b * block, left.data(), block);
                cabinet.process(1, phrase.right.data() + b * block, right.data(), block);
                const auto end = std::chrono::steady_clock::now();
                const double seconds = std::chrono::duration<double>(end - begin).count();
                fastest[b] = std::min(fastest[b], seconds);
                total += seconds;
            }
        }
        state.SetIterationTime(total);
    }
    std::vector<double> sorted = fastest;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(blocks / 2), sorted.end());
    const double median = sorted[blocks / 2];
    const double largest = *std::max_element(fastest.begin(), fastest.end());
    state.counters["median_us"] = median * 1e6;
    state.counters["largest_us"] = largest * 1e6;
    state.counters["largest_over_median"] = largest / median;
}

// The plug-in with voicing A (taps 0) or with the impulse-response cabinet
// playing a response of `taps`, handed to the amp before the first block as
// the worker's response would be.
void pluginWithResponse(benchmark::State& state, std::size_t taps, std::uint32_t block)
{
    static const StereoPhrase phrase(10.0, 48000.0, hardPhrasePeak);
    BenchHost host(48000.0);
    std::unique_ptr<ImpulseResponseCabinet> cabinet;
    if (taps > 0) {
        cabinet = std::make_unique<ImpulseResponseCabinet>(decayingNoise(taps));
        host.instance().amp.setImpulseResponse(cabinet.get());
        host.cabinet = 3.0f;
    }
    for (int i = 0; i < 48000 / static_cast<int>(block); ++i) {
        host.runNext(phrase, block);
    }
    for (auto _ : state) {
        host.runNext(phrase, block);
    }
    benchmark::DoNotOptimize(host.outputSample());
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

void prepare(benchmark::State& state, std::size_t taps)
{
    const ImpulseResponse response = decayingNoise(taps);
    for (auto _ : state) {
        ImpulseResponseCabinet cabinet(response);
        benchmark::DoNotOptimize(&cabinet);
    }
}

const struct Registration {
    Registration()
    {
        for (std::size_t taps : {512u, 2048u, 8192u, 48000u}) {
            for (std::size_t block : {256u, 64u}) {
                benchmark::RegisterBenchmark(
                    ("ImpulseResponse/stereo/" + std::to_string(taps) + "/" + std::to_string(block)).c_str(),
                    convolve, taps, block);
            }
            benchmark::RegisterBenchmark(("PrepareImpulseResponse/stereo/" + std::to_string(taps)).c_str(), prepare,
                                         taps)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("PluginImpulseResponse/hard/256/voicingA", pluginWithResponse, 0u, 256u);
        for (std::size_t taps : {512u, 2048u, 8192u, 48000u}) {
            benchmark::RegisterBenchmark(("PluginImpulseResponse/hard/256/" + std::to_string(taps)).c_str(),
                                         pluginWithResponse, taps, 256u);
        }
        benchmark::RegisterBenchmark("ImpulseResponseBlockTimes/stereo/48000/64", blockTimes, 48000u, 64u)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
} registration;

}  // namespace
}  // namespace velmorra::bench
