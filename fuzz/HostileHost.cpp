// The plug-in driven through its C interface by a hostile host, one fuzz input
// at a time. The input is a little program (see InputReader and the op codes):
// a sample rate, then port connections, control values, buffer contents, block
// lengths and lifecycle calls in any order. After every call it checks what a
// host can rely on:
//   - instantiate returns a handle exactly for rates in [8000, 768000] Hz;
//   - no callback changes the caller's floating-point mode;
//   - a block with an unconnected audio port writes no buffer at all;
//   - a block that starts with the gate closed, and that the bypass takes no
//     part in, passes each channel's leading silent input to that channel's
//     output unchanged, however the host shares buffers between ports;
//   - every output sample of a block is finite and within outputBound (a
//     processed sample is finite for any input, since non-finite samples are
//     taken as silence; a sample the closed gate passes through is a silent
//     input, |x| <= 1e-4); in a block that the bypass takes part in, an output
//     sample of a finite input is either that input exactly or within
//     outputBound plus its magnitude (a crossfade of the two), checked where
//     buffers are shared whole at most.
// A failed check aborts with a message, which libFuzzer records as a crash.

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <vector>

#include "FuzzInput.hpp"
#include "OutputBound.hpp"
#include "plugin/ControlTable.hpp"
#include "plugin/FloatingPointMode.hpp"
#include "plugin/PluginInstance.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra::fuzz {
namespace {

constexpr std::size_t bufferFrames = 1024;  // the longest block the budgets allow
// Frames processed per input, so that each input stays quick: a frame costs
// about a microsecond under the sanitizers. The blocks of an input share
// frameBudget; the silence that closes the gate draws from a budget of its own,
// which holds the gate's hold time at the rates up to 10 kHz (800 frames at
// 8 kHz): that is where the closed gate gets explored.
constexpr std::uint64_t frameBudget = 256;
constexpr std::uint64_t gateBudget = 1024;
constexpr std::size_t maxOps = 96;

#if defined(__x86_64__)
constexpr std::uint64_t statusFlagBits = 0x3F;  // MXCSR IE DE ZE OE UE PE
#else
constexpr std::uint64_t statusFlagBits = 0;     // FPCR holds no flags (they live in FPSR)
#endif

constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();
constexpr float fmax = std::numeric_limits<float>::max();
constexpr float fdenorm = std::numeric_limits<float>::denorm_min();

// Rates a hostile host might pass, the edges of the accepted range among them.
// A first byte of rawRate instead means "four raw bytes of a float follow": an
// arbitrary rate. Instances are built for their rate as a float, so arbitrary
// floats reach every instance there can be; only the range check sees the
// double, and the edge values above are there for it. Fewer raw bytes also
// mean fewer mutations that hit them, each a fresh 25 ms instantiation.
constexpr std::array<double, 23> rateChoices{
    0.0,    -0.0,     -48000.0, dnan,    dinf,    -dinf,    1e300,   7999.999, 768000.001, 4.9e-324, 4000.0,
    1.0,    8000.0,   11025.0,  22050.0, 44100.0, 48000.0,  96000.0, 192000.0, 384000.0,   768000.0, 8000.000001,
    47999.5};
constexpr std::uint8_t rawRate = 0xFF;

// Values for control ports and input samples.
constexpr std::array<float, 28> valueChoices{
    fnan,  -fnan,  finf,   -finf,     fmax,        -fmax,  1e30f,  -1e30f, fdenorm, -1e-40f,
    0.0f,  -0.0f,  0.5f,   0.49999997f, 1.0f,      2.0f,   12.0f,  -30.0f, 7.0f,    -3.0f,
    1.5f,  1e-4f,  -1e-4f, 1.0001e-4f, 0.25f,       -1.0f,  100.0f, -100.0f};

float valueFrom(InputReader& in)
{
    const std::uint8_t choice = in.byte();
    if (choice < 2 * valueChoices.size()) {
        return valueChoices[choice % valueChoices.size()];
    }
    return in.raw<float>();
}

bool sameBits(const float* a, const float* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

using AudioBuffers = std::array<std::array<float, bufferFrames>, 4>;

// The host's buffers (in L, in R, out L, out R), kept across inputs and zeroed
// at the start of each.
AudioBuffers& hostBuffers()
{
    static AudioBuffers buffers;
    return buffers;
}

// One plug-in instance with the host's buffers. Ports can point at any of the
// four audio buffers, at an offset, or at nothing.
struct Session {
    const LV2_Descriptor* d = nullptr;
    LV2_Handle handle = nullptr;
    AudioBuffers& audio = hostBuffers();
    std::array<float, port::controlCount> controls{};  // row i at port firstControl + i
    std::array<float*, 4> audioPort{};              // what each audio port was given
    std::array<std::size_t, 4> portCapacity{};      // frames each audio port may use
    std::uint64_t framesLeft = frameBudget;
    std::uint64_t gateFramesLeft = gateBudget;

    Session()
    {
        for (auto& buffer : audio) {
            buffer.fill(0.0f);
        }
    }

    // Calls `body` and checks that the caller's floating-point mode survived it
    // bit for bit, or, with `controlOnly`, its control bits: x86-64's MXCSR also
    // holds sticky exception flags, which any arithmetic outside a restoring
    // scope may raise (instantiate converts the rate before it sets its scope).
    void call(const char* what, auto&& body, bool controlOnly = false)
    {
        const std::uint64_t ignored = controlOnly ? statusFlagBits : 0;
        const std::uint64_t mode = readFloatingPointMode();
        body();
        if ((readFloatingPointMode() | ignored) != (mode | ignored)) {
            fail(what, static_cast<double>(mode));
        }
    }

    void connectAudio(std::uint32_t port, float* data, std::size_t capacity)
    {
        audioPort[port] = data;
        portCapacity[port] = capacity;
        call("connect_port changed the floating-point mode", [&] { d->connect_port(handle, port, data); });
    }

    void connectDefaults()
    {
        for (std::uint32_t row = 0; row < port::controlCount; ++row) {
            controls[row] = controlTable[row].defaultValue;
        }
        for (std::uint32_t port = port::inputLeft; port <= port::outputRight; ++port) {
            connectAudio(port, audio[port].data(), bufferFrames);
        }
        for (std::uint32_t row = 0; row < port::controlCount; ++row) {
            d->connect_port(handle, port::firstControl + row, &controls[row]);
        }
    }

    bool allAudioConnected() const
    {
        for (const float* p : audioPort) {
            if (p == nullptr) {
                return false;
            }
        }
        return true;
    }

    std::size_t largestBlock() const
    {
        std::size_t n = bufferFrames;
        for (std::size_t port = 0; port < 4; ++port) {
            if (audioPort[port] != nullptr) {
                n = std::min(n, portCapacity[port]);
            }
        }
        return n;
    }

    // True when, over `frames` samples, any two audio ports use either the same
    // buffer or disjoint ones, and the two outputs differ.
    bool sharedWhole(std::size_t frames) const
    {
        if (audioPort[2] == audioPort[3]) {
            return false;
        }
        for (std::size_t p = 0; p < 4; ++p) {
            for (std::size_t q = p + 1; q < 4; ++q) {
                const auto a = reinterpret_cast<std::uintptr_t>(audioPort[p]);
                const auto b = reinterpret_cast<std::uintptr_t>(audioPort[q]);
                const std::uintptr_t bytes = frames * sizeof(float);
                if (a != b && a < b + bytes && b < a + bytes) {
                    return false;
                }
            }
        }
        return true;
    }

    void run(std::uint32_t frames) { run(frames, framesLeft); }

    // A block of at most `frames` frames, taken from `budget`.
    void run(std::uint32_t frames, std::uint64_t& budget)
    {
        frames = static_cast<std::uint32_t>(std::min<std::uint64_t>({std::uint64_t{frames}, std::uint64_t{largestBlock()}, budget}));
        budget -= frames;
        if (!allAudioConnected()) {
            static AudioBuffers before;
            before = audio;
            call("run changed the floating-point mode", [&] { d->run(handle, frames); });
            for (std::size_t b = 0; b < 4; ++b) {
                if (!sameBits(before[b].data(), audio[b].data(), bufferFrames)) {
                    fail("a block with an unconnected audio port wrote a buffer", static_cast<double>(b));
                }
            }
            return;
        }
        // A closed gate copies each channel's leading silent input unchanged:
        // checked where each output is a buffer of its own, shared whole with
        // inputs at most (as LV2 hosts share them), never partly overlapping.
        const auto& instance = *static_cast<const PluginInstance*>(handle);
        const bool whole = sharedWhole(frames);
        const bool closed = instance.amp.gate.closed && whole;
        std::array<std::vector<float>, 2> inputsBefore;
        if (whole) {
            for (std::size_t c = 0; c < 2; ++c) {
                inputsBefore[c].assign(audioPort[c], audioPort[c] + frames);
            }
        }
        const auto bypassTakesPart = [&instance] { return !instance.amp.bypass.enabled || instance.amp.bypass.fading(); };
        bool bypass = bypassTakesPart();
        call("run changed the floating-point mode", [&] { d->run(handle, frames); });
        bypass = bypass || bypassTakesPart();
        if (bypass && !whole) {
            return;  // what the plug-in read of partly overlapping buffers is not known here
        }
        // A block the bypass takes part in is checked as a bypass block below: a
        // re-enable in its control pass restarts the amp and opens the gate,
        // and the fade back to the amp begins at once.
        if (closed && !bypass) {
            std::uint32_t silent = 0;
            while (silent < frames && std::fabs(inputsBefore[0][silent]) <= silenceThreshold
                   && std::fabs(inputsBefore[1][silent]) <= silenceThreshold) {
                ++silent;
            }
            for (std::size_t c = 0; c < 2; ++c) {
                if (!sameBits(audioPort[2 + c], inputsBefore[c].data(), silent)) {
                    fail("the closed gate did not pass a channel's own input through", static_cast<double>(c));
                }
            }
        }
        for (std::size_t port = 2; port < 4; ++port) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float y = audioPort[port][i];
                if (bypass) {
                    const float x = inputsBefore[port - 2][i];
                    if (std::isfinite(x) && !sameBits(&y, &x, 1) && !(std::fabs(y) <= test::outputBound + std::fabs(x))) {
                        fail("a bypass sample is neither the input nor a crossfade with it", static_cast<double>(y));
                    }
                    continue;
                }
                if (!std::isfinite(y)) {
                    fail("non-finite output sample", static_cast<double>(i));
                }
                if (std::fabs(y) > test::outputBound) {
                    fail("output sample beyond the bound", static_cast<double>(y));
                }
            }
        }
    }
};

