#include "plugin/ImpulseResponseParameter.hpp"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace velmorra {

namespace {

// The worker's messages are atoms: a path to load (atom:Path, the body of the
// patch:Set that asked for it), a loaded file for `run` and a chain of retired
// files for the worker to free (both a pointer in the body).
struct FileMessage {
    LV2_Atom atom;
    CabinetFile* file;
};

FileMessage fileMessage(LV2_URID type, CabinetFile* file)
{
    return {{static_cast<std::uint32_t>(sizeof(CabinetFile*)), type}, file};
}

const LV2_Atom* atomIn(std::uint32_t size, const void* data)
{
    const auto* atom = static_cast<const LV2_Atom*>(data);
    if (data == nullptr || size < sizeof(LV2_Atom) || atom->size > size - sizeof(LV2_Atom)) {
        return nullptr;
    }
    return atom;
}

CabinetFile* fileIn(const LV2_Atom& atom)
{
    if (atom.size != sizeof(CabinetFile*)) {
        return nullptr;
    }
    CabinetFile* file;
    std::memcpy(&file, &atom + 1, sizeof file);
    return file;
}

// An atom:Path's body as a string: up to its terminating NUL, never beyond its size.
std::string pathOf(const LV2_Atom& atom)
{
    const auto* body = static_cast<const char*>(LV2_ATOM_BODY_CONST(&atom));
    return std::string(body, strnlen(body, atom.size));
}

// A feature's data, or null. Entries without a URI are skipped: lv2file hands
// out one.
template <class Data>
const Data* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) {
            return static_cast<const Data*>((*f)->data);
        }
    }
    return nullptr;
}

// The first property `key` of an object that lies within `size` bytes, or
// null. The host's atoms are read only within what holds them: a property
// whose header or value runs past the object ends the search (the LV2 helpers
// trust every size they meet).
const LV2_Atom* propertyOf(const LV2_Atom_Object& object, std::uint32_t size, LV2_URID key)
{
    const auto* body = reinterpret_cast<const std::uint8_t*>(&object.body);
    std::uint64_t offset = sizeof(LV2_Atom_Object_Body);
    while (offset + sizeof(LV2_Atom_Property_Body) <= size) {
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
        const std::uint64_t end = offset + sizeof(LV2_Atom_Property_Body) + property->value.size;
        if (end > size) {
            return nullptr;
        }
        if (property->key == key) {
            return &property->value;
        }
        offset = lv2_atom_pad_size(static_cast<std::uint32_t>(end - offset)) + offset;
    }
    return nullptr;
}

void deleteChain(CabinetFile* file, CabinetFile* CabinetFile::*link = &CabinetFile::nextRetired)
{
    while (file != nullptr) {
        CabinetFile* next = file->*link;
        delete file;
        file = next;
    }
}

// A path the host's state:mapPath or state:makePath handed out, freed the way
// the host asks (state:freePath) or with free().
void freeHostPath(const LV2_State_Free_Path* freePath, char* path)
{
    if (freePath != nullptr) {
        freePath->free_path(freePath->handle, path);
    } else {
        std::free(path);
    }
}

}  // namespace

ImpulseResponseParameter::~ImpulseResponseParameter()
{
    // Responses the host never delivered (cleanup runs alone: no worker, no
    // run); the delivered ones are among those freed below, or were freed by
    // the worker.
    forgetDelivered();
    deleteChain(sent_, &CabinetFile::nextSent);
    if (playing_ != current_) {
        delete playing_;
    }
    delete current_;
    delete fadingOut_;
    deleteChain(retired_);
    delete restored_.load(std::memory_order_acquire);
    deleteChain(returned_.load(std::memory_order_acquire));
}

