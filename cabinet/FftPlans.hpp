#pragma once

#include <fftw3.h>

#include <cstddef>

namespace velmorra {

// The real transforms of one length as FFTW plans: forward, real to half
// spectrum in split form (bins 0 .. length / 2, real and imaginary parts in
// arrays of their own, so that the spectral multiply-add runs over plain float
// arrays), and its inverse, unnormalised (a round trip scales by length).
//
// FFTW's planner keeps global state and is not thread-safe, while executing a
// plan on new arrays is: plans are made and destroyed only under one lock of
// this library's (never on the audio thread), with FFTW_ESTIMATE, which picks
// an algorithm without timing trial runs, in microseconds, and executed
// without it. Every array given to a transform must be AlignedFloats storage
// or start a whole number of alignment blocks into one. Move-only.
class FftPlans {
public:
    FftPlans() = default;
    // Throws std::bad_alloc when FFTW cannot make the plans.
    explicit FftPlans(std::size_t length);
    ~FftPlans();
    FftPlans(FftPlans&& other) noexcept;
    FftPlans& operator=(FftPlans&& other) noexcept;
    FftPlans(const FftPlans&) = delete;
    FftPlans& operator=(const FftPlans&) = delete;

    std::size_t length() const { return length_; }

    // `time` (length floats, kept) to `re`, `im` (length / 2 + 1 floats each).
    void forward(const float* time, float* re, float* im) const
    {
        fftwf_execute_split_dft_r2c(forward_, const_cast<float*>(time), re, im);
    }
    // `re`, `im` (overwritten) to `time` (length floats), times length.
    void inverse(float* re, float* im, float* time) const { fftwf_execute_split_dft_c2r(inverse_, re, im, time); }

private:
    void release();

    std::size_t length_ = 0;
    fftwf_plan forward_ = nullptr;
    fftwf_plan inverse_ = nullptr;
};

}  // namespace velmorra
