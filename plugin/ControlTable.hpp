#pragma once

#include <array>
#include <cstdint>

#include "plugin/PluginInstance.hpp"

namespace velmorra {

// The values a host offers for a control; the bundle declares the same.
enum class ControlScale : std::uint8_t {
    continuous,  // any value in the range
    choices,     // the whole numbers in the range, each a labelled choice
};

// One row of the control table; row i belongs to PluginInstance::controls[i].
struct ParamInfo {
    std::uint32_t port;
    const char* symbol;
    float minimum;
    float maximum;
    float defaultValue;
    void (PluginInstance::*setter)(float);
    bool wake;  // a non-default value reopens the silence gate
    ControlScale scale;
};

extern const std::array<ParamInfo, controlCount> controlTable;

}  // namespace velmorra
