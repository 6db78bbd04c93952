#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Doubles or floats side by side in one vector register, for independent
// computations that take the same steps (the two channels' preamps, feedback
// solves and cabinets): one instruction does the step of all. Every operation
// is the IEEE operation on each lane, rounded as the scalar one is, so a lane
// computes exactly the bits its computation would give alone. Contraction
// stays off here as everywhere: a fused multiply-add happens only in
// `fusedMultiplyAdd`.
//
// On 64-bit Arm the registers are NEON's, always there, two doubles wide. On
// x86-64 the code needs AVX2 and FMA, and has four-double registers too: built
// for the generic baseline, every function here carries that target, and a
// caller compiled for the baseline checks `lanesSupported()` before it takes a
// path that uses them.

#if defined(__aarch64__)
#include <arm_neon.h>
#define VELMORRA_LANES 1
#define VELMORRA_LANES_TARGET
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORRA_LANES 1
#define VELMORRA_DOUBLE_QUAD 1
#if defined(__FMA__) && defined(__AVX2__)
#define VELMORRA_LANES_TARGET
#else
#define VELMORRA_LANES_TARGET __attribute__((target("fma,avx2")))
#define VELMORRA_LANES_NEED_CHECK 1
#endif
#endif

#if defined(VELMORRA_LANES)

namespace velmorra {

// Arithmetic and comparisons are the compiler's vector operators; a comparison
// gives a mask of all ones or all zeros per lane, and `mask ? a : b` selects
// per lane.
using DoublePair = double __attribute__((vector_size(16)));
using LaneMask = std::int64_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(16)));
using FloatLaneMask = std::int32_t __attribute__((vector_size(16)));
#if defined(VELMORRA_DOUBLE_QUAD)
using DoubleQuad = double __attribute__((vector_size(32)));
using QuadMask = std::int64_t __attribute__((vector_size(32)));
#endif

// Lanes of a vector of doubles, and the mask type of its comparisons.
template <class Doubles>
inline constexpr std::size_t laneCount = sizeof(Doubles) / sizeof(double);
template <class Doubles>
struct LaneMaskOf;
template <>
struct LaneMaskOf<DoublePair> {
    using type = LaneMask;
};
#if defined(VELMORRA_DOUBLE_QUAD)
template <>
struct LaneMaskOf<DoubleQuad> {
    using type = QuadMask;
};
#endif
template <class Doubles>
using MaskOf = typename LaneMaskOf<Doubles>::type;

// Whether this processor runs the functions below.
inline bool lanesSupported()
{
#if defined(VELMORRA_LANES_NEED_CHECK)
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
#else
    return true;
#endif
}

VELMORRA_LANES_TARGET inline DoublePair pairOf(double first, double second) { return DoublePair{first, second}; }

// Two floats in lanes 0 and 1, zeros in the others.
VELMORRA_LANES_TARGET inline FloatLanes floatPairOf(float first, float second)
{
    return FloatLanes{first, second, 0.0f, 0.0f};
}

// Every lane x.
template <class Doubles>
VELMORRA_LANES_TARGET inline Doubles splat(double x)
{
    return Doubles{} + x;
}

// a * b + c rounded once, per lane.
VELMORRA_LANES_TARGET inline DoublePair fusedMultiplyAdd(DoublePair a, DoublePair b, DoublePair c)
{
#if defined(__aarch64__)
    return vfmaq_f64(c, a, b);
#else
    return _mm_fmadd_pd(a, b, c);
#endif
}

VELMORRA_LANES_TARGET inline FloatLanes fusedMultiplyAdd(FloatLanes a, FloatLanes b, FloatLanes c)
{
#if defined(__aarch64__)
    return vfmaq_f32(c, a, b);
#else
    return _mm_fmadd_ps(a, b, c);
#endif
}

// Rounded toward zero, per lane (exact).
VELMORRA_LANES_TARGET inline DoublePair truncated(DoublePair x)
{
#if defined(__aarch64__)
    return vrndq_f64(x);
#else
    return _mm_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#endif
}

VELMORRA_LANES_TARGET inline bool allLanes(LaneMask m)
{
#if defined(__aarch64__)
    return vminvq_u32(vreinterpretq_u32_s64(m)) != 0;
#else
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
#endif
}

VELMORRA_LANES_TARGET inline bool anyLane(LaneMask m)
{
#if defined(__aarch64__)
    return vmaxvq_u32(vreinterpretq_u32_s64(m)) != 0;
#else
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0;
#endif
}

// The lanes truncated to integers; for lanes known to lie in [0, 2^31).
VELMORRA_LANES_TARGET inline std::array<std::int64_t, 2> truncatedIndices(DoublePair x)
{
#if defined(__aarch64__)
    const int64x2_t i = vcvtq_s64_f64(x);
    return {vgetq_lane_s64(i, 0), vgetq_lane_s64(i, 1)};
#else
    // A scalar conversion per lane: the packed one and the lane extraction
    // after it take longer.
    return {_mm_cvttsd_si64(x), _mm_cvttsd_si64(_mm_unpackhi_pd(x, x))};
#endif
}

// Lane i of the first result is record i's first field, of the second its
// second field: two fields of a record per lane, regrouped by field.
VELMORRA_LANES_TARGET inline void regroup(DoublePair& firstFields, DoublePair& secondFields, const double* record0,
                                          const double* record1)
{
#if defined(__aarch64__)
    const float64x2_t x = vld1q_f64(record0);
    const float64x2_t y = vld1q_f64(record1);
    firstFields = vzip1q_f64(x, y);
    secondFields = vzip2q_f64(x, y);
#else
    const __m128d x = _mm_loadu_pd(record0);
    const __m128d y = _mm_loadu_pd(record1);
    firstFields = _mm_unpacklo_pd(x, y);
    secondFields = _mm_unpackhi_pd(x, y);
#endif
}

