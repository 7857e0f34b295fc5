/*
 * Audits what a finished run left behind and gathers each breach as a line of text rather than
 * stopping at the first. CheckRun works from the run's inputs to a table of expected outputs,
 * reads the log against that table and the files on disk, and then compares the summary line with
 * the log's tallies. Leftover processes and instance records are looked for last, after the
 * processes have had their time to end. Paths are matched through one upper-cased key, so tables
 * built by the caller must use the same form.
 */
#include "tests/support/runcheck.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwctype>
#include <optional>
#include <sstream>

#include "common/raii.h"
#include "tests/support/csvreader.h"

namespace vt::test {

namespace {

// The length is passed explicitly, so the size asked for first counts no terminator and the string
// is exactly as long as its text. Empty text returns early because the conversion treats a length
// of 0 as an error.
std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Upper-cases a path so that two spellings differing in case compare equal. Nothing else is
// normalised: a relative path or another kind of slash gives a different key.
std::wstring Key(std::wstring path) {
    if (!path.empty()) ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// Nothing means that the file could not be opened, while an empty file gives an empty string;
// CheckRun relies on this to tell an absent output from an empty one. Sharing read, write and
// delete lets the file be opened while another program still has it open.
std::optional<std::string> Bytes(const std::wstring& path) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

// The stand-in's whole record of `document` saved as `format`, as it writes it.
bool IsWholeRecord(const std::string& bytes, const std::wstring& document, const std::wstring& format) {
    const std::string head = "Vortaline stand-in output\r\nsource=";
    std::wstring ext = format;
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    const std::string tail = "\r\nformat=" + Narrow(ext) + "\r\n";
    // The size test comes first so that head and tail cannot overlap and the subtraction below
    // cannot wrap. With `C:\a.dwg` and `DXF`, head is 34 bytes and tail 14, so a whole record has
    // 56 bytes and the 8 in the middle are the source path.
    if (bytes.size() < head.size() + tail.size() || bytes.compare(0, head.size(), head) != 0 ||
        bytes.compare(bytes.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::wstring source = Wide(bytes.substr(head.size(), bytes.size() - head.size() - tail.size()));
    return Key(source) == Key(document);
}

std::vector<DWORD> StandinProcesses() {
    std::vector<DWORD> ids;
    const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ids;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        std::wstring name = entry.szExeFile;
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name = name.substr(slash + 1);
        if (Key(name) != L"CADSTANDIN.EXE") continue;
        // An ended process whose handle some program still holds is no process left.
        const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        // A wait of 0 ms only polls: WAIT_TIMEOUT means that the process is still running. A
        // process that cannot be opened is not counted.
        if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

// The counts of the summary line: converted, failed, skipped, not run.
std::optional<std::vector<size_t>> SummaryCounts(const std::string& err) {
    std::istringstream lines(err);
    std::string line;
    // A later matching line replaces an earlier one, so the last summary in the text counts.
    std::optional<std::vector<size_t>> found;
    while (std::getline(lines, line)) {
        size_t converted = 0, failed = 0, skipped = 0, notRun = 0;
        char rest[2] = {};
        // sscanf returns the number of conversions, not whether the literal text after the last
        // one matched. The extra `%1s` after the `o` makes a fifth conversion that succeeds only
        // when ` not run, o` was there too; `rest` has room for its one character and the
        // terminator.
        if (std::sscanf(line.c_str(), "%zu converted, %zu failed, %zu skipped, %zu not run, o%1s", &converted, &failed,
                        &skipped, &notRun, rest) == 5)
            found = std::vector<size_t>{converted, failed, skipped, notRun};
    }
    return found;
}

}  // namespace

// `C:\d\a.dwg` with `dxf` gives `C:\d\a.dxf`: the dot stays, so the format must come without one.
// A document shorter than three characters gives the format alone.
std::wstring OutputOfDocument(const std::wstring& document, const std::wstring& format) {
    return document.substr(0, document.size() >= 3 ? document.size() - 3 : 0) + format;
}

RunCheckResult CheckRun(const RunCheckInput& input) {
    RunCheckResult result;
    std::vector<std::string>& violations = result.violations;

    // The journal: the faults injected, and the stand-ins started.
    if (const std::optional<std::string> journal = Bytes(input.journal)) {
        std::istringstream lines(*journal);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("fault kind=", 0) == 0) {
                // 11 is the length of `fault kind=`. The kind runs to the next space or to the
                // line's end, so `fault kind=hang x` counts under `hang`.
                const size_t end = line.find(' ', 11);
                ++result.faults[line.substr(11, end == std::string::npos ? std::string::npos : end - 11)];
            } else if (line.rfind("start pid=", 0) == 0) {
                ++result.instances;
            }
        }
    }

    // The outputs that the run was to write, by their case key.
    struct Expected {
        std::wstring document;
        std::wstring format;
        std::wstring path;
        // How many log lines named this output; 0 after the log is read means that it is missing
        // there, above 1 that it is repeated.
        size_t logged = 0;
    };
    std::map<std::wstring, Expected> outputs;
    for (const std::wstring& document : input.documents)
        for (const std::wstring& format : input.formats) {
            const std::wstring path = OutputOfDocument(document, format);
            // Documents whose outputs share a key share one entry, and the last one stored stands.
            outputs[Key(path)] = {document, format, path};
        }

    // The log: each output once, and what each line says of it.
    const std::optional<std::string> log = Bytes(input.log);
    std::map<std::string, size_t> counts;
    if (!log) {
        violations.push_back("no log at " + Narrow(input.log));
    } else {
        const std::string bom = "\xEF\xBB\xBF";
        // A byte order mark is stepped over so that it does not become part of the first field.
        const size_t from = log->compare(0, bom.size(), bom) == 0 ? bom.size() : 0;
        const CsvText csv = ReadCsv(*log, from);
        if (!csv.ok()) violations.push_back("the log is not whole CSV: " + csv.problem);
        // Record 0 is taken as the header and not checked. When the CSV breaks off, the records
        // read before the break are still checked.
        for (size_t i = 1; i < csv.records.size(); ++i) {
            const CsvRecord& record = csv.records[i];
            if (record.size() != 5) {
                violations.push_back("log line " + std::to_string(i + 1) + " has " + std::to_string(record.size()) +
                                     " fields");
                continue;
            }
            const std::wstring output = Wide(record[1]);
            const std::string& word = record[2];
            // Counted before the output is looked up, so lines naming a foreign or repeated output
            // are still in the tallies compared with the summary. Lines without five fields are
            // not.
            ++counts[word];
            const auto it = outputs.find(Key(output));
            if (it == outputs.end()) {
                violations.push_back("the log names an output that is not the run's: " + record[1]);
                continue;
            }
            Expected& expected = it->second;
            // The file is checked against the first line that names it; each further line adds
            // just the repetition.
            if (++expected.logged > 1) {
                violations.push_back("the log has " + record[1] + " more than once");
                continue;
            }
            const std::optional<std::string> now = Bytes(expected.path);
            // The keys of `before` must be upper-cased as Key does it, or an old output is taken
            // for a new one.
            const auto old = input.before.find(Key(expected.path));
            if (word == "converted") {
                if (!now || !IsWholeRecord(*now, expected.document, expected.format))
                    violations.push_back("converted but not whole: " + record[1]);
            } else if (word == "skipped") {
                if (old == input.before.end() || !now || *now != old->second)
                    violations.push_back("skipped but the old output was not left as it was: " + record[1]);
            } else if (word == "failed" || word == "not-run") {
                // An old output that is now gone passes here, unlike for `skipped`. In the second
                // test `old` can be dereferenced, because with `now` set the first test has
                // already ruled out the end iterator.
                if (now && old == input.before.end())
                    violations.push_back(word + " but an output is there: " + record[1]);
                else if (now && *now != old->second)
                    violations.push_back(word + " but the old output was not left as it was: " + record[1]);
            } else {
                violations.push_back("an unknown result in the log: " + word + " for " + record[1]);
            }
        }
        for (const auto& [key, expected] : outputs)
            if (expected.logged == 0) violations.push_back("the log lacks " + Narrow(expected.path));
    }
    // Copied before the lookups below, whose `operator[]` adds a zero entry for each word the log
    // did not use; `results` thus holds just the words that occurred.
    result.results = counts;

    // The summary's counts against the log's.
    const std::optional<std::vector<size_t>> summary = SummaryCounts(input.err);
    if (!summary) {
        violations.push_back("no summary line");
    } else {
        const std::vector<size_t> logged = {counts["converted"], counts["failed"], counts["skipped"],
                                            counts["not-run"]};
        if (*summary != logged)
            violations.push_back("the summary's counts " + std::to_string((*summary)[0]) + "/" +
                                 std::to_string((*summary)[1]) + "/" + std::to_string((*summary)[2]) + "/" +
                                 std::to_string((*summary)[3]) + " differ from the log's " + std::to_string(logged[0]) +
                                 "/" + std::to_string(logged[1]) + "/" + std::to_string(logged[2]) + "/" +
                                 std::to_string(logged[3]));
    }

    // No stand-in left, once they have had the time to end.
    const ULONGLONG deadline = ::GetTickCount64() + input.waitMs;
    // The first look comes before any waiting, so a `waitMs` of 0 still makes one check and a run
    // with nothing left does not sleep.
    std::vector<DWORD> left = StandinProcesses();
    while (!left.empty() && ::GetTickCount64() < deadline) {
        ::Sleep(200);
        left = StandinProcesses();
    }
    for (const DWORD id : left) violations.push_back("a stand-in process is left: " + std::to_string(id));

    // No record left.
    WIN32_FIND_DATAW data{};
    const UniqueFind find(::FindFirstFileW((input.records + L"\\instance-*").c_str(), &data));
    if (find) {
        // FindFirstFileW has already filled `data` with the first match, so it is reported before
        // the next is asked for.
        do {
            violations.push_back("a record is left: " + Narrow(data.cFileName));
        } while (::FindNextFileW(find.get(), &data));
    }
    return result;
}

}  // namespace vt::test
