// The test side of the stand-in CAD application: its configuration, its journal, and waiting
// for its processes.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace vt::test {

// Configures the stand-in through its registry key; the key starts empty for every object.
class StandinConfig {
public:
    explicit StandinConfig(const std::wstring& journalPath);
    ~StandinConfig();
    void SetDword(const wchar_t* name, DWORD value);
    void SetString(const wchar_t* name, const std::wstring& value);
    void SetNames(const wchar_t* name, const std::vector<std::wstring>& names);  // REG_MULTI_SZ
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

std::vector<JournalEntry> ReadJournal(const std::wstring& path);
std::string Utf8(const std::wstring& text);

// Waits until every stand-in process that the journal saw start has ended; false on timeout.
bool WaitForStandinsToEnd(const std::wstring& journalPath, DWORD timeoutMs = 20000);

// The stand-in exe beside the test exe.
std::wstring StandinExe();

}  // namespace vt::test
