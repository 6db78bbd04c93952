#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "blocks/LookupTableView.hpp"

namespace velmorra {

// The antiderivative of a table at a reader's previous input, carried with that
// input from one anti-aliased read to the next; not known after a midpoint read
// or a reset. It belongs to one spelling of the reads (dividing, or with a
// given inverse step), whose bits it holds.
using CarriedAntiderivative = CarriedAntiderivativeOf<double>;

// A uniform table of a nonlinearity with the running trapezoid integral of its
// piecewise-linear interpolant, read plainly, as an antiderivative, or with
// first-order antiderivative anti-aliasing.
//
// The points are immutable once the table is integrated, and copies of a table
// share them: channels and instances at one rate read the same memory. Every
// change (resize, setValue, integrate) first gives the table points of its own
// if they are shared, so a copy never sees another table being refilled.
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

    // The reads, through the view of the spelling (LookupTableView): the
    // plain ones divide by `step`, those taking `inverseStep` multiply.
    VELMORRA_STEP_INLINE LookupTableView<double, StepSpelling::dividing> dividingView() const
    {
        // Halving is exact: (1 / step) * 0.5 is 0.5 / step.
        const double inverseStep = 1.0 / step;
        return view<StepSpelling::dividing>(inverseStep, inverseStep * 0.5, 0.1 * step);
    }
    VELMORRA_STEP_INLINE LookupTableView<double, StepSpelling::multiplying> multiplyingView(double inverseStep, double halfInverseStep,
                                                                       double threshold) const
    {
        return view<StepSpelling::multiplying>(inverseStep, halfInverseStep, threshold);
    }
    // The view the power stage's solve reads with: the inverse step, half of
    // it and a tenth of the step, each worked out once.
    VELMORRA_STEP_INLINE LookupTableView<double, StepSpelling::multiplying> multiplyingView() const
    {
        const double inverseStep = 1.0 / step;
        return multiplyingView(inverseStep, inverseStep * 0.5, 0.1 * step);
    }

    double value(double x) const { return dividingView().value(x); }
    double value(double x, double inverseStep) const { return multiplyingView(inverseStep, 0.0, 0.0).value(x); }

    double antiderivative(double x) const { return dividingView().antiderivative(x); }
    double antiderivative(double x, double inverseStep, double halfInverseStep) const
    {
        return multiplyingView(inverseStep, halfInverseStep, 0.0).antiderivative(x);
    }

    // Mean of the curve over the input step xPrev -> x; for steps shorter than a
    // tenth of a table step the midpoint value, the limit of the quotient.
    double antialiased(double x, double xPrev) const
    {
        CarriedAntiderivative unknown;
        return antialiased(x, xPrev, unknown);
    }

    // antialiased(x, xPrev) for a caller that steps its input from sample to
    // sample, with the antiderivative at xPrev carried from the previous step
    // (LookupTableView::antialiased).
    double antialiased(double x, double xPrev, CarriedAntiderivative& carried) const
    {
        return dividingView().antialiased(x, xPrev, carried);
    }

    double antialiased(double x, double xPrev, double inverseStep, double halfInverseStep,
                       double threshold) const
    {
        const auto v = multiplyingView(inverseStep, halfInverseStep, threshold);
        return v.antialiasedRead(x, xPrev, v.antiderivative(xPrev)).mean;
    }

private:
    template <StepSpelling spelling>
    VELMORRA_STEP_INLINE LookupTableView<double, spelling> view(double inverseStep, double halfInverseStep, double threshold) const
    {
        return {{points_.get()}, start, step, inverseStep, halfInverseStep, threshold, lastIndex_, interiorEnd_};
    }

    void ownPoints();

    std::shared_ptr<TablePoint[]> points_;
    double lastIndex_ = 0.0;  // count - 1
    // The bound of the interior positions: lastIndex_, or the least positive
    // double while there is no interior (fewer than two points), so that every
    // position reads an end.
    double interiorEnd_ = 0x1p-1074;
};

}  // namespace velmorra
