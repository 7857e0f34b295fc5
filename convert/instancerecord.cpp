#include "convert/instancerecord.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "common/error.h"
#include "common/filebytes.h"
#include "common/raii.h"
#include "common/text.h"

namespace vt {

namespace {

constexpr wchar_t kFolderName[] = L"Vortaline Converter";
constexpr std::wstring_view kPrefix = L"instance-";
constexpr std::wstring_view kRecordExt = L".txt";
constexpr std::wstring_view kTemporaryExt = L".tmp";
constexpr std::string_view kHeading = "Vortaline instance record";
// A record is a few dozen bytes; a larger file of that name is not one.
constexpr DWORD kMostRecordBytes = 1024;

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The creation time of the open process `process`.
std::optional<ULONGLONG> CreationOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return Ticks(created);
}

// The decimal number that is the whole of `text`; nothing for an empty one, a sign, any other
// character, or one too large for `T`.
template <typename T, typename Char>
std::optional<T> WholeNumber(std::basic_string_view<Char> text) {
    constexpr std::uint64_t kMost = std::numeric_limits<T>::max();
    // One more than the most, as a number beyond it gives, unless that is the most of all.
    constexpr std::uint64_t kBeyond = kMost == std::numeric_limits<std::uint64_t>::max() ? kMost : kMost + 1;
    const std::optional<std::uint64_t> value = DecimalNumber(text, kBeyond);
    if (!value || *value > kMost || (kBeyond == kMost && text.size() > 20)) return std::nullopt;
    return static_cast<T>(*value);
}

// "<id> <start>" of a stamp, as a record and a file name hold it (with `separator` between).
template <typename Char>
std::optional<ProcessStamp> StampFrom(std::basic_string_view<Char> text, Char separator) {
    const size_t split = text.find(separator);
    if (split == std::basic_string_view<Char>::npos) return std::nullopt;
    const std::optional<DWORD> id = WholeNumber<DWORD>(text.substr(0, split));
    const std::optional<ULONGLONG> started = WholeNumber<ULONGLONG>(text.substr(split + 1));
    if (!id || !started) return std::nullopt;
    return ProcessStamp{*id, *started};
}

// A file name of the record form: the owner it names, its slot, and whether it is a temporary one.
struct RecordFileName {
    ProcessStamp owner;
    unsigned slot = 0;
    bool temporary = false;
};

std::optional<RecordFileName> ParseRecordFileName(std::wstring_view name) {
    if (name.size() <= kPrefix.size() + kRecordExt.size() || name.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const std::wstring_view ext = name.substr(name.size() - kRecordExt.size());
    if (ext != kRecordExt && ext != kTemporaryExt) return std::nullopt;
    std::wstring_view stamp = name.substr(kPrefix.size(), name.size() - kPrefix.size() - ext.size());
    // "<id>-<start>" for slot 0, "<id>-<start>-<slot>" for the others.
    unsigned slot = 0;
    if (std::count(stamp.begin(), stamp.end(), L'-') == 2) {
        const size_t last = stamp.rfind(L'-');
        const std::optional<unsigned> taken = WholeNumber<unsigned>(stamp.substr(last + 1));
        if (!taken || *taken == 0) return std::nullopt;
        slot = *taken;
        stamp = stamp.substr(0, last);
    }
    const std::optional<ProcessStamp> owner = StampFrom(stamp, L'-');
    if (!owner) return std::nullopt;
    return RecordFileName{*owner, slot, ext == kTemporaryExt};
}

std::string RecordText(const InstanceRecord& record) {
    const auto line = [](const char* key, const ProcessStamp& stamp) {
        return std::string(key) + "=" + std::to_string(stamp.id) + " " + std::to_string(stamp.started) + "\r\n";
    };
    return std::string(kHeading) + "\r\n" + line("owner", record.owner) + line("instance", record.instance);
}

std::optional<InstanceRecord> ParseRecordText(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;  // every line ends with CRLF
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    if (lines.size() != 3 || lines[0] != kHeading) return std::nullopt;
    const auto value = [](std::string_view line, std::string_view key) -> std::optional<ProcessStamp> {
        if (line.substr(0, key.size()) != key) return std::nullopt;
        return StampFrom(line.substr(key.size()), ' ');
    };
    const std::optional<ProcessStamp> owner = value(lines[1], "owner=");
    const std::optional<ProcessStamp> instance = value(lines[2], "instance=");
    if (!owner || !instance) return std::nullopt;
    return InstanceRecord{*owner, *instance};
}

bool WriteWhole(const std::wstring& path, const std::string& bytes, DWORD& error) {
    const UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = ::GetLastError();
        return false;
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(file.get())) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

std::wstring TemporaryName(const ProcessStamp& owner, unsigned slot) {
    std::wstring name = InstanceRecordName(owner, slot);
    return name.replace(name.size() - kRecordExt.size(), kRecordExt.size(), kTemporaryExt);
}

}  // namespace

std::optional<ProcessStamp> StampOf(DWORD id) {
    const UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process || ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
    const std::optional<ULONGLONG> started = CreationOf(process.get());
    if (!started) return std::nullopt;
    return ProcessStamp{id, *started};
}

ProcessStamp StampOfThisProcess() {
    return ProcessStamp{::GetCurrentProcessId(), CreationOf(::GetCurrentProcess()).value_or(0)};
}

Liveness LivenessOf(const ProcessStamp& process) {
    const UniqueHandle handle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
    if (!handle) return ::GetLastError() == ERROR_ACCESS_DENIED ? Liveness::Unknown : Liveness::Gone;
    const DWORD waited = ::WaitForSingleObject(handle.get(), 0);
    if (waited == WAIT_OBJECT_0) return Liveness::Gone;
    if (waited != WAIT_TIMEOUT) return Liveness::Unknown;
    const std::optional<ULONGLONG> started = CreationOf(handle.get());
    if (!started) return Liveness::Unknown;
    return *started == process.started ? Liveness::Runs : Liveness::Gone;
}

std::wstring InstanceRecordFolder() {
    UniqueCoTaskText path;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, path.put())) || !path)
        return L"";
    std::wstring folder = path.get();
    if (folder.empty()) return L"";
    if (folder.back() != L'\\') folder += L'\\';
    return folder + kFolderName;
}

