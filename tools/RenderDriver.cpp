// Renders the hard-driven stereo phrase through Velmorra's block callback the way
// a host does, for instruction counting. scripts/callgrind.sh runs it under
// callgrind with collection switched on only inside velmorraRenderMeasured, so
// signal generation and instantiation are not counted. Given a number of taps,
// it convolves the phrase with a stereo impulse response of that length
// instead (velmorraConvolutionMeasured), the cabinet alone; with taps 0 and an
// oversampling factor (1, 2 or 4), the plug-in runs at that factor. Given an
// impulse-response file as well, the plug-in plays it as its cabinet, loaded
// through the state interface as a host restoring a session has it loaded; a
// whole number there instead of a file is a response of that many stereo taps
// (the same decaying noise) written to a temporary WAV file and loaded so.
//
//   velmorra_render_driver [seconds] [block] [impulse-response taps] [oversampling] [file or taps]

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cabinet/ImpulseResponseCabinet.hpp"
#include "plugin/PluginInstance.hpp"
#include "plugin/PortIndex.hpp"
#include "tools/PluckedPhrase.hpp"

namespace port = velmorra::port;

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

extern "C" __attribute__((noinline)) void velmorraRenderMeasured(const LV2_Descriptor* d, LV2_Handle h,
                                                                  const float* left, const float* right,
                                                                  float* outLeft, float* outRight,
                                                                  std::size_t frames, std::uint32_t block)
{
    for (std::size_t i = 0; i < frames; i += block) {
        const auto n = static_cast<std::uint32_t>(frames - i < block ? frames - i : block);
        d->connect_port(h, port::inputLeft, const_cast<float*>(left + i));
        d->connect_port(h, port::inputRight, const_cast<float*>(right + i));
        d->connect_port(h, port::outputLeft, outLeft + i);
        d->connect_port(h, port::outputRight, outRight + i);
        d->run(h, n);
    }
}

extern "C" __attribute__((noinline)) void velmorraConvolutionMeasured(velmorra::ImpulseResponseCabinet& cabinet,
                                                                       const float* left, const float* right,
                                                                       float* outLeft, float* outRight,
                                                                       std::size_t frames, std::uint32_t block)
{
    for (std::size_t i = 0; i < frames; i += block) {
        const std::size_t n = frames - i < block ? frames - i : block;
        cabinet.process(0, left + i, outLeft + i, n);
        cabinet.process(1, right + i, outRight + i, n);
    }
}

// A stereo response of decaying pseudo-random taps: its content does not
// change the work.
velmorra::ImpulseResponse decayingTaps(std::size_t taps)
{
    velmorra::ImpulseResponse response;
    response.sampleRate = 48000.0f;
    response.channels.assign(2, std::vector<float>(taps));
    std::uint32_t state = 1;
    for (std::vector<float>& channel : response.channels) {
        for (std::size_t i = 0; i < taps; ++i) {
            state = state * 1664525u + 1013904223u;
            const float uniform = static_cast<float>(state >> 8) * 0x1p-23f - 1.0f;
            channel[i] = uniform * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(taps));
        }
    }
    return response;
}

// The URIDs the plug-in asks for, numbered from 1 in the order asked.
LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    auto& uris = *static_cast<std::vector<std::string>*>(handle);
    for (std::size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == uri) {
            return static_cast<LV2_URID>(i + 1);
        }
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

// A saved state holding only the impulse-response file's path.
struct SavedPath {
    LV2_URID key;
    LV2_URID type;
    std::string path;
};

const void* retrievePath(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& saved = *static_cast<const SavedPath*>(handle);
    if (key != saved.key) {
        return nullptr;
    }
    *size = saved.path.size() + 1;
    *type = saved.type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return saved.path.c_str();
}

