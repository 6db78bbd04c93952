/*
 * Plays the host's side of LV2 for the tests: it supplies the features a plug-in asks for, forges
 * its control messages, reads its notifications and keeps its saved state in memory. Messages
 * queue up in one control sequence until afterBlock empties it; prepareNotify has to precede the
 * block whose notifications afterBlock collects. Worker requests wait in fixed slots until
 * runRequests performs them, and their answers wait likewise until deliverResponses hands them
 * over. The static callbacks get back to the object through the handle they are given.
 */
#include "HostServices.hpp"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velmorra::test {

namespace {

constexpr std::size_t requestSlots = 16;
constexpr std::size_t requestBytes = 8192;

// Allocated with malloc because freePath releases it with free; the extra byte carries the
// terminating zero.
char* copyOf(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

// The feature structs hold this object's address and pointers to its members, so it must stay in
// place for as long as a plug-in uses them.
HostServices::HostServices(Offered offered)
{
    map_ = {this, mapUri};
    unmap_ = {this, unmapUrid};
    log_ = {this, logPrintf, logVprintf};
    schedule_ = {this, scheduleWork};
    mapPath_ = {this, abstractPath, absolutePath};
    freePath_ = {this, freePath};
    if (offered.map) {
        featureStore_.push_back({LV2_URID__map, &map_});
        featureStore_.push_back({LV2_URID__unmap, &unmap_});
    }
    if (offered.worker) {
        featureStore_.push_back({LV2_WORKER__schedule, &schedule_});
    }
    if (offered.log) {
        featureStore_.push_back({LV2_LOG__log, &log_});
    }
    // Pointers are taken only once the store is complete, since a further push_back could move its
    // elements. The null at the end is how LV2 marks the end of a feature list.
    for (const LV2_Feature& f : featureStore_) {
        featureList_.push_back(&f);
    }
    featureList_.push_back(nullptr);
    stateFeatureStore_ = {{LV2_STATE__mapPath, &mapPath_}, {LV2_STATE__freePath, &freePath_}};
    for (const LV2_Feature& f : stateFeatureStore_) {
        stateFeatureList_.push_back(&f);
    }
    stateFeatureList_.push_back(nullptr);

    // Requests and responses in storage reserved up front, so that the
    // audio thread's side of the worker allocates nothing.
    for (auto* slots : {&requests_, &responses_}) {
        slots->resize(requestSlots);
        for (auto& slot : *slots) {
            slot.reserve(requestBytes);
        }
    }
    // The values follow the field order of ids_. The forge maps its own types through the same
    // table, so its URIDs equal these, and it must be initialized before clearControl writes with
    // it.
    ids_ = {map(LV2_ATOM__Sequence), map(LV2_ATOM__Object), map(LV2_ATOM__Path),     map(LV2_ATOM__URID),
            map(LV2_PATCH__Set),     map(LV2_PATCH__Get),    map(LV2_PATCH__property), map(LV2_PATCH__value),
            map(VELMORRA_URI "#impulse_response")};
    lv2_atom_forge_init(&forge_, &map_);
    clearControl();
}

// A URID is the index in uris_ plus one: the first URI gets 1, the second 2, and a known URI gets
// its old number again. Zero is never handed out, as LV2 reserves it for "no URID".
LV2_URID HostServices::map(const std::string& uri)
{
    for (std::size_t i = 0; i < uris_.size(); ++i) {
        if (uris_[i] == uri) {
            return static_cast<LV2_URID>(i + 1);
        }
    }
    uris_.push_back(uri);
    return static_cast<LV2_URID>(uris_.size());
}

std::string HostServices::unmap(LV2_URID urid) const
{
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1] : std::string();
}

LV2_URID HostServices::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<HostServices*>(handle)->map(uri);
}

const char* HostServices::unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    const auto& uris = static_cast<HostServices*>(handle)->uris_;
    // The text belongs to the stored string, so the caller must not free it.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

int HostServices::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = logVprintf(handle, type, format, args);
    va_end(args);
    return n;
}