void ImpulseResponseParameter::connectHost(const LV2_Feature* const* features, double rate)
{
    rate_ = rate;
    const auto* map = featureData<LV2_URID_Map>(features, LV2_URID__map);
    const auto* log = featureData<LV2_Log_Log>(features, LV2_LOG__log);
    schedule_ = featureData<LV2_Worker_Schedule>(features, LV2_WORKER__schedule);
    // Without the host's log, messages about files go to stderr; what the host
    // lacks is said only where it keeps a log, not on every plain render.
    lv2_log_logger_init(&logger_, const_cast<LV2_URID_Map*>(map), const_cast<LV2_Log_Log*>(log));
    if (map == nullptr) {
        schedule_ = nullptr;
        if (log == nullptr) {
            return;
        }
        lv2_log_warning(&logger_,
                        "Velmorra: the host offers no URID map (urid:map): the impulse-response file cannot be set; "
                        "the built-in cabinets and \"none\" play\n");
        return;
    }
    urids_ = mapUrids(*map);
    lv2_atom_forge_init(&forge_, const_cast<LV2_URID_Map*>(map));
    if (schedule_ == nullptr && log != nullptr) {
        lv2_log_warning(&logger_,
                        "Velmorra: the host offers no worker (work:schedule): an impulse-response file cannot be "
                        "set while playing, only restored with a saved session; the built-in cabinets and \"none\" "
                        "play\n");
    }
}

void ImpulseResponseParameter::readControl()
{
    // A restored file, taken as a worker's response is; a plain load first
    // spares most blocks the read-modify-write.
    if (restored_.load(std::memory_order_relaxed) != nullptr) {
        install(restored_.exchange(nullptr, std::memory_order_acquire));
    }
    sendRetired();
    notifyOpen_ = false;
    if (notify_ != nullptr && urids_) {
        // The host's capacity in, this block's events out; the sequence frame
        // stays open until writeNotify has appended to it.
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(notify_), notify_->atom.size);
        notifyOpen_ = lv2_atom_forge_sequence_head(&forge_, &sequenceFrame_, 0) != 0;
    }
    if (control_ == nullptr || !urids_ || control_->atom.type != urids_.atomSequence) {
        return;
    }
    // Events are read only where they lie within the sequence: one that runs
    // past its end ends it.
    const auto* end = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&control_->atom)) + control_->atom.size;
    LV2_ATOM_SEQUENCE_FOREACH(control_, event)
    {
        const auto room = static_cast<std::size_t>(end - reinterpret_cast<const std::uint8_t*>(event));
        if (room < sizeof(LV2_Atom_Event) || event->body.size > room - sizeof(LV2_Atom_Event)) {
            break;
        }
        if (event->body.type != urids_.atomObject || event->body.size < sizeof(LV2_Atom_Object_Body)) {
            continue;
        }
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        const LV2_Atom* property = propertyOf(*object, event->body.size, urids_.patchProperty);
        const LV2_Atom* value = propertyOf(*object, event->body.size, urids_.patchValue);
        const bool ours = property != nullptr && property->type == urids_.atomUrid
                          && property->size >= sizeof(LV2_URID)
                          && reinterpret_cast<const LV2_Atom_URID*>(property)->body == urids_.impulseResponse;
        if (object->body.otype == urids_.patchGet) {
            // patch:Get without a property asks for every parameter.
            notifyPending_ = notifyPending_ || property == nullptr || ours;
        } else if (object->body.otype == urids_.patchSet && ours && value != nullptr
                   && value->type == urids_.atomPath && schedule_ != nullptr) {
            // The path goes to the worker as the atom it came in. A host whose
            // queue is full drops the request, as it drops any message it
            // cannot carry.
            schedule_->schedule_work(schedule_->handle, lv2_atom_total_size(value), value);
        }
    }
}

