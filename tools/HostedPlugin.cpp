/*
 * Instantiates the plug-in and connects its ports once, to buffers the object owns, so that run()
 * only has to refill the input and copy the output block by block.
 */
#include "tools/HostedPlugin.hpp"

#include <stdexcept>
#include <string>

#include "plugin/PortIndex.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra {

HostedPlugin::HostedPlugin(double rate, const std::vector<std::pair<std::uint32_t, float>>& controls)
{
    descriptor_ = lv2_descriptor(0);
    handle_ = descriptor_ ? descriptor_->instantiate(descriptor_, rate, "", nullptr) : nullptr;
    // A throwing constructor skips the destructor, so cleanup never sees a null handle.
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot instantiate at " + std::to_string(rate) + " Hz");
    }
    for (std::uint32_t side = 0; side < 2; ++side) {
        descriptor_->connect_port(handle_, port::inputLeft + side, in_.data());
        descriptor_->connect_port(handle_, port::outputLeft + side, out_[side].data());
    }
    // The plug-in is handed the address of each element, so the reserve must cover them all: a
    // reallocation in push_back would leave earlier ports pointing at freed memory.
    controls_.reserve(controls.size());
    for (const auto& [port, value] : controls) {
        controls_.push_back(value);
        descriptor_->connect_port(handle_, port, &controls_.back());
    }
}

HostedPlugin::~HostedPlugin()
{
    if (active_) {
        descriptor_->deactivate(handle_);
    }
    descriptor_->cleanup(handle_);
}

void HostedPlugin::activate()
{
    // LV2 wants a deactivation between two activations.
    if (active_) {
        descriptor_->deactivate(handle_);
    }
    descriptor_->activate(handle_);
    active_ = true;
}

}  // namespace velmorra
