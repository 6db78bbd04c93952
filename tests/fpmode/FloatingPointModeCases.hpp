#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/FloatingPointMode.hpp"

namespace velmorra::test {

// Register values a host thread might call the plug-in with: the power-on
// value, flush-to-zero already on, and other rounding and NaN modes that the
// plug-in must keep. No exception trap is enabled (many Arm cores ignore the
// trap bits, and a trap inside a block would stop the test).
inline std::vector<std::uint64_t> callerModes()
{
#if defined(__aarch64__)
    return {
        0x00000000,  // power-on: round to nearest, no flushing
        0x01000000,  // FZ already set
        0x00C00000,  // round towards zero
        0x02400000,  // default NaN, round towards plus infinity
        0x05800000,  // AHP, FZ, round towards minus infinity
    };
#else
    return {
        0x1F80,  // power-on: every exception masked, round to nearest
        0x9FC0,  // FTZ and DAZ already set
        0x9F80,  // FTZ only
        0x1FC0,  // DAZ only
        0x7F80,  // round towards zero
        0x3F80,  // round down
        0x1FA0,  // precision flag already raised
    };
#endif
}

// Register values are compared as hexadecimal text so that failures print them
// the way the processor manuals write them.
inline std::string hex(std::uint64_t mode)
{
    std::ostringstream text;
    text << "0x" << std::hex << mode;
    return text.str();
}

// Sets a register value for the lifetime of the object and puts the previous
// one back afterwards, so that one case cannot leak its mode into the next.
class ModeOverride {
public:
    explicit ModeOverride(std::uint64_t mode) : previous(readFloatingPointMode()) { writeFloatingPointMode(mode); }
    ~ModeOverride() { writeFloatingPointMode(previous); }
    ModeOverride(const ModeOverride&) = delete;
    ModeOverride& operator=(const ModeOverride&) = delete;

private:
    std::uint64_t previous;
};

// Multiplies two numbers given as bit patterns at run time, in whatever mode the
// thread is in, and returns the product's bit pattern. Operands and result pass
// through volatile objects so that the compiler can neither fold the product nor
// move it out of the caller's mode scope; bits, not values, are compared because
// a flushed subnormal compares equal to zero.
template <typename Real, typename Bits>
[[gnu::noinline]] Bits multiplyBits(Bits aBits, Bits bBits)
{
    static_assert(sizeof(Real) == sizeof(Bits));
    Real a;
    Real b;
    std::memcpy(&a, &aBits, sizeof a);
    std::memcpy(&b, &bBits, sizeof b);
    volatile Real va = a;
    volatile Real vb = b;
    volatile Real product = va * vb;
    const Real result = product;
    Bits resultBits;
    std::memcpy(&resultBits, &result, sizeof resultBits);
    return resultBits;
}

}  // namespace velmorra::test
