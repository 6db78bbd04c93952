#pragma once

#include <array>
#include <cstdint>

#include "plugin/PluginInstance.hpp"

namespace velmorra {

// One row of the control table; row i belongs to PluginInstance::controls[i].
struct ParamInfo {
    std::uint32_t port;
    const char* symbol;
    float minimum;
    float maximum;
    float defaultValue;
    void (PluginInstance::*setter)(float);
    bool wake;    // a non-default value reopens the silence gate
    bool toggle;  // on or off: unconnected counts as the default, infinities are ignored
};

extern const std::array<ParamInfo, controlCount> controlTable;

}  // namespace velmorra
