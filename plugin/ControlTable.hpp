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

// Constant data the control pass is compiled against: a flag no row sets costs
// nothing per block.
inline constexpr std::array<ParamInfo, controlCount> controlTable{{
    {port::level, "level", -30.0f, 12.0f, 0.0f, &PluginInstance::setLevel, false, false},
    {port::cabinet, "cabinet", 0.0f, 1.0f, 0.0f, &PluginInstance::setCabinet, false, false},
    {port::spread, "spread", 0.0f, 2.0f, 1.0f, &PluginInstance::setSpread, false, false},
    // A host that knows only the first seven ports leaves it unconnected: enabled.
    {port::enabled, "enabled", 0.0f, 1.0f, 1.0f, &PluginInstance::setEnabled, false, true},
}};

}  // namespace velmorra
