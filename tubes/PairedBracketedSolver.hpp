#pragma once

#include <cmath>

#include "tubes/BracketedSolver.hpp"

namespace velmorra {

// One solveBracketed run as an explicit state machine, so that two independent
// solves can advance side by side: their function evaluations do not depend on
// each other and the processor overlaps them. Every lane takes exactly the
// steps of solveBracketed and returns the same bits.
class BracketedLane {
public:
    // After f(lo): true when lo is already the result (f(lo) >= 0).
    bool startLower(double lo, double hi, double fLo)
    {
        a_ = lo;
        b_ = hi;
        fa_ = fLo;
        if (fLo >= 0.0) {
            finish(lo);
        }
        return done_;
    }

    // After f(hi), only when startLower did not finish.
    void startUpper(double fHi)
    {
        fb_ = fHi;
        if (fHi <= 0.0) {
            finish(b_);
            return;
        }
        x_ = secant();
    }

    bool done() const { return done_; }
    double result() const { return result_; }
    // The point whose function value the lane needs next.
    double point() const { return x_; }

    // Takes f(point()); finishes on convergence or after the last iteration.
    void accept(double fx, double tolerance)
    {
        if (std::fabs(fx) <= tolerance || (b_ - a_) <= (std::fabs(x_) + 1.0) * tolerance) {
            finish(x_);
            return;
        }
        if (fx < 0.0) {
            a_ = x_;
            fa_ = fx;
            if (lastMoved_ == Side::lower) {
                fb_ *= 0.5;
            }
            lastMoved_ = Side::lower;
        } else {
            b_ = x_;
            fb_ = fx;
            if (lastMoved_ == Side::upper) {
                fa_ *= 0.5;
            }
            lastMoved_ = Side::upper;
        }
        if (++iterations_ == bracketedSolverIterations) {
            finish((a_ + b_) / 2.0);
            return;
        }
        x_ = secant();
    }

private:
    enum class Side { none, lower, upper };

    double secant() const { return (a_ * fb_ - b_ * fa_) / (fb_ - fa_); }
    void finish(double r)
    {
        result_ = r;
        done_ = true;
    }

    double a_ = 0.0;
    double b_ = 0.0;
    double fa_ = 0.0;
    double fb_ = 0.0;
    double x_ = 0.0;
    double result_ = 0.0;
    int iterations_ = 0;
    Side lastMoved_ = Side::none;
    bool done_ = false;
};

struct BracketedRootPair {
    double first;
    double second;
};

// Two independent solves of increasing functions, each with exactly the result
// of solveBracketed(f, loF, hiF, tolerance) and solveBracketed(g, loG, hiG,
// tolerance). An upper end is not evaluated when the lower end already decides.
template <class F, class G>
BracketedRootPair solveBracketedPair(F&& f, double loF, double hiF, G&& g, double loG, double hiG,
                                             double tolerance)
{
    BracketedLane first;
    BracketedLane second;
    const double fLo = f(loF);
    const double gLo = g(loG);
    const bool firstDone = first.startLower(loF, hiF, fLo);
    const bool secondDone = second.startLower(loG, hiG, gLo);
    if (!firstDone && !secondDone) {
        const double fHi = f(hiF);
        const double gHi = g(hiG);
        first.startUpper(fHi);
        second.startUpper(gHi);
    } else if (!firstDone) {
        first.startUpper(f(hiF));
    } else if (!secondDone) {
        second.startUpper(g(hiG));
    }
    while (!first.done() && !second.done()) {
        const double fx = f(first.point());
        const double gx = g(second.point());
        first.accept(fx, tolerance);
        second.accept(gx, tolerance);
    }
    while (!first.done()) {
        first.accept(f(first.point()), tolerance);
    }
    while (!second.done()) {
        second.accept(g(second.point()), tolerance);
    }
    return {first.result(), second.result()};
}

}  // namespace velmorra
