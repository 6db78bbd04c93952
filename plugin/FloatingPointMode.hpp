#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

// The calling thread's floating-point control register and the flush-to-zero
// mode the plug-in runs in: FPCR on 64-bit Arm, MXCSR on x86-64.
//
// Writes are volatile asm with a memory clobber, so loads and stores are not moved
// across them; arithmetic whose operands and results stay in registers is not
// ordered by them, so a block's work is kept between the two writes by the
// buffer reads and writes it does.

namespace velmorra {

#if defined(__aarch64__)

// FPCR.FZ (bit 24): subnormal operands and results of single- and
// double-precision operations are replaced by zero.
inline constexpr std::uint64_t flushToZeroBits = 0x01000000;

// The whole register at load time: FZ on, round to nearest (RMode 0),
// default-NaN off (DN, bit 25), every exception trap off (bits 8 to 15).
inline constexpr std::uint64_t loadTimeMode = 0x01000000;

inline std::uint64_t readFloatingPointMode()
{
    std::uint64_t mode;
    asm volatile("mrs %0, fpcr" : "=r"(mode) : : "memory");
    return mode;
}

inline void writeFloatingPointMode(std::uint64_t mode)
{
    asm volatile("msr fpcr, %0" : : "r"(mode) : "memory");
}

#elif defined(__x86_64__)

// MXCSR.FTZ (bit 15) flushes subnormal results to zero, MXCSR.DAZ (bit 6) reads
// subnormal operands as zero; together they match FPCR.FZ.
inline constexpr std::uint64_t flushToZeroBits = 0x8040;

// The power-on MXCSR (every exception masked, round to nearest, flags clear)
// with FTZ and DAZ.
inline constexpr std::uint64_t loadTimeMode = 0x1F80 | 0x8040;

inline std::uint64_t readFloatingPointMode()
{
    return _mm_getcsr();
}

inline void writeFloatingPointMode(std::uint64_t mode)
{
    _mm_setcsr(static_cast<unsigned int>(mode));
}

#else
#error "no floating-point mode control for this processor"
#endif

// Flush-to-zero for the lifetime of the scope, every other bit of the caller's
// register kept; the caller's register is restored exactly on destruction.
class FlushToZeroScope {
public:
    FlushToZeroScope() : saved(readFloatingPointMode()) { writeFloatingPointMode(saved | flushToZeroBits); }
    ~FlushToZeroScope() { writeFloatingPointMode(saved); }

    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    std::uint64_t saved;
};

}  // namespace velmorra
