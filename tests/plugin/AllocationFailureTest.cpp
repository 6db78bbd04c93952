// Instantiation under storage exhaustion: whichever allocation fails, the host
// gets a null handle, no exception, and every byte obtained so far is returned.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "TestHost.hpp"

namespace {

long liveAllocations = 0;
long allocationsUntilFailure = -1;  // negative: never fail

void* allocate(std::size_t size)
{
    if (allocationsUntilFailure == 0) {
        throw std::bad_alloc();
    }
    if (allocationsUntilFailure > 0) {
        --allocationsUntilFailure;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++liveAllocations;
    return p;
}

void release(void* p) noexcept
{
    if (p != nullptr) {
        --liveAllocations;
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

namespace velmorra::test {
namespace {

// Counts the allocations of one successful instantiation at `rate`.
long allocationsOfInstantiate(double rate)
{
    allocationsUntilFailure = 1000000;
    LV2_Handle h = descriptor().instantiate(&descriptor(), rate, "", nullptr);
    const long used = 1000000 - allocationsUntilFailure;
    allocationsUntilFailure = -1;
    EXPECT_NE(h, nullptr);
    descriptor().cleanup(h);
    return used;
}

TEST(AllocationFailure, EveryFailurePointGivesANullHandleAndLeaksNothing)
{
    for (double rate : {48000.0, 96000.0}) {
        const long total = allocationsOfInstantiate(rate);
        ASSERT_GT(total, 1) << rate;
        for (long failAt = 0; failAt < total; ++failAt) {
            const long before = liveAllocations;
            allocationsUntilFailure = failAt;
            LV2_Handle h = descriptor().instantiate(&descriptor(), rate, "", nullptr);
            allocationsUntilFailure = -1;
            EXPECT_EQ(h, nullptr) << "allocation " << failAt << " at " << rate;
            EXPECT_EQ(liveAllocations, before) << "allocation " << failAt << " at " << rate;
        }
    }
}

}  // namespace
}  // namespace velmorra::test
