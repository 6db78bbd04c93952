#pragma once

// Counts every call of the C and C++ allocation functions the program makes while
// the trap is armed, and makes operator new fail on request. AllocationTrap.cpp
// replaces every form of operator new and delete and, outside the sanitizer
// builds (whose allocators must stay in place), malloc, calloc, realloc, free,
// aligned_alloc, posix_memalign, memalign, valloc and pvalloc; a program links
// it at most once.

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

// While alive, the first `succeeding` calls of operator new succeed and every
// later one fails (throws std::bad_alloc, or returns null in the nothrow forms).
// Not nestable, single thread.
class FailingAllocations {
public:
    explicit FailingAllocations(std::uint64_t succeeding);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Calls of operator new that succeeded so far.
    std::uint64_t succeeded() const;
};

}  // namespace velmorra::test
