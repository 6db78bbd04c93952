// What a host pays for Velmorra: stereo instances driven through the LV2
// callbacks on guitar-like phrases (clean, crunch, hard-driven), per block size,
// sample rate and number of instances; the silence gate, control changes that
// redesign the cabinets, instantiate and activate; the Newton updates the power
// stage's feedback solve makes per sample; and the spread of block times over a
// long run. Run with scripts/bench.sh.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchHost.hpp"
#include "plugin/FloatingPointMode.hpp"

namespace velmorra::bench {
namespace {

constexpr double phraseSeconds = 10.0;

struct PhraseKind {
    const char* name;
    float peak;
};

constexpr PhraseKind clean{"clean", cleanPhrasePeak};
constexpr PhraseKind crunch{"crunch", crunchPhrasePeak};
constexpr PhraseKind hard{"hard", hardPhrasePeak};
constexpr PhraseKind phraseKinds[] = {clean, crunch, hard};

// Phrases are made once per peak and rate and then shared by the benchmarks.
const StereoPhrase& phrase(const PhraseKind& kind, double rate)
{
    static std::map<std::pair<float, double>, std::unique_ptr<StereoPhrase>> made;
    auto& slot = made[{kind.peak, rate}];
    if (!slot) {
        slot = std::make_unique<StereoPhrase>(phraseSeconds, rate, kind.peak);
    }
    return *slot;
}

void reportThroughput(benchmark::State& state, double framesPerIteration, double rate)
{
    const double frames = static_cast<double>(state.iterations()) * framesPerIteration;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds of audio per second of processing.
    state.counters["realtime"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}

// A second of a phrase at 48 kHz: the warm-up before measuring.
void playOneSecond(BenchHost& host, const StereoPhrase& p, std::uint32_t block)
{
    for (std::uint32_t i = 0; i < 48000 / block; ++i) {
        host.runNext(p, block);
    }
}

// Blocks of one phrase through `run` at 48 kHz, after a second of warm-up.
void runPhrase(benchmark::State& state, PhraseKind kind, std::uint32_t block)
{
    const StereoPhrase& p = phrase(kind, 48000.0);
    BenchHost host(48000.0);
    playOneSecond(host, p, block);
    std::int64_t closedBlocks = 0;
    for (auto _ : state) {
        host.runNext(p, block);
        closedBlocks += host.instance().amp.gate.closed ? 1 : 0;
    }
    benchmark::DoNotOptimize(host.outputSample());
    reportThroughput(state, block, 48000.0);
    // Should stay 0: a phrase measures the open gate.
    state.counters["gate_closed_blocks"] = static_cast<double>(closedBlocks);
}

// Newton updates of the feedback solve per channel sample. The frames go
// through the stereo amp one at a time, as the block loop sends them; `run`
// itself keeps only the last sample's count.
void newtonUpdates(benchmark::State& state, PhraseKind kind)
{
    const StereoPhrase& p = phrase(kind, 48000.0);
    std::uint64_t samples = 0;
    std::uint64_t total = 0;
    std::uint32_t largest = 0;
    std::uint64_t fourOrMore = 0;
    std::uint64_t atLimit = 0;
    for (auto _ : state) {
        BenchHost host(48000.0);
        StereoAmp& amp = host.instance().amp;
        const FlushToZeroScope flushToZero;
        std::array<float, 2> output{};
        for (std::size_t i = 0; i < p.frames(); ++i) {
            const std::array<const float*, 2> in{&p.left[i], &p.right[i]};
            amp.process(in, {&output[0], &output[1]}, 0, 1);
            benchmark::DoNotOptimize(output);
            for (const AmpChannel& channel : amp.channels) {
                const std::uint32_t n = channel.power.newtonUpdates;
                total += n;
                largest = std::max(largest, n);
                fourOrMore += n >= 4 ? 1 : 0;
                atLimit += n == static_cast<std::uint32_t>(PowerStage::maxNewtonUpdates) ? 1 : 0;
                ++samples;
            }
        }
    }
    state.counters["updates_mean"] = static_cast<double>(total) / static_cast<double>(samples);
    state.counters["updates_max"] = largest;
    state.counters["share_4_or_more"] = static_cast<double>(fourOrMore) / static_cast<double>(samples);
    state.counters["samples_at_limit"] = static_cast<double>(atLimit) / static_cast<double>(state.iterations());
}

// Blocks of silence with the gate closed (input and output buffers separate, so
// the pass-through copies).
void gateClosed(benchmark::State& state, std::uint32_t block)
{
    BenchHost host(48000.0);
    const std::vector<float> silence(block, 0.0f);
    for (int i = 0; i < 100000 && !host.instance().amp.gate.closed; ++i) {
        host.run(silence.data(), silence.data(), block);
    }
    if (!host.instance().amp.gate.closed) {
        state.SkipWithError("the gate did not close");
        return;
    }
    for (auto _ : state) {
        host.run(silence.data(), silence.data(), block);
    }
    if (!host.instance().amp.gate.closed) {
        state.SkipWithError("the gate opened");
    }
    reportThroughput(state, block, 48000.0);
}

// Blocks of the hard-driven phrase in each of which `cabinet` or `spread`
// changes, so both channels redesign their cabinets at the block's start. A
// cabinet switch waits, untimed, for the fade of the one before to end: a
// switch back during a fade turns it round and redesigns nothing.
void redesignBlock(benchmark::State& state, bool cabinet, std::uint32_t block)
{
    const StereoPhrase& p = phrase(hard, 48000.0);
    BenchHost host(48000.0);
    playOneSecond(host, p, block);
    float& control = cabinet ? host.cabinet : host.spread;
    const float other = cabinet ? 1.0f : 1.5f;
    for (auto _ : state) {
        control = control == other ? (cabinet ? 0.0f : 1.0f) : other;
        host.runNext(p, block);
        if (cabinet) {
            state.PauseTiming();
            while (host.instance().amp.channels[0].cabinetFade.fade.running()) {
                host.runNext(p, block);
            }
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(host.outputSample());
    reportThroughput(state, block, 48000.0);
}

// What a switch costs in all: each iteration is the 1024 frames (in 64-frame
// blocks) from a change of `cabinet` or of `enabled` on, which hold the whole
// 20 ms fade; compare with Run/hard/64 over the same frames.
void fadeEpisode(benchmark::State& state, bool cabinet)
{
    constexpr std::uint32_t block = 64;
    constexpr std::uint32_t blocks = 16;
    const StereoPhrase& p = phrase(hard, 48000.0);
    BenchHost host(48000.0);
    playOneSecond(host, p, block);
    float& control = cabinet ? host.cabinet : host.enabled;  // both 0 or 1
    for (auto _ : state) {
        control = 1.0f - control;
        for (std::uint32_t i = 0; i < blocks; ++i) {
            host.runNext(p, block);
        }
    }
    benchmark::DoNotOptimize(host.outputSample());
    reportThroughput(state, block * blocks, 48000.0);
}

// Blocks of the hard-driven phrase while bypassed, the fade long over.
void bypassed(benchmark::State& state, std::uint32_t block)
{
    const StereoPhrase& p = phrase(hard, 48000.0);
    BenchHost host(48000.0);
    host.enabled = 0.0f;
    playOneSecond(host, p, block);
    if (!host.instance().amp.bypass.bypassed()) {
        state.SkipWithError("not bypassed");
        return;
    }
    for (auto _ : state) {
        host.runNext(p, block);
    }
    benchmark::DoNotOptimize(host.outputSample());
    reportThroughput(state, block, 48000.0);
}

// One channel's cabinet design alone, as a spread change makes it.
void designCabinet(benchmark::State& state)
{
    BenchHost host(48000.0);
    AmpChannel& channel = host.instance().amp.channels[0];
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        channel.setSpread(flip ? 1.5f : 1.0f);
        benchmark::DoNotOptimize(channel.cascade);
    }
}

// instantiate at `rate`, either the first instance at that rate (which builds
// the tables) or a further one while another instance at the rate is alive
// (which shares them). heap_kB: what one instance adds to the heap.
void instantiate(benchmark::State& state, double rate, bool further)
{
    std::unique_ptr<BenchHost> alive = further ? std::make_unique<BenchHost>(rate) : nullptr;
    std::size_t heapBytes = 0;
    for (auto _ : state) {
        const std::size_t heapBefore = mallinfo2().uordblks;
        const auto begin = std::chrono::steady_clock::now();
        LV2_Handle h = descriptor().instantiate(&descriptor(), rate, "", nullptr);
        const auto end = std::chrono::steady_clock::now();
        heapBytes = mallinfo2().uordblks - heapBefore;
        if (h == nullptr) {
            state.SkipWithError("instantiate failed");
            return;
        }
        descriptor().cleanup(h);
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["heap_kB"] = static_cast<double>(heapBytes) / 1024.0;
}

void activate(benchmark::State& state)
{
    BenchHost host(48000.0);
    for (auto _ : state) {
        host.activate();
    }
}

// The hard-driven phrase made at the host's rate, blocks of 256.
void sampleRate(benchmark::State& state, double rate)
{
    const StereoPhrase& p = phrase(hard, rate);
    BenchHost host(rate);
    for (int i = 0; i < static_cast<int>(rate) / 256; ++i) {
        host.runNext(p, 256);
    }
    for (auto _ : state) {
        host.runNext(p, 256);
    }
    benchmark::DoNotOptimize(host.outputSample());
    reportThroughput(state, 256, rate);
}

// One stereo instance on the hard-driven phrase at each oversampling factor,
// blocks of 256, registered side by side so that one run gives the ratios.
void oversampling(benchmark::State& state, float factor)
{
    const StereoPhrase& p = phrase(hard, 48000.0);
    BenchHost host(48000.0);
    host.oversampling = factor;
    playOneSecond(host, p, 256);
    for (auto _ : state) {
        host.runNext(p, 256);
    }
    benchmark::DoNotOptimize(host.outputSample());
    reportThroughput(state, 256, 48000.0);
}

// n instances on one thread, each one block of 256 per iteration in turn, each
// at its own place in the hard-driven phrase. "realtime" is per instance.
void instances(benchmark::State& state, int n)
{
    const StereoPhrase& p = phrase(hard, 48000.0);
    std::vector<std::unique_ptr<BenchHost>> hosts;
    for (int i = 0; i < n; ++i) {
        hosts.push_back(std::make_unique<BenchHost>(48000.0));
        hosts.back()->seek(static_cast<std::size_t>(i) * 17771 % (p.frames() / 2));
    }
    for (auto _ : state) {
        for (auto& host : hosts) {
            host->runNext(p, 256);
        }
    }
    reportThroughput(state, 256, 48000.0);
    state.counters["realtime_all"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 256.0 * n / 48000.0, benchmark::Counter::kIsRate);
}

// Every block of several passes over the hard-driven phrase, timed one by one.
// The raw largest/median includes whatever else the machine did; the per-block
// minimum over the passes keeps what the blocks themselves cost.
void blockTimes(benchmark::State& state, std::uint32_t block)
{
    constexpr int passes = 5;
    const StereoPhrase& p = phrase(hard, 48000.0);
    const std::size_t blocks = p.frames() / block;
    BenchHost host(48000.0);
    std::vector<double> all;
    all.reserve(blocks * passes);
    std::vector<double> fastest(blocks, 1e300);
    for (auto _ : state) {
        double total = 0.0;
        for (int pass = 0; pass < passes; ++pass) {
            host.activate();
            for (std::size_t b = 0; b < blocks; ++b) {
                const float* left = p.left.data() + b * block;
                const float* right = p.right.data() + b * block;
                const auto begin = std::chrono::steady_clock::now();
                host.run(left, right, block);
                const auto end = std::chrono::steady_clock::now();
                const double seconds = std::chrono::duration<double>(end - begin).count();
                all.push_back(seconds);
                fastest[b] = std::min(fastest[b], seconds);
                total += seconds;
            }
        }
        state.SetIterationTime(total);
    }
    auto medianOf = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double median = medianOf(all);
    const double medianFastest = medianOf(fastest);
    state.counters["median_us"] = median * 1e6;
    state.counters["largest_us"] = *std::max_element(all.begin(), all.end()) * 1e6;
    state.counters["largest_over_median"] = *std::max_element(all.begin(), all.end()) / median;
    state.counters["largest_over_median_fastest"] =
        *std::max_element(fastest.begin(), fastest.end()) / medianFastest;
}

const struct Registration {
    Registration()
    {
        using benchmark::RegisterBenchmark;
        for (const PhraseKind& kind : phraseKinds) {
            for (std::uint32_t block : {32u, 64u, 256u}) {
                RegisterBenchmark(("Run/" + std::string(kind.name) + "/" + std::to_string(block)).c_str(),
                                  runPhrase, kind, block);
            }
        }
        for (const PhraseKind& kind : phraseKinds) {
            RegisterBenchmark(("NewtonUpdates/" + std::string(kind.name)).c_str(), newtonUpdates, kind)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        for (std::uint32_t block : {64u, 256u}) {
            RegisterBenchmark(("GateClosed/" + std::to_string(block)).c_str(), gateClosed, block);
        }
        RegisterBenchmark("RedesignBlock/cabinet/64", redesignBlock, true, 64u);
        RegisterBenchmark("RedesignBlock/spread/64", redesignBlock, false, 64u);
        RegisterBenchmark("FadeEpisode/cabinet/64", fadeEpisode, true);
        RegisterBenchmark("FadeEpisode/bypass/64", fadeEpisode, false);
        RegisterBenchmark("Bypassed/64", bypassed, 64u);
        RegisterBenchmark("DesignCabinet/spread", designCabinet);
        for (double rate : {48000.0, 44100.0}) {
            for (bool further : {false, true}) {
                const std::string name =
                    "Instantiate/" + std::to_string(static_cast<int>(rate)) + (further ? "/further" : "/first");
                RegisterBenchmark(name.c_str(), instantiate, rate, further)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
        RegisterBenchmark("Activate", activate);
        for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
            RegisterBenchmark(("SampleRate/hard/" + std::to_string(static_cast<int>(rate))).c_str(), sampleRate,
                              rate);
        }
        for (float factor : {1.0f, 2.0f, 4.0f}) {
            RegisterBenchmark(("Oversampling/hard/" + std::to_string(static_cast<int>(factor))).c_str(),
                              oversampling, factor);
        }
        for (int n : {1, 4, 16}) {
            RegisterBenchmark(("Instances/hard/" + std::to_string(n)).c_str(), instances, n);
        }
        RegisterBenchmark("BlockTimes/hard/256", blockTimes, 256u)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        RegisterBenchmark("BlockTimes/hard/64", blockTimes, 64u)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
} registration;

}  // namespace
}  // namespace velmorra::bench