int HostServices::logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
{
    auto* self = static_cast<HostServices*>(handle);
    std::array<char, 4096> text{};
    // Text beyond 4095 characters is cut off in the log, while n still reports the full length.
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    std::string kind = self->unmap(type);
    // Keeps what follows the '#', so a type ending in "#Error" is logged as "Error". Without a
    // '#', find returns npos, adding 1 wraps to 0 and the whole URI stays.
    kind = kind.substr(kind.find('#') + 1);
    self->log.push_back(kind + ": " + text.data());
    return n;
}

// Rewinds the forge to the start of the buffer and opens an empty sequence. Its frame is never
// popped: the forge enlarges the open sequence with each event written, so the buffer is a valid
// sequence at any moment.
void HostServices::clearControl()
{
    lv2_atom_forge_set_buffer(&forge_, control_.data(), control_.size());
    lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
}

void HostServices::forgeMessage(LV2_URID type, const std::string* path)
{
    LV2_Atom_Forge_Frame object;
    // Time 0 puts the event on the first frame of the next block.
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &object, 0, type);
    lv2_atom_forge_key(&forge_, ids_.property);
    lv2_atom_forge_urid(&forge_, ids_.parameter);
    if (path != nullptr) {
        lv2_atom_forge_key(&forge_, ids_.value);
        lv2_atom_forge_path(&forge_, path->c_str(), static_cast<std::uint32_t>(path->size()));
    }
    // Closes the object, so that the next event joins the sequence instead of landing inside this
    // object.
    lv2_atom_forge_pop(&forge_, &object);
}

void HostServices::queuePatchSet(const std::string& path)
{
    forgeMessage(ids_.set, &path);
}

void HostServices::queuePatchGet(bool everything)
{
    // A Get that names no property asks for every parameter; the other form names just the one.
    if (everything) {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &object, 0, ids_.get);
        lv2_atom_forge_pop(&forge_, &object);
    } else {
        forgeMessage(ids_.get, nullptr);
    }
}

void HostServices::prepareNotify(std::uint32_t capacity)
{
    auto* sequence = notifyPort();
    // Tells the plug-in how much room there is, not counting the atom header: a capacity of 4096
    // gives 4088. Type 0 lets afterBlock recognize a port on which no sequence was written.
    sequence->atom.type = 0;
    sequence->atom.size = capacity - static_cast<std::uint32_t>(sizeof(LV2_Atom));
}

void HostServices::afterBlock()
{
    // Drops the messages of the block just run, which would otherwise be sent again with the next
    // one.
    clearControl();
    const LV2_Atom_Sequence* sequence = notifyPort();
    if (sequence->atom.type != ids_.sequence) {
        return;
    }
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
    {
        if (event->body.type != ids_.object) {
            continue;
        }
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // A key the object lacks leaves its pointer null, hence the null tests before either atom
        // is read.
        lv2_atom_object_get(object, ids_.property, &property, ids_.value, &value, 0);
        if (object->body.otype == ids_.set && property != nullptr && property->type == ids_.urid
            && reinterpret_cast<const LV2_Atom_URID*>(property)->body == ids_.parameter && value != nullptr
            && value->type == ids_.path) {
            notified.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
        }
    }
}

