// Instances share only immutable tables: eight of them, each instantiated,
// activated, run with changing controls through a silence and cleaned up on a
// thread of its own, all at the same time, give bit for bit the output each
// gives when run alone; and instances coming and going on many threads at two
// rates, sharing, building and releasing tables, all sound the same.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

struct Outcome {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a of both outputs
    bool finite = true;
    bool gateClosed = false;  // the silence gate closed during the silent stretch
    bool gateReopened = false;
};

// One instance's whole life at `rate`: a phrase with control moves every few
// blocks, a silence long enough for the gate to close, sound again, a second
// activation, cleanup. Distinct seeds give each instance its own signal.
Outcome lifetime(double rate, unsigned seed, std::latch* start)
{
    constexpr std::uint32_t block = 256;
    const auto rateF = static_cast<float>(rate);
    const auto sounding = static_cast<std::size_t>(0.25f * rateF);
    const auto silent = static_cast<std::size_t>(0.5f * rateF);
    const auto left = pluckedPhrase(sounding, rateF, 0.8f, seed);
    const auto right = pluckedPhrase(sounding, rateF, 0.2f, seed + 100);
    const std::vector<float> quiet(block, 0.0f);

    if (start != nullptr) {
        start->arrive_and_wait();  // every thread instantiates at once
    }
    Outcome outcome;
    {
        TestHost host(rate, block);
        host.level = -3.0f;
        host.activate();
        std::vector<float> outL, outR;
        auto play = [&](std::size_t count, bool moveControls) {
            for (std::size_t i = 0, b = 0; i + block <= count; i += block, ++b) {
                if (moveControls && b % 5 == 0) {
                    host.level = static_cast<float>(b % 3) * 4.0f - 6.0f;
                    host.cabinet = static_cast<float>((b / 5 + seed) % 2);
                    host.spread = static_cast<float>((b + seed) % 9) * 0.25f;
                }
                host.runBlock(left.data() + i, right.data() + i, block, outL, outR);
            }
        };
        play(sounding, true);
        for (std::size_t i = 0; i + block <= silent; i += block) {
            host.runBlock(quiet.data(), quiet.data(), block, outL, outR);
            outcome.gateClosed = outcome.gateClosed || host.instance().amp.gate.closed;
        }
        play(sounding / 2, true);
        outcome.gateReopened = !host.instance().amp.gate.closed;
        descriptor().deactivate(host.handle());
        host.activate();
        play(sounding / 2, false);
        descriptor().deactivate(host.handle());

        for (const std::vector<float>* out : {&outL, &outR}) {
            for (float x : *out) {
                outcome.finite = outcome.finite && std::isfinite(x);
            }
            outcome.hash = fnv1a(out->data(), out->size() * sizeof(float), outcome.hash);
        }
    }  // cleanup on this thread
    return outcome;
}

TEST(ConcurrentInstances, EightThreadsAtOnceMatchSerialRuns)
{
    // Several rates, so that tables are rebuilt on several threads at once.
    constexpr std::array<double, 8> rates{48000.0, 44100.0, 96000.0, 48000.0, 22050.0, 88200.0, 8000.0, 48000.0};
    std::array<Outcome, rates.size()> concurrent{};
    {
        std::latch start(static_cast<std::ptrdiff_t>(rates.size()));
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < rates.size(); ++t) {
            threads.emplace_back([&, t] { concurrent[t] = lifetime(rates[t], static_cast<unsigned>(t + 1), &start); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (std::size_t t = 0; t < rates.size(); ++t) {
        SCOPED_TRACE(::testing::Message() << "instance " << t << " at " << rates[t] << " Hz");
        const Outcome alone = lifetime(rates[t], static_cast<unsigned>(t + 1), nullptr);
        EXPECT_TRUE(concurrent[t].finite);
        EXPECT_TRUE(concurrent[t].gateClosed);
        EXPECT_TRUE(concurrent[t].gateReopened);
        EXPECT_EQ(concurrent[t].hash, alone.hash);
    }
}

// A short render of a fresh instance at `rate`.
std::uint64_t shortRender(double rate)
{
    const auto left = pluckedPhrase(2048, static_cast<float>(rate), 0.7f, 5);
    TestHost host(rate, 256);
    host.activate();
    std::vector<float> outL, outR;
    host.render(left, left, 256, outL, outR);
    return fnv1a(outR.data(), outR.size() * sizeof(float), fnv1a(outL.data(), outL.size() * sizeof(float)));
}

TEST(ConcurrentInstances, InstancesComingAndGoingAtTwoRatesShareTablesSafely)
{
    constexpr std::array<double, 2> rates{48000.0, 44100.0};
    std::array<std::uint64_t, rates.size()> reference{};
    for (std::size_t r = 0; r < rates.size(); ++r) {
        reference[r] = shortRender(rates[r]);
    }
    constexpr int threadCount = 8;
    constexpr int rounds = 12;
    std::array<int, threadCount> mismatches{};
    {
        std::latch start(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int round = 0; round < rounds; ++round) {
                    const std::size_t r = static_cast<std::size_t>(t + round) % rates.size();
                    mismatches[static_cast<std::size_t>(t)] += shortRender(rates[r]) == reference[r] ? 0 : 1;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

}  // namespace
}  // namespace velmorra::test
