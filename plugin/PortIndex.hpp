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
    drive,         // input gain ahead of the preamp, in dB
    oversampling,  // the tube stages' rate: 1, 2 or 4 times the host's
    latency,       // control output: the latency the oversampling adds, in samples
    control,       // atom input: patch:Set and patch:Get of the impulse-response file
    notify,        // atom output: patch:Set of the file when it changes or is asked for
    count,         // number of ports
};

// The float control inputs follow the audio ports; the latency output and the
// atom ports come after them.
inline constexpr std::uint32_t firstControl = level;
inline constexpr std::uint32_t controlCount = latency - firstControl;

}  // namespace velmorra::port
