// The plug-in driven through its C interface by a hostile host, one fuzz input
// at a time. The input is a little program (see InputReader and the op codes):
// a sample rate, then port connections, control values, buffer contents, block
// lengths and lifecycle calls in any order. After every call it checks what a
// host can rely on:
//   - instantiate returns a handle exactly for rates in [8000, 768000] Hz;
//   - no callback changes the caller's floating-point mode;
//   - a block with an unconnected audio port writes no buffer at all;
//   - a block that starts with the gate closed passes each channel's leading
//     silent input to that channel's output unchanged, however the host
//     shares buffers between ports;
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
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "OutputBound.hpp"
#include "plugin/FloatingPointMode.hpp"
#include "plugin/PluginInstance.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra::fuzz {
namespace {

constexpr std::size_t bufferFrames = 8192;
// Frames processed per input at most, so that each input stays quick.
constexpr std::uint64_t frameBudget = 1u << 15;
constexpr std::size_t maxOps = 96;

#if defined(__x86_64__)
constexpr std::uint64_t statusFlagBits = 0x3F;  // MXCSR IE DE ZE OE UE PE
#else
constexpr std::uint64_t statusFlagBits = 0;     // FPCR holds no flags (they live in FPSR)
#endif

[[noreturn]] void fail(const char* what, double detail = 0.0)
{
    std::fprintf(stderr, "hostile host: %s (%.9g)\n", what, detail);
    std::abort();
}

// Reads the input front to back; past its end every read gives zeros.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }

    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

    std::uint16_t word()
    {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }

