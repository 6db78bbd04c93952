#pragma once

#include <array>
#include <cstdint>

#include "plugin/PluginInstance.hpp"

namespace velmorra {

// The values a host offers for a control; the bundle declares the same.
enum class ControlScale : std::uint8_t {
    continuous,  // any value in the range
    choices,     // the whole numbers in the range, each a labelled choice
    toggle,      // on (above 0.5) or off; unconnected counts as the default, infinities are ignored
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

// Constant data the control pass is compiled against: a flag no row sets costs
// nothing per block.
inline constexpr std::array<ParamInfo, controlCount> controlTable{{
    {port::level, "level", -30.0f, 12.0f, 0.0f, &PluginInstance::setLevel, false, ControlScale::continuous},
    {port::cabinet, "cabinet", 0.0f, 3.0f, 0.0f, &PluginInstance::setCabinet, false, ControlScale::choices},
    {port::spread, "spread", 0.0f, 2.0f, 1.0f, &PluginInstance::setSpread, false, ControlScale::continuous},
    // A host that knows only the first seven ports leaves it unconnected: enabled.
    {port::enabled, "enabled", 0.0f, 1.0f, 1.0f, &PluginInstance::setEnabled, false, ControlScale::toggle},
    {port::drive, "drive", -24.0f, 24.0f, 0.0f, &PluginInstance::setDrive, false, ControlScale::continuous},
    // Labelled 1, 2 and 4; a value between them takes the nearest.
    {port::oversampling, "oversampling", 1.0f, 4.0f, 1.0f, &PluginInstance::setOversampling, false,
     ControlScale::choices},
}};

}  // namespace velmorra
