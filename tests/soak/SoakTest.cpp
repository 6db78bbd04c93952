// Endurance: one hour of audio at 48 kHz through one stereo instance, a varied
// guitar-like signal with rests, random block lengths and random control moves
// every few blocks. Nothing may go non-finite or past the output bound, every
// rest must close the silence gate as quickly at the end of the hour as at its
// start, and the run must neither allocate nor grow the heap.

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "AllocationTrap.hpp"
#include "OutputBound.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

constexpr double rate = 48000.0;
constexpr std::uint64_t soakFrames = 3600 * 48000ull;
constexpr std::uint32_t largestBlock = 2048;
// After the input stops the output rings down below the gate's threshold within
// 0.2 s (this run's slowest rest takes about 0.11 s after hard playing at +12 dB),
// then the gate holds 0.1 s and closes at the end of a block.
constexpr std::uint64_t latestGateClose = 4800 + 9600 + largestBlock;

// A plucked string (Karplus-Strong): a delay line of one period filled with a
// noise burst, averaged and damped on every pass. Cheap enough that the amp
// dominates the run time.
struct PluckedString {
    std::vector<float> line = std::vector<float>(1200, 0.0f);  // down to 40 Hz at 48 kHz
    std::size_t length = 1;
    std::size_t position = 0;
    float damping = 0.996f;

    void pluck(float frequency, float amplitude, float dampingFactor, std::mt19937& random)
    {
        length = std::min(line.size(), static_cast<std::size_t>(static_cast<float>(rate) / frequency));
        position = 0;
        damping = dampingFactor;
        std::uniform_real_distribution<float> noise(-amplitude, amplitude);
        for (std::size_t i = 0; i < length; ++i) {
            line[i] = noise(random);
        }
    }

    void mute()
    {
        std::fill(line.begin(), line.end(), 0.0f);
    }

