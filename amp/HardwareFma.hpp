#pragma once

// VELMORRA_HARDWARE_FMA marks the per-block loop that calls the inline per-sample
// path. Everything it calls is inlined into it (flatten), and on x86-64 builds
// for the generic baseline, which has no fused multiply-add instruction, GCC
// compiles it twice: once for processors with FMA, where every std::fma and
// std::fmaf of the path becomes one inline instruction, and once for the
// baseline, where they stay calls into the maths library. The loader picks the
// version once (ifunc), so a block pays no dispatch. Both versions compute the
// same bits: a fused multiply-add is rounded once either way, and
// -ffp-contract=off keeps the compiler from fusing anything the code does not
// write as fma. On 64-bit Arm every fma is an instruction already.
//
// Only GCC builds are cloned (clang, used for fuzzing, rejects clones together
// with flatten), and ThreadSanitizer builds keep the single baseline version:
// the loader runs an ifunc resolver before the sanitizer's runtime is up, and
// the instrumented resolver crashes there.

#if defined(__SANITIZE_THREAD__)
#define VELMORRA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORRA_THREAD_SANITIZER 1
#endif
#endif

// VELMORRA_FLATTEN marks a block loop whose callees are all inlined into it.
// The builds under AddressSanitizer and ThreadSanitizer define
// VELMORRA_NO_FLATTEN and leave the inlining to the compiler: they check
// correctness, not speed, and GCC spends many minutes instrumenting the
// flattened loops. The release builds flatten.
#if defined(VELMORRA_NO_FLATTEN)
#define VELMORRA_FLATTEN
#else
#define VELMORRA_FLATTEN __attribute__((flatten))
#endif

#if defined(__x86_64__) && !defined(__FMA__) && !defined(__clang__) && !defined(VELMORRA_THREAD_SANITIZER)
#define VELMORRA_HARDWARE_FMA __attribute__((target_clones("fma", "default"))) VELMORRA_FLATTEN
#else
#define VELMORRA_HARDWARE_FMA VELMORRA_FLATTEN
#endif
