/*
 * Tests FlushToZeroScope in two ways, by reading the control register and by the arithmetic it
 * governs. The first test installs each value of test::callerModes() with ModeOverride and
 * compares the register before, inside and after nested scopes. The second multiplies bit patterns
 * whose products are subnormal, expecting zero inside a scope and the exact subnormal before and
 * after it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "FloatingPointModeCases.hpp"
#include "plugin/FloatingPointMode.hpp"

namespace velmorra {
namespace {

using test::ModeOverride;
using test::multiplyBits;

TEST(FlushToZeroScope, SetsFlushBitsForItsLifetimeAndRestoresTheCallersRegisterExactly)
{
    for (const std::uint64_t caller : test::callerModes()) {
        SCOPED_TRACE(::testing::Message() << "caller mode 0x" << std::hex << caller);
        const ModeOverride override(caller);
        ASSERT_EQ(test::hex(readFloatingPointMode()), test::hex(caller)) << "processor does not hold this mode";
        {
            const FlushToZeroScope scope;
            EXPECT_EQ(test::hex(readFloatingPointMode()), test::hex(caller | flushToZeroBits));
            {
                const FlushToZeroScope nested;
                EXPECT_EQ(test::hex(readFloatingPointMode()), test::hex(caller | flushToZeroBits));
            }
            // The inner scope must put back the value it found, which already has the flush bits,
            // so the outer scope goes on flushing after the inner one ends.
            EXPECT_EQ(test::hex(readFloatingPointMode()), test::hex(caller | flushToZeroBits));
        }
        EXPECT_EQ(test::hex(readFloatingPointMode()), test::hex(caller));
    }
}

// Expected bit patterns worked out with python3's struct module (printed by
// tests/reference/float_bits.py): the float case as
// struct.pack('f', f * f) of the exact double product of f = float(1e-20), the
// double case as 1e-160 * 1e-160; a subnormal times 1 is that subnormal.
struct FlushCase {
    const char* name;
    bool isFloat;
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t unflushed;
};

// In the first row 1e-20 squared is 1e-40, below the smallest normal float of about 1.18e-38, so
// it is held as 0x116C2 = 71362 steps of 2^-149.
constexpr FlushCase flushCases[] = {
    {"float: normal times normal underflows", true, 0x1E3CE508, 0x1E3CE508, 0x000116C2},
    {"float: subnormal operand", true, 0x00400000, 0x3F800000, 0x00400000},
    {"double: normal times normal underflows", false, 0x1EB67E9C127B6E74, 0x1EB67E9C127B6E74, 0x7E8},
    {"double: subnormal operand", false, 0x0000000000000800, 0x3FF0000000000000, 0x800},
};

std::uint64_t product(const FlushCase& c)
{
    if (c.isFloat) {
        return multiplyBits<float>(static_cast<std::uint32_t>(c.a), static_cast<std::uint32_t>(c.b));
    }
    return multiplyBits<double>(c.a, c.b);
}

TEST(FlushToZeroScope, FlushesSubnormalOperandsAndResultsOnlyInsideTheScope)
{
    // Clearing the flush bits first makes the unflushed expectations hold even if the thread
    // entered the test with flushing on.
    const ModeOverride noFlushing(readFloatingPointMode() & ~flushToZeroBits);
    for (const FlushCase& c : flushCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::hex(product(c)), test::hex(c.unflushed));
        {
            const FlushToZeroScope scope;
            EXPECT_EQ(test::hex(product(c)), test::hex(0));  // +0, all bits clear
        }
        EXPECT_EQ(test::hex(product(c)), test::hex(c.unflushed));
    }
}

}  // namespace
}  // namespace velmorra