// Fills `frames` samples of `buffer` with a pattern chosen by the input.
void fill(InputReader& in, float* buffer, std::size_t frames)
{
    const std::uint8_t kind = in.byte() % 8;
    const float a = valueFrom(in);
    switch (kind) {
    case 0:  // silence
        std::fill_n(buffer, frames, 0.0f);
        break;
    case 1:  // a constant
        std::fill_n(buffer, frames, a);
        break;
    case 2: {  // a tone of any amplitude
        const float w = 0.001f + static_cast<float>(in.byte()) * 0.01f;
        for (std::size_t i = 0; i < frames; ++i) {
            buffer[i] = a * std::sin(w * static_cast<float>(i));
        }
        break;
    }
    case 3: {  // raw samples from the input, repeated
        std::array<float, 16> pattern{};
        for (float& x : pattern) {
            x = in.raw<float>();
        }
        for (std::size_t i = 0; i < frames; ++i) {
            buffer[i] = pattern[i % pattern.size()];
        }
        break;
    }
    case 4: {  // spikes of a value over silence
        const std::size_t every = 1 + in.word();
        for (std::size_t i = 0; i < frames; ++i) {
            buffer[i] = i % every == every - 1 ? a : 0.0f;
        }
        break;
    }
    case 5:  // subnormals of alternating sign
        for (std::size_t i = 0; i < frames; ++i) {
            buffer[i] = (i % 2 == 0 ? 1.0f : -1.0f) * fdenorm * static_cast<float>(1 + i % 1000);
        }
        break;
    case 6:  // full-scale square wave at the value's magnitude
        for (std::size_t i = 0; i < frames; ++i) {
            buffer[i] = (i / 37) % 2 == 0 ? a : -a;
        }
        break;
    default:  // quiet noise just under the silence threshold
        for (std::size_t i = 0; i < frames; ++i) {
            buffer[i] = 1e-4f * std::sin(static_cast<float>(i) * 0.7f);
        }
        break;
    }
}

