/*
 * Carries one plug-in instance from building its amp to releasing its channels. Construction fills
 * the amp and the latency table, connected ports leave only pointers behind, and each block reads
 * through those pointers. Within a block, file messages and controls come before the audio, fade
 * clean-up and reports after it. A new impulse response reaches the amp from either the block or
 * the worker's reply, through one shared handover step.
 */
#include "plugin/PluginInstance.hpp"

#include <cmath>

#include "plugin/ControlTable.hpp"
#include "plugin/FloatingPointMode.hpp"
#include "plugin/SharedChannels.hpp"

namespace velmorra {

PluginInstance::~PluginInstance()
{
    // The references must go first: the cache drops only expired entries, so forgetting earlier
    // would leave this instance's behind.
    if (builtChannel || builtOversampledChannels[0] || builtOversampledChannels[1]) {
        builtChannel.reset();
        builtOversampledChannels = {};
        forgetReleasedChannels();
    }
}

void PluginInstance::construct(float rate)
{
    // The level (0 dB) and the cabinet (the first) start at their controls'
    // defaults by construction, the spread is built at its control's.
    const float spread = controlTable[port::spread - port::firstControl].defaultValue;
    builtChannel = sharedBuiltChannel(rate, spread);
    // At a 48000 Hz host these are the 96000 and 192000 Hz channels, the first also serving an
    // instance whose host runs at 96000.
    builtOversampledChannels = {sharedBuiltChannel(2.0f * rate, spread), sharedBuiltChannel(4.0f * rate, spread)};
    amp.build(*builtChannel);
    amp.buildOversampling(*builtOversampledChannels[0], *builtOversampledChannels[1]);
    for (std::size_t i = 0; i < latencySamples.size(); ++i) {
        latencySamples[i] = static_cast<float>(std::lround(resamplingLatency(oversamplingFactors[i])));
    }
    sampleRate = rate;
}

void PluginInstance::connectPort(std::uint32_t port, void* data)
{
    if (port == port::inputLeft || port == port::inputRight) {
        inputs[port - port::inputLeft] = static_cast<const float*>(data);
    } else if (port == port::outputLeft || port == port::outputRight) {
        outputs[port - port::outputLeft] = static_cast<float*>(data);
    } else if (port >= port::firstControl && port < port::firstControl + controlCount) {
        // Ports 4 to 9 land in slots 0 to 5, so drive, port 8, is slot 4.
        controls[port - port::firstControl] = static_cast<const float*>(data);
    } else if (port == port::latency) {
        latencyOutput = static_cast<float*>(data);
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
    reportLatency();
}

void PluginInstance::run(std::uint32_t sampleCount)
{
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    const FlushToZeroScope flushToZero;
    impulseResponse.readControl();
    applyControls(false);
    handOverImpulseResponse();
    amp.run(inputs, outputs, sampleCount);
    applyControls(true);
    // The old file may be retired only once the amp has stopped naming it, hence the check after
    // the audio.
    if (impulseResponse.fadingOut() && amp.fadingOutImpulseResponse() == nullptr) {
        impulseResponse.fadeOver();
    }
    impulseResponse.writeNotify();
    reportLatency();
}

void PluginInstance::workResponse(std::uint32_t size, const void* data)
{
    if (impulseResponse.workResponse(size, data)) {
        handOverImpulseResponse();
    }
}

void PluginInstance::handOverImpulseResponse()
{
    if (impulseResponse.waiting() && amp.takesImpulseResponse()) {
        // A null cabinet is passed on too, when no file is set. The amp's answer decides whether
        // the previous file is kept for a fade or retired now.
        impulseResponse.handedOver(amp.fadeToImpulseResponse(impulseResponse.cabinet()));
    }
}

void PluginInstance::reportLatency() const
{
    if (latencyOutput != nullptr) {
        const int factor = amp.oversampling.factor;
        *latencyOutput = latencySamples[factor == 1 ? 0 : (factor == 2 ? 1 : 2)];
    }
}

}  // namespace velmorra
