// A tiny host for valgrind: loads the plug-in library, refuses one bad rate,
// instantiates at 44.1 kHz, renders a tenth of a second with control changes
// and a closing silence gate; a second instance at 44.1 kHz (sharing the first
// one's tables) and one at 48 kHz (tables of its own) run beside it, the first
// is cleaned up while the second still plays, then the rest, and the library is
// unloaded. Exits non-zero if the library misbehaves in plain ways; memory
// errors and leaks are valgrind's to report.

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "plugin/PortIndex.hpp"

namespace port = velmorra::port;

int main()
{
    void* library = dlopen(VELMORRA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using DescriptorFunction = const LV2_Descriptor* (*)(uint32_t);
    const auto entry = reinterpret_cast<DescriptorFunction>(dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* d = entry != nullptr ? entry(0) : nullptr;
    if (d == nullptr) {
        std::fprintf(stderr, "no descriptor\n");
        return 2;
    }
    if (d->instantiate(d, 0.0, "", nullptr) != nullptr) {
        std::fprintf(stderr, "a rate of 0 was accepted\n");
        return 1;
    }

    constexpr double rate = 44100.0;
    constexpr std::uint32_t block = 441;
    LV2_Handle h = d->instantiate(d, rate, "", nullptr);
    if (h == nullptr) {
        std::fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    float level = 0.0f, cabinet = 0.0f, spread = 1.0f;
    d->connect_port(h, port::inputLeft, inL.data());
    d->connect_port(h, port::inputRight, inR.data());
    d->connect_port(h, port::outputLeft, outL.data());
    d->connect_port(h, port::outputRight, outR.data());
    d->connect_port(h, port::level, &level);
    d->connect_port(h, port::cabinet, &cabinet);
    d->connect_port(h, port::spread, &spread);
    d->activate(h);

    double sum = 0.0;
    for (int b = 0; b < 30; ++b) {
        level = b < 5 ? 0.0f : 6.0f;
        cabinet = b < 3 ? 0.0f : 1.0f;
        spread = b < 4 ? 1.0f : 1.7f;
        for (std::uint32_t i = 0; i < block; ++i) {
            const float t = static_cast<float>(b * block + i) / static_cast<float>(rate);
            // a note for a tenth of a second, then silence until the gate closes
            const float note = b < 10 ? 0.5f * std::exp(-20.0f * t) * std::sin(2.0f * 3.14159265f * 110.0f * t) : 0.0f;
            inL[i] = note;
            inR[i] = -note;
        }
        d->run(h, block);
        for (std::uint32_t i = 0; i < block; ++i) {
            sum += std::fabs(outL[i]) + std::fabs(outR[i]);  // reads every output: uninitialised values show
        }
    }
    d->deactivate(h);

    LV2_Handle sharing = d->instantiate(d, rate, "", nullptr);
    LV2_Handle other = d->instantiate(d, 48000.0, "", nullptr);
    if (sharing == nullptr || other == nullptr) {
        std::fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    for (LV2_Handle extra : {sharing, other}) {
        d->connect_port(extra, port::inputLeft, inL.data());
        d->connect_port(extra, port::inputRight, inR.data());
        d->connect_port(extra, port::outputLeft, outL.data());
        d->connect_port(extra, port::outputRight, outR.data());
        d->activate(extra);
    }
    for (std::uint32_t i = 0; i < block; ++i) {
        inL[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        inR[i] = -inL[i];
    }
    auto play = [&](LV2_Handle handle) {
        d->run(handle, block);
        for (std::uint32_t i = 0; i < block; ++i) {
            sum += std::fabs(outL[i]) + std::fabs(outR[i]);
        }
    };
    play(sharing);
    play(other);
    d->cleanup(h);  // the instance that built the shared tables goes first
    play(sharing);
    d->cleanup(sharing);
    play(other);
    d->cleanup(other);
    dlclose(library);
    if (!std::isfinite(sum) || sum == 0.0) {
        std::fprintf(stderr, "output is %g\n", sum);
        return 1;
    }
    return 0;
}
