// The library's face towards the LV2 host: one descriptor, the lifecycle
// callbacks, and the floating-point mode set when the library is loaded.

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstring>
#include <new>

#include "plugin/FloatingPointMode.hpp"
#include "plugin/PluginInstance.hpp"

#if defined(VELMORRA_STATIC_LIBSTDCXX)
namespace __gnu_cxx {
// libstdc++'s hook that frees its emergency exception pool.
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

namespace velmorra {
namespace {

constexpr const char* pluginUri = VELMORRA_URI;  // set by the build, as in the bundle

PluginInstance* instanceOf(LV2_Handle handle)
{
    return static_cast<PluginInstance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    if (!(sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate)) {
        return nullptr;
    }
    auto* instance = new (std::nothrow) PluginInstance;
    if (instance == nullptr) {
        return nullptr;
    }
    try {
        // Tables come out the same whatever mode the host's thread runs in.
        const FlushToZeroScope flushToZero;
        instance->construct(static_cast<float>(sampleRate));
        instance->impulseResponse.connectHost(features, sampleRate);
    } catch (...) {
        // Only table storage can fail; the channels release what they obtained.
        delete instance;
        return nullptr;
    }
    return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    instanceOf(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle)
{
    const FlushToZeroScope flushToZero;
    instanceOf(handle)->activate();
}

void run(LV2_Handle handle, uint32_t sampleCount)
{
    instanceOf(handle)->run(sampleCount);
}

void deactivate(LV2_Handle)
{
}

void cleanup(LV2_Handle handle)
{
    delete instanceOf(handle);
}

// The worker: loads and frees impulse-response files off the audio thread.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respondHandle,
                       uint32_t size, const void* data)
{
    return instanceOf(handle)->impulseResponse.work(respond, respondHandle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data)
{
    instanceOf(handle)->workResponse(size, data);
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface workerInterface{work, workResponse, nullptr};

// The state: the impulse-response file's path.
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle, uint32_t,
                      const LV2_Feature* const* features)
{
    return instanceOf(handle)->impulseResponse.save(store, stateHandle, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle,
                         uint32_t, const LV2_Feature* const* features)
{
    return instanceOf(handle)->impulseResponse.restore(retrieve, stateHandle, features);
}

const LV2_State_Interface stateInterface{save, restore};

const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) {
        return &workerInterface;
    }
    if (std::strcmp(uri, LV2_STATE__interface) == 0) {
        return &stateInterface;
    }
    return nullptr;
}

const LV2_Descriptor descriptor{
    pluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

// Flush-to-zero in the thread that loads the library: the whole register is
// replaced, so rounding is to nearest and every trap is off.
const struct LoadTimeFloatingPointMode {
    LoadTimeFloatingPointMode() { writeFloatingPointMode(loadTimeMode); }
} loadTimeFloatingPointMode;

#if defined(VELMORRA_STATIC_LIBSTDCXX)
// The module carries its own copy of the C++ runtime, which allocates a 72 kB
// emergency exception pool when the library is loaded and never frees it: a host
// that loads and unloads the library (plug-in scans do) would lose it every time.
const struct StaticRuntimeRelease {
    ~StaticRuntimeRelease() { __gnu_cxx::__freeres(); }
} staticRuntimeRelease;
#endif

}  // namespace
}  // namespace velmorra

// LV2_SYMBOL_EXPORT is extern "C" with default visibility.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &velmorra::descriptor : nullptr;
}
