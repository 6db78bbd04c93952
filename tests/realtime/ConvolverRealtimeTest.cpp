// An impulse-response cabinet's process and reset never touch the heap, FFTW's
// transforms included, whatever the block lengths.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "AllocationTrap.hpp"
#include "cabinet/ImpulseResponseCabinet.hpp"

namespace velmorra::test {
namespace {

TEST(ImpulseResponseCabinet, ProcessAndResetNeverAllocate)
{
    // Long enough for both FFT stages; stereo.
    ImpulseResponse response;
    response.sampleRate = 48000.0f;
    response.channels.assign(2, std::vector<float>(5000));
    for (std::size_t i = 0; i < 5000; ++i) {
        response.channels[0][i] = 1.0f / static_cast<float>(i + 1);
        response.channels[1][i] = i % 3 == 0 ? 0.5f : -0.25f;
    }
    ImpulseResponseCabinet cabinet(response);
    std::vector<float> buffer(8192, 0.25f);
    AllocationCounts seen;
    {
        const ArmedAllocationTrap trap;
        for (std::size_t frames : {1u, 7u, 64u, 1000u, 8192u, 3u, 4096u}) {
            cabinet.process(0, buffer.data(), buffer.data(), frames);
            cabinet.process(1, buffer.data(), buffer.data(), frames);
        }
        cabinet.reset();
        seen = trap.counts();
    }
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_EQ(seen.releases, 0u);
}

}  // namespace
}  // namespace velmorra::test
