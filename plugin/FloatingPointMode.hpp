#pragma once

// The processor's floating-point mode as one word: FPCR on 64-bit Arm, MXCSR on
// x86-64. Flush-to-zero keeps decaying filter and tube states out of the
// subnormal range, where arithmetic is slow on many cores. Reading and writing
// the register are single instructions: no system call, safe on the audio thread.

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace velmorra {

#if defined(__aarch64__)

// FPCR.FZ (bit 24): flush subnormal inputs and results to zero.
inline constexpr std::uint64_t flushToZeroBits = 0x01000000;
// Flush-to-zero on, round to nearest, default-NaN off, every trap off.
inline constexpr std::uint64_t loadTimeMode = 0x01000000;

inline std::uint64_t readFloatingPointMode()
{
    std::uint64_t mode;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
    return mode;
}

inline void writeFloatingPointMode(std::uint64_t mode)
{
    __asm__ __volatile__("msr fpcr, %0" : : "r"(mode) : "memory");
}

#elif defined(__x86_64__) || defined(_M_X64)

// MXCSR.FTZ (bit 15) flushes subnormal results, MXCSR.DAZ (bit 6) reads subnormal
// operands as zero: together they match the Arm flush-to-zero mode.
inline constexpr std::uint64_t flushToZeroBits = 0x8040;
// Every exception masked (0x1F80), round to nearest, FTZ and DAZ on.
inline constexpr std::uint64_t loadTimeMode = 0x1F80 | flushToZeroBits;

inline std::uint64_t readFloatingPointMode()
{
    return _mm_getcsr();
}

inline void writeFloatingPointMode(std::uint64_t mode)
{
    _mm_setcsr(static_cast<unsigned int>(mode));
}

#else
#error "Velmorra sets flush-to-zero on 64-bit Arm and x86-64 only"
#endif

// Sets flush-to-zero for the lifetime of the scope, keeping every other bit, and
// puts the caller's mode back exactly on every path out.
class FlushToZeroScope {
public:
    FlushToZeroScope() : saved_(readFloatingPointMode()) { writeFloatingPointMode(saved_ | flushToZeroBits); }
    ~FlushToZeroScope() { writeFloatingPointMode(saved_); }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    std::uint64_t saved_;
};

}  // namespace velmorra
