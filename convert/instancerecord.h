// A record, kept while a run owns a CAD instance that it started, of that instance's process and
// of the run's own. A run that ends without letting its instance go (its program ended from
// outside, a crash) leaves its record behind; the next run that finds the instance still running
// while its owner has gone ends it, rather than take it for the user's session.
//
// One small file per instance, in %LOCALAPPDATA%\Vortaline Converter\, named
// instance-<owner id>-<owner start>.txt for the owner's first instance (slot 0) and
// instance-<owner id>-<owner start>-<slot>.txt for each further one that it owns at the same
// time, and written whole or not at all (a temporary file moved
// over it). A process is named by its id and its start time, so that a later process that got
// the same id is not taken for it.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

// A process as it is told apart from any later one with the same id.
struct ProcessStamp {
    DWORD id = 0;
    ULONGLONG started = 0;  // its creation time, in FILETIME units

    bool operator==(const ProcessStamp&) const = default;
};

// Whether a process runs: one with that id and that start time that has not exited.
enum class Liveness {
    Runs,
    Gone,     // no process has that id, or the one that has it started at another time, or it has exited
    Unknown,  // it could not be asked (no access)
};

// The stamp of process `id` as it runs now; nothing when it cannot be opened or has exited.
std::optional<ProcessStamp> StampOf(DWORD id);
ProcessStamp StampOfThisProcess();
// An ended process can still be opened for as long as any handle to it lives: it runs only when
// its handle is not signalled.
Liveness LivenessOf(const ProcessStamp& process);

struct InstanceRecord {
    ProcessStamp owner;     // the process of the run that owns the instance
    ProcessStamp instance;  // the process of the instance
};

// %LOCALAPPDATA%\Vortaline Converter, without a final backslash; empty when the known folder
// cannot be had. The folder itself is made only when a record is written.
std::wstring InstanceRecordFolder();

// The tool's folder (InstanceRecordFolder) holds the instance records and the window's reports
// (in a folder of its own inside it). The records remove it once it holds nothing, and nothing
// else removes it; every write into it goes through here: `make` makes the folder that `write`
// needs, then `write` writes, and when the write finds the folder gone (ERROR_PATH_NOT_FOUND:
// another run's records took it between the two), both are done once more. Each returns the
// system's error, ERROR_SUCCESS when it worked.
DWORD WriteInToolFolder(const std::function<DWORD()>& make, const std::function<DWORD()>& write);

// The name of the record file of the instance in slot `slot` of the run in process `owner`.
std::wstring InstanceRecordName(const ProcessStamp& owner, unsigned slot = 0);

// Writes the record of `record.owner`'s instance in `slot` into `folder` (made when missing),
// replacing the one it had. False when it could not be written; `why` then says why.
bool WriteInstanceRecord(const std::wstring& folder, const InstanceRecord& record, std::wstring& why,
                         unsigned slot = 0);
// Removes the record of `owner`'s instance in `slot` from `folder`, and the folder once no file is
// left in it.
void RemoveInstanceRecord(const std::wstring& folder, const ProcessStamp& owner, unsigned slot = 0);

// A record of `folder` and how its two processes stand.
struct FoundRecord {
    InstanceRecord record;
    Liveness owner;
    Liveness instance;
    unsigned slot = 0;  // of the owner's instances
};

// The records of `folder`. On the way, a record whose instance has gone is removed, and so is a
// file of that name form that cannot be read (or a temporary one) whose owner has gone. No other
// file is touched.
std::vector<FoundRecord> ScanInstanceRecords(const std::wstring& folder);

// The record that one run keeps while it owns an instance that it started.
class InstanceRecordKeeper {
public:
    // The record of the instance in `slot` of this process's run: each instance that a run owns at
    // the same time has a slot, and so a record, of its own.
    explicit InstanceRecordKeeper(std::wstring folder, unsigned slot = 0) : folder_(std::move(folder)), slot_(slot) {}
    InstanceRecordKeeper(const InstanceRecordKeeper&) = delete;
    InstanceRecordKeeper& operator=(const InstanceRecordKeeper&) = delete;

    // The run owns the instance in process `instanceId` now: its record says so. False when no
    // record could be written (the process has gone or is not known, no folder, a failed write);
    // `why`, when given, then says why.
    bool Own(DWORD instanceId, std::wstring* why = nullptr);
    // Whether a record is kept.
    bool Kept() const { return kept_; }
    // The run has let its instance go: the record goes. Nothing when none is kept.
    void LetGo();
    const std::wstring& Folder() const { return folder_; }

private:
    std::wstring folder_;
    unsigned slot_ = 0;
    ProcessStamp owner_ = StampOfThisProcess();
    bool kept_ = false;
};

}  // namespace vt
