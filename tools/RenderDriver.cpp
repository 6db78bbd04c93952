// Renders the hard-driven stereo phrase through Velmorra's block callback the way
// a host does, for instruction counting. scripts/callgrind.sh runs it under
// callgrind with collection switched on only inside velmorraRenderMeasured, so
// signal generation and instantiation are not counted.
//
//   velmorra_render_driver [seconds] [block]

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, rate, "", nullptr);
    if (h == nullptr) {
        std::fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    float level = 0.0f, cabinet = 0.0f, spread = 1.0f;
    d->connect_port(h, port::level, &level);
    d->connect_port(h, port::cabinet, &cabinet);
    d->connect_port(h, port::spread, &spread);
    d->activate(h);
    velmorraRenderMeasured(d, h, left.data(), right.data(), outLeft.data(), outRight.data(), frames, block);
    d->cleanup(h);

    double energy = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        energy += static_cast<double>(outLeft[i]) * outLeft[i] + static_cast<double>(outRight[i]) * outRight[i];
    }
    std::printf("frames %zu\nblock %u\noutput energy %.9g\n", frames, block, energy);
    return 0;
}
