#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
#define VELMORRA_WIDE_DOUBLE_LANES 1
#if defined(__FMA__) && defined(__AVX2__)
#define VELMORRA_LANES_TARGET
#else
#define VELMORRA_LANES_TARGET __attribute__((target("fma,avx2")))
#define VELMORRA_LANES_NEED_CHECK 1
#endif
#endif

namespace velmorra {

// Lanes of a value type of the double-precision stages (a double is one lane),
// and the type of its comparisons' results (a bool for a double).
template <class Doubles>
inline constexpr std::size_t laneCount = sizeof(Doubles) / sizeof(double);
template <class Doubles>
struct LaneMaskOf {
    using type = bool;
};
template <class Doubles>
using MaskOf = typename LaneMaskOf<Doubles>::type;

// The type in which a stage in lanes holds what its lanes read and do not
// change (a table's grid, the state a sample starts from): the value type
// itself, except where the lanes evaluate the same computations at more points
// than there are computations (DoubleLanePair), which hold such a value once.
template <class Doubles>
struct LaneConstantTypeOf {
    using type = Doubles;
};
template <class Doubles>
using LaneConstantOf = typename LaneConstantTypeOf<Doubles>::type;

// Whether reads of tables in lanes load before they test their positions
// (LookupTableView's interior reads): on the in-order Arm cores every test
// that branches holds up all that follows it, so a read that loads first and
// leaves one test for the end is faster; on x86-64 the branches are predicted
// and cost nothing there.
#if defined(__aarch64__)
inline constexpr bool lanesReadBeforeTesting = true;
#else
inline constexpr bool lanesReadBeforeTesting = false;
#endif

}  // namespace velmorra

#if defined(VELMORRA_LANES)

namespace velmorra {

// One register of lanes each: two doubles or four floats in 128 bits, and on
// x86-64 four doubles in 256 (the wide lanes). Arithmetic and comparisons are
// the compiler's vector operators; a comparison gives a mask of all ones or all
// zeros per lane, and `mask ? a : b` selects per lane.
using DoubleLanes = double __attribute__((vector_size(16)));
using DoubleLaneMask = std::int64_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(16)));
using FloatLaneMask = std::int32_t __attribute__((vector_size(16)));
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
using WideDoubleLanes = double __attribute__((vector_size(32)));
using WideDoubleLaneMask = std::int64_t __attribute__((vector_size(32)));
#endif

template <>
struct LaneMaskOf<DoubleLanes> {
    using type = DoubleLaneMask;
};
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
template <>
struct LaneMaskOf<WideDoubleLanes> {
    using type = WideDoubleLaneMask;
};
#endif
// Whether this processor runs the functions below.
inline bool lanesSupported()
{
#if defined(VELMORRA_LANES_NEED_CHECK)
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
#else
    return true;
#endif
}

VELMORRA_LANES_TARGET inline DoubleLanes doubleLanesOf(double first, double second)
{
    return DoubleLanes{first, second};
}

// Two floats in lanes 0 and 1, zeros in the others.
VELMORRA_LANES_TARGET inline FloatLanes floatPairOf(float first, float second)
{
    return FloatLanes{first, second, 0.0f, 0.0f};
}

// a * b + c rounded once, per lane.
VELMORRA_LANES_TARGET inline DoubleLanes fusedMultiplyAdd(DoubleLanes a, DoubleLanes b, DoubleLanes c)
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
VELMORRA_LANES_TARGET inline DoubleLanes truncated(DoubleLanes x)
{
#if defined(__aarch64__)
    return vrndq_f64(x);
#else
    return _mm_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#endif
}

VELMORRA_LANES_TARGET inline bool allLanes(DoubleLaneMask m)
{
#if defined(__aarch64__)
    return vminvq_u32(vreinterpretq_u32_s64(m)) != 0;
#else
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
#endif
}

VELMORRA_LANES_TARGET inline bool anyLane(DoubleLaneMask m)
{
#if defined(__aarch64__)
    return vmaxvq_u32(vreinterpretq_u32_s64(m)) != 0;
#else
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0;
#endif
}

// The lanes truncated to integers; for lanes known to lie in [0, 2^31).
VELMORRA_LANES_TARGET inline std::array<std::int64_t, 2> truncatedIndices(DoubleLanes x)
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