void ImpulseResponseParameter::writeNotify()
{
    if (!notifyOpen_) {
        return;
    }
    if (notifyPending_) {
        // The whole event or nothing: a patch:Set object holding the property's
        // URID and the path.
        const std::string& path = current_ != nullptr ? current_->path : noPath_;
        const auto pad = [](std::size_t bytes) { return (bytes + 7) / 8 * 8; };
        const std::size_t needed = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object) + 2 * sizeof(LV2_Atom_Property_Body)
                                   + pad(sizeof(LV2_URID)) + pad(path.size() + 1);
        if (forge_.offset + needed <= forge_.size) {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge_, 0);
            lv2_atom_forge_object(&forge_, &object, 0, urids_.patchSet);
            lv2_atom_forge_key(&forge_, urids_.patchProperty);
            lv2_atom_forge_urid(&forge_, urids_.impulseResponse);
            lv2_atom_forge_key(&forge_, urids_.patchValue);
            lv2_atom_forge_path(&forge_, path.c_str(), static_cast<std::uint32_t>(path.size()));
            lv2_atom_forge_pop(&forge_, &object);
            notifyPending_ = false;
        }
        // Without room in the host's buffer it goes out in a later block.
    }
    lv2_atom_forge_pop(&forge_, &sequenceFrame_);
}

bool ImpulseResponseParameter::workResponse(std::uint32_t size, const void* data)
{
    const LV2_Atom* atom = atomIn(size, data);
    if (atom == nullptr || atom->type != urids_.loadedCabinet) {
        return false;
    }
    CabinetFile* file = fileIn(*atom);
    if (file == nullptr) {
        return false;
    }
    file->delivered.store(true, std::memory_order_release);
    install(file);
    return true;
}

void ImpulseResponseParameter::install(CabinetFile* file)
{
    if (waiting()) {
        retire(current_);  // never played
    }
    current_ = file;
    notifyPending_ = true;
    sendRetired();
}

void ImpulseResponseParameter::handedOver(bool fadesOut)
{
    retire(fadingOut_);
    fadingOut_ = fadesOut ? playing_ : nullptr;
    if (!fadesOut) {
        retire(playing_);
    }
    playing_ = current_;
    sendRetired();
}

void ImpulseResponseParameter::fadeOver()
{
    retire(fadingOut_);
    fadingOut_ = nullptr;
    sendRetired();
}

void ImpulseResponseParameter::retire(CabinetFile* file)
{
    if (file != nullptr) {
        file->nextRetired = retired_;
        retired_ = file;
    }
}

void ImpulseResponseParameter::sendRetired()
{
    if (retired_ == nullptr) {
        return;
    }
    if (schedule_ == nullptr) {
        // No worker: the chain waits in the slot for the next restore, or for
        // the next block while the slot still holds one.
        CabinetFile* empty = nullptr;
        if (returned_.compare_exchange_strong(empty, retired_, std::memory_order_release,
                                              std::memory_order_relaxed)) {
            retired_ = nullptr;
        }
        return;
    }
    const FileMessage message = fileMessage(urids_.retiredCabinets, retired_);
    if (schedule_->schedule_work(schedule_->handle, sizeof message, &message) == LV2_WORKER_SUCCESS) {
        retired_ = nullptr;
    }
    // Otherwise the chain waits for the next block.
}

std::unique_ptr<CabinetFile> ImpulseResponseParameter::load(const std::string& path, const char* when)
{
    try {
        auto file = std::make_unique<CabinetFile>();
        file->path = path;
        if (path.empty()) {
            return file;  // no file: the cabinet plays as "none"
        }
        ImpulseResponseLoad loaded = loadImpulseResponseCabinet(path, rate_);
        if (!loaded.cabinet) {
            lv2_log_error(&logger_, "Velmorra: %s (%s)\n", loaded.message.c_str(), when);
            return nullptr;
        }
        lv2_log_note(&logger_, "Velmorra: %s\n", loaded.message.c_str());
        file->cabinet = std::move(loaded.cabinet);
        return file;
    } catch (const std::bad_alloc&) {
        lv2_log_error(&logger_, "Velmorra: impulse response \"%s\": out of memory; not loaded (%s)\n", path.c_str(),
                      when);
        return nullptr;
    }
}

void ImpulseResponseParameter::forgetDelivered()
{
    CabinetFile** link = &sent_;
    while (*link != nullptr) {
        if ((*link)->delivered.load(std::memory_order_acquire)) {
            *link = (*link)->nextSent;
        } else {
            link = &(*link)->nextSent;
        }
    }
}

void ImpulseResponseParameter::setStatePath(const std::string& path)
{
    const std::lock_guard<std::mutex> hold(statePathLock_);
    statePath_ = path;
}

