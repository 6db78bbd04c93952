/*
 * Checks two alternative evaluations against their plain counterparts. Solving two bracketed
 * problems in one interleaved call must give the same bits as two separate solves, and a pentode
 * sweep built for one grid and screen voltage must give the plate current of the direct equation.
 * In both tests the plain function supplies the expected value, so an error common to both forms
 * would pass.
 */
#include "blocks/IllinoisSolverInterleaved.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tubes/PentodePlateSweep.hpp"

namespace velmorra {
namespace {

// The function is a plain pointer, so an entry's lambda cannot capture anything.
struct Problem {
    const char* name;
    double (*f)(double);
    double lo;
    double hi;
};

// Increasing functions that drive the solver down each of its paths.
const Problem problems[] = {
    {"cubic root", [](double x) { return x * x * x - 2.0; }, 0.0, 2.0},
    {"lower end decides", [](double x) { return x + 1.0; }, 0.0, 1.0},
    {"upper end decides", [](double x) { return x - 5.0; }, 0.0, 1.0},
    {"steep exponential (Illinois halving)", [](double x) { return std::exp(8.0 * x) - 2.0; }, -3.0, 3.0},
    {"jump, never within tolerance", [](double x) { return x < 0.3 ? -1.0 : 1.0; }, 0.0, 1.0},
    {"not a number inside (0.5, 0.9)",
     [](double x) { return x > 0.5 && x < 0.9 ? std::numeric_limits<double>::quiet_NaN() : x - 0.7; }, 0.0, 1.0},
};

TEST(InterleavedBracketedSolver, EachLaneReturnsExactlyTheSingleSolve)
{
    // Ordered pairs put each problem in both lanes and beside itself. Lanes also finish at
    // different times: x + 1 is already 1 at 0, which settles that lane at its lower end, while
    // the jump beside it still has to iterate.
    for (const Problem& first : problems) {
        for (const Problem& second : problems) {
            const double expectFirst = solveBracketed(first.f, first.lo, first.hi, 1e-12);
            const double expectSecond = solveBracketed(second.f, second.lo, second.hi, 1e-12);
            const auto [gotFirst, gotSecond] =
                solveBracketedInterleaved(first.f, first.lo, first.hi, second.f, second.lo, second.hi, 1e-12);
            // Comparing bit patterns tells 0.0 from -0.0, which == would not.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(gotFirst), std::bit_cast<std::uint64_t>(expectFirst)) << first.name << " with " << second.name;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(gotSecond), std::bit_cast<std::uint64_t>(expectSecond)) << second.name << " beside " << first.name;
        }
    }
}

TEST(PentodePlateSweep, GivesTheBitsOfThePentodeEquation)
{
    const PentodeParams tube{8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0, 1000.0};
    const double grids[] = {-400.0, -60.0, -52.0, -10.0, 0.0, 5.0, 400.0};  // 400: soft-plus above 40
    const double screens[] = {-1.0, 0.0, 100.0, 458.0};
    const double plates[] = {-5.0, 0.0, 1e-3, 12.0, 300.0, 460.0};
    for (double vgk : grids) {
        for (double vg2k : screens) {
            // One sweep serves all six plate voltages, so what it holds may depend only on the
            // tube, vgk and vg2k.
            const PentodePlateSweep sweep(tube, vgk, vg2k);
            for (double vpk : plates) {
                // Exact equality without a tolerance; a NaN from either side fails.
                EXPECT_EQ(sweep.current(vpk), pentodePlateCurrent(tube, vgk, vg2k, vpk))
                    << "vgk " << vgk << " vg2k " << vg2k << " vpk " << vpk;
            }
        }
    }
}

}  // namespace
}  // namespace velmorra