// Table cells for positions that may lie anywhere, even be NaN: the
// truncated position clamped into [0, end] (end the last index or less), so
// that a read can load before it knows whether the position is interior; an
// interior position gives its truncatedIndices.
VELMORRA_LANES_TARGET inline std::array<std::int64_t, 2> clampedIndices(DoubleLanes x, DoubleLanes end)
{
#if defined(__aarch64__)
    // The minimum takes a NaN to end; the unsigned conversion takes negatives
    // to 0.
    const uint64x2_t i = vcvtq_u64_f64(vminnmq_f64(x, end));
    return {static_cast<std::int64_t>(vgetq_lane_u64(i, 0)), static_cast<std::int64_t>(vgetq_lane_u64(i, 1))};
#else
    // min and max return their second operand for a NaN.
    return truncatedIndices(_mm_max_pd(_mm_min_pd(x, end), _mm_setzero_pd()));
#endif
}

// Lane i of the first result is record i's first field, of the second its
// second field: two fields of a record per lane, regrouped by field. The
// three-field form also takes the third.
VELMORRA_LANES_TARGET inline void regroup(DoubleLanes& firstFields, DoubleLanes& secondFields, const double* record0,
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

VELMORRA_LANES_TARGET inline void regroup(DoubleLanes& firstFields, DoubleLanes& secondFields,
                                          DoubleLanes& thirdFields, const double* record0, const double* record1)
{
#if defined(__aarch64__)
    // Structure loads regroup as they load: record 0 into every lane, record
    // 1 over lane 1 (two loads, no permutes).
    const float64x2x3_t all = vld3q_lane_f64(record1, vld3q_dup_f64(record0), 1);
    firstFields = all.val[0];
    secondFields = all.val[1];
    thirdFields = all.val[2];
#else
    regroup(firstFields, secondFields, record0, record1);
    thirdFields = DoubleLanes{record0[2], record1[2]};
#endif
}

#if defined(VELMORRA_WIDE_DOUBLE_LANES)
VELMORRA_LANES_TARGET inline WideDoubleLanes fusedMultiplyAdd(WideDoubleLanes a, WideDoubleLanes b, WideDoubleLanes c)
{
    return _mm256_fmadd_pd(a, b, c);
}

VELMORRA_LANES_TARGET inline WideDoubleLanes truncated(WideDoubleLanes x)
{
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

VELMORRA_LANES_TARGET inline bool allLanes(WideDoubleLaneMask m)
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
}

VELMORRA_LANES_TARGET inline bool anyLane(WideDoubleLaneMask m)
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0;
}

VELMORRA_LANES_TARGET inline std::array<std::int64_t, 4> truncatedIndices(WideDoubleLanes x)
{
    const __m128d low = _mm256_castpd256_pd128(x);
    const __m128d high = _mm256_extractf128_pd(x, 1);
    return {_mm_cvttsd_si64(low), _mm_cvttsd_si64(_mm_unpackhi_pd(low, low)), _mm_cvttsd_si64(high),
            _mm_cvttsd_si64(_mm_unpackhi_pd(high, high))};
}

VELMORRA_LANES_TARGET inline void regroup(WideDoubleLanes& firstFields, WideDoubleLanes& secondFields,
                                          const double* record0, const double* record1, const double* record2,
                                          const double* record3)
{
    // {r0, r2} and {r1, r3} in the two halves; unpacking works per half.
    const __m256d evens = _mm256_loadu2_m128d(record2, record0);
    const __m256d odds = _mm256_loadu2_m128d(record3, record1);
    firstFields = _mm256_unpacklo_pd(evens, odds);
    secondFields = _mm256_unpackhi_pd(evens, odds);
}

VELMORRA_LANES_TARGET inline void regroup(WideDoubleLanes& firstFields, WideDoubleLanes& secondFields,
                                          WideDoubleLanes& thirdFields, const double* record0, const double* record1,
                                          const double* record2, const double* record3)
{
    regroup(firstFields, secondFields, record0, record1, record2, record3);
    thirdFields = WideDoubleLanes{record0[2], record1[2], record2[2], record3[2]};
}

// Lanes 0 and 1 from `low`, 2 and 3 from `high`, and the halves back.
VELMORRA_LANES_TARGET inline WideDoubleLanes joined(DoubleLanes low, DoubleLanes high)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}
VELMORRA_LANES_TARGET inline DoubleLanes lowHalf(WideDoubleLanes x) { return _mm256_castpd256_pd128(x); }
VELMORRA_LANES_TARGET inline DoubleLanes highHalf(WideDoubleLanes x) { return _mm256_extractf128_pd(x, 1); }
VELMORRA_LANES_TARGET inline DoubleLaneMask lowHalf(WideDoubleLaneMask m)
{
    return reinterpret_cast<DoubleLaneMask>(_mm256_castsi256_si128(reinterpret_cast<__m256i>(m)));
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
VELMORRA_LANES_TARGET inline DoubleLanes widened(FloatLanes x)
{
#if defined(__aarch64__)
    return vcvt_f64_f32(vget_low_f32(x));
#else
    return _mm_cvtps_pd(x);
#endif
}

VELMORRA_LANES_TARGET inline FloatLanes narrowed(DoubleLanes x)
{
#if defined(__aarch64__)
    return vcombine_f32(vcvt_f32_f64(x), vdup_n_f32(0.0f));
#else
    return _mm_cvtpd_ps(x);
#endif
}

}  // namespace velmorra

