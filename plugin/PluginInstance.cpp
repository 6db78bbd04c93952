#include "plugin/PluginInstance.hpp"

#include "plugin/ControlTable.hpp"
#include "plugin/FloatingPointMode.hpp"
#include "plugin/SharedChannels.hpp"

namespace velmorra {

PluginInstance::~PluginInstance()
{
    if (builtChannel) {
        builtChannel.reset();
        forgetReleasedChannels();
    }
}

void PluginInstance::construct(float rate)
{
    // The level (0 dB) and the cabinet (the first) start at their controls'
    // defaults by construction, the spread is built at its control's.
    builtChannel = sharedBuiltChannel(rate, controlTable[port::spread - port::firstControl].defaultValue);
    amp.build(*builtChannel);
    sampleRate = rate;
}

void PluginInstance::connectPort(std::uint32_t port, void* data)
{
    if (port == port::inputLeft || port == port::inputRight) {
        inputs[port - port::inputLeft] = static_cast<const float*>(data);
    } else if (port == port::outputLeft || port == port::outputRight) {
        outputs[port - port::outputLeft] = static_cast<float*>(data);
    } else if (port >= port::firstControl && port < port::firstControl + controlCount) {
        controls[port - port::firstControl] = static_cast<const float*>(data);
    } else if (port == port::control) {
        impulseResponse.connectControl(static_cast<const LV2_Atom_Sequence*>(data));
    } else if (port == port::notify) {
        impulseResponse.connectNotify(static_cast<LV2_Atom_Sequence*>(data));
    }
}

void PluginInstance::activate()
{
    // Every control then applies at once, as all do until the first frame.
    amp.activate();
    controlSeen = {};
    applyControls(false);
}

void PluginInstance::run(std::uint32_t sampleCount)
{
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    const FlushToZeroScope flushToZero;
    impulseResponse.readControl();
    applyControls(false);
    amp.run(inputs, outputs, sampleCount);
    applyControls(true);
    impulseResponse.writeNotify();
}

void PluginInstance::workResponse(std::uint32_t size, const void* data)
{
    if (impulseResponse.workResponse(size, data)) {
        amp.setImpulseResponse(impulseResponse.cabinet());
    }
}

LV2_State_Status PluginInstance::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                         const LV2_Feature* const* features)
{
    const LV2_State_Status status = impulseResponse.restore(retrieve, handle, features);
    amp.setImpulseResponse(impulseResponse.cabinet());
    return status;
}

}  // namespace velmorra
