#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "amp/StereoAmp.hpp"
#include "plugin/PortIndex.hpp"

namespace velmorra {

inline constexpr std::size_t controlCount = port::controlCount;

// Sample rates an instance accepts; outside them `instantiate` returns null
// rather than building tables and filters that cannot work (a rate of 0 or NaN
// would fill every table with NaN).
inline constexpr double lowestSampleRate = 8000.0;
inline constexpr double highestSampleRate = 768000.0;

// Silence gate constants.
inline constexpr float gateHoldSeconds = 0.1f;
inline constexpr float silenceThreshold = 1e-4f;

// The instance behind the LV2 handle.
struct PluginInstance {
    StereoAmp amp;
    // The channel built for this rate, shared with the other instances at it
    // (plugin/SharedChannels.hpp); both channels of amp are copies of it.
    std::shared_ptr<const AmpChannel> builtChannel;
    std::array<const float*, 2> inputs{};               // left, right
    std::array<float*, 2> outputs{};                    // left, right
    std::array<const float*, controlCount> controls{};  // from port::firstControl on
    std::array<float, controlCount> controlValues{};     // last clamped value applied
    std::array<bool, controlCount> controlSeen{};
    float sampleRate = 0.0f;
    float holdTime = 0.0f;           // seconds of silence before the gate closes
    std::uint64_t holdCount = 0;     // holdTime in samples, set by every run
    std::uint64_t silentCount = 0;   // current run of silence in samples
    // While closed, no audio is computed and so nothing glides: each channel's
    // current gain equals its target gain.
    bool gateClosed = false;

    PluginInstance() = default;
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;
    // Lets go of the shared channel; the last instance at a rate frees it.
    ~PluginInstance();

    // Both channels for the host's rate, the controls at their defaults, from
    // the channel shared by the instances at that rate (built here if there is
    // none). Throws std::bad_alloc when table storage cannot be had; the
    // instance's destructor then releases what exists.
    void construct(float rate);
    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t sampleCount);

    // The control pass: sanitises each connected control and applies the ones
    // that changed (all of them after `activate`).
    void applyControls(bool wakeRowsOnly);
    void setLevel(float valueDb);
    void setCabinet(float value);
    void setSpread(float value);
    void setEnabled(float value);

    // The channels compute: the gate is open and the output is not wholly bypassed.
    bool ampRunning() const { return !gateClosed && !amp.bypass.bypassed(); }

private:
    void runGated(std::uint32_t first, std::uint32_t sampleCount);
    void runBypass(std::uint32_t sampleCount);
    void passThrough(std::uint32_t first, std::uint32_t last);
    void updateGate(std::uint32_t first, std::uint32_t last, std::uint64_t trailingInputSilence);
};

}  // namespace velmorra
