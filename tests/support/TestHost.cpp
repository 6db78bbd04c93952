/*
 * Runs the plug-in through its LV2 descriptor as a host would. The constructor instantiates it and
 * connects its ports to this object's own buffers and floats, so a test changes a control by
 * writing a member before the next block. Whole signals are cut into blocks by render, each going
 * through runBlock. A test calls activate itself before the first block.
 */
#include "TestHost.hpp"

#include "CopiedBlock.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmorra::test {

const LV2_Descriptor& descriptor()
{
    return *lv2_descriptor(0);
}

std::vector<float> goldenRender(float oversampling)
{
    // 256 * 188 = 48128 frames, so the 256-frame loop below never reads past the phrases.
    const auto frames = goldenRenderFrames;
    const auto left = pluckedPhrase(frames, 48000.0f, 0.9f, 11);
    const auto right = pluckedPhrase(frames, 48000.0f, 0.05f, 12);
    std::vector<float> result;
    result.reserve(4 * 2 * frames);
    for (float cabinet : {0.0f, 1.0f}) {
        for (float spread : {0.0f, 1.0f}) {
            // A fresh host for each combination keeps filter and gate state from leaking into the
            // next run.
            TestHost host;
            host.cabinet = cabinet;
            host.spread = spread;
            host.oversampling = oversampling;
            host.activate();
            std::vector<float> outL, outR;
            for (std::size_t i = 0; i < frames; i += 256) {
                // Half is 24064 = 94 * 256, so the level drops exactly at the start of block 94.
                host.level = i < frames / 2 ? 0.0f : -9.0f;
                host.runBlock(left.data() + i, right.data() + i, 256, outL, outR);
            }
            result.insert(result.end(), outL.begin(), outL.end());
            result.insert(result.end(), outR.begin(), outR.end());
        }
    }
    return result;
}

float peakOf(const std::vector<float>& signal)
{
    float peak = 0.0f;
    for (float v : signal) {
        // A NaN sample is passed over, because peak < NaN is false; an empty signal gives 0.
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

// Passing one call's result as the next call's `hash` equals hashing both byte ranges joined
// together.
std::uint64_t fnv1a(const void* data, std::size_t bytes, std::uint64_t hash)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        hash = (hash ^ p[i]) * 0x100000001b3ull;
    }
    return hash;
}

TestHost::TestHost(double rate, std::size_t maxBlock, Offered offered) : services(offered)
{
    for (auto& buffer : in) {
        buffer.assign(maxBlock, 0.0f);
    }
    for (auto& buffer : out) {
        buffer.assign(maxBlock, 0.0f);
    }
    handle_ = descriptor().instantiate(&descriptor(), rate, "", services.features());
    if (handle_ == nullptr) {
        // The destructor doesn't run after this throw, so cleanup never gets a null handle.
        throw std::runtime_error("instantiate failed");
    }
    connectAll();
}

TestHost::~TestHost()
{
    descriptor().cleanup(handle_);
}

// The plug-in is given raw addresses, so resizing a buffer in `in` or `out` requires calling this
// again.
void TestHost::connectAll()
{
    const LV2_Descriptor& d = descriptor();
    d.connect_port(handle_, port::inputLeft, in[0].data());
    d.connect_port(handle_, port::inputRight, in[1].data());
    d.connect_port(handle_, port::outputLeft, out[0].data());
    d.connect_port(handle_, port::outputRight, out[1].data());
    d.connect_port(handle_, port::level, &level);
    d.connect_port(handle_, port::cabinet, &cabinet);
    d.connect_port(handle_, port::spread, &spread);
    d.connect_port(handle_, port::enabled, &enabled);
    d.connect_port(handle_, port::drive, &drive);
    d.connect_port(handle_, port::oversampling, &oversampling);
    d.connect_port(handle_, port::latency, &latency);
    d.connect_port(handle_, port::control, services.controlPort());
    d.connect_port(handle_, port::notify, services.notifyPort());
}

void TestHost::run(std::uint32_t frames)
{
    // Must precede the plug-in's run, which needs the notify port's capacity.
    services.prepareNotify();
    descriptor().run(handle_, frames);
    services.afterBlock();
    // Worker responses arrive after the block, so they can affect the next one at the earliest.
    services.runWorker(handle_, worker());
}

const LV2_Worker_Interface& TestHost::worker() const
{
    return *static_cast<const LV2_Worker_Interface*>(descriptor().extension_data(LV2_WORKER__interface));
}

const LV2_State_Interface& TestHost::state() const
{
    return *static_cast<const LV2_State_Interface*>(descriptor().extension_data(LV2_STATE__interface));
}

void TestHost::disconnectControls()
{
    for (std::uint32_t port = port::firstControl; port < port::firstControl + port::controlCount; ++port) {
        descriptor().connect_port(handle_, port, nullptr);
    }
}

void TestHost::runBlock(const float* inL, const float* inR, std::uint32_t frames, std::vector<float>& outL,
                        std::vector<float>& outR)
{
    runCopiedBlock(*this, inL, inR, frames, outL, outR);
}

void TestHost::render(const std::vector<float>& inL, const std::vector<float>& inR, std::uint32_t block,
                      std::vector<float>& outL, std::vector<float>& outR)
{
    // `block` must be above zero and `inR` at least as long as `inL`. With 1000 samples and blocks
    // of 256, the last block has 232 frames.
    for (std::size_t i = 0; i < inL.size(); i += block) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, inL.size() - i));
        runBlock(inL.data() + i, inR.data() + i, frames, outL, outR);
    }
}

}  // namespace velmorra::test
