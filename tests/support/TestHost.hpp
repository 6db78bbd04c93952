#pragma once

// A minimal LV2 host for tests: instantiates Velmorra through its descriptor,
// owns the port buffers and runs blocks the way a host does.

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "HostServices.hpp"
#include "plugin/PluginInstance.hpp"
#include "tools/PluckedPhrase.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra::test {

const LV2_Descriptor& descriptor();

// The golden render: a fixed phrase at 48 kHz (a driven left, a clean right)
// through both cabinets, spread 0 and 1, in 256-frame blocks with the level
// dropping to -9 dB halfway. The outputs of the four runs one after another, in
// the order cabinet 0 spread 0, cabinet 0 spread 1, cabinet 1 spread 0, cabinet 1
// spread 1, each as goldenRenderFrames left samples then as many right samples.
// With another oversampling factor, the same at that factor.
inline constexpr std::size_t goldenRenderFrames = 256 * 188;  // whole blocks, about a second
std::vector<float> goldenRender(float oversampling = 1.0f);

// The largest magnitude in a signal.
float peakOf(const std::vector<float>& signal);

// 64-bit FNV-1a over raw bytes.
std::uint64_t fnv1a(const void* data, std::size_t bytes, std::uint64_t hash = 0xcbf29ce484222325ull);

class TestHost {
public:
    explicit TestHost(double rate = 48000.0, std::size_t maxBlock = 8192, Offered offered = {});
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    LV2_Handle handle() const { return handle_; }
    PluginInstance& instance() const { return *static_cast<PluginInstance*>(handle_); }

    void connectAll();
    // Leaves every control port unconnected, as a host does that connects and
    // writes them only after `activate` (lv2file).
    void disconnectControls();
    void activate() { descriptor().activate(handle_); }
    // One block as a host runs it: the notify port emptied first, the control
    // port emptied and notify read after it, then the worker's requests and
    // responses.
    void run(std::uint32_t frames);
    // The plug-in's worker and state interfaces.
    const LV2_Worker_Interface& worker() const;
    const LV2_State_Interface& state() const;
    SavedState save() { return services.save(handle_, state()); }
    void restore(const SavedState& saved) { services.restore(handle_, state(), saved); }

    // Copies `frames` samples of each input in, runs one block, copies the output
    // out (appended to outL/outR).
    void runBlock(const float* inL, const float* inR, std::uint32_t frames, std::vector<float>& outL,
                  std::vector<float>& outR);
    // Runs whole signals in blocks of `block` frames.
    void render(const std::vector<float>& inL, const std::vector<float>& inR, std::uint32_t block,
                std::vector<float>& outL, std::vector<float>& outR);

    std::array<std::vector<float>, 2> in;
    std::array<std::vector<float>, 2> out;
    float level = 0.0f;
    float cabinet = 0.0f;
    float spread = 1.0f;
    float enabled = 1.0f;
    float drive = 0.0f;
    float oversampling = 1.0f;
    float latency = -1.0f;  // the plug-in's latency output
    HostServices services;

private:
    LV2_Handle handle_ = nullptr;
};

}  // namespace velmorra::test
