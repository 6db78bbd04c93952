#pragma once

#include <array>
#include <cstdint>

#include "amp/AmpChannel.hpp"

namespace velmorra {

inline constexpr std::uint32_t portCount = 7;
inline constexpr std::uint32_t firstControlPort = 4;
inline constexpr std::size_t controlCount = 3;

// Sample rates an instance accepts; outside them `instantiate` returns null
// rather than building tables and filters that cannot work (a rate of 0 or NaN
// would fill every table with NaN).
inline constexpr double lowestSampleRate = 8000.0;
inline constexpr double highestSampleRate = 768000.0;

// Silence gate constants.
inline constexpr float gateHoldSeconds = 0.1f;
inline constexpr float silenceThreshold = 1e-4f;
// The host's full-scale sample becomes 16 V at the preamp input.
inline constexpr float inputGain = 16.0f;

// The instance behind the LV2 handle.
struct PluginInstance {
    std::array<AmpChannel, 2> channels;           // [0] left, [1] right
    std::array<const float*, 2> inputs{};          // ports 0, 1
    std::array<float*, 2> outputs{};               // ports 2, 3
    std::array<const float*, controlCount> controls{};  // ports 4, 5, 6
    std::array<float, controlCount> controlValues{};     // last clamped value applied
    std::array<bool, controlCount> controlSeen{};
    float sampleRate = 0.0f;
    float holdTime = 0.0f;           // seconds of silence before the gate closes
    std::uint64_t holdCount = 0;     // holdTime in samples; 0 disables the gate
    std::uint64_t silentCount = 0;   // current run of silence in samples
    bool idle = false;               // gate closed

    // Builds both channels for the host's rate. Throws std::bad_alloc when table
    // storage cannot be had; the instance's destructor then releases what exists.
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

private:
    void updateGate(std::uint32_t first, std::uint32_t last, std::uint64_t trailingInputSilence);
};

}  // namespace velmorra
