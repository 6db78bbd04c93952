#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "blocks/Lanes.hpp"

namespace velmorra {

// One point of a table as the reads use it: its value, the difference to the
// next point's value (0 at the last point) and the running integral up to it,
// side by side so that a read touches one place in memory.
struct TablePoint {
    double value = 0.0;
    double difference = 0.0;
    double integral = 0.0;

    friend bool operator==(const TablePoint&, const TablePoint&) = default;
};

// How a read turns an abscissa into a position in steps: dividing by the step,
// or multiplying by its reciprocal, worked out once (the power stage's solve
// reads its tables many times a sample). Each gives its own bits.
enum class StepSpelling { dividing, multiplying };

template <class Doubles>
struct CarriedAntiderivativeOf {
    Doubles value{};
    MaskOf<Doubles> known{};

    friend bool operator==(const CarriedAntiderivativeOf&, const CarriedAntiderivativeOf&) = default;
};

// An anti-aliased read and, where the quotient was taken, the antiderivative
// at x that it used: the next step's antiderivative at xPrev.
template <class Doubles>
struct AntialiasedReadOf {
    Doubles mean;
    Doubles antiderivativeAtX;
    MaskOf<Doubles> hasAntiderivative;
};

// The reads of a LookupTable, for one table (Doubles = double) or several side
// by side in lanes, each lane at a position of its own: one source for both.
// A read whose position is interior in every lane takes the interior path,
// in lanes where there are lanes; any other read goes to the ends, which for a
// double is the table's held end value and for lanes the double instance of
// the same read in each lane, so both give each table's bits.
//
// Every read stays inside the table for any position: a position that is not a
// number is not interior and reads like the first point.
template <class Doubles, StepSpelling spelling>
struct LookupTableView {
    using Mask = MaskOf<Doubles>;
    using Constant = LaneConstantOf<Doubles>;
    using Scalar = LookupTableView<double, spelling>;

    // The grid per table (lanes that read one table at several points share
    // its lanes of these).
    PointerLanes<Doubles, TablePoint> points;
    Constant start;
    Constant step;
    Constant inverseStep;
    Constant halfInverseStep;
    Constant threshold;  // steps shorter than this read the midpoint
    Constant lastIndex;  // count - 1
    // lastIndex, or the least positive double for fewer than two points, so
    // that no position is interior.
    Constant interiorEnd;

    template <class Visit, class... Views>
    VELMORRA_STEP_INLINE static void eachField(Visit&& visit, Views&... views)
    {
        visit(views.points...);
        visit(views.start...);
        visit(views.step...);
        visit(views.inverseStep...);
        visit(views.halfInverseStep...);
        visit(views.threshold...);
        visit(views.lastIndex...);
        visit(views.interiorEnd...);
    }

    VELMORRA_STEP_INLINE Doubles position(Doubles x) const { return stepsFor(x - start); }

    // A distance from the start in steps.
    VELMORRA_STEP_INLINE Doubles stepsFor(Doubles d) const
    {
        if constexpr (spelling == StepSpelling::dividing) {
            return d / step;
        } else {
            return d * inverseStep;
        }
    }

    // 0 < pos < count - 1 per lane.
    VELMORRA_STEP_INLINE Mask inside(Doubles pos) const { return strictlyBetweenZeroAnd(pos, interiorEnd); }

    // The interpolant at x, held at the first and last values beyond the ends.
    VELMORRA_STEP_INLINE Doubles value(Doubles x) const { return valueAt(position(x)); }

    VELMORRA_STEP_INLINE Doubles valueAt(Doubles pos) const
    {
        if (allLanes(inside(pos))) [[likely]] {
            return interiorValue(pos, truncatedIndices(pos));
        }
        if constexpr (isScalar) {
            return pos > 0.0 ? points[0][static_cast<std::int64_t>(lastIndex)].value
                             : points[0][0].value;  // NaN: the first point
        } else {
            Doubles result;
            valuesPerLane(*this, pos, result);
            return result;
        }
    }

    // The integral of the interpolant from start to x; beyond the ends the
    // curve is held at its end values.
    VELMORRA_STEP_INLINE Doubles antiderivative(Doubles x) const
    {
        Mask unused{};
        return antiderivativeRead<false>(x, unused);
    }

    // d = x - start in abscissa units, pos = d in steps.
    VELMORRA_STEP_INLINE Doubles antiderivativeAt(Doubles d, Doubles pos) const
    {
        if (allLanes(inside(pos))) [[likely]] {
            return interiorAntiderivative(pos, truncatedIndices(pos));
        }
        if constexpr (isScalar) {
            if (!(pos > 0.0)) {  // the curve held at its first value below the start
                return d * points[0][0].value;
            }
            const TablePoint& last = points[0][static_cast<std::int64_t>(lastIndex)];
            return last.integral + (d - lastIndex * step) * last.value;
        } else {
            Doubles result;
            antiderivativesPerLane(*this, d, pos, result);
            return result;
        }
    }

