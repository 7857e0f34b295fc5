#include "convert/instancerecord.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/error.h"
#include "common/raii.h"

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
    if (text.empty() || text.size() > 20) return std::nullopt;
    ULONGLONG value = 0;
    for (const Char c : text) {
        if (c < Char('0') || c > Char('9')) return std::nullopt;
        const ULONGLONG digit = static_cast<ULONGLONG>(c - Char('0'));
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<T>(value);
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

// A file name of the record form: the owner it names, and whether it is a temporary one.
struct RecordFileName {
    ProcessStamp owner;
    bool temporary = false;
};

std::optional<RecordFileName> ParseRecordFileName(std::wstring_view name) {
    if (name.size() <= kPrefix.size() + kRecordExt.size() || name.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const std::wstring_view ext = name.substr(name.size() - kRecordExt.size());
    if (ext != kRecordExt && ext != kTemporaryExt) return std::nullopt;
    const std::optional<ProcessStamp> owner =
        StampFrom(name.substr(kPrefix.size(), name.size() - kPrefix.size() - ext.size()), L'-');
    if (!owner) return std::nullopt;
    return RecordFileName{*owner, ext == kTemporaryExt};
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

// The bytes of a small file; nothing when it cannot be read or is larger than a record.
std::optional<std::string> ReadSmallFile(const std::wstring& path) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes(kMostRecordBytes + 1, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read > kMostRecordBytes)
        return std::nullopt;
    bytes.resize(read);
    return bytes;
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

std::wstring TemporaryName(const ProcessStamp& owner) {
    std::wstring name = InstanceRecordName(owner);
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

std::wstring InstanceRecordName(const ProcessStamp& owner) {
    return std::wstring(kPrefix) + std::to_wstring(owner.id) + L"-" + std::to_wstring(owner.started) +
           std::wstring(kRecordExt);
}

bool WriteInstanceRecord(const std::wstring& folder, const InstanceRecord& record, std::wstring& why) {
    if (folder.empty()) {
        why = L"the folder for it is not known";
        return false;
    }
    const std::wstring temporary = folder + L"\\" + TemporaryName(record.owner);
    const std::wstring path = folder + L"\\" + InstanceRecordName(record.owner);
    const std::string bytes = RecordText(record);
    DWORD error = ERROR_SUCCESS;
    // A run that removes its own record takes the folder with it once it is empty: made again
    // when it went between the two steps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = ::GetLastError();
            continue;
        }
        if (WriteWhole(temporary, bytes, error)) {
            if (::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return true;
            error = ::GetLastError();
        }
        ::DeleteFileW(temporary.c_str());
        if (error != ERROR_PATH_NOT_FOUND) break;
    }
    why = SystemMessage(error);
    return false;
}

void RemoveInstanceRecord(const std::wstring& folder, const ProcessStamp& owner) {
    if (folder.empty()) return;
    ::DeleteFileW((folder + L"\\" + InstanceRecordName(owner)).c_str());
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
            const std::optional<std::string> bytes = name->temporary ? std::nullopt : ReadSmallFile(path);
            const std::optional<InstanceRecord> record = bytes ? ParseRecordText(*bytes) : std::nullopt;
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
            found.push_back({*record, LivenessOf(record->owner), instance});
        } while (::FindNextFileW(find.get(), &data));
    }
    for (const std::wstring& path : gone) ::DeleteFileW(path.c_str());
    if (!gone.empty()) ::RemoveDirectoryW(folder.c_str());  // only once it is empty
    return found;
}

bool InstanceRecordKeeper::Own(DWORD instanceId) {
    const std::optional<ProcessStamp> instance = StampOf(instanceId);
    std::wstring why;
    if (instance && WriteInstanceRecord(folder_, {owner_, *instance}, why)) {
        kept_ = true;
        return true;
    }
    LetGo();
    return false;
}

void InstanceRecordKeeper::LetGo() {
    if (!kept_) return;
    kept_ = false;
    RemoveInstanceRecord(folder_, owner_);
}

}  // namespace vt
