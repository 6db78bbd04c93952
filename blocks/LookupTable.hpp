#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmorra {

// A uniform table of a nonlinearity with the running trapezoid integral of its
// piecewise-linear interpolant, read plainly, as an antiderivative, or with
// first-order antiderivative anti-aliasing.
//
// Every read stays inside the arrays for any position: a position that is not a
// number fails the "above 0" test and reads like the first point.
//
// Reads come in two spellings with identical structure: the plain one divides by
// `step`; the one taking `inverseStep` multiplies by a reciprocal the caller
// computed once (the power stage's solve reads four tables many times a sample).
struct LookupTable {
    double start = 0.0;
    double step = 1.0;
    std::uint64_t count = 0;
    std::vector<double> values;
    std::vector<double> integral;

    friend bool operator==(const LookupTable&, const LookupTable&) = default;

    static constexpr std::uint64_t alignedCount = 4097;

    // 4097 points spaced halfWidth / 2048 on the integer multiples of the step,
    // point 0 at or less than one step below centre - halfWidth. Abscissa 0 is a
    // point whenever it lies in the span.
    void setAlignedDomain(double halfWidth, double centre);

    // Sets `count` and brings both arrays to it, keeping existing storage.
    // Throws std::bad_alloc when storage cannot be had.
    void resize(std::uint64_t pointCount);

    double pointAt(std::uint64_t i) const { return std::fma(step, static_cast<double>(i), start); }

    // integral[i] = integral of the interpolant from start to point i.
    void integrate();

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
        if (std::fabs(x - xPrev) < 0.1 * step) {
            return value((x + xPrev) * 0.5);
        }
        return (antiderivative(x) - antiderivative(xPrev)) / (x - xPrev);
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
        if (std::fabs(x - xPrev) < threshold) {
            return value((x + xPrev) * 0.5, inverseStep);
        }
        return (antiderivative(x, inverseStep, halfInverseStep) - antiderivativeAtPrev) / (x - xPrev);
    }

private:
    // Interior positions lie in (0, count - 1), where the signed conversions give
    // the same numbers as unsigned ones; x86-64 has single instructions only for
    // the signed ones.
    double lastIndex() const { return static_cast<double>(static_cast<std::int64_t>(count - 1)); }
    static std::int64_t pointBelow(double interiorPos) { return static_cast<std::int64_t>(interiorPos); }

    double interpolate(double pos) const
    {
        if (!(pos > 0.0)) {  // at or below the start, or NaN
            return values[0];
        }
        if (pos >= lastIndex()) {
            return values[count - 1];
        }
        const std::int64_t i = pointBelow(pos);
        const double f = pos - static_cast<double>(i);
        const double* v = values.data() + i;
        return std::fma(f, v[1] - v[0], v[0]);
    }

    // d = x - start in abscissa units, pos = d / step.
    double antiderivativeAt(double d, double pos, double halfInverseStep) const
    {
        if (!(pos > 0.0)) {  // the curve held at its first value below the start
            return d * values[0];
        }
        if (pos >= lastIndex()) {
            return integral[count - 1] + (d - lastIndex() * step) * values[count - 1];
        }
        const std::int64_t i = pointBelow(pos);
        const double u = (pos - static_cast<double>(i)) * step;  // distance past point i
        const double* v = values.data() + i;
        // integral to point i plus the trapezoid from point i to x
        return integral.data()[i] + u * (v[0] + (v[1] - v[0]) * u * halfInverseStep);
    }
};

}  // namespace velmorra
