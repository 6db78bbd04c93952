#include "plugin/PluginInstance.hpp"

namespace velmorra {

void PluginInstance::construct(float rate)
{
    channels[0].init(0);
    channels[1].init(1);
    // The spread control's default; construction leaves the cabinets undetuned.
    for (AmpChannel& channel : channels) {
        if (channel.spread != 1.0f) {
            channel.spread = 1.0f;
            channel.designCabinet();
        }
    }
    for (AmpChannel& channel : channels) {
        channel.reset();
    }
    inputs = {};
    outputs = {};
    controls = {};
    controlValues = {};
    controlSeen = {};
    holdTime = 0.0f;
    holdCount = 0;
    silentCount = 0;
    idle = false;
    for (AmpChannel& channel : channels) {
        channel.prepare(rate);
    }
    sampleRate = rate;
}

void PluginInstance::connectPort(std::uint32_t port, void* data)
{
    if (port < 2) {
        inputs[port] = static_cast<const float*>(data);
    } else if (port < 4) {
        outputs[port - 2] = static_cast<float*>(data);
    } else if (port < portCount) {
        controls[port - firstControlPort] = static_cast<const float*>(data);
    }
}

void PluginInstance::activate()
{
    controlSeen = {};
    applyControls(false);
    for (AmpChannel& channel : channels) {
        channel.reset();  // the level jumps to its target: no fade at activation
    }
    silentCount = 0;
    idle = false;
}

}  // namespace velmorra
