#pragma once

// The transcendental functions of the design and prepare code, in plain double
// arithmetic (no fused multiply-add, no long double), so that every processor
// computes the same bits. The C library cannot promise that: on x86-64 glibc
// picks builds of exp, log, pow, atan, sin, cos and tan by processor feature,
// and its builds for processors with and without FMA disagree in the last bit
// of a few results in a thousand, which is enough to change a tube table.
//
// Each function rounds its result once from an error far below an ulp: the
// largest errors measured are 0.52 ulp for exp (normal results), pow, log10
// and atan, 0.66 for log1p, 0.77 for sine and cosine, 0.83 for tan
// (tests/blocks/ElementaryFunctionsTest.cpp checks them). The float functions
// round the double result once more.
//
// None of them allocates or touches global state; they may run on the audio
// thread (the cabinet design and the level setter call them there). sqrt,
// ceil, floor, trunc, round and fma stay the C library's: IEEE 754 rounds them
// exactly, so every processor agrees on them already.

namespace velmorra::elementary {

// e^x; 0 below -745.2, +inf above 709.79.
double exp(double x);

// log(1 + x) for x >= -1; -inf at -1.
double log1p(double x);

// log10(x) for x >= 0; -inf at 0.
double log10(double x);

// x^y for x >= 0 and finite y, as e^(y log x) with log x carried to about 110
// bits so that a large |y log x| keeps the result within an ulp; 0^y is 0 for
// y > 0.
double pow(double x, double y);

// The arctangent, in (-pi/2, pi/2).
double atan(double x);

// Sine and cosine of x with |x| below 2^19 pi (beyond it they return NaN: the
// reduction by pi/2 would need more bits of pi than it carries).
struct SineCosine {
    double sine;
    double cosine;
};
SineCosine sinCos(double x);

// tan(x), from the reduced angle's sine and cosine; the same domain as sinCos.
double tan(double x);

// e^x and the sine and cosine in single precision, rounded from the double
// functions.
float expf(float x);
struct SineCosineF {
    float sine;
    float cosine;
};
SineCosineF sinCosf(float x);

}  // namespace velmorra::elementary
