#pragma once

// What a full LV2 host offers beside the ports, for the test host: the URID
// map, a worker that runs between blocks, a log that keeps its messages, the
// state with a path mapping relative to a session folder, and the atom
// buffers of the control and notify ports.

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmorra::test {

// Which features instantiate is given.
struct Offered {
    bool map = true;
    bool worker = true;
    bool log = true;
};

// A saved state: each key's value, type and flags.
struct SavedValue {
    std::vector<char> bytes;
    LV2_URID type = 0;
    std::uint32_t flags = 0;

    friend bool operator==(const SavedValue&, const SavedValue&) = default;
};
using SavedState = std::map<LV2_URID, SavedValue>;

class HostServices {
public:
    explicit HostServices(Offered offered);
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    // The null-terminated feature list for instantiate.
    const LV2_Feature* const* features() const { return featureList_.data(); }

    LV2_URID map(const std::string& uri);
    std::string unmap(LV2_URID urid) const;

    // The control port's sequence for the next block: patch:Set of the
    // impulse-response file to `path`, or patch:Get of it (`everything`: of
    // every parameter, without a property).
    void queuePatchSet(const std::string& path);
    void queuePatchGet(bool everything = false);
    LV2_Atom_Sequence* controlPort() { return reinterpret_cast<LV2_Atom_Sequence*>(control_.data()); }
    LV2_Atom_Sequence* notifyPort() { return reinterpret_cast<LV2_Atom_Sequence*>(notify_.data()); }
    // Before a block: the notify port empty with its whole capacity (or
    // `capacity` bytes of it).
    void prepareNotify(std::uint32_t capacity = notifyBytes);
    // After a block: the control port emptied, and the paths of the patch:Set
    // events the plug-in wrote on notify appended to `notified`.
    void afterBlock();

    // The worker's requests of the last blocks, then their responses, as a
    // host runs them between blocks. Returns how many requests there were.
    std::size_t runWorker(LV2_Handle handle, const LV2_Worker_Interface& worker)
    {
        const std::size_t requests = runRequests(handle, worker);
        deliverResponses(handle, worker);
        return requests;
    }
    // The two halves: the requests on the worker (this thread here), and the
    // responses, which a host delivers on the audio thread.
    std::size_t runRequests(LV2_Handle handle, const LV2_Worker_Interface& worker);
    void deliverResponses(LV2_Handle handle, const LV2_Worker_Interface& worker);
    std::size_t pendingWork() const { return requestCount_; }

    // The state through the plug-in's interface, with state:mapPath making
    // paths under `sessionFolder` relative and state:freePath counting frees.
    SavedState save(LV2_Handle handle, const LV2_State_Interface& state);
    void restore(LV2_Handle handle, const LV2_State_Interface& state, const SavedState& saved);
    // A state naming `path` (abstract, as saved) as the impulse-response file.
    SavedState stateNaming(const std::string& path, std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

    static constexpr std::uint32_t notifyBytes = 4096;

    std::vector<std::string> notified;  // paths of patch:Set on notify, in order
    std::vector<std::string> log;       // every message, with its type's URI fragment first: "Error: ..."
    std::string sessionFolder = "/nonexistent-session";
    std::size_t pathsMapped = 0;
    std::size_t pathsFreed = 0;

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    static char* abstractPath(LV2_State_Map_Path_Handle handle, const char* absolute);
    static char* absolutePath(LV2_State_Map_Path_Handle handle, const char* abstract);
    static void freePath(LV2_State_Free_Path_Handle handle, char* path);
    void forgeMessage(LV2_URID type, const std::string* path);
    void clearControl();

    std::vector<std::string> uris_;
    // URIDs of what the ports carry, mapped up front so that a block without
    // messages allocates nothing here either.
    struct {
        LV2_URID sequence, object, path, urid, set, get, property, value, parameter;
    } ids_{};
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Log_Log log_{};
    LV2_Worker_Schedule schedule_{};
    LV2_State_Map_Path mapPath_{};
    LV2_State_Free_Path freePath_{};
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> featureList_;
    std::vector<LV2_Feature> stateFeatureStore_;
    std::vector<const LV2_Feature*> stateFeatureList_;

    // The requests `run` schedules go into storage reserved up front, so that
    // scheduling allocates nothing on the audio thread.
    std::vector<std::vector<char>> requests_;
    std::size_t requestCount_ = 0;
    std::vector<std::vector<char>> responses_;
    std::size_t responseCount_ = 0;

    alignas(8) std::array<std::uint8_t, 8192> control_{};
    alignas(8) std::array<std::uint8_t, notifyBytes> notify_{};
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequence_{};
};

}  // namespace velmorra::test