#endif

// One source for a stage's scalar and lane instances. The double-precision
// stages write their per-sample step once, as a template over the value type:
// a double for one stage alone, or a vector of doubles for stages in lanes.
// Below are the operations whose spelling differs between the two, trivial for
// a double. A per-lane choice is written
//     if (allLanes(m)) { a } else { b; if (anyLane(m)) { select(m, a, b) } }
// which for a double is a plain branch (the mixed case folds away) and for
// lanes a branch where the lanes agree and a select where they do not.
//
// The templates are inlined into their callers (VELMORRA_STEP_INLINE): a lane
// instance only ever into a function that carries VELMORRA_LANES_TARGET, where
// the vector operations are the processor's, never into baseline code.
#define VELMORRA_STEP_INLINE __attribute__((always_inline)) inline

namespace velmorra {

// Every lane x.
template <class Doubles>
VELMORRA_STEP_INLINE Doubles splat(double x)
{
    if constexpr (std::is_same_v<Doubles, double>) {
        return x;
    } else {
        return Doubles{} + x;
    }
}

VELMORRA_STEP_INLINE bool allLanes(bool m) { return m; }
VELMORRA_STEP_INLINE bool anyLane(bool m) { return m; }
VELMORRA_STEP_INLINE bool inverted(bool m) { return !m; }

// Per lane: a where m holds, b elsewhere.
template <class Mask, class Doubles>
VELMORRA_STEP_INLINE Doubles select(Mask m, Doubles a, Doubles b)
{
    return m ? a : b;
}

// select(m, a, b) for a mask that usually holds in every lane: a branch
// around the select where branches are cheap, the select alone where a branch
// on the mask would hold up an in-order core (lanesReadBeforeTesting). `b` is
// a callable, evaluated only where it may be needed.
template <class Mask, class Doubles, class Otherwise>
VELMORRA_STEP_INLINE Doubles selectUnlessAll(Mask m, Doubles a, Otherwise b)
{
    if constexpr (!std::is_same_v<Mask, bool> && lanesReadBeforeTesting) {
        return select(m, a, b());
    } else {
        if (!allLanes(m)) [[unlikely]] {
            return select(m, a, b());
        }
        return a;
    }
}

VELMORRA_STEP_INLINE double fusedMultiplyAdd(double a, double b, double c) { return std::fma(a, b, c); }
VELMORRA_STEP_INLINE double truncated(double x) { return std::trunc(x); }
// Positions in [0, 2^31) to integers: a signed conversion, the one x86-64 has a
// single instruction for.
VELMORRA_STEP_INLINE std::array<std::int64_t, 1> truncatedIndices(double x) { return {static_cast<std::int64_t>(x)}; }
VELMORRA_STEP_INLINE void regroup(double& firstField, double& secondField, const double* record)
{
    firstField = record[0];
    secondField = record[1];
}
VELMORRA_STEP_INLINE void regroup(double& firstField, double& secondField, double& thirdField, const double* record)
{
    firstField = record[0];
    secondField = record[1];
    thirdField = record[2];
}

// |x| < limit for a positive limit. For a double one integer comparison:
// clearing the sign bit gives |x|, non-negative doubles order like their bit
// patterns, and a NaN lies above every limit.
VELMORRA_STEP_INLINE bool magnitudeBelow(double x, double limit)
{
    std::uint64_t bits;
    std::uint64_t limitBits;
    std::memcpy(&bits, &x, sizeof bits);
    std::memcpy(&limitBits, &limit, sizeof limitBits);
    return (bits & 0x7fffffffffffffffull) < limitBits;
}

// 0 < x < limit for a positive limit, a NaN outside. For a double one unsigned
// comparison on the bits: +0 is 0, positive doubles order like their bit
// patterns, and -0, negatives and NaNs (sign bit set, or the exponent all ones)
// lie above the limit's bits.
VELMORRA_STEP_INLINE bool strictlyBetweenZeroAnd(double x, double limit)
{
    std::uint64_t bits;
    std::uint64_t limitBits;
    std::memcpy(&bits, &x, sizeof bits);
    std::memcpy(&limitBits, &limit, sizeof limitBits);
    return bits - 1u < limitBits - 1u;
}

// Lane i of a value, and setting it: a double is its only lane; masks hold
// all ones where true.
VELMORRA_STEP_INLINE double laneOf(double x, std::size_t) { return x; }
VELMORRA_STEP_INLINE bool laneOf(bool m, std::size_t) { return m; }
VELMORRA_STEP_INLINE void setLane(double& x, std::size_t, double lane) { x = lane; }
VELMORRA_STEP_INLINE void setLane(bool& m, std::size_t, bool lane) { m = lane; }

// Pointers, one per lane of the constants (one for a double).
template <class Doubles, class T>
using PointerLanes = std::array<const T*, laneCount<LaneConstantOf<Doubles>>>;

#if defined(VELMORRA_LANES)
template <class Mask>
VELMORRA_LANES_TARGET inline Mask inverted(Mask m)
{
    return ~m;
}
template <class Doubles>
VELMORRA_LANES_TARGET inline MaskOf<Doubles> magnitudeBelow(Doubles x, Doubles limit)
{
    return magnitude(x) < limit;
}
#if defined(__aarch64__)
// NEON compares magnitudes in one step, |limit| > |x| (false for a NaN), which
// for a positive limit is |x| < limit.
VELMORRA_LANES_TARGET inline DoubleLaneMask magnitudeBelow(DoubleLanes x, DoubleLanes limit)
{
    // GCC spells vcagtq_f64 as two magnitudes and a compare: the instruction
    // itself, written out.
    DoubleLaneMask below;
    asm("facgt %0.2d, %1.2d, %2.2d" : "=w"(below) : "w"(limit), "w"(x));
    return below;
}
#endif
template <class Doubles>
VELMORRA_LANES_TARGET inline MaskOf<Doubles> strictlyBetweenZeroAnd(Doubles x, Doubles limit)
{
    return (x > splat<Doubles>(0.0)) & (x < limit);
}
// Element access, by reference: usable on both sides of the lanes target.
template <class Lanes>
VELMORRA_STEP_INLINE auto laneOf(const Lanes& x, std::size_t i)
{
    if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(x[0])>>) {
        return x[i];
    } else {
        return x[i] != 0;
    }
}
template <class Lanes, class Lane>
VELMORRA_STEP_INLINE void setLane(Lanes& x, std::size_t i, Lane lane)
{
    if constexpr (std::is_same_v<Lane, bool>) {
        x[i] = lane ? -1 : 0;
    } else {
        x[i] = lane;
    }
}
template <class T, std::size_t n>
VELMORRA_STEP_INLINE std::array<const T*, 1> laneOf(const std::array<const T*, n>& x, std::size_t i)
{
    return {x[i]};
}
template <class T, std::size_t n>
VELMORRA_STEP_INLINE void setLane(std::array<const T*, n>& x, std::size_t i, const std::array<const T*, 1>& lane)
{
    x[i] = lane[0];
}

