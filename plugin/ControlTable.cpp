#include "plugin/ControlTable.hpp"

#include <cmath>

namespace velmorra {

const std::array<ParamInfo, controlCount> controlTable{{
    {port::level, "level", -30.0f, 12.0f, 0.0f, &PluginInstance::setLevel, false, false},
    {port::cabinet, "cabinet", 0.0f, 1.0f, 0.0f, &PluginInstance::setCabinet, false, false},
    {port::spread, "spread", 0.0f, 2.0f, 1.0f, &PluginInstance::setSpread, false, false},
    // A host that knows only the first seven ports leaves it unconnected: enabled.
    {port::enabled, "enabled", 0.0f, 1.0f, 1.0f, &PluginInstance::setEnabled, false, true},
}};

void PluginInstance::applyControls(bool wakeRowsOnly)
{
    for (std::size_t i = 0; i < controlCount; ++i) {
        const ParamInfo& row = controlTable[i];
        if ((wakeRowsOnly && !row.wake) || (controls[i] == nullptr && !row.toggle)) {
            continue;  // keeps its last applied value
        }
        const float v = controls[i] != nullptr ? *controls[i] : row.defaultValue;
        if (std::isnan(v) || (row.toggle && std::isinf(v))) {
            continue;  // keeps its last applied value
        }
        const float c = v < row.minimum ? row.minimum : (v > row.maximum ? row.maximum : v);
        if (controlSeen[i] && controlValues[i] == c) {
            continue;
        }
        controlSeen[i] = true;
        controlValues[i] = c;
        (this->*row.setter)(c);
        if (row.wake && c != row.defaultValue) {
            silentCount = 0;
            gateClosed = false;
        }
    }
}

void PluginInstance::setLevel(float valueDb)
{
    amp.setLevel(valueDb);
}

void PluginInstance::setCabinet(float value)
{
    const std::int64_t index = std::llround(value);  // halfway cases away from zero
    // Fading only matters where it is heard.
    amp.selectCabinet(index > 1 ? 1 : (index < 0 ? 0 : static_cast<std::size_t>(index)), ampRunning());
}

void PluginInstance::setSpread(float value)
{
    amp.setSpread(value < 0.0f ? 0.0f : (value > 2.0f ? 2.0f : value));
}

void PluginInstance::setEnabled(float value)
{
    if (amp.setEnabled(value > 0.5f)) {
        // The channels restarted from rest, as at activation: so does the gate.
        silentCount = 0;
        gateClosed = false;
    } else if (gateClosed) {
        // Behind a closed gate the output is the input already.
        amp.bypass.fade.finish();
    }
}

}  // namespace velmorra
