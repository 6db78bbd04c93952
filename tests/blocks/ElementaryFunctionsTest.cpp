#include "blocks/ElementaryFunctions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace velmorra {
namespace {

namespace E = elementary;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Error of `got` in ulps of the double nearest the long double reference. The
// references are the C library's long double functions: 64-bit significands on
// x86-64, 113-bit on 64-bit Arm, either way far more than a double needs.
double ulpError(double got, long double reference)
{
    const double nearest = static_cast<double>(reference);
    int exponent = 0;
    std::frexp(nearest, &exponent);
    const long double ulp = std::ldexp(1.0L, exponent - 53);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - reference) / ulp);
}

double floatUlpError(float got, long double reference)
{
    int exponent = 0;
    std::frexp(static_cast<float>(reference), &exponent);
    const long double ulp = std::ldexp(1.0L, exponent - 24);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - reference) / ulp);
}

// The argument of point i of n over [lo, hi], or over [e^lo, e^hi] evenly in
// log x (geometric). The points themselves must not depend on the processor,
// so the geometric ones come from the project's exp.
double sweepPoint(int i, int n, double lo, double hi, bool geometric)
{
    const double u = (static_cast<double>(i) + 0.5) / n;
    const double x = lo + (hi - lo) * u;
    return geometric ? E::exp(x) : x;
}

constexpr int sweepPoints = 20011;

struct AccuracyCase {
    const char* name;
    std::function<double(double)> function;
    std::function<long double(double)> reference;
    double lo;
    double hi;
    bool geometric;
    double bound;  // ulps
};

// Over the arguments the table builds and designs pass, and beyond: the tube
// equations' softplus (exp from -121 to 40, log1p of e^-121 to e^40), the
// plate-current powers (1e-53 to about 100 to the tube exponents), the pentode's knee (atan),
// the cabinet's prewarp (tan below 0.49 pi), its response points (sine and
// cosine) and dB levels (log10 of squared magnitudes).
TEST(ElementaryFunctions, WithinTheirErrorBoundsOverTheRangesInUse)
{
    const AccuracyCase cases[] = {
        {"exp", E::exp, [](double x) { return std::exp(static_cast<long double>(x)); }, -708.0, 709.0, false, 0.52},
        {"exp softplus", E::exp, [](double x) { return std::exp(static_cast<long double>(x)); }, -130.0, 45.0, false,
         0.52},
        {"log1p", E::log1p, [](double x) { return std::log1p(static_cast<long double>(x)); }, -138.0, 46.0, true, 0.7},
        {"log1p of negatives", E::log1p, [](double x) { return std::log1p(static_cast<long double>(x)); },
         -0.999999, -1e-20, false, 0.7},
        {"log10", E::log10, [](double x) { return std::log10(static_cast<long double>(x)); }, -92.0, 92.0, true,
         0.52},
        {"log10 near 1", E::log10, [](double x) { return std::log10(static_cast<long double>(x)); }, 0.97, 1.03,
         false, 0.52},
        {"pow 1.35", [](double x) { return E::pow(x, 1.35); },
         [](double x) { return std::pow(static_cast<long double>(x), static_cast<long double>(1.35)); }, 1e-60, 200.0,
         true, 0.52},
        {"pow 1.4", [](double x) { return E::pow(x, 1.4); },
         [](double x) { return std::pow(static_cast<long double>(x), static_cast<long double>(1.4)); }, 1e-60, 200.0,
         true, 0.52},
        {"pow -2.5", [](double x) { return E::pow(x, -2.5); },
         [](double x) { return std::pow(static_cast<long double>(x), -2.5L); }, -46.0, 46.0, true, 0.52},
        {"atan", E::atan, [](double x) { return std::atan(static_cast<long double>(x)); }, -9.2, 13.8, true, 0.52},
        {"atan of negatives", E::atan, [](double x) { return std::atan(static_cast<long double>(x)); }, -40.0, 0.0,
         false, 0.52},
        {"tan", E::tan, [](double x) { return std::tan(static_cast<long double>(x)); }, 1e-6, 1.5394, false, 0.85},
        {"sine", [](double x) { return E::sinCos(x).sine; },
         [](double x) { return std::sin(static_cast<long double>(x)); }, -20.0, 20.0, false, 0.8},
        {"cosine", [](double x) { return E::sinCos(x).cosine; },
         [](double x) { return std::cos(static_cast<long double>(x)); }, -20.0, 20.0, false, 0.8},
    };
    for (const AccuracyCase& c : cases) {
        double worst = 0.0;
        double worstAt = 0.0;
        for (int i = 0; i < sweepPoints; ++i) {
            const double x = sweepPoint(i, sweepPoints, c.lo, c.hi, c.geometric);
            const double error = ulpError(c.function(x), c.reference(x));
            if (!(error <= worst)) {
                worst = error;
                worstAt = x;
            }
        }
        EXPECT_LE(worst, c.bound) << c.name << " at " << worstAt;
    }
}

// The float functions round the double result: correctly rounded but for
// results within a double ulp of a float tie.
TEST(ElementaryFunctions, FloatFunctionsRoundTheDoubleResult)
{
    double worst = 0.0;
    for (int i = 0; i < sweepPoints; ++i) {
        const auto x = static_cast<float>(sweepPoint(i, sweepPoints, -10.0, 3.0, false));
        worst = std::max(worst, floatUlpError(E::expf(x), std::exp(static_cast<long double>(x))));
        const auto w = static_cast<float>(sweepPoint(i, sweepPoints, 0.0, 3.1, false));
        const E::SineCosineF sc = E::sinCosf(w);
        worst = std::max(worst, floatUlpError(sc.sine, std::sin(static_cast<long double>(w))));
        worst = std::max(worst, floatUlpError(sc.cosine, std::cos(static_cast<long double>(w))));
    }
    EXPECT_LE(worst, 0.5001);
}

