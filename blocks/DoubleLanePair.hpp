/*
 * Widens two-lane code to four lanes by forwarding arithmetic, comparisons and table helpers to
 * their two-lane forms, once per half. Comparisons yield a DoubleLanePairMask, which select,
 * allLanes and anyLane take; the index functions return four integers with which a caller can pick
 * table records, and regroup loads four records back into pairs. The lane order is the same
 * throughout, so lane i, index i and record i belong together. Without VELMORRA_LANES the header
 * declares none of this, so code using it needs the same guard.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "blocks/Lanes.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two registers of double lanes taken as one value of four lanes, 0 and 1 in
// `low`, 2 and 3 in `high`: the same two computations evaluated at two points
// each (the feedback solves' iterates and their slope probes). Every operation
// is the two-lane operation on each half, so each lane has the bits it would
// have alone, and the halves' chains of dependent steps lie side by side in
// one stretch of code, where a core that issues in order can overlap them.
// What the two points share (a table's grid, the state the sample starts from)
// is one register of two lanes (LaneConstantOf), applied to both halves.
struct DoubleLanePairMask {
    // A lane is all ones where its comparison held and zero where it did not; the bitwise
    // operators below rely on that.
    DoubleLaneMask low;
    DoubleLaneMask high;
};

struct DoubleLanePair {
    DoubleLanes low;
    DoubleLanes high;

    // A plain `DoubleLanePair x;` leaves the lanes unset, so each must be written before it is
    // read.
    DoubleLanePair() = default;
    VELMORRA_LANES_TARGET DoubleLanePair(DoubleLanes lowHalf, DoubleLanes highHalf) : low(lowHalf), high(highHalf) {}
    VELMORRA_LANES_TARGET DoubleLanePair(double lane0, double lane1, double lane2, double lane3)
        : low{lane0, lane1}, high{lane2, lane3}
    {
    }
};

// Generic lane code finds the pair's mask and constant types through these two specialisations,
// which must be visible before anything instantiates either template for DoubleLanePair.
template <>
struct LaneMaskOf<DoubleLanePair> {
    using type = DoubleLanePairMask;
};
// Two lanes wide, not four: lane 0 of a constant serves pair lanes 0 and 2, lane 1 serves 1 and 3.
template <>
struct LaneConstantTypeOf<DoubleLanePair> {
    using type = DoubleLanes;
};

namespace lanePair {

// Each half of an operand: a pair's own, or a shared value (two lanes, or one
// double) for both.
VELMORRA_STEP_INLINE DoubleLanes lowOf(const DoubleLanePair& x) { return x.low; }
VELMORRA_STEP_INLINE DoubleLanes highOf(const DoubleLanePair& x) { return x.high; }
// A pair prefers the plain overloads above, so these templates see only shared operands. Returning
// x unchanged for either half is what repeats it across the pair.
template <class Shared>
VELMORRA_STEP_INLINE Shared lowOf(const Shared& x)
{
    return x;
}
template <class Shared>
VELMORRA_STEP_INLINE Shared highOf(const Shared& x)
{
    return x;
}

// At least one side must be a pair, so operators between two DoubleLanes or two doubles are left
// alone. The types must match exactly: an int or float operand is refused, so write 2.0, not 2.
template <class A, class B>
concept Operands =
    (std::is_same_v<A, DoubleLanePair> || std::is_same_v<B, DoubleLanePair>)
    && (std::is_same_v<A, DoubleLanePair> || std::is_same_v<A, DoubleLanes> || std::is_same_v<A, double>)
    && (std::is_same_v<B, DoubleLanePair> || std::is_same_v<B, DoubleLanes> || std::is_same_v<B, double>);

}  // namespace lanePair

template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePair operator+(A a, B b)
{
    using namespace lanePair;
    // A shared operand repeats by halves: {1, 2, 3, 4} + DoubleLanes{10, 20} gives {11, 22, 13,
    // 24}.
    return {lowOf(a) + lowOf(b), highOf(a) + highOf(b)};
}
template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePair operator-(A a, B b)
{
    using namespace lanePair;
    return {lowOf(a) - lowOf(b), highOf(a) - highOf(b)};
}
template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePair operator*(A a, B b)
{
    using namespace lanePair;
    return {lowOf(a) * lowOf(b), highOf(a) * highOf(b)};
}
template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePair operator/(A a, B b)
{
    using namespace lanePair;
    return {lowOf(a) / lowOf(b), highOf(a) / highOf(b)};
}

template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePairMask operator<(A a, B b)
{
    using namespace lanePair;
    return {lowOf(a) < lowOf(b), highOf(a) < highOf(b)};
}
template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePairMask operator<=(A a, B b)
{
    using namespace lanePair;
    return {lowOf(a) <= lowOf(b), highOf(a) <= highOf(b)};
}
template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePairMask operator>(A a, B b)
{
    // Swapping the operands, rather than inverting <=, keeps a lane with a NaN false, as it is for
    // <.
    return b < a;
}
template <class A, class B>
    requires lanePair::Operands<A, B>
VELMORRA_LANES_TARGET inline DoubleLanePairMask operator>=(A a, B b)
{
    return b <= a;
}

VELMORRA_LANES_TARGET inline DoubleLanePairMask operator&(DoubleLanePairMask a, DoubleLanePairMask b)
{
    return {a.low & b.low, a.high & b.high};
}
VELMORRA_LANES_TARGET inline DoubleLanePairMask operator|(DoubleLanePairMask a, DoubleLanePairMask b)
{
    return {a.low | b.low, a.high | b.high};
}
// Not a substitute for the opposite comparison: in a lane with a NaN, inverted(a < b) is true
// while a >= b is false.
VELMORRA_LANES_TARGET inline DoubleLanePairMask inverted(DoubleLanePairMask m)
{
    return {~m.low, ~m.high};
}

// One test of both halves.
VELMORRA_LANES_TARGET inline bool allLanes(DoubleLanePairMask m) { return allLanes(m.low & m.high); }
// Merging with | keeps a lane set in either half, where allLanes needs & so that a clear lane in
// either half survives to fail the test.
VELMORRA_LANES_TARGET inline bool anyLane(DoubleLanePairMask m) { return anyLane(m.low | m.high); }

// Chooses lane by lane, with both a and b already computed: mask {true, false, false, true} on {1,
// 2, 3, 4} and {5, 6, 7, 8} gives {1, 6, 7, 4}.
VELMORRA_LANES_TARGET inline DoubleLanePair select(DoubleLanePairMask m, DoubleLanePair a,
                                                                  DoubleLanePair b)
{
    return {m.low ? a.low : b.low, m.high ? a.high : b.high};
}

// Unlike the operators, this takes pairs only; a shared factor c has to be widened first, as
// DoubleLanePair(c, c).
VELMORRA_LANES_TARGET inline DoubleLanePair fusedMultiplyAdd(DoubleLanePair a, DoubleLanePair b,
                                                                            DoubleLanePair c)
{
    return {fusedMultiplyAdd(a.low, b.low, c.low), fusedMultiplyAdd(a.high, b.high, c.high)};
}

VELMORRA_LANES_TARGET inline DoubleLanePair truncated(DoubleLanePair x)
{
    return {truncated(x.low), truncated(x.high)};
}

// Each lane of the limit bounds one lane in each half, so the two points of one computation are
// held to the same limit.
VELMORRA_LANES_TARGET inline DoubleLanePairMask magnitudeBelow(DoubleLanePair x, DoubleLanes limit)
{
    return {magnitudeBelow(x.low, limit), magnitudeBelow(x.high, limit)};
}

VELMORRA_LANES_TARGET inline DoubleLanePairMask strictlyBetweenZeroAnd(DoubleLanePair x,
                                                                                      DoubleLanes limit)
{
    return {strictlyBetweenZeroAnd(x.low, limit), strictlyBetweenZeroAnd(x.high, limit)};
}

// Low half first, so element i is the index for the lane that laneOf(x, i) reads.
VELMORRA_LANES_TARGET inline std::array<std::int64_t, 4> truncatedIndices(DoubleLanePair x)
{
    const auto low = truncatedIndices(x.low);
    const auto high = truncatedIndices(x.high);
    return {low[0], low[1], high[0], high[1]};
}

// The end is shared like the limits above: end[0] applies to lanes 0 and 2, end[1] to lanes 1 and
// 3.
VELMORRA_LANES_TARGET inline std::array<std::int64_t, 4> clampedIndices(DoubleLanePair x,
                                                                                       DoubleLanes end)
{
    const auto low = clampedIndices(x.low, end);
    const auto high = clampedIndices(x.high, end);
    return {low[0], low[1], high[0], high[1]};
}

// Records must be passed in lane order, as the index arrays give them: 0 and 1 go to the low half,
// 2 and 3 to the high half.
VELMORRA_LANES_TARGET inline void regroup(DoubleLanePair& firstFields, DoubleLanePair& secondFields,
                                                        const double* record0, const double* record1,
                                                        const double* record2, const double* record3)
{
    regroup(firstFields.low, secondFields.low, record0, record1);
    regroup(firstFields.high, secondFields.high, record2, record3);
}

VELMORRA_LANES_TARGET inline void regroup(DoubleLanePair& firstFields, DoubleLanePair& secondFields,
                                                        DoubleLanePair& thirdFields, const double* record0,
                                                        const double* record1, const double* record2,
                                                        const double* record3)
{
    regroup(firstFields.low, secondFields.low, thirdFields.low, record0, record1);
    regroup(firstFields.high, secondFields.high, thirdFields.high, record2, record3);
}

// Lane 3, for example, is high[1]. Nothing checks i, which must be 0 to 3.
VELMORRA_STEP_INLINE double laneOf(const DoubleLanePair& x, std::size_t i) { return i < 2 ? x.low[i] : x.high[i - 2]; }
VELMORRA_STEP_INLINE bool laneOf(const DoubleLanePairMask& m, std::size_t i)
{
    // Any nonzero lane counts as true, which turns the all-ones pattern into a plain bool.
    return (i < 2 ? m.low[i] : m.high[i - 2]) != 0;
}
// Replaces one lane and leaves the other three as they were; i has the same range as in laneOf.
VELMORRA_STEP_INLINE void setLane(DoubleLanePair& x, std::size_t i, double lane)
{
    if (i < 2) {
        x.low[i] = lane;
    } else {
        x.high[i - 2] = lane;
    }
}

}  // namespace velmorra

#endif
