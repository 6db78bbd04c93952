#pragma once

#include <cmath>

namespace velmorra {

inline constexpr int bracketedSolverIterations = 200;

// Regula falsi with the Illinois modification on a bracket [lo, hi] of an
// increasing function, as an explicit state machine: the caller evaluates the
// function where the solver asks, so that independent solves can advance
// interleaved (solveBracketedInterleaved). A negative value means the root lies
// above the point, anything else (NaN too) that it lies at or below it.
class IllinoisSolver {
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
    // The point whose function value the solver needs next.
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
            // The same end moved twice: halve the stale end's value so the secant
            // leans towards it and the bracket closes from both sides.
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

// Solves f = 0 on [lo, hi] for an increasing f. Returns a root, a bracket end
// (when f does not change sign) or the midpoint of the last bracket after 200
// iterations. Both ends are evaluated before either is tested, the lower end
// first. Takes any callable by reference: no type erasure, no allocation.
template <class Function>
double solveBracketed(Function&& f, double lo, double hi, double tolerance)
{
    const double fLo = f(lo);
    const double fHi = f(hi);
    IllinoisSolver solver;
    if (!solver.startLower(lo, hi, fLo)) {
        solver.startUpper(fHi);
        while (!solver.done()) {
            solver.accept(f(solver.point()), tolerance);
        }
    }
    return solver.result();
}

}  // namespace velmorra
