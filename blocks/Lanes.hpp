#pragma once

#include <cstdint>

// Two doubles, or up to four floats, in one 128-bit register, for independent
// computations that take the same steps (the two channels' feedback solves,
// their cabinets): one instruction does the step of all. Every operation is the IEEE operation on each lane, rounded
// as the scalar one is, so a lane computes exactly the bits its computation
// would give alone. Contraction stays off here as everywhere: a fused
// multiply-add happens only in `fma`.
//
// On 64-bit Arm the register file is NEON's, always there. On x86-64 the code
// needs SSE4.1 (truncation) and FMA: built for the generic baseline, every
// function here carries the FMA target, and a caller compiled for the baseline
// checks `doublePairSupported()` before it takes a path that uses them.

#if defined(__aarch64__)
#include <arm_neon.h>
#define VELMORRA_DOUBLE_PAIR 1
#define VELMORRA_PAIR_TARGET
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORRA_DOUBLE_PAIR 1
#if defined(__FMA__) && defined(__SSE4_1__)
#define VELMORRA_PAIR_TARGET
#else
#define VELMORRA_PAIR_TARGET __attribute__((target("fma")))
#define VELMORRA_PAIR_NEEDS_CHECK 1
#endif
#endif

#if defined(VELMORRA_DOUBLE_PAIR)

namespace velmorra {

// A lane each: [0] and [1]. Arithmetic and comparisons are the compiler's
// vector operators; a comparison gives a mask of all ones or all zeros per lane,
// and `mask ? a : b` selects per lane.
using DoublePair = double __attribute__((vector_size(16)));
using LaneMask = std::int64_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(16)));

// Whether this processor runs the functions below.
inline bool doublePairSupported()
{
#if defined(VELMORRA_PAIR_NEEDS_CHECK)
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("sse4.1");
#else
    return true;
#endif
}

VELMORRA_PAIR_TARGET inline DoublePair pairOf(double first, double second) { return DoublePair{first, second}; }
VELMORRA_PAIR_TARGET inline DoublePair splat(double x) { return DoublePair{x, x}; }

// a * b + c rounded once, per lane.
VELMORRA_PAIR_TARGET inline DoublePair fusedMultiplyAdd(DoublePair a, DoublePair b, DoublePair c)
{
#if defined(__aarch64__)
    return vfmaq_f64(c, a, b);
#else
    return _mm_fmadd_pd(a, b, c);
#endif
}

VELMORRA_PAIR_TARGET inline FloatLanes fusedMultiplyAdd(FloatLanes a, FloatLanes b, FloatLanes c)
{
#if defined(__aarch64__)
    return vfmaq_f32(c, a, b);
#else
    return _mm_fmadd_ps(a, b, c);
#endif
}

// Rounded toward zero, per lane (exact).
VELMORRA_PAIR_TARGET inline DoublePair truncated(DoublePair x)
{
#if defined(__aarch64__)
    return vrndq_f64(x);
#else
    return _mm_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#endif
}

// |x| per lane: the sign bit cleared.
VELMORRA_PAIR_TARGET inline DoublePair magnitude(DoublePair x)
{
    return reinterpret_cast<DoublePair>(reinterpret_cast<LaneMask>(x) & 0x7fffffffffffffffll);
}

VELMORRA_PAIR_TARGET inline bool allLanes(LaneMask m)
{
#if defined(__aarch64__)
    return vminvq_u32(vreinterpretq_u32_s64(m)) != 0;
#else
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
#endif
}

VELMORRA_PAIR_TARGET inline bool anyLane(LaneMask m)
{
#if defined(__aarch64__)
    return vmaxvq_u32(vreinterpretq_u32_s64(m)) != 0;
#else
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0;
#endif
}

// Lane 0 and lane 1 of x truncated to integers; for lanes known to lie in
// [0, 2^31).
struct LaneIndices {
    std::int64_t first;
    std::int64_t second;
};
VELMORRA_PAIR_TARGET inline LaneIndices truncatedIndices(DoublePair x)
{
#if defined(__aarch64__)
    const int64x2_t i = vcvtq_s64_f64(x);
    return {vgetq_lane_s64(i, 0), vgetq_lane_s64(i, 1)};
#else
    return {_mm_cvttsd_si64(x), _mm_cvttsd_si64(_mm_unpackhi_pd(x, x))};
#endif
}

// {a[0], b[0]} and {a[1], b[1]}: two records' first two fields regrouped by field.
VELMORRA_PAIR_TARGET inline void regroup(const double* a, const double* b, DoublePair& firstFields,
                                         DoublePair& secondFields)
{
#if defined(__aarch64__)
    const float64x2_t x = vld1q_f64(a);
    const float64x2_t y = vld1q_f64(b);
    firstFields = vzip1q_f64(x, y);
    secondFields = vzip2q_f64(x, y);
#else
    const __m128d x = _mm_loadu_pd(a);
    const __m128d y = _mm_loadu_pd(b);
    firstFields = _mm_unpacklo_pd(x, y);
    secondFields = _mm_unpackhi_pd(x, y);
#endif
}

}  // namespace velmorra

#endif
