#pragma once

// What the fuzz targets share: reading a fuzz input and failing a check.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmorra::fuzz {

// A failed check: aborts with a message, which libFuzzer records as a crash.
[[noreturn]] inline void fail(const char* what, double detail = 0.0)
{
    std::fprintf(stderr, "hostile host: %s (%.9g)\n", what, detail);
    std::abort();
}

// Reads the input front to back; past its end every read gives zeros.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }

    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

    std::uint16_t word()
    {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }

    template <typename T>
    T raw()
    {
        std::array<std::uint8_t, sizeof(T)> bytes{};
        const std::size_t available = position_ < size_ ? std::min(sizeof(T), size_ - position_) : 0;
        if (available > 0) {
            std::memcpy(bytes.data(), data_ + position_, available);
            position_ += available;
        }
        T value;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace velmorra::fuzz
