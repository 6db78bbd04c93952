#pragma once

#include "blocks/Lanes.hpp"
#include "blocks/LookupTable.hpp"

#if defined(VELMORRA_DOUBLE_PAIR)

namespace velmorra {

// Two tables read side by side, lane 0 from the first and lane 1 from the
// second, each at a position of its own, with the arithmetic of LookupTable's
// interior reads. `position` is the spelling that multiplies by the inverse
// step; a caller of the dividing spelling forms (x - start) / step itself, and
// the reads from a position are the same for both. Only the interior path is
// here: a caller checks `inside` for both lanes and reads through LookupTable
// otherwise.
struct LookupTablePair {
    const TablePoint* first = nullptr;
    const TablePoint* second = nullptr;
    DoublePair start{};
    DoublePair step{};
    DoublePair inverseStep{};
    DoublePair halfInverseStep{};
    DoublePair lastIndex{};

    // The inverse steps as the tables' scalar readers compute them. Halving is
    // exact, so (1 / step) * 0.5 is the dividing spelling's 0.5 / step too.
    VELMORRA_PAIR_TARGET static LookupTablePair of(const LookupTable& a, const LookupTable& b)
    {
        LookupTablePair pair;
        pair.first = a.data();
        pair.second = b.data();
        pair.start = pairOf(a.start, b.start);
        pair.step = pairOf(a.step, b.step);
        pair.inverseStep = pairOf(1.0 / a.step, 1.0 / b.step);
        pair.halfInverseStep = pair.inverseStep * 0.5;
        pair.lastIndex = pairOf(static_cast<double>(a.count - 1), static_cast<double>(b.count - 1));
        return pair;
    }

    VELMORRA_PAIR_TARGET DoublePair position(DoublePair x) const { return (x - start) * inverseStep; }

    // 0 < pos < count - 1 per lane; a NaN lies outside.
    VELMORRA_PAIR_TARGET LaneMask inside(DoublePair pos) const
    {
        return (pos > splat(0.0)) & (pos < lastIndex);
    }

    // The interpolated values at interior positions.
    VELMORRA_PAIR_TARGET DoublePair valueInside(DoublePair pos) const
    {
        DoublePair value;
        DoublePair difference;
        const LaneIndices i = truncatedIndices(pos);
        regroup(&first[i.first].value, &second[i.second].value, value, difference);
        return fusedMultiplyAdd(pos - truncated(pos), difference, value);
    }

    // valueInside where the result matters only in lanes whose positions are
    // interior: the others read some cell of the table, never one outside it.
    VELMORRA_PAIR_TARGET DoublePair valueWhereInside(DoublePair pos) const
    {
        DoublePair value;
        DoublePair difference;
        const LaneIndices i = truncatedIndices(pos);
        regroup(&first[interiorCell(i.first, lastIndex[0])].value,
                &second[interiorCell(i.second, lastIndex[1])].value, value, difference);
        return fusedMultiplyAdd(pos - truncated(pos), difference, value);
    }

    // valueInside for a second pair of tables on the same grids as these (the
    // same start, step and count per lane): one index and fraction for both.
    VELMORRA_PAIR_TARGET void valuesInside(const LookupTablePair& sameGrid, DoublePair pos, DoublePair& values,
                                           DoublePair& sameGridValues) const
    {
        const LaneIndices i = truncatedIndices(pos);
        const DoublePair fraction = pos - truncated(pos);
        DoublePair value;
        DoublePair difference;
        regroup(&first[i.first].value, &second[i.second].value, value, difference);
        values = fusedMultiplyAdd(fraction, difference, value);
        regroup(&sameGrid.first[i.first].value, &sameGrid.second[i.second].value, value, difference);
        sameGridValues = fusedMultiplyAdd(fraction, difference, value);
    }

    // The antiderivatives at interior positions: the integral to the point
    // below plus the trapezoid from there.
    VELMORRA_PAIR_TARGET DoublePair antiderivativeInside(DoublePair pos) const
    {
        return antiderivativeInCells(pos, truncatedIndices(pos));
    }

    // antiderivativeInside where the result matters only in lanes whose
    // positions are interior: the others read some cell of the table, never
    // one outside it.
    VELMORRA_PAIR_TARGET DoublePair antiderivativeWhereInside(DoublePair pos) const
    {
        const LaneIndices i = truncatedIndices(pos);
        return antiderivativeInCells(pos, {interiorCell(i.first, lastIndex[0]), interiorCell(i.second, lastIndex[1])});
    }

private:
    // An index clamped to the cells 0 .. count - 2 (what a not-a-number or
    // far-off position converts to lies outside them).
    static std::int64_t interiorCell(std::int64_t i, double lastIndex)
    {
        const std::int64_t lastCell = static_cast<std::int64_t>(lastIndex) - 1;
        return i < 0 ? 0 : (i > lastCell ? lastCell : i);
    }

    VELMORRA_PAIR_TARGET DoublePair antiderivativeInCells(DoublePair pos, LaneIndices i) const
    {
        const TablePoint& a = first[i.first];
        const TablePoint& b = second[i.second];
        DoublePair value;
        DoublePair difference;
        regroup(&a.value, &b.value, value, difference);
        const DoublePair integral = pairOf(a.integral, b.integral);
        const DoublePair u = (pos - truncated(pos)) * step;  // distance past the point below
        return integral + u * (value + difference * u * halfInverseStep);
    }
};

}  // namespace velmorra

#endif
