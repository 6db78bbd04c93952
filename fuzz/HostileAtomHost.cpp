// The plug-in's atom ports, worker and state driven by a hostile host, one fuzz
// input at a time. The input is a little program (see the op codes in `play`):
// a sample rate, then events appended to the next block's control sequence
// (patch:Set and patch:Get of the impulse-response file, well formed or with
// wrong types, wrong sizes, truncated bodies, raw bytes), blocks, the notify
// port's capacity (none to plenty) or no notify port, the worker's requests and
// responses between blocks (together, or apart and late), state saved and
// restored (also with malformed values), control values and reactivations.
// The paths set are a few small impulse-response files made at start-up, a
// missing file, a folder, /dev/zero, a file that is not audio, an empty path,
// a relative one, a very long one, with or without their NUL.
//
// Every sequence the host hands over lies in a heap block of exactly its size,
// and the notify port in one of exactly its capacity, so that AddressSanitizer
// sees any read or write past them. After every block it checks that every
// output sample is finite and that what the plug-in wrote on notify is a
// well-formed sequence within the capacity, whose patch:Set events carry a
// NUL-terminated path.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzInput.hpp"
#include "HostServices.hpp"
#include "TestAudioFiles.hpp"
#include "plugin/ControlTable.hpp"
#include "plugin/PortIndex.hpp"
#include "plugin/Urids.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace velmorra::fuzz {
namespace {

constexpr std::size_t blockFrames = 128;      // the longest block
constexpr std::uint64_t frameBudget = 512;     // frames per input, a few blocks' worth
constexpr std::size_t maxOps = 64;
constexpr std::size_t maxEventBytes = 16384;  // the next block's events at most

constexpr std::array<double, 3> rates{48000.0, 44100.0, 96000.0};

// The paths a patch:Set or a restored state may name, made once: small valid
// impulse responses (mono float at 48 kHz, stereo 16-bit at 44.1 kHz, one
// sample), a file that is not audio, and what no loader should choke on.
class PathChoices {
public:
    PathChoices()
    {
        std::vector<float> decay(300);
        for (std::size_t i = 0; i < decay.size(); ++i) {
            decay[i] = std::exp(-0.02f * static_cast<float>(i)) * (i % 2 == 0 ? 0.5f : -0.3f);
        }
        test::writeAudioFile(folder_ / "mono.wav", {decay}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        test::writeAudioFile(folder_ / "stereo.wav", {decay, std::vector<float>(decay.rbegin(), decay.rend())},
                             44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        test::writeAudioFile(folder_ / "one.wav", {{1.0f}}, 96000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        test::writeBytes(folder_ / "text.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
        paths_ = {folder_ / "mono.wav",    folder_ / "stereo.wav", folder_ / "one.wav", folder_ / "text.wav",
                  folder_ / "missing.wav", folder_ / "",           "/dev/zero",         "",
                  "relative.wav",          "/" + std::string(5000, 'a')};
    }

    const std::string& operator[](std::uint8_t choice) const { return paths_[choice % paths_.size()]; }

private:
    test::TemporaryFolder folder_;
    std::vector<std::string> paths_;
};

const PathChoices& pathChoices()
{
    static const PathChoices paths;
    return paths;
}

// One instance at one rate with the host's services, kept across inputs
// (instantiation costs tens of milliseconds under the sanitizers).
struct Rig {
    test::HostServices services{test::Offered{}};
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle handle = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    const LV2_State_Interface* state = nullptr;
    Urids urids;
    LV2_URID atomString = 0, atomInt = 0, otherProperty = 0;
    std::array<std::array<float, blockFrames>, 4> audio{};
    std::array<float, port::controlCount> controls{};
    float latency = 0.0f;

    explicit Rig(double rate)
    {
        handle = d->instantiate(d, rate, "", services.features());
        if (handle == nullptr) {
            fail("instantiate refused a rate with every feature", rate);
        }
        worker = static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
        state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
        if (worker == nullptr || state == nullptr) {
            fail("no worker or state interface");
        }
        LV2_URID_Map map{&services, [](LV2_URID_Map_Handle h, const char* uri) {
                             return static_cast<test::HostServices*>(h)->map(uri);
                         }};
        urids = mapUrids(map);
        atomString = services.map(LV2_ATOM__String);
        atomInt = services.map(LV2_ATOM__Int);
        otherProperty = services.map(LV2_PATCH__subject);
    }
    ~Rig()
    {
        // A host finishes the worker's work before cleanup: a loaded file
        // becomes the plug-in's to free only when its response is delivered,
        // and the files it replaces go back to the worker.
        services.runWorker(handle, *worker);
        services.runWorker(handle, *worker);
        d->cleanup(handle);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
};

Rig& rigAt(std::size_t rateIndex)
{
    static std::map<std::size_t, std::unique_ptr<Rig>> rigs;
    std::unique_ptr<Rig>& rig = rigs[rateIndex];
    if (!rig) {
        rig = std::make_unique<Rig>(rates[rateIndex]);
    }
    return *rig;
}

// Bytes of atoms in host order, each padded to 8 bytes as LV2 atoms are.
class Bytes {
public:
    template <class T>
    void put(const T& value)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    void put(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    void pad() { bytes.resize((bytes.size() + 7) / 8 * 8, 0); }

    std::vector<std::uint8_t> bytes;
};

// A property's body: key, context, then an atom of `type` over `body`,
// whose header may claim `extraSize` bytes more than it holds.
void putProperty(Bytes& out, LV2_URID key, LV2_URID type, const void* body, std::uint32_t size,
                 std::uint32_t extraSize)
{
    out.put(LV2_Atom_Property_Body{key, 0, {size + extraSize, type}});
    out.put(body, size);
    out.pad();
}

// An object's body as the input chooses it: patch:Set or patch:Get or another
// type, the property ours or another or missing or not a URID, the value a
// path from the choices (with or without its NUL), a string, an integer or
// missing, sizes that lie.
std::vector<std::uint8_t> patchObject(InputReader& in, const Rig& rig, bool set)
{
    const std::uint8_t shape = in.byte();
    const std::uint8_t lies = in.byte();
    const Urids& u = rig.urids;
    Bytes object;
    const LV2_URID otype = shape % 8 == 7 ? rig.atomInt : (set != (shape % 8 == 6) ? u.patchSet : u.patchGet);
    object.put(LV2_Atom_Object_Body{0, otype});
    const std::uint32_t extra = lies % 4 == 3 ? in.byte() : 0;
    switch ((shape / 8) % 4) {
    case 0:
        putProperty(object, u.patchProperty, u.atomUrid, &u.impulseResponse, sizeof(LV2_URID), extra);
        break;
    case 1:
        putProperty(object, u.patchProperty, u.atomUrid, &rig.otherProperty, sizeof(LV2_URID), extra);
        break;
    case 2: {
        const std::int32_t notUrid = static_cast<std::int32_t>(u.impulseResponse);
        putProperty(object, u.patchProperty, rig.atomInt, &notUrid, sizeof notUrid, extra);
        break;
    }
    default:
        break;  // no property
    }
    if (set) {
        const std::string& path = pathChoices()[in.byte()];
        const bool terminated = (shape / 32) % 4 != 3;
        const auto size = static_cast<std::uint32_t>(path.size() + (terminated ? 1 : 0));
        const std::uint32_t valueExtra = lies % 8 == 5 ? in.word() : 0;
        switch ((shape / 128) % 2 == 1 ? in.byte() % 3 : 0) {
        case 0:
            putProperty(object, u.patchValue, u.atomPath, path.c_str(), size, valueExtra);
            break;
        case 1:
            putProperty(object, u.patchValue, rig.atomString, path.c_str(), size, valueExtra);
            break;
        default: {
            const std::int32_t number = 7;
            putProperty(object, u.patchValue, rig.atomInt, &number, sizeof number, valueExtra);
            break;
        }
        }
    }
    // A truncated body: cut anywhere, even inside a property's header.
    if (lies % 16 >= 12 && !object.bytes.empty()) {
        object.bytes.resize(in.word() % object.bytes.size());
    }
    return std::move(object.bytes);
}

// The next block's control sequence and the notify port, each in a heap block
// of exactly its size.
struct AtomPorts {
    Bytes events;
    bool controlConnected = true;
    bool sequenceTyped = true;  // atom:Sequence, or another type
    bool notifyConnected = true;
    std::uint32_t notifyCapacity = 4096;
    std::unique_ptr<std::uint8_t[]> control;
    std::unique_ptr<std::uint8_t[]> notify;

    void append(std::uint32_t frames, LV2_URID type, const std::vector<std::uint8_t>& body, std::uint32_t sizeExtra)
    {
        if (events.bytes.size() + sizeof(LV2_Atom_Event) + body.size() > maxEventBytes) {
            return;
        }
        LV2_Atom_Event event{};
        event.time.frames = frames;
        event.body = {static_cast<std::uint32_t>(body.size()) + sizeExtra, type};
        events.put(event);
        events.put(body.data(), body.size());
        events.pad();
    }

    // Buffers for one block, connected to the instance.
    void connect(Rig& rig)
    {
        const std::size_t sequenceBytes = sizeof(LV2_Atom_Sequence) + events.bytes.size();
        control.reset(new std::uint8_t[sequenceBytes]);
        LV2_Atom_Sequence header{};
        header.atom = {static_cast<std::uint32_t>(sizeof(LV2_Atom_Sequence_Body) + events.bytes.size()),
                       sequenceTyped ? rig.urids.atomSequence : rig.atomInt};
        std::memcpy(control.get(), &header, sizeof header);
        if (!events.bytes.empty()) {
            std::memcpy(control.get() + sizeof header, events.bytes.data(), events.bytes.size());
        }
        rig.d->connect_port(rig.handle, port::control, controlConnected ? control.get() : nullptr);

        notify.reset(new std::uint8_t[sizeof(LV2_Atom) + notifyCapacity]);
        const LV2_Atom capacity{notifyCapacity, 0};
        std::memcpy(notify.get(), &capacity, sizeof capacity);
        rig.d->connect_port(rig.handle, port::notify, notifyConnected ? notify.get() : nullptr);
        events.bytes.clear();
    }

    // What the plug-in wrote on notify: nothing, or a sequence within the
    // capacity of events within it, each patch:Set's path terminated in its
    // atom.
    void checkNotify(const Rig& rig) const
    {
        LV2_Atom written;
        std::memcpy(&written, notify.get(), sizeof written);
        if (!notifyConnected || written.type == 0) {
            return;
        }
        if (written.type != rig.urids.atomSequence || written.size > notifyCapacity
            || written.size < sizeof(LV2_Atom_Sequence_Body)) {
            fail("notify holds no sequence within its capacity", written.size);
        }
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify.get());
        const std::uint8_t* end = notify.get() + sizeof(LV2_Atom) + written.size;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            const auto* start = reinterpret_cast<const std::uint8_t*>(event);
            if (start + sizeof(LV2_Atom_Event) > end
                || start + sizeof(LV2_Atom_Event) + event->body.size > end) {
                fail("a notify event runs past its sequence");
            }
            if (event->body.type != rig.urids.atomObject) {
                fail("a notify event is not an object");
            }
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, rig.urids.patchValue, &value, 0);
            if (object->body.otype != rig.urids.patchSet || value == nullptr || value->type != rig.urids.atomPath
                || value->size == 0 || static_cast<const char*>(LV2_ATOM_BODY_CONST(value))[value->size - 1] != '\0') {
                fail("a notify event is no patch:Set of a terminated path");
            }
        }
    }
};

// A state for restore: the saved one, an empty one, or a value of the input's
// choosing (a path with or without its NUL, another type, no bytes).
test::SavedState chosenState(InputReader& in, const Rig& rig, const test::SavedState& saved)
{
    const std::uint8_t how = in.byte();
    if (how % 4 == 0) {
        return saved;
    }
    if (how % 4 == 1) {
        return {};
    }
    const std::string& path = pathChoices()[in.byte()];
    std::vector<char> bytes(path.begin(), path.end());
    if ((how / 4) % 2 == 0) {
        bytes.push_back('\0');
    }
    const LV2_URID type = (how / 8) % 4 == 3 ? rig.atomString : rig.urids.atomPath;
    if ((how / 32) % 4 == 3) {
        bytes.clear();
    }
    return {{rig.urids.impulseResponse, {bytes, type, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE}}};
}

void play(Rig& rig, InputReader& in)
{
    AtomPorts ports;
    test::SavedState saved;
    std::uint64_t framesLeft = frameBudget;
    for (std::size_t op = 0; op < maxOps && !in.empty(); ++op) {
        switch (in.byte() % 12) {
        case 0: {  // a block
            const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(in.byte() % (blockFrames + 1), framesLeft));
            framesLeft -= frames;
            ports.connect(rig);
            rig.d->run(rig.handle, frames);
            for (std::size_t c = 2; c < 4; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) {
                    if (!std::isfinite(rig.audio[c][i])) {
                        fail("non-finite output sample", static_cast<double>(i));
                    }
                }
            }
            ports.checkNotify(rig);
            break;
        }
        case 1:
        case 2: {  // patch:Set or patch:Get, at a frame that may lie beyond the block
            const std::uint32_t frames = in.byte();
            const bool set = in.byte() % 2 == 0;
            const std::vector<std::uint8_t> object = patchObject(in, rig, set);
            const std::uint32_t sizeExtra = in.byte() % 16 == 15 ? in.byte() : 0;
            ports.append(frames, rig.urids.atomObject, object, sizeExtra);
            break;
        }
        case 3: {  // raw bytes as an event of the input's type
            std::vector<std::uint8_t> body(in.byte() % 64);
            for (std::uint8_t& b : body) {
                b = in.byte();
            }
            ports.append(0, in.byte() % 2 == 0 ? rig.urids.atomObject : rig.urids.atomPath, body, 0);
            break;
        }
        case 4: {  // the notify port: capacity from none to plenty, or none at all
            constexpr std::array<std::uint32_t, 8> capacities{0, 8, 16, 24, 48, 64, 128, 4096};
            const std::uint8_t how = in.byte();
            ports.notifyConnected = how % 16 != 15;
            ports.notifyCapacity = how % 16 == 14 ? in.word() % 8192 : capacities[how % capacities.size()];
            break;
        }
        case 5:
            rig.services.runWorker(rig.handle, *rig.worker);
            break;
        case 6:  // the requests now, their responses at a later op
            rig.services.runRequests(rig.handle, *rig.worker);
            break;
        case 7:
            rig.services.deliverResponses(rig.handle, *rig.worker);
            break;
        case 8:
            saved = rig.services.save(rig.handle, *rig.state);
            break;
        case 9:  // restore, which a host never runs beside `run`
            try {
                rig.services.restore(rig.handle, *rig.state, chosenState(in, rig, saved));
            } catch (const std::runtime_error&) {
                // a restore that fails is the plug-in's answer to a malformed state
            }
            break;
        case 10: {  // the control port unconnected or of another type; a control value
            const std::uint8_t how = in.byte();
            ports.controlConnected = how % 8 != 7;
            ports.sequenceTyped = how % 8 != 6;
            const ParamInfo& row = controlTable[in.byte() % controlTable.size()];
            rig.controls[row.port - port::firstControl] =
                row.minimum + (row.maximum - row.minimum) * static_cast<float>(in.byte()) / 255.0f;
            break;
        }
        default:
            rig.d->deactivate(rig.handle);
            rig.d->activate(rig.handle);
            break;
        }
    }
}

// Puts a kept instance at rest for the next input: the work left from the
// last input done, no file, default controls, a tone on both inputs, a fresh
// activation.
void prepare(Rig& rig)
{
    rig.d->deactivate(rig.handle);
    rig.services.runWorker(rig.handle, *rig.worker);
    rig.services.restore(rig.handle, *rig.state, {});
    rig.services.runWorker(rig.handle, *rig.worker);
    rig.services.log.clear();
    for (std::uint32_t row = 0; row < port::controlCount; ++row) {
        rig.controls[row] = controlTable[row].defaultValue;
        rig.d->connect_port(rig.handle, port::firstControl + row, &rig.controls[row]);
    }
    for (std::uint32_t p = port::inputLeft; p <= port::outputRight; ++p) {
        rig.d->connect_port(rig.handle, p, rig.audio[p].data());
    }
    rig.d->connect_port(rig.handle, port::latency, &rig.latency);
    for (std::size_t i = 0; i < blockFrames; ++i) {
        rig.audio[0][i] = 0.8f * std::sin(0.05f * static_cast<float>(i));
        rig.audio[1][i] = 0.3f * std::sin(0.21f * static_cast<float>(i));
    }
    rig.d->activate(rig.handle);
}

}  // namespace
}  // namespace velmorra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velmorra::fuzz;
    InputReader in(data, size);
    Rig& rig = rigAt(in.byte() % rates.size());
    prepare(rig);
    play(rig, in);
    return 0;
}
