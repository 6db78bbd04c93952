#include "plugin/ControlTable.hpp"

#include <cmath>

namespace velmorra {

const std::array<ParamInfo, controlCount> controlTable{{
    {port::level, "level", -30.0f, 12.0f, 0.0f, &PluginInstance::setLevel, false, ControlScale::continuous},
    {port::cabinet, "cabinet", 0.0f, 1.0f, 0.0f, &PluginInstance::setCabinet, false, ControlScale::choices},
    {port::spread, "spread", 0.0f, 2.0f, 1.0f, &PluginInstance::setSpread, false, ControlScale::continuous},
}};

void PluginInstance::applyControls(bool wakeRowsOnly)
{
    for (std::size_t i = 0; i < controlCount; ++i) {
        const ParamInfo& row = controlTable[i];
        if ((wakeRowsOnly && !row.wake) || controls[i] == nullptr) {
            continue;
        }
        const float v = *controls[i];
        if (std::isnan(v)) {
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
    // With the gate closed the new level holds at once: the first note after
    // the change plays at it.
    if (gateClosed) {
        amp.finishLevelGlide();
    }
}

void PluginInstance::setCabinet(float value)
{
    const std::int64_t index = std::llround(value);  // halfway cases away from zero
    amp.selectCabinet(index > 1 ? 1 : (index < 0 ? 0 : static_cast<std::size_t>(index)));
}

void PluginInstance::setSpread(float value)
{
    amp.setSpread(value < 0.0f ? 0.0f : (value > 2.0f ? 2.0f : value));
}

}  // namespace velmorra
