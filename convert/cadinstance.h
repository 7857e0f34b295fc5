// One CAD instance of a run: attached to or started (with its retries), its settings turned off
// and back, restarted, recorded while the run owns it, and shut down; the instances that runs
// ended from outside left behind are ended before it connects. It owns the references to the application and its
// document: Forget() is the one way to drop the instance, and its destructor drops what is left. Its state is the
// instance's own; what the user must know of it goes to the ledger.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/automation.h"
#include "convert/convertfiles.h"
#include "convert/documentcalls.h"
#include "convert/instanceprocess.h"
#include "convert/instancerecord.h"
#include "convert/runledger.h"
#include "convert/timelimit.h"

namespace vt::run {

// The starts of a run's instances, one at a time, so that the process that each start made can
// be told from the others. The run's: shared by its instances.
class StartTurns {
public:
    // Waits for the turn to start; false when a start that will not end holds it.
    bool Enter();
    void Leave();
    // The start that holds the turn hangs, and will not give it back.
    void Hung();

private:
    std::mutex lock_;
    std::condition_variable free_;
    bool taken_ = false;
    bool hung_ = false;
};

// How an instance comes, in a run of one or of several at once.
struct InstanceTerms {
    unsigned slot = 0;      // its place among the run's instances, which names its record
    bool mayAttach = true;  // its first connect may attach to a running session: the run's first instance
    // The turns of the run's starts, shared by its instances when it has several at once; null in a
    // run of one.
    StartTurns* starts = nullptr;

    bool Several() const { return starts != nullptr; }
};

class Instance {
public:
    // `app` and `document` are the slots that hold the references (the run's state); they, and
    // the other parts, outlive the instance. `filter` is the message filter of the instance's thread.
    Instance(Microsoft::WRL::ComPtr<IDispatch>& app, Microsoft::WRL::ComPtr<IDispatch>& document, Ledger& ledger,
             BusyRetryFilter& filter, const RunControl& control, InstanceProcess& process, TimeLimit& limit,
             const InstanceTerms& terms = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Attaches to a running instance, or else starts one, and turns its settings off. A running
    // instance is the user's own: only the settings that could be read are turned off, to be put
    // back at the end. The instances that earlier runs left behind are ended first, so that the
    // running object table cannot give one of them. False when neither worked; `why` says why, and
    // Unavailable() says so from then on. In a run of several instances at once, only the first
    // connect of the run's first instance may attach: every other one starts an instance of its
    // own, since the running object table may give any of the run's, even one still starting.
    bool Connect(std::wstring& why);
    // In a run of several instances: the last start made no process of its own, as the
    // application served it from an instance already running. That instance has been let go,
    // not shut down.
    bool Served() const { return served_; }
    // Whether the instance is inside a start: the turn of the run's starts is its own.
    bool Starting() const { return starting_; }
    // Ends the instances that runs whose programs have gone started and left behind, as a
    // timed-out instance is ended; what could not be ended is a note of the run.
    void EndLeftBehind();
    // The instance is forgotten: its references, its settings, its record, its count of files and
    // the names that its documents gave.
    void Forget();
    // An instance that the run started is shut down; the user's own gets its settings back.
    // What could not be done is a note of the run.
    void ShutDown();
    // The application is let go: shut down or given its settings back, and forgotten, whatever
    // the shutting down threw; that goes on to the caller.
    void LetGo();
    // Once an instance that the run started has had `every` files, it is shut down as at the end
    // of a run and a new one is started for the next file. The user's own session is never
    // restarted: a note says so, once.
    void RestartIfDue(std::int32_t every);

    // Whether `outcome` means that the application is gone. A failure that a live server gives
    // too is settled by one cheap call on the application.
    bool Lost(const CallOutcome& outcome);
    // Keeps count of the calls in a row that a busy application turned away for the whole
    // patience: after two, it is set aside for the rest of the run.
    const CallOutcome& Counted(const CallOutcome& outcome);

    bool Attached() const { return app_ != nullptr; }
    IDispatch* App() const { return app_.Get(); }
    Microsoft::WRL::ComPtr<IDispatch>& Document() { return document_; }
    // The calls on documents by their kinds, with the names looked up on this instance.
    DocumentCalls& Documents() { return documents_; }
    bool StartedByRun() const { return startedByRun_; }
    // A file's calls were made on this instance.
    void FileTaken() { ++files_; }

    // Why the run has set this application aside, once it has: no file goes to it any more.
    const std::optional<std::wstring>& SetAside() const { return setAside_; }
    void SetAsideFor(const std::wstring& why);
    // Why there is no instance to go on with, once one could not be had.
    const std::wstring& Unavailable() const { return unavailable_; }
    void UnavailableFor(const std::wstring& why) { unavailable_ = why; }

private:
    // Starts an instance of the run's own and turns its settings off. False when it could not be
    // started; `why` says why. In a run of several instances, a start that made no process of its
    // own is let go and fails (Served()), unless `takeServed`: then, as in a run of one, the
    // instance that served it is taken as the run's own.
    bool StartOwn(std::wstring& why, bool takeServed = false);
    // The run owns the instance in process `id` now: its record says so, or a note says that
    // there is none.
    void Record(DWORD id);
    // Turns a setting off, or notes that it could not be.
    void TurnOff(DISPID setting);

    // A setting of an attached instance, as the user had it, to be put back at the end.
    struct SavedSetting {
        DISPID setting;
        VARIANT_BOOL value;
    };

    Microsoft::WRL::ComPtr<IDispatch>& app_;
    Microsoft::WRL::ComPtr<IDispatch>& document_;
    Ledger& ledger_;
    BusyRetryFilter& filter_;
    const RunControl& control_;
    InstanceProcess& process_;
    TimeLimit& limit_;
    const InstanceTerms terms_;
    bool mayAttach_ = true;
    bool served_ = false;
    std::atomic<bool> starting_{false};
    bool startedByRun_ = false;
    std::vector<SavedSetting> saved_;
    // The record of the instance, while the run owns one that it started.
    InstanceRecordKeeper record_{InstanceRecordFolder(), terms_.slot};
    std::int32_t files_ = 0;     // the files whose calls the instance at hand has had
    bool restartNoted_ = false;  // the note that the user's session is not restarted is made
    DocumentCalls documents_;
    int busyInARow_ = 0;
    std::optional<std::wstring> setAside_;
    std::wstring unavailable_;
};

}  // namespace vt::run
