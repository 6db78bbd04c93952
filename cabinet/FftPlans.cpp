#include "cabinet/FftPlans.hpp"

#include <mutex>
#include <new>
#include <utility>

#include "cabinet/AlignedFloats.hpp"

namespace velmorra {

namespace {

// FFTW's planner (creating and destroying plans) is not thread-safe: two
// instances preparing impulse responses at once in worker threads must take
// turns.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

FftPlans::FftPlans(std::size_t length) : length_(length)
{
    // Arrays from the allocator the transforms will later be given, for the
    // alignment FFTW plans with; FFTW_ESTIMATE leaves their contents alone.
    AlignedFloats time(length);
    AlignedFloats re(length / 2 + 1);
    AlignedFloats im(length / 2 + 1);
    const fftwf_iodim dimension{static_cast<int>(length), 1, 1};
    {
        const std::lock_guard<std::mutex> guard(plannerLock());
        forward_ = fftwf_plan_guru_split_dft_r2c(1, &dimension, 0, nullptr, time.data(), re.data(), im.data(),
                                                 FFTW_ESTIMATE);
        inverse_ = fftwf_plan_guru_split_dft_c2r(1, &dimension, 0, nullptr, re.data(), im.data(), time.data(),
                                                 FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (forward_ == nullptr || inverse_ == nullptr) {
        release();
        throw std::bad_alloc();
    }
}

FftPlans::~FftPlans()
{
    release();
}

FftPlans::FftPlans(FftPlans&& other) noexcept
    : length_(std::exchange(other.length_, 0)),
      forward_(std::exchange(other.forward_, nullptr)),
      inverse_(std::exchange(other.inverse_, nullptr))
{
}

FftPlans& FftPlans::operator=(FftPlans&& other) noexcept
{
    if (this != &other) {
        release();
        length_ = std::exchange(other.length_, 0);
        forward_ = std::exchange(other.forward_, nullptr);
        inverse_ = std::exchange(other.inverse_, nullptr);
    }
    return *this;
}

void FftPlans::release()
{
    if (forward_ == nullptr && inverse_ == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> guard(plannerLock());
    if (forward_ != nullptr) {
        fftwf_destroy_plan(forward_);
        forward_ = nullptr;
    }
    if (inverse_ != nullptr) {
        fftwf_destroy_plan(inverse_);
        inverse_ = nullptr;
    }
}

}  // namespace velmorra
