// Prints FNV-1a hashes of everything the per-sample path computes with and
// produces, at sample rates from 8 to 192 kHz: every tube table's points, reads
// of every table over and beyond its domain, and renders of the clean, crunch
// and hard-driven phrases through the block callback. Two builds that print the
// same lines compute the same bits (scripts/compare-builds.sh).
//
//   velmorra_bit_fingerprint

#include <lv2/core/lv2.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "plugin/PluginInstance.hpp"
#include "tools/PluckedPhrase.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra {
namespace {

struct Hash {
    std::uint64_t state = 0xcbf29ce484222325ull;
    void add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            state = (state ^ p[i]) * 0x100000001b3ull;
        }
    }
    // Every NaN hashes as one: x86-64 and 64-bit Arm give the NaN that an
    // invalid operation makes (inf - inf in a read at an infinite position)
    // different sign bits, and a NaN's bits say nothing about the arithmetic.
    void add(double x)
    {
        const double canonical = x != x ? std::numeric_limits<double>::quiet_NaN() : x;
        add(&canonical, sizeof canonical);
    }
    void add(float x)
    {
        const float canonical = x != x ? std::numeric_limits<float>::quiet_NaN() : x;
        add(&canonical, sizeof canonical);
    }
};

void print(const char* what, double rate, const std::string& name, const Hash& h)
{
    std::printf("%-6s %6.0f %-28s %016" PRIx64 "\n", what, rate, name.c_str(), h.state);
}

// The stored points: value and running integral of each.
Hash pointsOf(const LookupTable& t)
{
    Hash h;
    h.add(t.start);
    h.add(t.step);
    h.add(&t.count, sizeof t.count);
    for (std::uint64_t i = 0; i < t.count; ++i) {
        h.add(t.valueAt(i));
        h.add(t.integralAt(i));
    }
    return h;
}

// Every kind of read, at positions over the domain and a tenth of it beyond
// each end, at the ends themselves and at values that are not positions.
Hash readsOf(const LookupTable& t)
{
    Hash h;
    const double span = t.step * static_cast<double>(t.count - 1);
    const double end = t.start + span;
    std::vector<double> xs;
    constexpr int sweep = 20011;
    for (int i = 0; i <= sweep; ++i) {
        xs.push_back(t.start - 0.1 * span + 1.2 * span * (static_cast<double>(i) / sweep));
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {t.start, end, end + t.step, 0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                     t.start - 1e-300, 1e-310}) {
        xs.push_back(x);
    }
    const double inverseStep = 1.0 / t.step;
    const double halfInverseStep = inverseStep * 0.5;
    const double threshold = 0.1 * t.step;
    for (double x : xs) {
        h.add(t.value(x));
        h.add(t.value(x, inverseStep));
        h.add(t.antiderivative(x));
        h.add(t.antiderivative(x, inverseStep, halfInverseStep));
        for (double delta : {0.0, 0.03, 0.1, 0.35, 7.0}) {
            const double previous = x - delta * t.step;
            h.add(t.antialiased(x, previous));
            h.add(t.antialiased(x, previous, inverseStep, halfInverseStep, threshold));
        }
    }
    return h;
}

void tables(double rate)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle handle = d->instantiate(d, rate, "", nullptr);
    if (handle == nullptr) {
        std::printf("instantiate %.0f failed\n", rate);
        return;
    }
    const PluginInstance& instance = *static_cast<PluginInstance*>(handle);
    for (std::size_t c = 0; c < 2; ++c) {
        const AmpChannel& channel = instance.amp.channels[c];
        const std::string side = c == 0 ? "left." : "right.";
        const std::pair<const char*, const LookupTable*> named[] = {
            {"preamp.plate", &channel.preamp.plateTable},   {"preamp.current", &channel.preamp.currentTable},
            {"power.driverA", &channel.power.driverTableA}, {"power.driverB", &channel.power.driverTableB},
            {"power.outputA", &channel.power.outputTableA}, {"power.outputB", &channel.power.outputTableB},
        };
        for (const auto& [name, table] : named) {
            print("points", rate, side + name, pointsOf(*table));
            if (c == 0) {
                print("reads", rate, name, readsOf(*table));
            }
        }
    }
    d->cleanup(handle);
}

struct Setting {
    const char* name;
    float level;
    float cabinet;
    float spread;
    float peak;
};

void renders(double rate)
{
    const Setting settings[] = {
        {"clean", 0.0f, 0.0f, 1.0f, cleanPhrasePeak},
        {"crunch", 0.0f, 0.0f, 1.0f, crunchPhrasePeak},
        {"hard", 0.0f, 0.0f, 1.0f, hardPhrasePeak},
        {"hard.cabinet1.spread1.7", -6.0f, 1.0f, 1.7f, hardPhrasePeak},
    };
    const auto frames = static_cast<std::size_t>(rate * 0.75);
    const LV2_Descriptor* d = lv2_descriptor(0);
    for (const Setting& s : settings) {
        const std::vector<float> left = pluckedPhrase(frames, static_cast<float>(rate), s.peak, 1);
        const std::vector<float> right = pluckedPhrase(frames, static_cast<float>(rate), s.peak, 2);
        std::vector<float> outLeft(frames), outRight(frames);
        LV2_Handle handle = d->instantiate(d, rate, "", nullptr);
        if (handle == nullptr) {
            std::printf("instantiate %.0f failed\n", rate);
            return;
        }
        float level = s.level, cabinet = s.cabinet, spread = s.spread;
        d->connect_port(handle, 4, &level);
        d->connect_port(handle, 5, &cabinet);
        d->connect_port(handle, 6, &spread);
        d->activate(handle);
        // Blocks of changing length, a host's odd sizes included.
        std::size_t i = 0;
        for (std::uint32_t block = 1; i < frames; block = block * 7 % 509 + 1) {
            const auto n = static_cast<std::uint32_t>(frames - i < block ? frames - i : block);
            d->connect_port(handle, 0, const_cast<float*>(left.data() + i));
            d->connect_port(handle, 1, const_cast<float*>(right.data() + i));
            d->connect_port(handle, 2, outLeft.data() + i);
            d->connect_port(handle, 3, outRight.data() + i);
            d->run(handle, n);
            i += n;
        }
        d->cleanup(handle);
        Hash h;
        h.add(outLeft.data(), frames * sizeof(float));
        h.add(outRight.data(), frames * sizeof(float));
        print("render", rate, s.name, h);
    }
}

}  // namespace
}  // namespace velmorra

int main()
{
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                        192000.0}) {
        velmorra::tables(rate);
        velmorra::renders(rate);
    }
    return 0;
}
