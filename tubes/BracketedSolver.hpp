#pragma once

#include <cmath>

namespace velmorra {

inline constexpr int bracketedSolverIterations = 200;

// Regula falsi with the Illinois modification on [lo, hi] for an increasing f:
// a negative value means the root lies above the point, anything else (NaN too)
// that it lies at or below it. Returns a root, a bracket end (when f does not
// change sign) or the midpoint of the last bracket after 200 iterations.
// Takes any callable by reference: no type erasure, no allocation.
template <class Function>
double solveBracketed(Function&& f, double lo, double hi, double tolerance)
{
    double a = lo;
    double b = hi;
    double fa = f(a);
    double fb = f(b);
    if (fa >= 0.0) {
        return lo;
    }
    if (fb <= 0.0) {
        return hi;
    }
    enum class Side { none, lower, upper };
    Side lastMoved = Side::none;
    for (int n = 0; n < bracketedSolverIterations; ++n) {
        const double x = (a * fb - b * fa) / (fb - fa);
        const double fx = f(x);
        if (std::fabs(fx) <= tolerance) {
            return x;
        }
        if ((b - a) <= (std::fabs(x) + 1.0) * tolerance) {
            return x;
        }
        if (fx < 0.0) {
            a = x;
            fa = fx;
            // The same end moved twice: halve the stale end's value so the secant
            // leans towards it and the bracket closes from both sides.
            if (lastMoved == Side::lower) {
                fb *= 0.5;
            }
            lastMoved = Side::lower;
        } else {
            b = x;
            fb = fx;
            if (lastMoved == Side::upper) {
                fa *= 0.5;
            }
            lastMoved = Side::upper;
        }
    }
    return (a + b) / 2.0;
}

}  // namespace velmorra