struct SpecialCase {
    const char* name;
    double got;
    double expected;
};

TEST(ElementaryFunctions, EndsOfTheirDomains)
{
    const double quarterPi = 0.78539816339744828;
    const SpecialCase cases[] = {
        {"exp 0", E::exp(0.0), 1.0},
        {"exp -inf", E::exp(-inf), 0.0},
        {"exp -800", E::exp(-800.0), 0.0},
        {"exp inf", E::exp(inf), inf},
        {"exp 710", E::exp(710.0), inf},
        {"exp nan", E::exp(nan), nan},
        {"log1p 0", E::log1p(0.0), 0.0},
        {"log1p tiny", E::log1p(1e-300), 1e-300},
        {"log1p -1", E::log1p(-1.0), -inf},
        {"log1p -2", E::log1p(-2.0), nan},
        {"log1p inf", E::log1p(inf), inf},
        {"log1p nan", E::log1p(nan), nan},
        {"log10 1", E::log10(1.0), 0.0},
        {"log10 1000", E::log10(1000.0), 3.0},
        {"log10 0", E::log10(0.0), -inf},
        {"log10 -1", E::log10(-1.0), nan},
        {"log10 inf", E::log10(inf), inf},
        {"log10 of the least subnormal", E::log10(4.9406564584124654e-324), -323.3062153431158},
        {"pow 1^y", E::pow(1.0, 1.4), 1.0},
        {"pow x^0", E::pow(37.0, 0.0), 1.0},
        {"pow 0^1.4", E::pow(0.0, 1.4), 0.0},
        {"pow 4^0.5", E::pow(4.0, 0.5), 2.0},
        {"pow 2^-1022", E::pow(2.0, -1022.0), 2.2250738585072014e-308},
        {"pow overflow", E::pow(10.0, 400.0), inf},
        {"pow -1", E::pow(-1.0, 1.4), nan},
        {"atan 0", E::atan(0.0), 0.0},
        {"atan 1", E::atan(1.0), quarterPi},
        {"atan -1", E::atan(-1.0), -quarterPi},
        {"atan inf", E::atan(inf), 1.5707963267948966},
        {"atan -1e300", E::atan(-1e300), -1.5707963267948966},
        {"atan nan", E::atan(nan), nan},
        {"sine 0", E::sinCos(0.0).sine, 0.0},
        {"cosine 0", E::sinCos(0.0).cosine, 1.0},
        {"sine pi/2", E::sinCos(1.5707963267948966).sine, 1.0},
        {"sine beyond the reduction", E::sinCos(1e7).sine, nan},
        {"tan 0", E::tan(0.0), 0.0},
        {"tan inf", E::tan(inf), nan},
    };
    for (const SpecialCase& c : cases) {
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(c.got)) << c.name << ": " << c.got;
        } else {
            EXPECT_EQ(c.got, c.expected) << c.name;
        }
    }
    for (double (*odd)(double) : {E::atan, E::tan, +[](double x) { return E::sinCos(x).sine; }}) {
        EXPECT_TRUE(std::signbit(odd(-0.0)));
        EXPECT_EQ(odd(-1e-200), -1e-200);
    }
}

std::uint64_t bitsOf(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The point of these functions: the same bits on every processor. Each row
// hashes a function over a sweep; the hashes were taken on x86-64 and hold
// under qemu-x86_64 -cpu Nehalem (no FMA, no AVX) and on 64-bit Arm, where the
// suite runs too. A change to a function's arithmetic changes its hash here.
TEST(ElementaryFunctions, SameBitsOnEveryProcessor)
{
    struct Row {
        const char* name;
        std::function<double(int)> value;
        std::uint64_t hash;
    };
    const auto at = [](int i, double lo, double hi, bool geometric) {
        return sweepPoint(i, sweepPoints, lo, hi, geometric);
    };
    const Row rows[] = {
        {"exp", [&](int i) { return E::exp(at(i, -130.0, 45.0, false)); }, 0x40f8a7ed21fe2935ull},
        {"log1p", [&](int i) { return E::log1p(at(i, -138.0, 46.0, true)); }, 0xf9f86ed7afe334f9ull},
        {"log10", [&](int i) { return E::log10(at(i, -92.0, 92.0, true)); }, 0x1073244aec9c692aull},
        {"pow", [&](int i) { return E::pow(at(i, -138.0, 5.3, true), 1.4); }, 0x97b4c3d6b9d83467ull},
        {"atan", [&](int i) { return E::atan(at(i, -9.2, 13.8, true)); }, 0xcecc8b9e9f70f135ull},
        {"tan", [&](int i) { return E::tan(at(i, 1e-6, 1.5394, false)); }, 0x50e25b6047808154ull},
        {"sine", [&](int i) { return E::sinCos(at(i, -20.0, 20.0, false)).sine; }, 0x10cb1a0b4d0127c4ull},
        {"cosine", [&](int i) { return E::sinCos(at(i, -20.0, 20.0, false)).cosine; }, 0x1eb7bbab2787b1cbull},
    };
    for (const Row& row : rows) {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (int i = 0; i < sweepPoints; ++i) {
            hash = (hash ^ bitsOf(row.value(i))) * 0x100000001b3ull;
        }
        EXPECT_EQ(hash, row.hash) << row.name << ": 0x" << std::hex << hash;
    }
}

}  // namespace
}  // namespace velmorra
