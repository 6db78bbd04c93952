#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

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

// The antiderivative of a table at a reader's previous input, carried with that
// input from one anti-aliased read to the next; not known after a midpoint read
// or a reset. It belongs to one spelling of the reads (dividing, or with a
// given inverse step), whose bits it holds.
struct CarriedAntiderivative {
    double value = 0.0;
    bool known = false;

    friend bool operator==(const CarriedAntiderivative&, const CarriedAntiderivative&) = default;
};

// A uniform table of a nonlinearity with the running trapezoid integral of its
// piecewise-linear interpolant, read plainly, as an antiderivative, or with
// first-order antiderivative anti-aliasing.
//
// The points are immutable once the table is integrated, and copies of a table
// share them: channels and instances at one rate read the same memory. Every
// change (resize, setValue, integrate) first gives the table points of its own
// if they are shared, so a copy never sees another table being refilled.
//
// Every read stays inside the table for any position: a position that is not a
// number fails the "above 0" test and reads like the first point.
//
// Reads come in two spellings with identical structure: the plain one divides by
// `step`; the one taking `inverseStep` multiplies by a reciprocal the caller
// computed once (the power stage's solve reads four tables many times a sample).
struct LookupTable {
    double start = 0.0;
    double step = 1.0;
    std::uint64_t count = 0;

    // Equal grids and equal points, whether shared or not.
    friend bool operator==(const LookupTable& a, const LookupTable& b);

    static constexpr std::uint64_t alignedCount = 4097;

    // 4097 points spaced halfWidth / 2048 on the integer multiples of the step,
    // point 0 at or less than one step below centre - halfWidth. Abscissa 0 is a
    // point whenever it lies in the span.
    void setAlignedDomain(double halfWidth, double centre);

    // Sets `count` and gives the table that many points of its own: existing
    // points stay, new ones are 0; unshared storage of that size is reused.
    // Throws std::bad_alloc when storage cannot be had.
    void resize(std::uint64_t pointCount);

    // The filling stage writes every value, then integrates.
    void setValue(std::uint64_t i, double v)
    {
        ownPoints();
        points_[i].value = v;
    }

    // Differences and running integrals from the values: point i's integral
    // is that of the interpolant from start to point i (trapezoid rule).
    void integrate();

    double valueAt(std::uint64_t i) const { return points_[i].value; }
    double integralAt(std::uint64_t i) const { return points_[i].integral; }
    const TablePoint* data() const { return points_.get(); }

    double pointAt(std::uint64_t i) const { return std::fma(step, static_cast<double>(i), start); }

    bool sameGrid(const LookupTable& other) const
    {
        return start == other.start && step == other.step && count == other.count;
    }

    double value(double x) const { return interpolate((x - start) / step); }
    double value(double x, double inverseStep) const { return interpolate((x - start) * inverseStep); }

    double antiderivative(double x) const
    {
        const double d = x - start;
        return antiderivativeAt(d, d / step, 0.5 / step);
    }
    double antiderivative(double x, double inverseStep, double halfInverseStep) const
    {
        const double d = x - start;
        return antiderivativeAt(d, d * inverseStep, halfInverseStep);
    }

    // Mean of the curve over the input step xPrev -> x; for steps shorter than a
    // tenth of a table step the midpoint value, the limit of the quotient.
    double antialiased(double x, double xPrev) const
    {
        const double width = x - xPrev;
        if (magnitudeBelow(width, 0.1 * step)) [[unlikely]] {
            return value((x + xPrev) * 0.5);
        }
        return (antiderivative(x) - antiderivative(xPrev)) / width;
    }

    // antialiased(x, xPrev) for a caller that steps its input from sample to
    // sample, with the antiderivative at xPrev carried from the previous step:
    // each quotient computes the antiderivative at x, where the next step
    // starts. After a midpoint read it is computed when a quotient needs it.
    double antialiased(double x, double xPrev, CarriedAntiderivative& carried) const
    {
        const double width = x - xPrev;
        if (magnitudeBelow(width, 0.1 * step)) {
            carried.known = false;
            return value((x + xPrev) * 0.5);
        }
        const double atPrevious = carried.known ? carried.value : antiderivative(xPrev);
        const double atX = antiderivative(x);
        carried = {atX, true};
        return (atX - atPrevious) / width;
    }