    template <typename T>
    T raw()
    {
        std::array<std::uint8_t, sizeof(T)> bytes{};
        const std::size_t available = position_ < size_ ? std::min(sizeof(T), size_ - position_) : 0;
        if (available > 0) {
            std::memcpy(bytes.data(), data_ + position_, available);
            position_ += available;
        }
        T value;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
constexpr double dinf = std::numeric_limits<double>::infinity();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();
constexpr float fmax = std::numeric_limits<float>::max();
constexpr float fdenorm = std::numeric_limits<float>::denorm_min();

// Rates a hostile host might pass; the last entry means "eight raw bytes follow".
constexpr std::array<double, 24> rateChoices{
    0.0,    -0.0,     -48000.0, dnan,    dinf,    -dinf,    1e300,   7999.999, 768000.001, 4.9e-324, 4000.0,
    1.0,    8000.0,   11025.0,  22050.0, 44100.0, 48000.0,  96000.0, 192000.0, 384000.0,   768000.0, 8000.000001,
    47999.5, 0.0 /* raw */};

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

// One plug-in instance with the host's buffers. Ports can point at any of the
// four audio buffers, at an offset, or at nothing.
struct Session {
    const LV2_Descriptor* d = nullptr;
    LV2_Handle handle = nullptr;
    std::array<std::unique_ptr<float[]>, 4> audio;  // host buffers: in L, in R, out L, out R
    std::array<float, port::controlCount> controls{0.0f, 0.0f, 1.0f, 1.0f};  // level, cabinet, spread, enabled
    std::array<float*, 4> audioPort{};              // what each audio port was given
    std::array<std::size_t, 4> portCapacity{};      // frames each audio port may use
    std::uint64_t framesLeft = frameBudget;

    Session()
    {
        for (auto& buffer : audio) {
            buffer = std::make_unique<float[]>(bufferFrames);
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
        controls = {0.0f, 0.0f, 1.0f};
        for (std::uint32_t port = port::inputLeft; port <= port::outputRight; ++port) {
            connectAudio(port, audio[port].get(), bufferFrames);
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

    void run(std::uint32_t frames)
    {
        frames = static_cast<std::uint32_t>(std::min<std::uint64_t>({std::uint64_t{frames}, std::uint64_t{largestBlock()}, framesLeft}));
        framesLeft -= frames;
        if (!allAudioConnected()) {
            std::array<std::unique_ptr<float[]>, 4> before;
            for (std::size_t b = 0; b < 4; ++b) {
                before[b] = std::make_unique<float[]>(bufferFrames);
                std::memcpy(before[b].get(), audio[b].get(), bufferFrames * sizeof(float));
            }
            call("run changed the floating-point mode", [&] { d->run(handle, frames); });
            for (std::size_t b = 0; b < 4; ++b) {
                if (!sameBits(before[b].get(), audio[b].get(), bufferFrames)) {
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
        const bool closed = instance.gateClosed && whole;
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
        if (closed) {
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

// Instances at the fixed rates live across inputs (instantiation costs tens of
// milliseconds); each input starts them from their default connections and a
// fresh activation, which clears every signal state and reapplies every control.
struct InstancePool {
    std::map<double, LV2_Handle> handles;
    ~InstancePool()
    {
        for (const auto& entry : handles) {
            lv2_descriptor(0)->cleanup(entry.second);
        }
    }
};

std::map<double, LV2_Handle>& pool()
{
    static InstancePool instances;
    return instances.handles;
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
                s.connectAudio(port, s.audio[buffer].get() + offset, bufferFrames - offset);
            }
            break;
        }
        case 1: {  // a control port, or a port that does not exist
            constexpr std::array<std::uint32_t, 8> ports{
                port::level, port::cabinet, port::spread, port::count, port::count + 1, 255, 0x80000000u, 0xFFFFFFFFu};
            const std::uint32_t port = ports[in.byte() % ports.size()];
            float* data = in.byte() % 4 == 0 ? nullptr : &s.controls[port % 3];
            s.call("connect_port changed the floating-point mode", [&] { s.d->connect_port(s.handle, port, data); });
            break;
        }
        case 2:
            s.controls[in.byte() % 3] = valueFrom(in);
            break;
        case 3: {
            const std::size_t buffer = in.byte() % 4;  // outputs too: in-place hosts share them
            fill(in, s.audio[buffer].get(), bufferFrames);
            break;
        }
        case 4: {
            const std::uint16_t w = in.word();
            // mostly short blocks, sometimes up to the whole buffer
            s.run(w & 0x8000 ? (w & 0x1FFF) : (w & 0x3FF));
            break;
        }
        case 5:
            s.call("activate changed the floating-point mode", [&] { s.d->activate(s.handle); });
            break;
        case 6:
            s.call("deactivate changed the floating-point mode", [&] { s.d->deactivate(s.handle); });
            break;
        case 7: {  // silent blocks until the gate closes or the budget runs out
            const std::uint32_t block = 1 + (in.word() & 0x7FF);
            const auto& instance = *static_cast<const velmorra::PluginInstance*>(s.handle);
            for (int b = 0; b < 64 && s.framesLeft > 0 && !(instance.gateClosed && b > 0); ++b) {
                std::fill_n(s.audio[0].get(), bufferFrames, 0.0f);
                std::fill_n(s.audio[1].get(), bufferFrames, 0.0f);
                s.run(block);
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
    const bool raw = rateChoice % rateChoices.size() == rateChoices.size() - 1;
    const double rate = raw ? in.raw<double>() : rateChoices[rateChoice % rateChoices.size()];
    const bool acceptable = rate >= velmorra::lowestSampleRate && rate <= velmorra::highestSampleRate;

    Session s;
    s.d = lv2_descriptor(0);
    if (lv2_descriptor(1) != nullptr || lv2_descriptor(0xFFFFFFFFu) != nullptr) {
        fail("a descriptor beyond index 0");
    }
    const bool pooled = acceptable && !raw;
    if (pooled && velmorra::fuzz::pool().count(rate) != 0) {
        s.handle = velmorra::fuzz::pool()[rate];
    } else {
        s.call("instantiate changed the floating-point mode",
               [&] { s.handle = s.d->instantiate(s.d, rate, "", nullptr); }, true);
        if ((s.handle != nullptr) != acceptable) {
            fail(acceptable ? "instantiate refused an acceptable rate" : "instantiate accepted a bad rate", rate);
        }
        if (s.handle == nullptr) {
            return 0;
        }
        if (pooled) {
            velmorra::fuzz::pool()[rate] = s.handle;
        }
    }
    s.connectDefaults();
    s.call("activate changed the floating-point mode", [&] { s.d->activate(s.handle); });
    if (s.d->extension_data("") != nullptr) {
        fail("an extension is offered");
    }

    play(s, in);

    if (!pooled) {
        s.d->cleanup(s.handle);
    }
    return 0;
}