    // Mean of the curve over the input step xPrev -> x, with the antiderivative
    // at xPrev given: the antiderivative quotient, or for steps shorter than the
    // threshold the midpoint value, the limit of the quotient (a NaN step takes
    // the quotient). Lanes may take different ones; then both are computed and
    // each lane keeps its own.
    VELMORRA_STEP_INLINE AntialiasedReadOf<Doubles> antialiasedRead(Doubles x, Constant xPrev,
                                                                    Constant antiderivativeAtPrev) const
    {
        Mask unused{};
        return antialiasedReadOf<false>(x, xPrev, antiderivativeAtPrev, unused);
    }

    // The same for a reader that steps its input from sample to sample and
    // carries the antiderivative at xPrev from its previous quotient: each
    // quotient computes the antiderivative at x, where the next step starts.
    // After a midpoint read it is computed when a quotient needs it.
    VELMORRA_STEP_INLINE Doubles antialiased(Doubles x, Doubles xPrev, CarriedAntiderivativeOf<Doubles>& carried) const
    {
        const Doubles d = x - start;
        return antialiasedAt(x, d, stepsFor(d), xPrev, carried);
    }

    // The same with x's distance from the start d and its position pos
    // (stepsFor(d)) given, for a reader that has them already.
    VELMORRA_STEP_INLINE Doubles antialiasedAt(Doubles x, Doubles d, Doubles pos, Doubles xPrev,
                                               CarriedAntiderivativeOf<Doubles>& carried) const
    {
        const Doubles width = x - xPrev;
        const Mask midpoint = magnitudeBelow(width, threshold);
        if (allLanes(midpoint)) {
            carried.known = Mask{};
            return value((x + xPrev) * 0.5);
        }
        Doubles atPrevious = carried.value;
        if (!allLanes(carried.known)) {
            atPrevious = select(carried.known, carried.value, antiderivative(xPrev));
        }
        const Doubles atX = antiderivativeAt(d, pos);
        Doubles mean = (atX - atPrevious) / width;
        carried.value = select(midpoint, carried.value, atX);
        if (anyLane(midpoint)) {
            mean = select(midpoint, value((x + xPrev) * 0.5), mean);
        }
        carried.known = inverted(midpoint);
        return mean;
    }

    // value(x) of this table and of `sameGrid`, a table on the same grid (the
    // same start, step and count per lane): one position, index and fraction
    // for both.
    VELMORRA_STEP_INLINE void valuesOnSharedGrid(const LookupTableView& sameGrid, Doubles x, Doubles& values,
                                                 Doubles& sameGridValues) const
    {
        const Doubles pos = position(x);
        if (allLanes(inside(pos))) [[likely]] {
            const auto cells = truncatedIndices(pos);
            values = interiorValue(pos, cells);
            sameGridValues = sameGrid.interiorValue(pos, cells);
        } else {
            values = valueAt(pos);
            sameGridValues = sameGrid.valueAt(pos);
        }
    }

    // Reads for lanes that take every position to be interior and test that
    // beside the read rather than before it: the cells are clamped into the
    // table, so whatever the position the loads stay inside it, and `other`
    // gains the lanes where a position is not interior, which a caller reads
    // again with the reads above (the midpoint test still branches: a third
    // of the power stage's evaluations take it in some lane). Where `other`
    // stays clear, each gives the bits of its read above. For tables of at
    // least one point.
    VELMORRA_STEP_INLINE void interiorValuesOnSharedGrid(const LookupTableView& sameGrid, Doubles x, Doubles& values,
                                                         Doubles& sameGridValues, Mask& other) const
    {
        const Doubles pos = position(x);
        other = other | inverted(inside(pos));
        const auto cells = clampedIndices(pos, interiorEnd);
        values = interiorValue(pos, cells);
        sameGridValues = sameGrid.interiorValue(pos, cells);
    }

    // Whether antialiasedRead takes the midpoint for the step xPrev -> x, per
    // lane, and its read for lanes that all take the quotient (interior reads):
    // a caller with several tables tests them all at once.
    VELMORRA_STEP_INLINE Mask midpointOf(Doubles x, Constant xPrev) const
    {
        return magnitudeBelow(x - xPrev, threshold);
    }
    VELMORRA_STEP_INLINE AntialiasedReadOf<Doubles> interiorQuotientRead(Doubles x, Constant xPrev,
                                                                         Constant antiderivativeAtPrev,
                                                                         Mask& other) const
    {
        const Doubles area = antiderivativeRead<true>(x, other);
        return {(area - antiderivativeAtPrev) / (x - xPrev), area, inverted(Mask{})};
    }

    // antialiasedRead with interior reads.
    VELMORRA_STEP_INLINE AntialiasedReadOf<Doubles> interiorAntialiasedRead(Doubles x, Constant xPrev,
                                                                            Constant antiderivativeAtPrev,
                                                                            Mask& other) const
    {
        return antialiasedReadOf<true>(x, xPrev, antiderivativeAtPrev, other);
    }

private:
    static constexpr bool isScalar = std::is_same_v<Doubles, double>;
    static constexpr std::size_t lanes = laneCount<Doubles>;
    static constexpr std::size_t tableLanes = laneCount<Constant>;  // lane i reads table i % tableLanes
    using Cells = std::array<std::int64_t, lanes>;
    static constexpr std::make_index_sequence<lanes> everyLane{};

