#include "plugin/ControlTable.hpp"

#include <cmath>
#include <utility>

namespace velmorra {

namespace {

// One row of the pass, compiled for that row: its flags and bounds are
// constants, so a row pays only for the checks it needs.
template <std::size_t i>
void applyRow(PluginInstance& instance, bool wakeRowsOnly)
{
    constexpr const ParamInfo& row = controlTable[i];
    if (wakeRowsOnly && !row.wake) {
        return;
    }
    const float* port = instance.controls[i];
    constexpr bool toggle = row.scale == ControlScale::toggle;
    if (port == nullptr && !toggle) {
        return;  // keeps its last applied value
    }
    const float v = port != nullptr ? *port : row.defaultValue;
    if (std::isnan(v) || (toggle && std::isinf(v))) {
        return;  // keeps its last applied value
    }
    const float c = v < row.minimum ? row.minimum : (v > row.maximum ? row.maximum : v);
    if (instance.controlSeen[i] && instance.controlValues[i] == c) {
        return;
    }
    instance.controlSeen[i] = true;
    instance.controlValues[i] = c;
    (instance.*row.setter)(c);
    if (row.wake && c != row.defaultValue) {
        instance.amp.gate.open();
    }
}

template <std::size_t... i>
void applyRows(PluginInstance& instance, bool wakeRowsOnly, std::index_sequence<i...>)
{
    (applyRow<i>(instance, wakeRowsOnly), ...);
}

}  // namespace

void PluginInstance::applyControls(bool wakeRowsOnly)
{
    applyRows(*this, wakeRowsOnly, std::make_index_sequence<controlCount>{});
}

void PluginInstance::setLevel(float valueDb)
{
    amp.setLevel(valueDb);
}

void PluginInstance::setDrive(float valueDb)
{
    amp.setDrive(valueDb);
}

void PluginInstance::setCabinet(float value)
{
    const std::int64_t index = std::llround(value);  // halfway cases away from zero
    constexpr std::int64_t last = cabinetChoiceCount - 1;
    amp.selectCabinet(index > last ? last : (index < 0 ? 0 : static_cast<std::size_t>(index)));
}

void PluginInstance::setSpread(float value)
{
    amp.setSpread(value < 0.0f ? 0.0f : (value > 2.0f ? 2.0f : value));
}

void PluginInstance::setEnabled(float value)
{
    amp.setEnabled(value > 0.5f);
}

void PluginInstance::setOversampling(float value)
{
    amp.setOversampling(oversamplingFactorOf(value));
}

}  // namespace velmorra
