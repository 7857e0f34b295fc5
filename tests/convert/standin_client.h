// The test side of the stand-in CAD application: its configuration, its journal, and waiting
// for its processes.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/raii.h"

namespace vt::test {

// Configures the stand-in through its registry key; the key starts empty for every object.
class StandinConfig {
public:
    explicit StandinConfig(const std::wstring& journalPath);
    ~StandinConfig();
    void SetDword(const wchar_t* name, DWORD value);
    void SetString(const wchar_t* name, const std::wstring& value);
    void SetNames(const wchar_t* name, const std::vector<std::wstring>& names);  // REG_MULTI_SZ
    void Delete(const wchar_t* name);
    // Whether the value is there, of any type; the stand-in deletes some of its own.
    bool Has(const wchar_t* name) const;
};

// One line of the journal: its first word, its key=value fields, and the rest-of-line field
// (path= or value=) when it has one.
struct JournalEntry {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::string field(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
};

// The journal's lines as written, without their line ends; none when there is no journal yet.
std::vector<std::string> ReadJournalLines(const std::wstring& path);
JournalEntry ParseJournalLine(std::string line);
std::vector<JournalEntry> ReadJournal(const std::wstring& path);

// The process ids of the stand-ins that the journal saw start, in order.
std::vector<DWORD> StartedStandins(const std::vector<JournalEntry>& journal);

// Waits for the stand-in process `pid` to end; its exit code, or nothing when it cannot be
// reached or is still running after `timeoutMs`.
std::optional<DWORD> WaitForStandinExit(DWORD pid, DWORD timeoutMs);

// Waits until every stand-in process that the journal saw start has ended; false on timeout.
bool WaitForStandinsToEnd(const std::wstring& journalPath, DWORD timeoutMs = 20000);

// The stand-in exe beside the test exe.
std::wstring StandinExe();

// Waits, dispatching this thread's messages, until the journal at `path` satisfies `done`;
// false when it still does not after `timeoutMs`.
bool WaitForJournal(const std::wstring& path, const std::function<bool(const std::vector<JournalEntry>&)>& done,
                    DWORD timeoutMs = 10000);

// How many lines of `kind` the journal holds.
size_t KindCount(const std::vector<JournalEntry>& journal, const std::string& kind);

// The event that lets a stand-in hung by HangAtOpen go. The object holds it reset from its
// construction (before the test sets HangAtOpen) and sets it when it goes at the latest, so that
// a hung stand-in always ends itself: a COM server must not be ended from outside under Wine.
class StandinRelease {
public:
    StandinRelease();
    ~StandinRelease();
    StandinRelease(const StandinRelease&) = delete;
    StandinRelease& operator=(const StandinRelease&) = delete;
    void Release() const;

private:
    HANDLE event_ = nullptr;
};

// Starts the stand-in by hand, as the user's own instance, into `process`; true once it is up in
// the Running Object Table (within 20 s).
bool StartUserStandin(UniqueHandle& process);

// The stand-in in the Running Object Table, if there is one.
Microsoft::WRL::ComPtr<IDispatch> AttachToStandin();

// Starts the stand-in through COM and tells it to quit, again until it answers other than "class
// not registered", for up to `timeoutMs`: Wine's rpcss may answer so for a moment after a server
// withdrew its class while a call to it waited, and a test that left it so starts it again here
// for the tests after it. The last HRESULT of the start.
HRESULT StartStandinAgain(DWORD timeoutMs = 5000);

// One call to an automation object by DISPID, without arguments; its HRESULT.
HRESULT CallMember(IDispatch* target, DISPID member, WORD flags, VARIANT* result = nullptr);

}  // namespace vt::test
