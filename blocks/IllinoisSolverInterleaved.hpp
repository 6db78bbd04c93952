#pragma once

#include <cmath>

#include "blocks/IllinoisSolver.hpp"

namespace velmorra {

struct BracketedRoots {
    double first;
    double second;
};

// Two independent solves of increasing functions, interleaved step by step in
// scalar registers, each with exactly the result of solveBracketed(f, loF, hiF,
// tolerance) and solveBracketed(g, loG, hiG, tolerance). An upper end is not
// evaluated when the lower end already decides.
template <class F, class G>
BracketedRoots solveBracketedInterleaved(F&& f, double loF, double hiF, G&& g, double loG, double hiG,
                                         double tolerance)
{
    IllinoisSolver first;
    IllinoisSolver second;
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