LV2_Worker_Status HostServices::scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                             const void* data)
{
    auto* self = static_cast<HostServices*>(handle);
    // A full queue or an oversized request is refused, because growing the storage would allocate
    // on the audio thread.
    if (self->requestCount_ == requestSlots || size > requestBytes) {
        return LV2_WORKER_ERR_NO_SPACE;
    }
    const auto* bytes = static_cast<const char*>(data);
    self->requests_[self->requestCount_++].assign(bytes, bytes + size);  // within the reserved capacity
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status HostServices::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    auto* self = static_cast<HostServices*>(handle);
    if (self->responseCount_ == requestSlots || size > requestBytes) {
        return LV2_WORKER_ERR_NO_SPACE;
    }
    const auto* bytes = static_cast<const char*>(data);
    self->responses_[self->responseCount_++].assign(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

std::size_t HostServices::runRequests(LV2_Handle handle, const LV2_Worker_Interface& worker)
{
    const std::size_t count = requestCount_;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& request = requests_[i];
        // Requests run in the order they were scheduled, on the calling thread. Passing this as
        // the respond handle makes the answers land in responses_.
        worker.work(handle, respond, this, static_cast<std::uint32_t>(request.size()), request.data());
    }
    requestCount_ = 0;
    return count;
}

// Allocates nothing: the responses lie in storage reserved up front.
void HostServices::deliverResponses(LV2_Handle handle, const LV2_Worker_Interface& worker)
{
    for (std::size_t i = 0; i < responseCount_; ++i) {
        const auto& response = responses_[i];
        worker.work_response(handle, static_cast<std::uint32_t>(response.size()), response.data());
    }
    responseCount_ = 0;
}

char* HostServices::abstractPath(LV2_State_Map_Path_Handle handle, const char* absolute)
{
    auto* self = static_cast<HostServices*>(handle);
    ++self->pathsMapped;
    const std::string path = absolute;
    // The slash keeps a sibling folder from matching: with the session in /s, /s/ir/a.wav becomes
    // ir/a.wav, but /s2/a.wav stays as it is.
    const std::string prefix = self->sessionFolder + "/";
    return copyOf(path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path);
}

char* HostServices::absolutePath(LV2_State_Map_Path_Handle handle, const char* abstract)
{
    auto* self = static_cast<HostServices*>(handle);
    ++self->pathsMapped;
    const std::string path = abstract;
    // Reverses abstractPath: a path with a leading slash is kept, and anything else is taken as
    // relative to the session folder.
    return copyOf(!path.empty() && path[0] == '/' ? path : self->sessionFolder + "/" + path);
}

void HostServices::freePath(LV2_State_Free_Path_Handle handle, char* path)
{
    // Matches the count in pathsMapped: the two are equal once each path handed out has come back.
    ++static_cast<HostServices*>(handle)->pathsFreed;
    std::free(path);
}

SavedState HostServices::save(LV2_Handle handle, const LV2_State_Interface& state)
{
    SavedState saved;
    const auto store = [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size,
                          std::uint32_t type, std::uint32_t flags) {
        // The bytes are copied, since the plug-in's value need only last for this call. Storing a
        // key again replaces its earlier value.
        const auto* bytes = static_cast<const char*>(value);
        (*static_cast<SavedState*>(h))[key] = {std::vector<char>(bytes, bytes + size), type, flags};
        return LV2_STATE_SUCCESS;
    };
    if (state.save(handle, store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatureList_.data())
        != LV2_STATE_SUCCESS) {
        throw std::runtime_error("save failed");
    }
    return saved;
}

void HostServices::restore(LV2_Handle handle, const LV2_State_Interface& state, const SavedState& saved)
{
    const auto retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) -> const void* {
        const auto& values = *static_cast<const SavedState*>(h);
        const auto found = values.find(key);
        if (found == values.end()) {
            return nullptr;
        }
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = found->second.flags;
        // Points into the saved state, which therefore has to outlive the restore call. An absent
        // key gives null and leaves the out parameters alone.
        return found->second.bytes.data();
    };
    // The cast only serves the untyped handle; retrieve reads the state as const.
    if (state.restore(handle, retrieve, const_cast<SavedState*>(&saved), 0, stateFeatureList_.data())
        != LV2_STATE_SUCCESS) {
        throw std::runtime_error("restore failed");
    }
}

// Builds a state by hand, without a plug-in saving it first. The path is stored with its
// terminating zero.
SavedState HostServices::stateNaming(const std::string& path, std::uint32_t flags)
{
    SavedState saved;
    saved[map(VELMORRA_URI "#impulse_response")] = {
        std::vector<char>(path.c_str(), path.c_str() + path.size() + 1), map(LV2_ATOM__Path), flags};
    return saved;
}

}  // namespace velmorra::test
