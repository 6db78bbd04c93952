#include "plugin/ControlTable.hpp"

#include <cmath>

namespace velmorra {

const std::array<ParamInfo, controlCount> controlTable{{
    {4, "level", -30.0f, 12.0f, 0.0f, &PluginInstance::setLevel, false},
    {5, "cabinet", 0.0f, 1.0f, 0.0f, &PluginInstance::setCabinet, false},
    {6, "spread", 0.0f, 2.0f, 1.0f, &PluginInstance::setSpread, false},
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
            idle = false;
        }
    }
}

void PluginInstance::setLevel(float valueDb)
{
    // 0.115129255 is the float nearest ln(10) / 20: the linear factor of valueDb dB
    const float gain = std::exp(valueDb * 0.115129255f);
    for (AmpChannel& channel : channels) {
        channel.targetGain = gain;
    }
}

void PluginInstance::setCabinet(float value)
{
    std::int64_t index = std::llround(value);  // halfway cases away from zero
    index = index > 1 ? 1 : (index < 0 ? 0 : index);
    for (AmpChannel& channel : channels) {
        if (channel.cabinetIndex != index) {
            channel.cabinetIndex = index;
            channel.designCabinet();
            // a new voicing starts from silent filter memories
            channel.clearCabinetState();
        }
    }
}

void PluginInstance::setSpread(float value)
{
    const float s = value < 0.0f ? 0.0f : (value > 2.0f ? 2.0f : value);
    for (AmpChannel& channel : channels) {
        if (channel.spread != s) {
            channel.spread = s;
            // the filters change under the running signal: memories stay
            channel.designCabinet();
        }
    }
}

}  // namespace velmorra
