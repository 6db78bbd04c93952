// Renders the hard-driven stereo phrase through Velmorra's block callback the way
// a host does, for instruction counting. scripts/callgrind.sh runs it under
// callgrind with collection switched on only inside velmorraRenderMeasured, so
// signal generation and instantiation are not counted. Given a number of taps,
// it convolves the phrase with a stereo impulse response of that length
// instead (velmorraConvolutionMeasured), the cabinet alone; with taps 0 and an
// oversampling factor (1, 2 or 4), the plug-in runs at that factor.
//
//   velmorra_render_driver [seconds] [block] [impulse-response taps] [oversampling]

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cabinet/ImpulseResponseCabinet.hpp"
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

    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, rate, "", nullptr);
    if (h == nullptr) {
        std::fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    float level = 0.0f, cabinet = 0.0f, spread = 1.0f;
    float oversampling = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 1.0f;
    d->connect_port(h, port::level, &level);
    d->connect_port(h, port::cabinet, &cabinet);
    d->connect_port(h, port::spread, &spread);
    d->connect_port(h, port::oversampling, &oversampling);
    d->activate(h);
    velmorraRenderMeasured(d, h, left.data(), right.data(), outLeft.data(), outRight.data(), frames, block);
    d->cleanup(h);

    double energy = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        energy += static_cast<double>(outLeft[i]) * outLeft[i] + static_cast<double>(outRight[i]) * outRight[i];
    }
    std::printf("frames %zu\nblock %u\noversampling %g\noutput energy %.9g\n", frames, block,
                static_cast<double>(oversampling), energy);
    return 0;
}
