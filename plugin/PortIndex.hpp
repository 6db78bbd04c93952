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
    enabled,       // the host's bypass: lv2:enabled, after the seven ports of the first release
    oversampling,  // the tube stages' rate: 1, 2 or 4 times the host's
    latency,       // control output: the latency the oversampling adds, in samples
    count,         // number of ports
};

// The control input ports follow the audio ports; the latency output ends the
// list.
inline constexpr std::uint32_t firstControl = level;
inline constexpr std::uint32_t controlCount = latency - firstControl;

}  // namespace velmorra::port
