#pragma once

#include <cstdint>

namespace velmorra::port {

// The plug-in's ports, numbered as the bundle's description numbers them.
enum Index : std::uint32_t {
    inputLeft,
    inputRight,
    outputLeft,
    outputRight,
    level,
    cabinet,
    spread,
    enabled,  // the host's bypass: lv2:enabled, after the seven ports of the first release
    drive,    // input gain ahead of the preamp, in dB
    control,  // atom input: patch:Set and patch:Get of the impulse-response file
    notify,   // atom output: patch:Set of the file when it changes or is asked for
    count,    // number of ports
};

// The float control ports follow the audio ports, the atom ports them.
inline constexpr std::uint32_t firstControl = level;
inline constexpr std::uint32_t controlCount = drive + 1 - firstControl;

}  // namespace velmorra::port
