#include "convert/orphans.h"

#include "common/error.h"
#include "common/raii.h"
#include "convert/instanceprocess.h"
#include "convert/instancerecord.h"

namespace vt {

namespace {

// Ends the instance `instance`: the process of that id opened first, and taken only when it
// started when the record says, so that a later process that got the id is never ended. False
// when it runs still; `why` then says why.
bool EndInstance(const ProcessStamp& instance, DWORD closeWaitMs, std::wstring& why) {
    const UniqueHandle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, instance.id));
    if (!process) {
        const DWORD error = ::GetLastError();
        if (LivenessOf(instance) == Liveness::Gone) return true;
        why = L"its process could not be opened: " + SystemMessage(error);
        return false;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        why = L"its start time could not be read: " + SystemMessage(::GetLastError());
        return false;
    }
    const ULONGLONG started = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (started != instance.started || ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return true;
    return EndProcess(process.get(), instance.id, closeWaitMs, why) != EndedHow::NotEnded;
}

}  // namespace

std::vector<std::wstring> EndInstancesLeftBehind(const std::wstring& folder, DWORD closeWaitMs) {
    std::vector<std::wstring> notes;
    // The records of instances that have gone are removed on the way.
    for (const FoundRecord& found : ScanInstanceRecords(folder)) {
        if (found.owner != Liveness::Gone || found.instance != Liveness::Runs) continue;
        std::wstring why;
        if (EndInstance(found.record.instance, closeWaitMs, why)) {
            RemoveInstanceRecord(folder, found.record.owner, found.slot);
            continue;
        }
        notes.push_back(L"The CAD application in process " + std::to_wstring(found.record.instance.id) +
                        L", which an earlier run started and left behind, could not be ended: " + why);
    }
    return notes;
}

}  // namespace vt
