#include "tests/convert/standin_client.h"

#include <cstring>
#include <sstream>

#include "common/raii.h"
#include "tests/convert/standin/standin_ids.h"
#include "tests/support/testsupport.h"

namespace vt::test {

namespace {
constexpr wchar_t kKey[] = L"Software\\Vortaline Test\\Standin";

// The stand-in's key, created when it is not there yet.
UniqueRegKey OpenKey() {
    UniqueRegKey key;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    return key;
}
}  // namespace

// Clears the key first so that values left by an earlier run cannot leak in. The destructor
// deletes it again, so settings last only as long as this object, and two live objects would share
// and wipe the same key.
StandinConfig::StandinConfig(const std::wstring& journalPath) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    SetString(L"Journal", journalPath);
}

StandinConfig::~StandinConfig() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

void StandinConfig::SetDword(const wchar_t* name, DWORD value) {
    const UniqueRegKey key = OpenKey();
    ::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void StandinConfig::SetString(const wchar_t* name, const std::wstring& value) {
    const UniqueRegKey key = OpenKey();
    ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Builds the REG_MULTI_SZ layout: a null after each name and one more to end the list. {"a", "bc"}
// becomes a, 0, b, c, 0, 0, which is 6 characters or 12 bytes. An empty name would read as the end
// of the list.
void StandinConfig::SetNames(const wchar_t* name, const std::vector<std::wstring>& names) {
    std::wstring block;
    for (const std::wstring& n : names) block += n + L'\0';
    block += L'\0';
    const UniqueRegKey key = OpenKey();
    ::RegSetValueExW(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                     static_cast<DWORD>(block.size() * sizeof(wchar_t)));
}

void StandinConfig::Delete(const wchar_t* name) { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, name); }

bool StandinConfig::Has(const wchar_t* name) const {
    return ::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::vector<std::string> ReadJournalLines(const std::wstring& path) {
    std::vector<std::string> result;
    std::istringstream lines(ReadFileBytes(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

// Takes the line by value because it cuts the tail off before splitting the rest at spaces. "start
// pid=12 path=C:\a b" gives kind "start", pid "12" and path "C:\a b". The path is cut first, so a
// line with both tails needs value ahead of path; otherwise the path swallows the value.
JournalEntry ParseJournalLine(std::string line) {
    JournalEntry entry;
    // A path or value runs to the end of the line.
    for (const char* tail : {" path=", " value="}) {
        const size_t at = line.find(tail);
        if (at != std::string::npos) {
            // Drops the leading space and the equals sign from the key: " path=" has 6 characters,
            // leaving the 4 of "path".
            entry.fields[std::string(tail + 1, std::strlen(tail) - 2)] = line.substr(at + std::strlen(tail));
            line.resize(at);
        }
    }
    std::istringstream words(line);
    words >> entry.kind;
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) entry.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return entry;
}

std::vector<JournalEntry> ReadJournal(const std::wstring& path) {
    std::vector<JournalEntry> entries;
    for (const std::string& line : ReadJournalLines(path)) entries.push_back(ParseJournalLine(line));
    return entries;
}

// Every "start" entry must carry a numeric pid, since std::stoul throws on anything else.
std::vector<DWORD> StartedStandins(const std::vector<JournalEntry>& journal) {
    std::vector<DWORD> pids;
    for (const JournalEntry& entry : journal)
        if (entry.kind == "start") pids.push_back(static_cast<DWORD>(std::stoul(entry.field("pid"))));
    return pids;
}

// An empty result means the process could not be opened, did not end in time or gave no exit code.
std::optional<DWORD> WaitForStandinExit(DWORD pid, DWORD timeoutMs) {
    UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || ::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return std::nullopt;
    return code;
}

// The journal is read once, so later starts are not waited for. A process that cannot be opened
// counts as ended, and the timeout applies to each process in turn: three of them at 1000 ms may
// take 3 seconds.
bool WaitForStandinsToEnd(const std::wstring& journalPath, DWORD timeoutMs) {
    for (const DWORD pid : StartedStandins(ReadJournal(journalPath))) {
        UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (process && ::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    }
    return true;
}

std::wstring StandinExe() { return ExeFolder() + L"cadstandin.exe"; }

bool WaitForJournal(const std::wstring& path, const std::function<bool(const std::vector<JournalEntry>&)>& done,
                    DWORD timeoutMs) {
    return PumpUntil([&] { return done(ReadJournal(path)); }, timeoutMs);
}

size_t KindCount(const std::vector<JournalEntry>& journal, const std::string& kind) {
    size_t n = 0;
    for (const JournalEntry& entry : journal) n += entry.kind == kind ? 1 : 0;
    return n;
}

StandinRelease::StandinRelease() : event_(::CreateEventW(nullptr, TRUE, FALSE, L"VortalineStandinRelease")) {
    // CreateEventW opens an existing event of that name in its current state, so a signal left set
    // must be cleared.
    if (event_ != nullptr) ::ResetEvent(event_);
}

StandinRelease::~StandinRelease() {
    if (event_ == nullptr) return;
    // Signals before closing, so that a waiter is not left blocked when a test ends early.
    Release();
    ::CloseHandle(event_);
}

void StandinRelease::Release() const {
    if (event_ != nullptr) ::SetEvent(event_);
}

bool StartUserStandin(UniqueHandle& process) {
    // Created and reset before the launch, so neither an old signal is mistaken for the new one
    // nor an early one lost.
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, L"VortalineStandinReady"));
    ::ResetEvent(ready.get());
    const std::wstring exe = StandinExe();
    std::wstring commandLine = L"\"" + exe + L"\" /run";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return false;
    ::CloseHandle(info.hThread);
    process.reset(info.hProcess);
    // The event comes first, so WAIT_OBJECT_0 means ready, while a process that exits early ends
    // the wait with false. The caller holds the process handle even then.
    const HANDLE waits[] = {ready.get(), process.get()};
    return ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

Microsoft::WRL::ComPtr<IDispatch> AttachToStandin() {
    Microsoft::WRL::ComPtr<IUnknown> active;
    Microsoft::WRL::ComPtr<IDispatch> app;
    if (SUCCEEDED(::GetActiveObject(standin::kClsidStandin, nullptr, active.GetAddressOf()))) active.As(&app);
    return app;
}

// Retries only while the class is not registered; any other result, success or failure, ends the
// wait and is returned.
HRESULT StartStandinAgain(DWORD timeoutMs) {
    HRESULT started = E_FAIL;
    PumpUntil(
        [&] {
            Microsoft::WRL::ComPtr<IDispatch> app;
            started = ::CoCreateInstance(standin::kClsidStandin, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&app));
            if (SUCCEEDED(started)) CallMember(app.Get(), standin::dispid::kAppQuit, DISPATCH_METHOD);
            return started != REGDB_E_CLASSNOTREG;
        },
        timeoutMs);
    return started;
}

// Invokes without arguments, so it suits methods and plain property reads. The target must not be
// null. The caller of Invoke owns the exception strings, and zeroed ones are harmless to free.
HRESULT CallMember(IDispatch* target, DISPID member, WORD flags, VARIANT* result) {
    DISPPARAMS none{};
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr = target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &none, result, &info, &argErr);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    return hr;
}

}  // namespace vt::test