DWORD WriteInToolFolder(const std::function<DWORD()>& make, const std::function<DWORD()>& write) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 2; ++attempt) {
        error = make();
        if (error == ERROR_SUCCESS) error = write();
        if (error != ERROR_PATH_NOT_FOUND) break;
    }
    return error;
}

std::wstring InstanceRecordName(const ProcessStamp& owner, unsigned slot) {
    return std::wstring(kPrefix) + std::to_wstring(owner.id) + L"-" + std::to_wstring(owner.started) +
           (slot == 0 ? std::wstring() : L"-" + std::to_wstring(slot)) + std::wstring(kRecordExt);
}

bool WriteInstanceRecord(const std::wstring& folder, const InstanceRecord& record, std::wstring& why, unsigned slot) {
    if (folder.empty()) {
        why = L"the folder for it is not known";
        return false;
    }
    const std::wstring temporary = folder + L"\\" + TemporaryName(record.owner, slot);
    const std::wstring path = folder + L"\\" + InstanceRecordName(record.owner, slot);
    const std::string bytes = RecordText(record);
    const auto make = [&]() -> DWORD {
        if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
            return ERROR_SUCCESS;
        return ::GetLastError();
    };
    const auto write = [&]() -> DWORD {
        DWORD error = ERROR_SUCCESS;
        if (WriteWhole(temporary, bytes, error)) {
            if (::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return ERROR_SUCCESS;
            error = ::GetLastError();
        }
        ::DeleteFileW(temporary.c_str());
        return error;
    };
    const DWORD error = WriteInToolFolder(make, write);
    if (error == ERROR_SUCCESS) return true;
    why = SystemMessage(error);
    return false;
}

void RemoveInstanceRecord(const std::wstring& folder, const ProcessStamp& owner, unsigned slot) {
    if (folder.empty()) return;
    ::DeleteFileW((folder + L"\\" + InstanceRecordName(owner, slot)).c_str());
    ::RemoveDirectoryW(folder.c_str());  // only once it is empty
}

std::vector<FoundRecord> ScanInstanceRecords(const std::wstring& folder) {
    std::vector<FoundRecord> found;
    if (folder.empty()) return found;
    std::vector<std::wstring> gone;  // files to remove
    WIN32_FIND_DATAW data{};
    {
        const UniqueFind find(::FindFirstFileW((folder + L"\\" + std::wstring(kPrefix) + L"*").c_str(), &data));
        if (!find) return found;
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            // The pattern matches short names too: only the long name counts.
            const std::optional<RecordFileName> name = ParseRecordFileName(data.cFileName);
            if (!name) continue;
            const std::wstring path = folder + L"\\" + data.cFileName;
            const FileBytes read = name->temporary ? FileBytes{} : ReadFileBytes(path, kMostRecordBytes);
            const std::optional<InstanceRecord> record = !name->temporary && read.ok() ? ParseRecordText(read.bytes)
                                                                                       : std::nullopt;
            if (!record || record->owner != name->owner) {
                // Half a write, or a file that is no record: left to its owner while it runs.
                if (LivenessOf(name->owner) == Liveness::Gone) gone.push_back(path);
                continue;
            }
            const Liveness instance = LivenessOf(record->instance);
            if (instance == Liveness::Gone) {
                gone.push_back(path);
                continue;
            }
            found.push_back({*record, LivenessOf(record->owner), instance, name->slot});
        } while (::FindNextFileW(find.get(), &data));
    }
    for (const std::wstring& path : gone) ::DeleteFileW(path.c_str());
    if (!gone.empty()) ::RemoveDirectoryW(folder.c_str());  // only once it is empty
    return found;
}

bool InstanceRecordKeeper::Own(DWORD instanceId, std::wstring* why) {
    const std::optional<ProcessStamp> instance = instanceId == 0 ? std::nullopt : StampOf(instanceId);
    std::wstring failed;
    if (instance && WriteInstanceRecord(folder_, {owner_, *instance}, failed, slot_)) {
        kept_ = true;
        return true;
    }
    LetGo();
    if (why != nullptr)
        *why = !instance ? instanceId == 0 ? L"the process of the instance is not known"
                                           : L"the process of the instance could not be opened"
                         : failed;
    return false;
}

void InstanceRecordKeeper::LetGo() {
    if (!kept_) return;
    kept_ = false;
    RemoveInstanceRecord(folder_, owner_, slot_);
}

}  // namespace vt
