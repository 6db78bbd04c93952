#pragma once

#include <cstddef>
#include <memory>

namespace velmorra {

// A zero-filled float array from FFTW's allocator, aligned for its vector
// code: every array the convolver hands to a transform is one of these, or
// starts a whole number of alignmentFloats into one, so that it has the
// alignment the transforms were planned with. Move-only.
class AlignedFloats {
public:
    // 16 floats: 64 bytes, more than any of FFTW's vector units asks for.
    static constexpr std::size_t alignmentFloats = 16;

    AlignedFloats() = default;
    // Throws std::bad_alloc when the storage cannot be had.
    explicit AlignedFloats(std::size_t count);

    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    float& operator[](std::size_t i) { return data_[i]; }
    float operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], Free> data_;
    std::size_t size_ = 0;
};

// n rounded up to a whole number of alignment blocks.
constexpr std::size_t alignedCount(std::size_t n)
{
    return (n + AlignedFloats::alignmentFloats - 1) / AlignedFloats::alignmentFloats *
           AlignedFloats::alignmentFloats;
}

}  // namespace velmorra
