#pragma once

// A host for the benchmarks: one Velmorra instance driven through its LV2
// descriptor the way a host drives it. The audio inputs point into
// precomputed phrases (a host hands the plug-in its own buffers, nothing is
// copied), the outputs into the host's buffers, and the controls into
// host-owned floats.

#include <lv2/core/lv2.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "plugin/PluginInstance.hpp"
#include "tools/PluckedPhrase.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra::bench {

inline const LV2_Descriptor& descriptor()
{
    return *lv2_descriptor(0);
}

// A stereo phrase: left and right are different phrases of the same peak.
struct StereoPhrase {
    std::vector<float> left;
    std::vector<float> right;

    StereoPhrase(double seconds, double rate, float peak)
        : left(pluckedPhrase(static_cast<std::size_t>(seconds * rate), static_cast<float>(rate), peak, 1)),
          right(pluckedPhrase(static_cast<std::size_t>(seconds * rate), static_cast<float>(rate), peak, 2))
    {
    }
    std::size_t frames() const { return left.size(); }
};

class BenchHost {
public:
    explicit BenchHost(double rate, std::uint32_t maxBlock = 8192)
        : outLeft_(maxBlock), outRight_(maxBlock)
    {
        handle_ = descriptor().instantiate(&descriptor(), rate, "", nullptr);
        if (handle_ == nullptr) {
            throw std::runtime_error("instantiate failed");
        }
        const LV2_Descriptor& d = descriptor();
        d.connect_port(handle_, port::outputLeft, outLeft_.data());
        d.connect_port(handle_, port::outputRight, outRight_.data());
        d.connect_port(handle_, port::level, &level);
        d.connect_port(handle_, port::cabinet, &cabinet);
        d.connect_port(handle_, port::spread, &spread);
        d.connect_port(handle_, port::enabled, &enabled);
        d.connect_port(handle_, port::oversampling, &oversampling);
        d.activate(handle_);
    }
    ~BenchHost() { descriptor().cleanup(handle_); }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    PluginInstance& instance() const { return *static_cast<PluginInstance*>(handle_); }
    void activate() { descriptor().activate(handle_); }

    // One block of `frames` input frames from `left` and `right`.
    void run(const float* left, const float* right, std::uint32_t frames)
    {
        const LV2_Descriptor& d = descriptor();
        d.connect_port(handle_, port::inputLeft, const_cast<float*>(left));
        d.connect_port(handle_, port::inputRight, const_cast<float*>(right));
        d.run(handle_, frames);
    }

    // The next block of a phrase played in a loop.
    void runNext(const StereoPhrase& phrase, std::uint32_t frames)
    {
        if (position_ + frames > phrase.frames()) {
            position_ = 0;
        }
        run(phrase.left.data() + position_, phrase.right.data() + position_, frames);
        position_ += frames;
    }
    void seek(std::size_t frame) { position_ = frame; }

    float outputSample() const { return outLeft_[0] + outRight_[0]; }

    float level = 0.0f;
    float cabinet = 0.0f;
    float spread = 1.0f;
    float enabled = 1.0f;
    float oversampling = 1.0f;

private:
    LV2_Handle handle_ = nullptr;
    std::vector<float> outLeft_;
    std::vector<float> outRight_;
    std::size_t position_ = 0;
};

}  // namespace velmorra::bench
