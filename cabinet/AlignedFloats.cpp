/*
 * Storage comes from fftwf_malloc and must go back through fftwf_free, which is why the unique_ptr
 * carries its own deleter.
 */
#include "cabinet/AlignedFloats.hpp"

#include <fftw3.h>

#include <cstring>
#include <new>

namespace velmorra {

AlignedFloats::AlignedFloats(std::size_t count)
{
    // A zero count leaves data() null.
    if (count == 0) {
        return;
    }
    auto* p = static_cast<float*>(fftwf_malloc(count * sizeof(float)));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(p, 0, count * sizeof(float));
    data_.reset(p);
    size_ = count;
}

void AlignedFloats::Free::operator()(float* p) const
{
    fftwf_free(p);
}

}  // namespace velmorra