LV2_Worker_Status ImpulseResponseParameter::work(LV2_Worker_Respond_Function respond,
                                                 LV2_Worker_Respond_Handle handle, std::uint32_t size,
                                                 const void* data)
{
    const LV2_Atom* atom = atomIn(size, data);
    if (atom == nullptr) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // Files `run` received are its own, and may come back here to be freed.
    forgetDelivered();
    if (atom->type == urids_.retiredCabinets) {
        deleteChain(fileIn(*atom));
        return LV2_WORKER_SUCCESS;
    }
    if (atom->type != urids_.atomPath) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // A file that cannot be loaded leaves the current one playing and the
    // state as it was.
    std::unique_ptr<CabinetFile> file = load(pathOf(*atom), "the cabinet playing stays");
    if (!file) {
        return LV2_WORKER_SUCCESS;
    }
    const std::string path = file->path;
    const FileMessage message = fileMessage(urids_.loadedCabinet, file.get());
    if (respond(handle, sizeof message, &message) != LV2_WORKER_SUCCESS) {
        lv2_log_error(&logger_, "Velmorra: the host's worker could not hand \"%s\" to the audio thread; not loaded\n",
                      path.c_str());
        return LV2_WORKER_ERR_NO_SPACE;
    }
    // The audio thread's once the host delivers the response; until then
    // listed, so that cleanup frees it if the host never does.
    file->nextSent = sent_;
    sent_ = file.release();
    setStatePath(path);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status ImpulseResponseParameter::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                                const LV2_Feature* const* features)
{
    std::string path;
    {
        const std::lock_guard<std::mutex> hold(statePathLock_);
        path = statePath_;
    }
    if (path.empty() || !urids_) {
        return LV2_STATE_SUCCESS;
    }
    const auto* mapPath = featureData<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto* freePath = featureData<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    // The host's abstract path (relative to its session, or as it moves files
    // between machines), or the absolute path where it maps none.
    char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char* saved = abstract != nullptr ? abstract : path.c_str();
    const LV2_State_Status status = store(handle, urids_.impulseResponse, saved, std::strlen(saved) + 1,
                                          urids_.atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract != nullptr) {
        freeHostPath(freePath, abstract);
    }
    return status;
}

LV2_State_Status ImpulseResponseParameter::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                                   const LV2_Feature* const* features)
{
    if (!urids_) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* value = retrieve(handle, urids_.impulseResponse, &size, &type, &flags);
    std::string path;
    if (value != nullptr && type == urids_.atomPath) {
        const auto* saved = static_cast<const char*>(value);
        const std::string abstract(saved, strnlen(saved, size));
        const auto* mapPath = featureData<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
        const auto* freePath = featureData<LV2_State_Free_Path>(features, LV2_STATE__freePath);
        char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, abstract.c_str()) : nullptr;
        path = absolute != nullptr ? std::string(absolute) : abstract;
        if (absolute != nullptr) {
            freeHostPath(freePath, absolute);
        }
    } else if (value != nullptr) {
        lv2_log_error(&logger_, "Velmorra: the saved impulse-response file is not a path; no file is set\n");
    }
    // The file is loaded on this thread, so that a host without a worker
    // still gets a saved session's file, and `run` takes it at its next block:
    // before the first frame, or unheard, at once; where the choice plays, in
    // the crossfade a new file takes.
    std::unique_ptr<CabinetFile> file = load(path, "restoring a session: it plays no cabinet until the file is set");
    if (!file) {
        try {
            file = std::make_unique<CabinetFile>();
            file->path = path;  // kept, so that saving again loses nothing
        } catch (const std::bad_alloc&) {
            return LV2_STATE_ERR_UNKNOWN;
        }
    }
    setStatePath(path);
    // A file still in the slot was never seen by the audio thread.
    delete restored_.exchange(file.release(), std::memory_order_acq_rel);
    deleteChain(returned_.exchange(nullptr, std::memory_order_acquire));
    return LV2_STATE_SUCCESS;
}

}  // namespace velmorra