// A step's record with lane i from lanes[i], the records of the computations
// one by one, and lane i back as such a record. `Record::eachField` lists the
// record's fields once, for every packing and unpacking.
template <class Lanes, class Scalar, std::size_t n>
VELMORRA_LANES_TARGET inline Lanes packed(const std::array<Scalar, n>& lanes)
{
    Lanes record{};
    for (std::size_t i = 0; i < n; ++i) {
        Lanes::eachField([i](auto& field, const auto& lane) { setLane(field, i, lane); }, record, lanes[i]);
    }
    return record;
}
template <class Scalar, class Lanes>
VELMORRA_LANES_TARGET inline Scalar unpacked(const Lanes& record, std::size_t i)
{
    Scalar lane{};
    Lanes::eachField([i](auto& field, const auto& lanes) { field = laneOf(lanes, i); }, lane, record);
    return lane;
}
#endif

}  // namespace velmorra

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

// A float as a double (exact) and a double rounded to float, as widened and
// narrowed do for lanes.
inline double widened(float x) { return x; }
inline float narrowed(double x) { return static_cast<float>(x); }

inline float magnitude(float x) { return std::fabs(x); }

// Whether either condition holds (`select` above serves floats too).
inline bool either(bool first, bool second) { return first || second; }

#if defined(VELMORRA_LANES)
VELMORRA_LANES_TARGET inline FloatLaneMask either(FloatLaneMask first, FloatLaneMask second)
{
    return first | second;
}
#endif

}  // namespace velmorra
