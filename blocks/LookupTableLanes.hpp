#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "blocks/Lanes.hpp"
#include "blocks/LookupTable.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two tables read side by side in the lanes of a vector: the even lanes from
// the first, the odd lanes from the second, each lane at a position of its own,
// with the arithmetic of LookupTable's interior reads. `position` is the
// spelling that multiplies by the inverse step; a caller of the dividing
// spelling forms (x - start) / step itself, and the reads from a position are
// the same for both. Only the interior path is here: a caller checks `inside`
// for every lane and reads through LookupTable otherwise.
template <class Doubles>
struct LookupTableLanes {
    static constexpr std::size_t lanes = laneCount<Doubles>;
    using Mask = MaskOf<Doubles>;

    const TablePoint* points[lanes] = {};
    Doubles start{};
    Doubles step{};
    Doubles inverseStep{};
    Doubles halfInverseStep{};
    Doubles lastIndex{};

    // The inverse steps as the tables' scalar readers compute them. Halving is
    // exact, so (1 / step) * 0.5 is the dividing spelling's 0.5 / step too.
    VELMORRA_LANES_TARGET static LookupTableLanes of(const LookupTable& a, const LookupTable& b)
    {
        LookupTableLanes t;
        for (std::size_t i = 0; i < lanes; ++i) {
            const LookupTable& table = i % 2 == 0 ? a : b;
            t.points[i] = table.data();
            t.start[i] = table.start;
            t.step[i] = table.step;
            t.inverseStep[i] = 1.0 / table.step;
            t.lastIndex[i] = static_cast<double>(table.count - 1);
        }
        t.halfInverseStep = t.inverseStep * 0.5;
        return t;
    }

    VELMORRA_LANES_TARGET Doubles position(Doubles x) const { return (x - start) * inverseStep; }

    // 0 < pos < count - 1 per lane; a NaN lies outside.
    VELMORRA_LANES_TARGET Mask inside(Doubles pos) const
    {
        return (pos > splat<Doubles>(0.0)) & (pos < lastIndex);
    }

    // The interpolated values at interior positions.
    VELMORRA_LANES_TARGET Doubles valueInside(Doubles pos) const
    {
        return valueInCells(pos, truncatedIndices(pos));
    }

    // valueInside where the result matters only in lanes whose positions are
    // interior: the others read some cell of the table, never one outside it.
    VELMORRA_LANES_TARGET Doubles valueWhereInside(Doubles pos) const
    {
        return valueInCells(pos, interiorCells(truncatedIndices(pos)));
    }

    // valueInside for a second pair of tables on the same grids as these (the
    // same start, step and count per lane): one index and fraction for both.
    VELMORRA_LANES_TARGET void valuesInside(const LookupTableLanes& sameGrid, Doubles pos, Doubles& values,
                                            Doubles& sameGridValues) const
    {
        const auto cells = truncatedIndices(pos);
        const Doubles fraction = pos - truncated(pos);
        Doubles value;
        Doubles difference;
        load(cells, value, difference, everyLane);
        values = fusedMultiplyAdd(fraction, difference, value);
        sameGrid.load(cells, value, difference, everyLane);
        sameGridValues = fusedMultiplyAdd(fraction, difference, value);
    }

    // The antiderivatives at interior positions: the integral to the point
    // below plus the trapezoid from there.
    VELMORRA_LANES_TARGET Doubles antiderivativeInside(Doubles pos) const
    {
        return antiderivativeInCells(pos, truncatedIndices(pos));
    }

    // antiderivativeInside where the result matters only in lanes whose
    // positions are interior, as valueWhereInside.
    VELMORRA_LANES_TARGET Doubles antiderivativeWhereInside(Doubles pos) const
    {
        return antiderivativeInCells(pos, interiorCells(truncatedIndices(pos)));
    }

private:
    using Cells = std::array<std::int64_t, lanes>;

    // Indices clamped to the cells 0 .. count - 2 (what a not-a-number or
    // far-off position converts to lies outside them).
    VELMORRA_LANES_TARGET Cells interiorCells(Cells cells) const
    {
        for (std::size_t i = 0; i < lanes; ++i) {
            const std::int64_t lastCell = static_cast<std::int64_t>(lastIndex[i]) - 1;
            cells[i] = cells[i] < 0 ? 0 : (cells[i] > lastCell ? lastCell : cells[i]);
        }
        return cells;
    }

    static constexpr std::make_index_sequence<lanes> everyLane{};

    // Each lane's point below: its value and difference, the first two fields.
    template <std::size_t... lane>
    VELMORRA_LANES_TARGET void load(const Cells& cells, Doubles& value, Doubles& difference,
                                    std::index_sequence<lane...>) const
    {
        velmorra::regroup(value, difference, &points[lane][cells[lane]].value...);
    }

    template <std::size_t... lane>
    VELMORRA_LANES_TARGET Doubles integrals(const Cells& cells, std::index_sequence<lane...>) const
    {
        return Doubles{points[lane][cells[lane]].integral...};
    }

    VELMORRA_LANES_TARGET Doubles valueInCells(Doubles pos, const Cells& cells) const
    {
        Doubles value;
        Doubles difference;
        load(cells, value, difference, everyLane);
        return fusedMultiplyAdd(pos - truncated(pos), difference, value);
    }

    VELMORRA_LANES_TARGET Doubles antiderivativeInCells(Doubles pos, const Cells& cells) const
    {
        Doubles value;
        Doubles difference;
        load(cells, value, difference, everyLane);
        const Doubles integral = integrals(cells, everyLane);
        const Doubles u = (pos - truncated(pos)) * step;  // distance past the point below
        return integral + u * (value + difference * u * halfInverseStep);
    }
};

using LookupTablePair = LookupTableLanes<DoublePair>;

}  // namespace velmorra

#endif
