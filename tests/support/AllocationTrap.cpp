/*
 * Each heap call passes through noteAllocation or noteRelease, which raise the running totals and,
 * while the armed flag is up, a second pair of counters; the real heap then does the work.
 * Operator new first asks the failure countdown, so an injected failure reaches neither the
 * counters nor the heap. Where the C functions are replaced too, operator new and delete go
 * straight to glibc's internal names, so one call is counted once and not again in malloc or free.
 * The classes at the end only reset and switch these shared atomics.
 */
#include "AllocationTrap.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(VELMORRA_TRAP_C_ALLOCATION)
// glibc's own allocator under its internal names: the replacements below forward
// to them, so every path into the heap passes through one counting function.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
#endif

namespace {

// Where operator new and delete (and the C replacements) get their memory: glibc
// underneath the replaced C functions, or, in the sanitizer builds, the C
// functions themselves, which belong to the sanitizer.
#if defined(VELMORRA_TRAP_C_ALLOCATION)
void* heapAllocate(std::size_t size) { return __libc_malloc(size); }
void* heapAllocateAligned(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }
void heapFree(void* p) { __libc_free(p); }
#else
void* heapAllocate(std::size_t size) { return std::malloc(size); }
void* heapAllocateAligned(std::size_t alignment, std::size_t size)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 become 163 / 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void heapFree(void* p) { std::free(p); }
#endif

}  // namespace

namespace {

// These atomics are constant-initialized, so they are ready for allocations made by static
// constructors before main.
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> armedAllocations{0};
std::atomic<std::uint64_t> armedReleases{0};
std::atomic<std::uint64_t> totalAllocations{0};
std::atomic<std::uint64_t> totalReleases{0};
// Failure injection for operator new: negative while off.
std::atomic<std::int64_t> cxxAllocationsBeforeFailure{-1};
std::atomic<std::uint64_t> cxxAllocationsSucceeded{0};

// Whether this operator new call fails; counts it when it does not.
bool cxxAllocationFails()
{
    // With 2 set, two calls succeed and bring the countdown to 0; it then stays at 0, so each
    // later call fails until the value is set again. Load and store are separate steps, which
    // relies on a single allocating thread.
    std::int64_t left = cxxAllocationsBeforeFailure.load(std::memory_order_relaxed);
    if (left < 0) {
        return false;
    }
    if (left == 0) {
        return true;
    }
    cxxAllocationsBeforeFailure.store(left - 1, std::memory_order_relaxed);
    cxxAllocationsSucceeded.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// Runs before the heap is asked, so a request the heap itself refuses is counted as well. Nothing
// in here may allocate, or it would call itself without end.
void noteAllocation()
{
    totalAllocations.fetch_add(1, std::memory_order_relaxed);
    if (armed.load(std::memory_order_relaxed)) {
        armedAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void noteRelease()
{
    totalReleases.fetch_add(1, std::memory_order_relaxed);
    if (armed.load(std::memory_order_relaxed)) {
        armedReleases.fetch_add(1, std::memory_order_relaxed);
    }
}

void* allocateOrThrow(std::size_t size)
{
    if (cxxAllocationFails()) {
        throw std::bad_alloc();
    }
    noteAllocation();
    // A zero-byte request asks for one byte, because malloc(0) may return null, which would be
    // taken for exhausted memory.
    void* p = heapAllocate(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    if (cxxAllocationFails()) {
        throw std::bad_alloc();
    }
    noteAllocation();
    void* p = heapAllocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// Shared by free and every operator delete. A null pointer is neither counted nor passed on, since
// freeing null does nothing.
void release(void* p) noexcept
{
    if (p != nullptr) {
        noteRelease();
        heapFree(p);
    }
}

}  // namespace

namespace velmorra::test {

ArmedAllocationTrap::ArmedAllocationTrap()
{
    // The counters are cleared before the flag goes up, so nothing counted for this trap is wiped.
    armedAllocations.store(0);
    armedReleases.store(0);
    armed.store(true);
}

ArmedAllocationTrap::~ArmedAllocationTrap()
{
    armed.store(false);
}

AllocationCounts ArmedAllocationTrap::counts() const
{
    return {armedAllocations.load(), armedReleases.load()};
}

AllocationCounts allocationsSinceStart()
{
    return {totalAllocations.load(), totalReleases.load()};
}

FailingAllocations::FailingAllocations(std::uint64_t succeeding)
{
    // Cleared before the countdown starts, so succeeded() covers this object's lifetime only. With
    // 0 given, the very first operator new fails.
    cxxAllocationsSucceeded.store(0);
    cxxAllocationsBeforeFailure.store(static_cast<std::int64_t>(succeeding));
}

FailingAllocations::~FailingAllocations()
{
    cxxAllocationsBeforeFailure.store(-1);
}

std::uint64_t FailingAllocations::succeeded() const
{
    return cxxAllocationsSucceeded.load();
}

}  // namespace velmorra::test

#if defined(VELMORRA_TRAP_C_ALLOCATION)
extern "C" {

// The C functions do not consult the countdown: injected failures hit operator new alone.
void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    // A resize counts as one release and one allocation, whether or not the block moves. A null p
    // is an allocation only, and size 0 with a live p is a release only.
    if (p != nullptr) {
        noteRelease();
    }
    if (size != 0 || p == nullptr) {
        noteAllocation();
    }
    return __libc_realloc(p, size);
}

void free(void* p)
{
    release(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    // The alignment must be a multiple of the pointer size and a power of two: 24 passes the first
    // test with 8-byte pointers, but 24 & 23 is 16, so it is refused. Errors come back as the
    // return value and leave *out untouched.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void* valloc(std::size_t size)
{
    noteAllocation();
    return __libc_memalign(4096, size);
}

void* pvalloc(std::size_t size)
{
    noteAllocation();
    // Rounds the size up to whole 4096-byte pages: 5000 + 4095 = 9095, masked to 8192.
    return __libc_memalign(4096, (size + 4095) & ~std::size_t{4095});
}

}  // extern "C"
#endif

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
// The nothrow forms cannot use allocateOrThrow: an exception leaving a noexcept function would end
// the program. A null from the heap goes to the caller as it is.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (cxxAllocationFails()) {
        return nullptr;
    }
    noteAllocation();
    return heapAllocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (cxxAllocationFails()) {
        return nullptr;
    }
    noteAllocation();
    return heapAllocate(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    if (cxxAllocationFails()) {
        return nullptr;
    }
    noteAllocation();
    return heapAllocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    if (cxxAllocationFails()) {
        return nullptr;
    }
    noteAllocation();
    return heapAllocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// The size and alignment given to the forms below are ignored, because the heap's free takes plain
// and aligned blocks alike.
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
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
