#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <string>

namespace velmorra::test {

// The built plug-in library, opened the way a host opens it: dlopen of the
// bundle's shared object, then lv2_descriptor (0). VELMORRA_PLUGIN_PATH is the
// path of the bundle's velmorra.so in the build tree.
struct LoadedPlugin {
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    std::string error;

    static LoadedPlugin open()
    {
        LoadedPlugin plugin;
        plugin.library = dlopen(VELMORRA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (plugin.library == nullptr) {
            plugin.error = dlerror();
            return plugin;
        }
        using Entry = const LV2_Descriptor* (*)(uint32_t);
        void* symbol = dlsym(plugin.library, "lv2_descriptor");
        if (symbol == nullptr) {
            plugin.error = "no lv2_descriptor";
            return plugin;
        }
        plugin.descriptor = reinterpret_cast<Entry>(symbol)(0);
        if (plugin.descriptor == nullptr) {
            plugin.error = "lv2_descriptor (0) is null";
        }
        return plugin;
    }
};

}  // namespace velmorra::test
