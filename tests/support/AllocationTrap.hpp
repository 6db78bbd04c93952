#pragma once

// Counts every call of the C and C++ allocation functions the program makes while
// the trap is armed. AllocationTrap.cpp replaces malloc, calloc, realloc, free,
// aligned_alloc, posix_memalign, memalign, valloc, pvalloc and every form of
// operator new and delete; a program links it at most once, and never together
// with a sanitizer's own allocator.

#include <cstdint>

namespace velmorra::test {

struct AllocationCounts {
    std::uint64_t allocations = 0;  // calls that obtain memory (realloc included)
    std::uint64_t releases = 0;     // calls that return memory (realloc included)
};

// Arms the trap for the lifetime of the object and collects what it saw; not
// nestable, single thread.
class ArmedAllocationTrap {
public:
    ArmedAllocationTrap();
    ~ArmedAllocationTrap();
    ArmedAllocationTrap(const ArmedAllocationTrap&) = delete;
    ArmedAllocationTrap& operator=(const ArmedAllocationTrap&) = delete;

    // Counts so far, while still armed.
    AllocationCounts counts() const;
};

// Counts of every call since the program started, armed or not.
AllocationCounts allocationsSinceStart();

}  // namespace velmorra::test