// Instances live across inputs (instantiation costs 25 ms under the
// sanitizers, a thousand frames' worth); each input starts one from a
// deactivate, its default connections and a fresh activation, which puts every
// signal state at rest and reapplies every control. Instances at the fixed
// rates stay; of the arbitrary rates the latest 128 are kept (a few hundred kB
// each): more than the corpus holds, and most mutations of an input leave its
// rate bytes alone. An instance is built for its
// rate as a float, so the pool holds one per float: two accepted rates that
// round to the same float give instances that compute the same bits.
class InstancePool {
public:
    ~InstancePool()
    {
        for (const auto& entry : handles_) {
            lv2_descriptor(0)->cleanup(entry.second);
        }
    }

    LV2_Handle find(float rate) const
    {
        const auto found = handles_.find(rate);
        return found == handles_.end() ? nullptr : found->second;
    }

    void keep(float rate, LV2_Handle handle, bool arbitrary)
    {
        handles_[rate] = handle;
        if (arbitrary) {
            arbitrary_.push_back(rate);
            if (arbitrary_.size() > keptArbitraryRates) {
                lv2_descriptor(0)->cleanup(handles_[arbitrary_.front()]);
                handles_.erase(arbitrary_.front());
                arbitrary_.pop_front();
            }
        }
    }

private:
    static constexpr std::size_t keptArbitraryRates = 128;
    std::map<float, LV2_Handle> handles_;
    std::deque<float> arbitrary_;  // oldest first
};

