// Instantiation under storage exhaustion: whichever allocation fails, the host
// gets a null handle, no exception, and every byte obtained so far is returned.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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

TEST(AllocationFailure, EveryFailurePointGivesANullHandleAndLeaksNothing)
{
    for (double rate : {48000.0, 96000.0}) {
        const std::uint64_t total = allocationsOfInstantiate(rate);
        ASSERT_GT(total, 1u) << rate;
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
    }
}

}  // namespace
}  // namespace velmorra::test
