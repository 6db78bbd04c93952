#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "cabinet/ImpulseResponseCabinet.hpp"
#include "plugin/Urids.hpp"

namespace velmorra {

// An impulse-response cabinet with the file it came from, made off the audio
// thread and handed to `run` by pointer. The cabinet is null where no file is
// set, or where the file a restored session names could not be loaded: the
// path stays so that saving again keeps it.
struct CabinetFile {
    std::unique_ptr<ImpulseResponseCabinet> cabinet;
    std::string path;
    CabinetFile* nextRetired = nullptr;  // files on their way to the worker to be freed
    // Files the worker handed to the host for `run`: set by `run` when the
    // response arrives, so that a file whose response a host never delivered
    // is still freed at cleanup.
    CabinetFile* nextSent = nullptr;
    std::atomic<bool> delivered{false};
};

// The impulse-response file as an LV2 parameter: patch:Set and patch:Get on the
// control port, patch:Set of the current file on the notify port, the load on
// the worker thread, and the path in the saved state.
//
// Threads: `readControl`, `writeNotify`, `install`, the handover and
// `sendRetired` run on the audio thread and neither allocate, free, lock nor
// log; `work` runs on the worker thread; `save` and `restore` may run beside
// `run`, `work` and each other (a pedalboard host restores presets on its
// socket thread while the audio runs). Restore loads the file on its own
// thread and leaves the record in a single slot that `readControl` empties:
// the audio thread takes it as it takes a worker's response. Files the audio
// thread is done with go to the worker to be freed, or, without a worker, into
// a second slot that restore and the destructor empty. The path the state
// saves is written by the worker and by restore and read by save, under a lock
// the audio thread never takes.
class ImpulseResponseParameter {
public:
    ImpulseResponseParameter() = default;
    ~ImpulseResponseParameter();
    ImpulseResponseParameter(const ImpulseResponseParameter&) = delete;
    ImpulseResponseParameter& operator=(const ImpulseResponseParameter&) = delete;

    // The host's features from instantiate; logs what is missing.
    void connectHost(const LV2_Feature* const* features, double rate);

    void connectControl(const LV2_Atom_Sequence* port) { control_ = port; }
    void connectNotify(LV2_Atom_Sequence* port) { notify_ = port; }

    // The file set last as the audio thread sees it, null before any; its
    // cabinet, null for none. A restored file shows here once `run` took it.
    const CabinetFile* file() const { return current_; }
    ImpulseResponseCabinet* cabinet() const { return current_ != nullptr ? current_->cabinet.get() : nullptr; }

    // Audio thread: the handover to the amp. The file set last waits until
    // the amp takes it (StereoAmp::takesImpulseResponse); one set while
    // another waits replaces it. `handedOver`: the amp plays the file set
    // last, and the one it played before fades out under it (`fadesOut`) or is
    // done with; `fadeOver`: the one fading out is done with. Files done with
    // go to the worker to be freed.
    bool waiting() const { return current_ != playing_; }
    bool fadingOut() const { return fadingOut_ != nullptr; }
    void handedOver(bool fadesOut);
    void fadeOver();

    // Audio thread, at the start of a block: installs a restored file, hands
    // retired files to the worker, schedules the loads the control port asks
    // for, opens the notify port's sequence and notes patch:Get.
    void readControl();
    // Audio thread, at the end of a block: the current file on notify when it
    // changed or was asked for.
    void writeNotify();
    // The worker's response: true when a new file was installed.
    bool workResponse(std::uint32_t size, const void* data);

    // Worker thread.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void* data);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

private:
    // A file read and prepared: its record, or null with the reason logged.
    std::unique_ptr<CabinetFile> load(const std::string& path, const char* when);
    void install(CabinetFile* file);
    void retire(CabinetFile* file);
    void sendRetired();
    void forgetDelivered();  // worker thread, or cleanup
    void setStatePath(const std::string& path);

    Urids urids_;
    const LV2_Worker_Schedule* schedule_ = nullptr;
    LV2_Log_Logger logger_{};
    LV2_Atom_Forge forge_{};
    double rate_ = 48000.0;
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    LV2_Atom_Forge_Frame sequenceFrame_{};
    bool notifyOpen_ = false;  // this block's notify sequence is started
    bool notifyPending_ = false;

    CabinetFile* current_ = nullptr;
    CabinetFile* playing_ = nullptr;     // the amp's; current_ but while a file waits
    CabinetFile* fadingOut_ = nullptr;   // the amp's in a fade between files
    CabinetFile* retired_ = nullptr;
    CabinetFile* sent_ = nullptr;  // the worker's: files it responded with, not yet seen delivered

    // Restore to the audio thread: the file restored last, until `run` takes
    // it. One restore replaces another's file the audio thread never saw.
    std::atomic<CabinetFile*> restored_{nullptr};
    // The audio thread to restore, without a worker: a chain of retired files
    // for restore (or the destructor) to free.
    std::atomic<CabinetFile*> returned_{nullptr};

    const std::string noPath_;  // what notify reports while no file is set

    std::mutex statePathLock_;
    std::string statePath_;
};

}  // namespace velmorra