InstancePool& pool()
{
    static InstancePool instances;
    return instances;
}

void play(Session& s, InputReader& in)
{
    for (std::size_t op = 0; op < maxOps && !in.empty(); ++op) {
        switch (in.byte() % 10) {
        case 0: {  // an audio port: own buffer, another buffer (in place or crossed), offset, or null
            const std::uint32_t port = in.byte() % 4;
            const std::uint8_t how = in.byte();
            const std::size_t buffer = how % 4;
            const std::size_t offset = (how / 4) % 4 == 3 ? in.word() % bufferFrames : 0;
            if ((how / 16) % 4 == 3) {
                s.connectAudio(port, nullptr, 0);
            } else {
                s.connectAudio(port, s.audio[buffer].data() + offset, bufferFrames - offset);
            }
            break;
        }
        case 1: {  // a control port, or a port that does not exist
            constexpr std::array<std::uint32_t, 5> beyond{port::count, port::count + 1, 255, 0x80000000u, 0xFFFFFFFFu};
            const std::uint32_t choice = in.byte() % (port::controlCount + beyond.size());
            const std::uint32_t port =
                choice < port::controlCount ? port::firstControl + choice : beyond[choice - port::controlCount];
            float* data = in.byte() % 4 == 0 ? nullptr : &s.controls[choice % port::controlCount];
            s.call("connect_port changed the floating-point mode", [&] { s.d->connect_port(s.handle, port, data); });
            break;
        }
        case 2:
            s.controls[in.byte() % port::controlCount] = valueFrom(in);
            break;
        case 3: {
            const std::size_t buffer = in.byte() % 4;  // outputs too: in-place hosts share them
            fill(in, s.audio[buffer].data(), bufferFrames);
            break;
        }
        case 4: {
            const std::uint16_t w = in.word();
            // mostly short blocks, sometimes up to the whole buffer (or the budget)
            s.run(w & 0x8000 ? (w & 0x1FFF) : (w & 0x7F));
            break;
        }
        case 5:
            s.call("activate changed the floating-point mode", [&] { s.d->activate(s.handle); });
            break;
        case 6:
            s.call("deactivate changed the floating-point mode", [&] { s.d->deactivate(s.handle); });
            break;
        case 7: {  // silent blocks until the gate closes, or one block where the budget cannot close it
            const std::uint32_t block = 1 + (in.word() & 0x7FF);
            const auto& instance = *static_cast<const velmorra::PluginInstance*>(s.handle);
            const bool closable = instance.amp.gate.holdCount <= instance.amp.gate.silentCount + s.gateFramesLeft;
            std::uint64_t& budget = closable ? s.gateFramesLeft : s.framesLeft;
            // Zeros where a port at an offset into the input buffers reads them.
            const std::size_t reach = std::min(bufferFrames, block + bufferFrames - s.largestBlock());
            for (int b = 0; b < (closable ? 64 : 1) && budget > 0 && !(instance.amp.gate.closed && b > 0); ++b) {
                std::fill_n(s.audio[0].data(), reach, 0.0f);
                std::fill_n(s.audio[1].data(), reach, 0.0f);
                s.run(block, budget);
            }
            break;
        }
        case 8:
            s.connectDefaults();
            break;
        default: {  // a zero-length block
            s.run(0);
            break;
        }
        }
    }
}

}  // namespace
}  // namespace velmorra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velmorra::fuzz;
    InputReader in(data, size);
    const std::uint8_t rateChoice = in.byte();
    const bool raw = rateChoice == rawRate;
    const double rate = raw ? static_cast<double>(in.raw<float>()) : rateChoices[rateChoice % rateChoices.size()];
    const bool acceptable = rate >= velmorra::lowestSampleRate && rate <= velmorra::highestSampleRate;

    Session s;
    s.d = lv2_descriptor(0);
    if (lv2_descriptor(1) != nullptr || lv2_descriptor(0xFFFFFFFFu) != nullptr) {
        fail("a descriptor beyond index 0");
    }
    s.handle = acceptable ? pool().find(static_cast<float>(rate)) : nullptr;
    if (s.handle != nullptr) {
        // Reused as a host reuses an instance (tests/plugin/ReuseTest.cpp shows
        // that activate makes it as good as a fresh one).
        s.call("deactivate changed the floating-point mode", [&] { s.d->deactivate(s.handle); });
    } else {
        s.call("instantiate changed the floating-point mode",
               [&] { s.handle = s.d->instantiate(s.d, rate, "", nullptr); }, true);
        if ((s.handle != nullptr) != acceptable) {
            fail(acceptable ? "instantiate refused an acceptable rate" : "instantiate accepted a bad rate", rate);
        }
        if (s.handle == nullptr) {
            return 0;
        }
        pool().keep(static_cast<float>(rate), s.handle, raw);
    }
    s.connectDefaults();
    s.call("activate changed the floating-point mode", [&] { s.d->activate(s.handle); });
    if (s.d->extension_data("") != nullptr) {
        fail("an extension is offered");
    }

    play(s, in);
    return 0;
}
