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
    count,    // number of ports
};

// The control ports follow the audio ports.
inline constexpr std::uint32_t firstControl = level;
inline constexpr std::uint32_t controlCount = count - firstControl;

}  // namespace velmorra::port