    float next()
    {
        const std::size_t following = position + 1 == length ? 0 : position + 1;
        const float y = line[position];
        line[position] = damping * 0.5f * (y + line[following]);
        position = following;
        return y;
    }
};

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(Soak, OneHourOfVariedPlayingStaysFiniteBoundedAndFlat)
{
    TestHost host(rate, largestBlock);
    host.activate();
    PluginInstance& instance = host.instance();
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::array<PluckedString, 2> strings;  // one voice per side

    std::uint64_t nonFinite = 0;
    std::uint64_t outOfBound = 0;
    std::uint64_t closedGateChanges = 0;  // closed-gate frames whose output is not the input
    std::uint64_t rests = 0;
    std::uint64_t restsWithoutClose = 0;
    std::uint64_t controlMoves = 0;
    std::uint64_t firstClose = 0;   // frames from the input stopping to the gate closing
    std::uint64_t lastClose = 0;
    std::uint64_t slowestClose = 0;
    float peak = 0.0f;

    bool resting = false;
    std::uint64_t phaseLeft = 0;      // frames until playing and resting swap
    std::uint64_t noteLeft[2] = {0, 0};
    std::uint64_t restFrames = 0;     // frames of the current rest so far
    bool closedThisRest = false;
    std::uint64_t blocksToMove = 1;

    // Touch every page the loop uses before the heap is measured. The tube
    // tables' pages become resident as the playing first reaches their parts
    // (the first minutes of the hour add up to a quarter of a megabyte), so the
    // resident size is measured again after the first tenth: a leak grows on.
    host.run(largestBlock);
    const std::size_t residentBefore = residentBytes();
    std::size_t residentSettled = 0;
    const std::size_t heapBefore = mallinfo2().uordblks;
    AllocationCounts heapCalls;
    const auto started = std::chrono::steady_clock::now();

    for (std::uint64_t done = 0; done < soakFrames;) {
        const std::uint32_t lengths[] = {16, 64, 128, 256, 256, 512, 1024, largestBlock};
        const std::uint32_t frames = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(lengths[random() % 8], soakFrames - done));

        if (--blocksToMove == 0) {
            blocksToMove = 1 + random() % 8;
            ++controlMoves;
            switch (random() % 4) {
            case 0: host.level = -30.0f + 42.0f * unit(random); break;
            case 1: host.cabinet = static_cast<float>(random() % 2); break;
            case 2: host.spread = 2.0f * unit(random); break;
            default: host.level = unit(random) < 0.5f ? std::numeric_limits<float>::quiet_NaN() : 40.0f; break;
            }
        }

        for (std::uint32_t i = 0; i < frames; ++i) {
            if (phaseLeft == 0) {
                resting = !resting && unit(random) < 0.5f;
                if (resting) {
                    phaseLeft = static_cast<std::uint64_t>((0.6f + 3.0f * unit(random)) * 48000.0f);
                    strings[0].mute();
                    strings[1].mute();
                    ++rests;
                    restFrames = 0;
                    closedThisRest = false;
                } else {
                    phaseLeft = static_cast<std::uint64_t>((1.0f + 15.0f * unit(random)) * 48000.0f);
                }
            }
            --phaseLeft;
            for (std::size_t side = 0; side < 2; ++side) {
                if (!resting && noteLeft[side]-- == 0) {
                    // Clean picking to hard strumming: peaks from -50 dBFS to 0 dBFS.
                    const float amplitude = std::pow(10.0f, -2.5f * unit(random));
                    const float frequency = 82.4f * std::pow(2.0f, 3.0f * unit(random));
                    const float damping = unit(random) < 0.2f ? 0.97f : 0.9985f;  // palm-muted or ringing
                    strings[side].pluck(frequency, amplitude, damping, random);
                    noteLeft[side] = static_cast<std::uint64_t>((0.08f + 1.2f * unit(random)) * 48000.0f);
                }
                host.in[side][i] = strings[side].next();
            }
        }

        const bool wasIdle = instance.amp.gate.closed;
        {
            const ArmedAllocationTrap trap;
            host.run(frames);
            const AllocationCounts seen = trap.counts();
            heapCalls.allocations += seen.allocations;
            heapCalls.releases += seen.releases;
        }
        for (std::size_t side = 0; side < 2; ++side) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float y = host.out[side][i];
                nonFinite += !std::isfinite(y);
                outOfBound += !(std::fabs(y) <= outputBound);
                peak = std::max(peak, std::fabs(y));
                closedGateChanges += wasIdle && instance.amp.gate.closed && y != host.in[side][i];
            }
        }

        if (resting) {
            restFrames += frames;
            if (instance.amp.gate.closed && !closedThisRest) {
                closedThisRest = true;
                firstClose = firstClose == 0 ? restFrames : firstClose;
                lastClose = restFrames;
                slowestClose = std::max(slowestClose, restFrames);
            }
            if (!closedThisRest && restFrames > latestGateClose) {
                ++restsWithoutClose;
                closedThisRest = true;  // count each rest once
            }
        }
        done += frames;
        if (residentSettled == 0 && done >= soakFrames / 10) {
            residentSettled = residentBytes();
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t heapAfter = mallinfo2().uordblks;
    const std::size_t residentAfter = residentBytes();
    std::printf("soak: %.0f s of audio in %.1f s; %llu rests, gate closed after %.3f s first, %.3f s last, "
                "%.3f s at the slowest; %llu control moves; peak %.3f; resident %zu -> %zu (after 6 minutes) -> %zu kB\n",
                static_cast<double>(soakFrames) / rate, seconds, static_cast<unsigned long long>(rests),
                static_cast<double>(firstClose) / rate, static_cast<double>(lastClose) / rate,
                static_cast<double>(slowestClose) / rate, static_cast<unsigned long long>(controlMoves),
                static_cast<double>(peak), residentBefore / 1024, residentSettled / 1024, residentAfter / 1024);

    EXPECT_EQ(nonFinite, 0u);
    EXPECT_EQ(outOfBound, 0u);
    EXPECT_EQ(closedGateChanges, 0u);
    EXPECT_GT(rests, 100u);
    EXPECT_EQ(restsWithoutClose, 0u) << "the gate did not close within " << latestGateClose << " frames of a rest";
    EXPECT_LE(lastClose, latestGateClose);
    EXPECT_EQ(heapCalls.allocations, 0u);
    EXPECT_EQ(heapCalls.releases, 0u);
    EXPECT_EQ(heapAfter, heapBefore);
    EXPECT_LE(residentAfter, residentSettled + 256 * 1024);
}

}  // namespace
}  // namespace velmorra::test