    double antialiased(double x, double xPrev, double inverseStep, double halfInverseStep,
                       double threshold) const
    {
        return antialiased(x, xPrev, antiderivative(xPrev, inverseStep, halfInverseStep), inverseStep,
                           halfInverseStep, threshold);
    }
    // The same with antiderivative(xPrev, inverseStep, halfInverseStep) given: a
    // caller that reads at many x against one xPrev computes it once.
    double antialiased(double x, double xPrev, double antiderivativeAtPrev, double inverseStep,
                       double halfInverseStep, double threshold) const
    {
        return antialiasedRead(x, xPrev, antiderivativeAtPrev, inverseStep, halfInverseStep, threshold).mean;
    }

    // The anti-aliased value and, when the quotient was taken, the
    // antiderivative at x that it used: the next step's antiderivative at xPrev.
    struct AntialiasedRead {
        double mean;
        double antiderivativeAtX;
        bool hasAntiderivative;
    };
    AntialiasedRead antialiasedRead(double x, double xPrev, double antiderivativeAtPrev, double inverseStep,
                                    double halfInverseStep, double threshold) const
    {
        const double width = x - xPrev;
        if (magnitudeBelow(width, threshold)) [[unlikely]] {
            return {value((x + xPrev) * 0.5, inverseStep), 0.0, false};
        }
        const double area = antiderivative(x, inverseStep, halfInverseStep);
        return {(area - antiderivativeAtPrev) / width, area, true};
    }

    // a.value(x, inverseStep) and b.value(x, inverseStep) for two tables on one
    // grid (sameGrid): one position, index and fraction for both.
    static void valuesOnSharedGrid(const LookupTable& a, const LookupTable& b, double x, double inverseStep,
                                   double& valueA, double& valueB)
    {
        const double pos = (x - a.start) * inverseStep;
        if (a.strictlyInside(pos)) [[likely]] {
            const double f = fractionOf(pos);
            const std::int64_t i = pointBelow(pos);
            valueA = std::fma(f, a.points_[i].difference, a.points_[i].value);
            valueB = std::fma(f, b.points_[i].difference, b.points_[i].value);
        } else {
            valueA = a.endValue(pos);
            valueB = b.endValue(pos);
        }
    }

    // |x| < limit, for a positive limit, as one integer comparison: clearing the
    // sign bit gives |x|, non-negative doubles order like their bit patterns, and
    // a NaN lies above every limit.
    static bool magnitudeBelow(double x, double limit)
    {
        return (bitsOf(x) & 0x7fffffffffffffffull) < bitsOf(limit);
    }

private:
    static std::uint64_t bitsOf(double x)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits;
    }

    void ownPoints();

    double lastIndex() const { return static_cast<double>(static_cast<std::int64_t>(count - 1)); }

    // 0 < pos < count - 1 as one unsigned comparison on the bits: +0 is 0,
    // positive doubles order like their bit patterns, and -0, negatives and NaNs
    // (sign bit set, or the exponent all ones) lie above the last index's bits.
    bool strictlyInside(double pos) const { return bitsOf(pos) - 1u < lastIndexBits_ - 1u; }

    // Interior positions lie in (0, count - 1), where the signed conversion
    // gives the same number as an unsigned one; x86-64 has a single
    // instruction only for the signed one.
    static std::int64_t pointBelow(double interiorPos) { return static_cast<std::int64_t>(interiorPos); }

    // The fraction from one truncation in floating point, exact, while the
    // index conversion runs beside it instead of before it.
    static double fractionOf(double interiorPos) { return interiorPos - std::trunc(interiorPos); }

    // The value held beyond the ends, for a position that is not interior.
    double endValue(double pos) const
    {
        return pos > 0.0 ? points_[count - 1].value : points_[0].value;  // NaN: the first point
    }

    double interpolate(double pos) const
    {
        if (strictlyInside(pos)) [[likely]] {
            const TablePoint& p = points_[pointBelow(pos)];
            return std::fma(fractionOf(pos), p.difference, p.value);
        }
        return endValue(pos);
    }

    // d = x - start in abscissa units, pos = d / step.
    double antiderivativeAt(double d, double pos, double halfInverseStep) const
    {
        if (strictlyInside(pos)) [[likely]] {
            const double u = fractionOf(pos) * step;  // distance past point i
            const TablePoint& p = points_[pointBelow(pos)];
            // integral to point i plus the trapezoid from point i to x
            return p.integral + u * (p.value + p.difference * u * halfInverseStep);
        }
        if (!(pos > 0.0)) {  // the curve held at its first value below the start
            return d * points_[0].value;
        }
        const TablePoint& last = points_[count - 1];
        return last.integral + (d - lastIndex() * step) * last.value;
    }

    std::shared_ptr<TablePoint[]> points_;
    // Bits of count - 1 as a double; 1 while there is no interior (fewer than
    // two points), so that every position reads an end.
    std::uint64_t lastIndexBits_ = 1;
};

}  // namespace velmorra