// decayingTaps(taps) as a 48 kHz stereo WAV file of floats.
bool writeDecayingTaps(const std::string& path, std::size_t taps)
{
    const velmorra::ImpulseResponse response = decayingTaps(taps);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    std::vector<float> interleaved(2 * taps);
    for (std::size_t i = 0; i < taps; ++i) {
        interleaved[2 * i] = response.channels[0][i];
        interleaved[2 * i + 1] = response.channels[1][i];
    }
    const bool written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(taps))
                         == static_cast<sf_count_t>(taps);
    return sf_close(file) == 0 && written;
}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const auto block = static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : 256);
    constexpr double rate = 48000.0;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    if (frames == 0 || block == 0) {
        std::fprintf(stderr, "usage: %s [seconds > 0] [block > 0]\n", argv[0]);
        return 2;
    }
    const std::vector<float> left = velmorra::pluckedPhrase(frames, 48000.0f, velmorra::hardPhrasePeak, 1);
    const std::vector<float> right = velmorra::pluckedPhrase(frames, 48000.0f, velmorra::hardPhrasePeak, 2);
    std::vector<float> outLeft(frames), outRight(frames);

    const auto taps = static_cast<std::size_t>(argc > 3 ? std::atol(argv[3]) : 0);
    if (taps > 0) {
        velmorra::ImpulseResponseCabinet cabinet(decayingTaps(taps));
        velmorraConvolutionMeasured(cabinet, left.data(), right.data(), outLeft.data(), outRight.data(), frames, block);
        std::printf("frames %zu\nblock %u\ntaps %zu\n", frames, block, taps);
        return 0;
    }

    std::string file = argc > 5 ? argv[5] : "";
    std::string written;
    if (!file.empty() && file.find_first_not_of("0123456789") == std::string::npos) {
        char name[] = "/tmp/velmorra-render-ir-XXXXXX.wav";
        const int fd = ::mkstemps(name, 4);
        if (fd < 0 || ::close(fd) != 0 || !writeDecayingTaps(name, std::stoul(file))) {
            std::fprintf(stderr, "cannot write an impulse response of %s taps\n", file.c_str());
            return 1;
        }
        written = file = name;
    }

    std::vector<std::string> uris;
    LV2_URID_Map map{&uris, mapUri};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, rate, "", features);
    if (h == nullptr) {
        std::fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    float level = 0.0f, cabinet = 0.0f, spread = 1.0f;
    if (!file.empty()) {
        const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
        const SavedPath saved{mapUri(&uris, VELMORRA_URI "#impulse_response"), mapUri(&uris, LV2_ATOM__Path), file};
        const LV2_State_Status status = state->restore(h, retrievePath, const_cast<SavedPath*>(&saved), 0, features);
        if (!written.empty()) {
            std::remove(written.c_str());
        }
        if (status != LV2_STATE_SUCCESS) {
            std::fprintf(stderr, "the impulse-response file %s could not be restored\n", file.c_str());
            return 1;
        }
        cabinet = 3.0f;
    }
    float oversampling = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 1.0f;
    d->connect_port(h, port::level, &level);
    d->connect_port(h, port::cabinet, &cabinet);
    d->connect_port(h, port::spread, &spread);
    d->connect_port(h, port::oversampling, &oversampling);
    d->activate(h);
    velmorraRenderMeasured(d, h, left.data(), right.data(), outLeft.data(), outRight.data(), frames, block);
    // The restored file is the plug-in's from its first block on.
    const bool fileMissing =
        !file.empty() && static_cast<velmorra::PluginInstance*>(h)->impulseResponse.cabinet() == nullptr;
    d->cleanup(h);
    if (fileMissing) {
        std::fprintf(stderr, "the impulse-response file %s could not be loaded\n", file.c_str());
        return 1;
    }

    // The energy, and an FNV-1a hash of the output's bits for comparing builds.
    double energy = 0.0;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < frames; ++i) {
        energy += static_cast<double>(outLeft[i]) * outLeft[i] + static_cast<double>(outRight[i]) * outRight[i];
        for (const float sample : {outLeft[i], outRight[i]}) {
            std::uint32_t bits;
            std::memcpy(&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte) {
                hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 0x100000001b3ull;
            }
        }
    }
    std::printf("frames %zu\nblock %u\noversampling %g\ncabinet %g\noutput energy %.9g\noutput hash %016llx\n", frames,
                block, static_cast<double>(oversampling), static_cast<double>(cabinet), energy,
                static_cast<unsigned long long>(hash));
    return 0;
}
