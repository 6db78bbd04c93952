#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "amp/StereoAmp.hpp"
#include "plugin/ImpulseResponseParameter.hpp"
#include "plugin/PortIndex.hpp"

namespace velmorra {

inline constexpr std::size_t controlCount = port::controlCount;

// Sample rates an instance accepts; outside them `instantiate` returns null
// rather than building tables and filters that cannot work (a rate of 0 or NaN
// would fill every table with NaN).
inline constexpr double lowestSampleRate = 8000.0;
inline constexpr double highestSampleRate = 768000.0;

// The instance behind the LV2 handle.
struct PluginInstance {
    StereoAmp amp;
    // The channel built for this rate, shared with the other instances at it
    // (plugin/SharedChannels.hpp); both channels of amp are copies of it.
    std::shared_ptr<const AmpChannel> builtChannel;
    // The channels built at twice and four times the rate, shared the same way
    // (with the instances at those rates), whose tube stages the oversampled
    // paths copy.
    std::array<std::shared_ptr<const AmpChannel>, 2> builtOversampledChannels;
    std::array<const float*, 2> inputs{};               // left, right
    std::array<float*, 2> outputs{};                    // left, right
    std::array<const float*, controlCount> controls{};  // from port::firstControl on
    std::array<float, controlCount> controlValues{};     // last clamped value applied
    std::array<bool, controlCount> controlSeen{};
    // The impulse-response file with its ports, worker and state.
    ImpulseResponseParameter impulseResponse;
    float* latencyOutput = nullptr;
    // The latency each factor adds, in whole host samples, as the latency port
    // reports it; [0] 1x, [1] 2x, [2] 4x.
    std::array<float, 3> latencySamples{};
    float sampleRate = 0.0f;

    PluginInstance() = default;
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;
    // Lets go of the shared channels; the last instance at a rate frees them.
    ~PluginInstance();

    // Both channels for the host's rate, the controls at their defaults, from
    // the channel shared by the instances at that rate (built here if there is
    // none). Throws std::bad_alloc when table storage cannot be had; the
    // instance's destructor then releases what exists.
    void construct(float rate);
    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t sampleCount);
    // The worker's reply to a load, on the audio thread.
    void workResponse(std::uint32_t size, const void* data);
    // The file set last to the amp, where one waits and the amp takes it: a
    // file that arrives while the impulse-response choice is in a fade (of
    // voicings or of files) waits for the fade's end.
    void handOverImpulseResponse();

    // The control pass: sanitises each connected control and applies the ones
    // that changed (all of them after `activate`).
    void applyControls(bool wakeRowsOnly);
    void setLevel(float valueDb);
    void setDrive(float valueDb);
    void setCabinet(float value);
    void setSpread(float value);
    void setEnabled(float value);
    void setOversampling(float value);
    // The selected factor's latency into the latency port, if connected.
    void reportLatency() const;
};

}  // namespace velmorra