    // The reads at a position: tested first, or for `interior` reads loaded
    // first and tested beside the load (into `other`).
    template <bool interior>
    VELMORRA_STEP_INLINE Doubles valueRead(Doubles pos, Mask& other) const
    {
        if constexpr (interior) {
            other = other | inverted(inside(pos));
            return interiorValue(pos, clampedIndices(pos, interiorEnd));
        } else {
            return valueAt(pos);
        }
    }

    template <bool interior>
    VELMORRA_STEP_INLINE Doubles antiderivativeRead(Doubles x, Mask& other) const
    {
        const Doubles d = x - start;
        const Doubles pos = stepsFor(d);
        if constexpr (interior) {
            other = other | inverted(inside(pos));
            return interiorAntiderivative(pos, clampedIndices(pos, interiorEnd));
        } else {
            return antiderivativeAt(d, pos);
        }
    }

    // Mean of the curve over the input step xPrev -> x, with the antiderivative
    // at xPrev given: the antiderivative quotient, or for steps shorter than the
    // threshold the midpoint value, the limit of the quotient (a NaN step takes
    // the quotient). Lanes may take different ones; then both are computed and
    // each lane keeps its own.
    template <bool interior>
    VELMORRA_STEP_INLINE AntialiasedReadOf<Doubles> antialiasedReadOf(Doubles x, Constant xPrev,
                                                                      Constant antiderivativeAtPrev,
                                                                      Mask& other) const
    {
        const Doubles width = x - xPrev;
        const Mask midpoint = magnitudeBelow(width, threshold);
        if (!anyLane(midpoint)) [[likely]] {
            const Doubles area = antiderivativeRead<interior>(x, other);
            return {(area - antiderivativeAtPrev) / width, area, inverted(midpoint)};
        }
        const Doubles middle = valueRead<interior>(position((x + xPrev) * 0.5), other);
        if (allLanes(midpoint)) {
            return {middle, Doubles{}, inverted(midpoint)};
        }
        const Doubles area = antiderivativeRead<interior>(x, other);
        const Doubles mean = (area - antiderivativeAtPrev) / width;
        return {select(midpoint, middle, mean), select(midpoint, Doubles{}, area), inverted(midpoint)};
    }

    // Each lane's point below an interior position: its value and difference,
    // the first two fields, and with `integral` the third.
    template <std::size_t... lane>
    VELMORRA_STEP_INLINE void load(const Cells& cells, Doubles& value, Doubles& difference,
                                   std::index_sequence<lane...>) const
    {
        regroup(value, difference, &points[lane % tableLanes][cells[lane]].value...);
    }

    template <std::size_t... lane>
    VELMORRA_STEP_INLINE void load(const Cells& cells, Doubles& value, Doubles& difference, Doubles& integral,
                                   std::index_sequence<lane...>) const
    {
        regroup(value, difference, integral, &points[lane % tableLanes][cells[lane]].value...);
    }

    // The fraction from one truncation in floating point, exact, while the
    // index conversion runs beside it instead of before it.
    VELMORRA_STEP_INLINE Doubles interiorValue(Doubles pos, const Cells& cells) const
    {
        Doubles value;
        Doubles difference;
        load(cells, value, difference, everyLane);
        return fusedMultiplyAdd(pos - truncated(pos), difference, value);
    }

    // The integral to the point below plus the trapezoid from there.
    VELMORRA_STEP_INLINE Doubles interiorAntiderivative(Doubles pos, const Cells& cells) const
    {
        Doubles value;
        Doubles difference;
        Doubles integral;
        load(cells, value, difference, integral, everyLane);
        const Doubles u = (pos - truncated(pos)) * step;  // distance past the point below
        return integral + u * (value + difference * u * halfInverseStep);
    }

    // Reads where a lane's position is not interior: each lane through the
    // double instance. Out of the common path, and by reference, so that the
    // lanes cross no call boundary by value.
    __attribute__((noinline, cold)) static void valuesPerLane(const LookupTableView& view, const Doubles& pos,
                                                              Doubles& result)
    {
        for (std::size_t i = 0; i < lanes; ++i) {
            setLane(result, i, unpackedLane(view, i).valueAt(laneOf(pos, i)));
        }
    }

    __attribute__((noinline, cold)) static void antiderivativesPerLane(const LookupTableView& view,
                                                                       const Doubles& d, const Doubles& pos,
                                                                       Doubles& result)
    {
        for (std::size_t i = 0; i < lanes; ++i) {
            setLane(result, i, unpackedLane(view, i).antiderivativeAt(laneOf(d, i), laneOf(pos, i)));
        }
    }

    static Scalar unpackedLane(const LookupTableView& view, std::size_t i)
    {
        Scalar lane{};
        eachField([i](auto& field, const auto& laneField) { field = laneOf(laneField, i % tableLanes); }, lane,
                  view);
        return lane;
    }
};

}  // namespace velmorra
