// Instantiation under storage exhaustion: whichever allocation fails, the host
// gets a null handle, no exception, and every byte obtained so far is returned;
// a failed instance leaves nothing behind for instances at its rate to share.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "AllocationTrap.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

// Allocations obtained and not yet returned, over every allocation function the
// trap sees.
std::uint64_t liveAllocations()
{
    const AllocationCounts counts = allocationsSinceStart();
    return counts.allocations - counts.releases;
}

// Counts the operator new calls of one successful instantiation at `rate`.
std::uint64_t allocationsOfInstantiate(double rate)
{
    const FailingAllocations never(std::numeric_limits<std::int64_t>::max());
    LV2_Handle h = descriptor().instantiate(&descriptor(), rate, "", nullptr);
    const std::uint64_t used = never.succeeded();
    EXPECT_NE(h, nullptr);
    descriptor().cleanup(h);
    return used;
}

// Every failure point of an instantiate at `rate`, with `alive` instances
// (possibly at the same rate, whose tables it then shares) running meanwhile.
// Returns the number of allocations a successful instantiate makes.
std::uint64_t expectEveryFailureLeaksNothing(double rate, const std::vector<double>& alive)
{
    std::vector<std::unique_ptr<TestHost>> others;
    for (double other : alive) {
        others.push_back(std::make_unique<TestHost>(other));
    }
    const std::uint64_t total = allocationsOfInstantiate(rate);
    EXPECT_GE(total, 1u) << rate;
    for (std::uint64_t failAt = 0; failAt < total; ++failAt) {
        const std::uint64_t before = liveAllocations();
        LV2_Handle h = nullptr;
        {
            const FailingAllocations failing(failAt);
            h = descriptor().instantiate(&descriptor(), rate, "", nullptr);
        }
        EXPECT_EQ(h, nullptr) << "allocation " << failAt << " at " << rate;
        EXPECT_EQ(liveAllocations(), before) << "allocation " << failAt << " at " << rate;
        descriptor().cleanup(h);
    }
    return total;
}

TEST(AllocationFailure, EveryFailurePointGivesANullHandleAndLeaksNothing)
{
    const std::uint64_t start = liveAllocations();
    for (double rate : {48000.0, 96000.0}) {
        EXPECT_GT(expectEveryFailureLeaksNothing(rate, {}), 1u) << rate;
    }
    // Beside an instance at the same rate only the instance record is new;
    // beside one at another rate everything is.
    EXPECT_EQ(expectEveryFailureLeaksNothing(48000.0, {48000.0}), 1u);
    EXPECT_GT(expectEveryFailureLeaksNothing(48000.0, {96000.0}), 1u);
    // The last instance at a rate takes its shared tables with it (no
    // SCOPED_TRACE above: GoogleTest keeps the storage of its trace stack).
    EXPECT_EQ(liveAllocations(), start);
}

}  // namespace
}  // namespace velmorra::test