#if defined(VELMORRA_DOUBLE_QUAD)
VELMORRA_LANES_TARGET inline DoubleQuad fusedMultiplyAdd(DoubleQuad a, DoubleQuad b, DoubleQuad c)
{
    return _mm256_fmadd_pd(a, b, c);
}

VELMORRA_LANES_TARGET inline DoubleQuad truncated(DoubleQuad x)
{
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

VELMORRA_LANES_TARGET inline bool allLanes(QuadMask m)
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
}

VELMORRA_LANES_TARGET inline bool anyLane(QuadMask m)
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0;
}

VELMORRA_LANES_TARGET inline std::array<std::int64_t, 4> truncatedIndices(DoubleQuad x)
{
    const __m128d low = _mm256_castpd256_pd128(x);
    const __m128d high = _mm256_extractf128_pd(x, 1);
    return {_mm_cvttsd_si64(low), _mm_cvttsd_si64(_mm_unpackhi_pd(low, low)), _mm_cvttsd_si64(high),
            _mm_cvttsd_si64(_mm_unpackhi_pd(high, high))};
}

VELMORRA_LANES_TARGET inline void regroup(DoubleQuad& firstFields, DoubleQuad& secondFields, const double* record0,
                                          const double* record1, const double* record2, const double* record3)
{
    // {r0, r2} and {r1, r3} in the two halves; unpacking works per half.
    const __m256d evens = _mm256_loadu2_m128d(record2, record0);
    const __m256d odds = _mm256_loadu2_m128d(record3, record1);
    firstFields = _mm256_unpacklo_pd(evens, odds);
    secondFields = _mm256_unpackhi_pd(evens, odds);
}

// Lanes 0 and 1 from `low`, 2 and 3 from `high`, and the halves back.
VELMORRA_LANES_TARGET inline DoubleQuad joined(DoublePair low, DoublePair high)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}
VELMORRA_LANES_TARGET inline DoublePair lowHalf(DoubleQuad x) { return _mm256_castpd256_pd128(x); }
VELMORRA_LANES_TARGET inline DoublePair highHalf(DoubleQuad x) { return _mm256_extractf128_pd(x, 1); }
VELMORRA_LANES_TARGET inline LaneMask lowHalf(QuadMask m)
{
    return reinterpret_cast<LaneMask>(_mm256_castsi256_si128(reinterpret_cast<__m256i>(m)));
}
#endif

// |x| per lane: the sign bit cleared.
template <class Doubles>
VELMORRA_LANES_TARGET inline Doubles magnitude(Doubles x)
{
    return reinterpret_cast<Doubles>(reinterpret_cast<MaskOf<Doubles>>(x) & 0x7fffffffffffffffll);
}

VELMORRA_LANES_TARGET inline FloatLanes magnitude(FloatLanes x)
{
    return reinterpret_cast<FloatLanes>(reinterpret_cast<FloatLaneMask>(x) & 0x7fffffff);
}

// Float lanes 0 and 1 as doubles (exact), and two doubles rounded to float
// lanes 0 and 1 as static_cast<float> rounds them, lanes 2 and 3 zero.
VELMORRA_LANES_TARGET inline DoublePair widened(FloatLanes x)
{
#if defined(__aarch64__)
    return vcvt_f64_f32(vget_low_f32(x));
#else
    return _mm_cvtps_pd(x);
#endif
}

VELMORRA_LANES_TARGET inline FloatLanes narrowed(DoublePair x)
{
#if defined(__aarch64__)
    return vcombine_f32(vcvt_f32_f64(x), vdup_n_f32(0.0f));
#else
    return _mm_cvtpd_ps(x);
#endif
}

}  // namespace velmorra

#endif

// Plain values and lanes alike. The output chain's stages (cabinet sections,
// interstage high-pass, input limit, level) are templates over their value
// type, a float or a double or lanes of them, and spell each operation once
// with these: for a plain value they are the plain operation (std::fmaf, a
// branch), for lanes the vector one (one instruction for all, a per-lane
// select).
namespace velmorra {

// x in every lane; for a float, x itself.
template <class Value>
constexpr Value everyLane(float x)
{
    return Value{} + x;
}

inline float fusedMultiplyAdd(float a, float b, float c) { return std::fmaf(a, b, c); }
inline double fusedMultiplyAdd(double a, double b, double c) { return std::fma(a, b, c); }

// A float as a double (exact) and a double rounded to float, as widened and
// narrowed do for lanes.
inline double widened(float x) { return x; }
inline float narrowed(double x) { return static_cast<float>(x); }

inline float magnitude(float x) { return std::fabs(x); }

// `whether ? a : b`, and whether either condition holds.
inline float select(bool whether, float a, float b) { return whether ? a : b; }
inline bool either(bool first, bool second) { return first || second; }

#if defined(VELMORRA_LANES)
VELMORRA_LANES_TARGET inline FloatLanes select(FloatLaneMask whether, FloatLanes a, FloatLanes b)
{
    return whether ? a : b;
}
VELMORRA_LANES_TARGET inline FloatLaneMask either(FloatLaneMask first, FloatLaneMask second)
{
    return first | second;
}
#endif

}  // namespace velmorra
