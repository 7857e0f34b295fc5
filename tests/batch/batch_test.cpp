// vortaline-batch.exe, the console companion, driven from outside as a script drives it: started
// with its stdout and stderr on pipes, against the stand-in CAD application, on small folders of
// parts made for each case. One table holds the cases that one run shows; each row is checked
// whole: the exit code, every line of stderr, the log's bytes, the files in the folders after the
// run and the calls that reached the stand-in. The runs that need a sequence (a Ctrl+C in the
// middle, a second run that picks up what a stopped one left) are tests of their own.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/raii.h"
#include "common/text.h"
#include "convert/instancerecord.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin_client.h"
#include "tests/support/consoledriver.h"
#include "tests/support/csvreader.h"
#include "tests/support/runcheck.h"
#include "tests/support/testsupport.h"
#include "tests/support/tooldriver.h"
#include "vortaline_version.h"

namespace vt {
namespace {

using Microsoft::WRL::ComPtr;
using test::AttachToStandin;
using test::CallMember;
using test::JournalEntry;
using test::Utf8;
using namespace test::protocol;

// Longer than any run of the table takes; a run still going then is ended and fails its case.
constexpr DWORD kRunTimeoutMs = 60000;
// The seed of the run under faults at random.
constexpr DWORD kChaosSeed = 29;

// ---- Text ----

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The lines of a text, without their line ends (CRLF or LF).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string Listing(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  | " + line + "\n";
    return text;
}

// Whether `text` is what `pattern` describes: the pattern's characters stand for themselves,
// except "{T}" (a time: digits, a dot, one digit), "{*}" (any text) and "{+}" (any text that is
// not empty).
bool Matches(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    if (std::strncmp(pattern, "{T}", 3) == 0) {
        const char* p = text;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == text || p[0] != '.' || !(p[1] >= '0' && p[1] <= '9')) return false;
        return Matches(pattern + 3, p + 2);
    }
    if (std::strncmp(pattern, "{*}", 3) == 0 || std::strncmp(pattern, "{+}", 3) == 0) {
        const char* from = pattern[1] == '+' ? text + (*text != '\0' ? 1 : 0) : text;
        if (pattern[1] == '+' && *text == '\0') return false;
        for (const char* p = from;; ++p) {
            if (Matches(pattern + 3, p)) return true;
            if (*p == '\0') return false;
        }
    }
    return *pattern == *text && Matches(pattern + 1, text + 1);
}
bool Matches(const std::string& pattern, const std::string& text) { return Matches(pattern.c_str(), text.c_str()); }

// ---- Files ----

std::wstring Parent(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

void MakeFolders(const std::wstring& root, const std::wstring& folder) {
    if (folder.size() <= root.size()) return;
    MakeFolders(root, Parent(folder));
    ::CreateDirectoryW(folder.c_str(), nullptr);
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

FILETIME MinutesAgo(ULONGLONG now, int minutes) {
    const ULONGLONG t = now - static_cast<ULONGLONG>(minutes) * 60 * 10000000ULL;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

void SetLastWrite(const std::wstring& path, FILETIME time) {
    UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ::SetFileTime(file.get(), nullptr, nullptr, &time);
}

FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Every file under `folder` with its bytes, by its path below `folder`.
void Snapshot(const std::wstring& folder, const std::wstring& below, std::map<std::wstring, std::string>& files) {
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Snapshot(folder + L"\\" + name, below + name + L"\\", files);
        else
            files[below + name] = test::ReadFileBytes(folder + L"\\" + name);
    } while (::FindNextFileW(find.get(), &found));
}

// The kind of the document `name`: its extension in lower case ("par", "dft"), or empty for a name
// without one of three letters.
std::wstring KindOf(const std::wstring& name) {
    if (name.size() < 4 || name[name.size() - 4] != L'.') return L"";
    std::wstring kind = name.substr(name.size() - 3);
    for (wchar_t& c : kind) c = static_cast<wchar_t>(::towlower(c));
    return kind;
}

bool OfKinds(const std::wstring& name, const std::vector<std::wstring>& kinds) {
    return std::find(kinds.begin(), kinds.end(), KindOf(name)) != kinds.end();
}

// Whether a document of `kind` is saved in the format `ext`: drafts in pdf, dxf and dwg, the models
// (parts, sheet metal, assemblies) in the others.
bool Takes(const std::wstring& kind, const std::wstring& ext) {
    const bool draftFormat = ext == L"pdf" || ext == L"dxf" || ext == L"dwg";
    return (kind == L"dft") == draftFormat;
}

// The documents of `folder` of `kinds` as the file system gives them: its own ordinary files of
// those kinds (by their long names), then, with `recursive`, those of each subfolder that is not
// hidden, system or a link, depth-first. Each as its path below the folder.
void PartsIn(const std::wstring& folder, const std::wstring& below, bool recursive,
             const std::vector<std::wstring>& kinds, std::vector<std::wstring>& parts) {
    std::vector<std::wstring> subfolders;
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) return;
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(found.dwFileAttributes & (hidden | FILE_ATTRIBUTE_REPARSE_POINT))) subfolders.push_back(name);
        } else if (!(found.dwFileAttributes & hidden) && OfKinds(name, kinds)) {
            parts.push_back(below + name);
        }
    } while (::FindNextFileW(find.get(), &found));
    if (!recursive) return;
    for (const std::wstring& sub : subfolders) PartsIn(folder + L"\\" + sub, below + sub + L"\\", true, kinds, parts);
}

std::wstring OutputOf(const std::wstring& part, const std::wstring& ext) {
    return part.substr(0, part.size() - 3) + ext;
}

// ---- The program under test ----

// vortaline-batch.exe beside the test exe, driven as a script drives it. Its case fails when it
// still runs as the object goes (it is then ended), or when a pipe of it stays open after its end.
class Batch : public test::ConsoleProcess {
public:
    // `folder`: the current folder of the process; empty for the test's own.
    explicit Batch(const std::vector<std::wstring>& args, const std::wstring& folder = L"")
        : ConsoleProcess(test::ExeFolder() + L"vortaline-batch.exe", args, folder) {}
    ~Batch() {
        if (End()) ADD_FAILURE() << "vortaline-batch.exe still runs at the end of the case; it is ended";
    }

    std::optional<DWORD> Finish(DWORD timeoutMs = kRunTimeoutMs) {
        const std::optional<DWORD> code = ConsoleProcess::Finish(timeoutMs);
        if (code && !outputComplete()) ADD_FAILURE() << "a pipe of vortaline-batch.exe stays open after it ended";
        return code;
    }
};

// ---- The journal ----

std::string JournalText(const std::wstring& path) { return Listing(test::ReadJournalLines(path)); }

// ---- The table ----

// What becomes of one output. GivenUp: failed, or not run, as the run gives the application up.
// Refused: failed before any call on the part, which then shows no time. Stopped: converted, or
// not run as a Ctrl+C stopped the run before its part was reached.
enum class Result { Converted, Failed, Skipped, NotRun, GivenUp, Refused, Stopped };

// One output of a part, with several formats.
struct Out {
    Result result;
    std::string reason = "{+}";  // for Failed, NotRun and Refused
};

struct Part {
    std::wstring name;  // as stderr shows it: below FOLDER, or "{outside}\..." for a full path
    Result result;
    std::string reason = "{+}";  // for Failed, NotRun, GivenUp and Refused
    // With several formats, each output's end in format order; empty: each as `result`.
    std::vector<Out> outputs = {};
};

// A file made before the run: below FOLDER unless it starts with "{work}" or "{outside}"; a name
// ending with a backslash is a folder. Made `ageMinutes` before the run, with `attributes`; gone
// after the run when `removed`, else there as it was unless the run writes it.
struct File {
    std::wstring path;
    std::string content = "part";
    int ageMinutes = 0;
    DWORD attributes = 0;  // of a folder too (FILE_ATTRIBUTE_READONLY), taken off again after the row
    bool removed = false;
};

// The stand-in's switches for the row, and the CAD session the run finds.
struct Cad {
    std::vector<std::wstring> failOpen = {}, failWrite = {};
    std::vector<std::wstring> failWriteTarget = {};  // FailWriteTarget: the target names whose SaveAs fails
    std::wstring dieAtOpen = {};
    DWORD busyMs = 0;
    DWORD patienceMs = 0;  // VORTALINE_BUSY_PATIENCE_MS when not 0
    bool refuseStart = false;
    bool attached = false;         // the user's own instance runs, Setting59 on and Setting18 off
    int starts = 1;                // stand-in processes started, the user's included; -1: not checked
    int quits = 1;                 // Quit calls that took effect; -1: not checked
    bool untouched = false;        // no call reaches the CAD application at all
    DWORD failSettingRestore = 0;  // the setting whose put back fails (FailSettingRestore)
    // Writes that report success without a file, with an empty one; the part whose write dies
    // halfway, `dieTimes` servers in a row (DieTimes, when not 0).
    std::vector<std::wstring> writeNothing = {}, writeEmpty = {};
    std::wstring dieInWrite = {};
    DWORD dieTimes = 0;
    std::vector<std::wstring> hangPumping = {};  // HangPumpingAtOpen: Open hangs as inside a prompt
    std::vector<std::wstring> noSaveAs = {};     // NoSaveAs: the kinds whose documents do not know the name SaveAs
    std::wstring hangAtOpen = {};                // HangAtOpen: Open hangs and serves nothing
    DWORD fileTimeoutMs = 0;                     // VORTALINE_FILE_TIMEOUT_MS when not 0
    bool oneProcessPerStart = false;             // OneProcessPerStart: each start makes a process of its own
    DWORD openMs = 0, slowMs = 0;                // OpenMs and SlowMs when not 0
    // The instances that the summary names ("... in 4.2 s with 4 instances."): 0 for a summary
    // that names none, -1 for any number; left at 0, the number of --jobs when that is above 1.
    int instances = 0;
    int closed = -1;                  // instances ended by their windows told to close; -1: not checked
    bool everyInstanceOpens = false;  // each instance that the run started opened a document
};

// What the row does to the run once every job's instance is up and `Row::cutAfter` documents
// have ended: a Ctrl+C in its console; or its end from outside, as taskkill /F ends it, and then
// the row's run again, which the row's parts describe for the documents that the first run did
// not convert (those that it did are skipped, given --skip-existing). KillDuringAStart: the same,
// while the last job's start is under way (its process is there, the run holds no record of it).
enum class Cut { None, CtrlC, Kill, KillDuringAStart };

struct Row {
    const char* name = "";
    std::vector<File> files = {};
    std::vector<std::wstring> args = {};  // "{parts}", "{work}", "{outside}", "{fixtures}" stand for those folders
    Cad cad = {};
    DWORD exitCode = 0;
    // The parts, in part order for a --list run; for a folder run, in any order, the file system's
    // order being the test's own enumeration.
    std::vector<Part> parts = {};
    // The lines after the parts' lines and before the summary; for a usage error, the one line.
    std::vector<std::string> endLines = {};
    // For --help and --version: the check of stdout (stderr is then empty). Null: stdout is empty.
    void (*checkOut)(const std::string& out) = nullptr;
    bool inWork = false;  // run from {work} as the current folder, so that relative paths are below it
    // The run ends with one line that is no usage error (endLines[0]): "nothing to retry".
    bool oneLine = false;
    Cut cut = Cut::None;
    size_t cutAfter = 1;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

void ListsTheExitCodes(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    EXPECT_NE(out.find("--format"), std::string::npos) << out;
    for (char code = '0'; code <= '4'; ++code) {
        const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            const size_t at = line.find_first_not_of(" \t");
            return at != std::string::npos && line[at] == code &&
                   (at + 1 == line.size() || !(line[at + 1] >= '0' && line[at + 1] <= '9'));
        });
        EXPECT_TRUE(listed) << "no line for the exit code " << code << " in the usage text:\n" << out;
    }
}

void ShowsTheVersion(const std::string& out) {
    const std::string version = "vortaline-batch " + std::to_string(VORTALINE_VERSION_MAJOR) + "." +
                                std::to_string(VORTALINE_VERSION_MINOR) + "." + std::to_string(VORTALINE_VERSION_PATCH);
    EXPECT_TRUE(out == version + "\r\n" || out == version + "\n") << testing::PrintToString(out);
}

const std::vector<File> kPlainParts = {{L"a.par"}, {L"b.par"}, {L"c.par"}};
const std::vector<std::wstring> kLog = {L"--log", L"{work}\\log.csv"};

std::vector<std::wstring> Args(std::vector<std::wstring> args, const std::vector<std::wstring>& more = kLog) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<File> With(std::vector<File> files, const std::vector<File>& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// A folder that recursion walks: parts at three depths, a folder named like a part, a hidden
// folder, a hidden part and files that are no parts.
const std::vector<File> kTree = {
    {L"top.par"},        {L"hidden.par", "part", 0, FILE_ATTRIBUTE_HIDDEN},
    {L"gear.part"},      {L"notes.txt"},
    {L"sub\\b.par"},     {L"sub\\deeper\\c.par"},
    {L"box.par\\d.par"}, {L".hidden\\h.par"},
};

const std::vector<Part> kTreeParts = {{L"top.par", Result::Converted},
                                      {L"sub\\b.par", Result::Converted},
                                      {L"sub\\deeper\\c.par", Result::Converted},
                                      {L"box.par\\d.par", Result::Converted}};

const std::string kBom = "\xEF\xBB\xBF";
const wchar_t kStopping[] = L"Stopping after the current step of the CAD application...";

const Row kRows[] = {
    // ---- Runs that convert ----
    {"SeveralPartsWithOddNames",
     {{L"a.par"},
      {L"gear #2.par"},
      {L"деталь 1.par"},
      {L"a,b.par"},
      {L"GEAR.PAR"},
      {L"gear.part"},
      {L"notes.txt"},
      {L"{work}\\log.csv", "an older log\r\n"}},
     // Options before and around FOLDER, in both forms; the format in capitals.
     {L"--format=STP", L"--log={work}\\log.csv", L"{parts}"},
     {},
     0,
     {{L"a.par", Result::Converted},
      {L"gear #2.par", Result::Converted},
      {L"деталь 1.par", Result::Converted},
      {L"a,b.par", Result::Converted},
      {L"GEAR.PAR", Result::Converted}}},
    {"Quiet",
     kPlainParts,
     Args({L"{parts}", L"--quiet", L"--format", L"igs"}),
     {},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}}},
    {"NoPartAtAll", {{L"notes.txt"}}, Args({L"{parts}", L"--format", L"stp"}), {.starts = -1, .quits = -1}, 0, {}},
    {"RelativeFolderAndLog",
     kPlainParts,
     {L"my parts", L"--format", L"stp", L"--log", L"log.csv"},
     {},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}},
     {},
     nullptr,
     true},
    {"AttachedToTheUsersSession",
     kPlainParts,
     Args({L"{parts}", L"--format", L"x_t"}),
     {.attached = true, .starts = 0, .quits = 0},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}}},

    // ---- Failures of the CAD application ----
    {"FailedOpen",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.failOpen = {L"b.par"}},
     1,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Failed}, {L"c.par", Result::Converted}}},
    {"FailedWrite",
     kPlainParts,
     Args({L"{parts}", L"--format", L"sat"}),
     {.failWrite = {L"c.par"}},
     1,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Failed}}},
    {"CannotBeStarted",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.refuseStart = true, .starts = -1, .quits = 0},
     3,
     {{L"a.par", Result::GivenUp}, {L"b.par", Result::GivenUp}, {L"c.par", Result::GivenUp}},
     {"The CAD application could not be used: {+}"}},
    {"QuietCannotBeStarted",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--quiet"}),
     {.refuseStart = true, .starts = -1, .quits = 0},
     3,
     {{L"a.par", Result::GivenUp}, {L"b.par", Result::GivenUp}, {L"c.par", Result::GivenUp}},
     {"The CAD application could not be used: {+}"}},
    {"ASettingOfTheUsersSessionNotPutBack",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.attached = true, .starts = 0, .quits = 0, .failSettingRestore = 59},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}},
     {"{*}59{*}"}},
    {"BusyForLongerThanThePatience",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.busyMs = 600000, .patienceMs = 500, .quits = -1},
     1,
     {{L"a.par", Result::GivenUp}, {L"b.par", Result::GivenUp}, {L"c.par", Result::GivenUp}},
     // The busy instance turned the Quit away too, and is still there.
     {"The CAD application that the run started did not shut down, and may still be running without a window: {+}"}},
    {"BusyForAWhileThenFine",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.busyMs = 1500, .patienceMs = 10000},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}}},
    {"ATimeOutEndsTheInstanceThatTheRunStarted",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--timeout", L"60"}),
     {.starts = 2, .hangPumping = {L"b.par"}, .fileTimeoutMs = 2000},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "did not finish within 2 s; the CAD application was ended"},
      {L"c.par", Result::Converted}}},
    // The user's session hangs in the Open of b.par: it is left running, the rest is not run, and
    // the program ends without waiting for the call.
    {"ATimeOutLeavesTheUsersSessionRunning",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.attached = true, .starts = 0, .quits = 0, .hangAtOpen = L"b.par", .fileTimeoutMs = 2000},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "did not finish within 2 s; the CAD session is the user's own and was left running"},
      {L"c.par", Result::NotRun,
       "not tried: the CAD session did not answer, and as it is the user's own it was left running"}}},
    {"LostAndStartedAgain",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.dieAtOpen = L"b.par", .starts = 2},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}}},

    // ---- Outputs complete or absent: a part not converted leaves no output that its turn wrote ----
    {"SuccessWithoutAFile",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.writeNothing = {L"b.par"}},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "the CAD application reported success but wrote no file"},
      {L"c.par", Result::Converted}}},
    {"SuccessWithAnEmptyFile",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.writeEmpty = {L"b.par"}},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "the CAD application reported success but wrote an empty file"},
      {L"c.par", Result::Converted}}},
    // An output that the write did not touch is no output of this run, and stays.
    {"SuccessWithTheOldOutputLeftAsItWas",
     With(kPlainParts, {{L"b.stp", "an old output", 90}}),
     Args({L"{parts}", L"--format", L"stp"}),
     {.writeNothing = {L"b.par"}},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "the CAD application reported success but wrote no file"},
      {L"c.par", Result::Converted}}},
    {"FailedWriteBesideAnOldOutput",
     With(kPlainParts, {{L"b.stp", "an old output", 90}}),
     Args({L"{parts}", L"--format", L"stp"}),
     {.failWrite = {L"b.par"}},
     1,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Failed}, {L"c.par", Result::Converted}}},
    // The half-written output is written whole by the next instance.
    {"LostInTheMiddleOfAWriteAndStartedAgain",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.starts = 2, .dieInWrite = L"b.par"},
     0,
     {{L"a.par", Result::Converted}, {L"b.par", Result::Converted}, {L"c.par", Result::Converted}}},
    {"LostInTheMiddleOfAWriteTwice",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}),
     {.starts = 3, .dieInWrite = L"b.par", .dieTimes = 2},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "the CAD application was lost twice on this file: {+}"},
      {L"c.par", Result::Converted}}},
    // An old output that the dying write changed is no longer the old one: it goes.
    {"LostInTheMiddleOfAWriteOverAnOldOutput",
     With(kPlainParts, {{L"b.stp", "an old output", 90, 0, true}}),
     Args({L"{parts}", L"--format", L"stp"}),
     {.starts = 3, .dieInWrite = L"b.par", .dieTimes = 2},
     1,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Failed, "the CAD application was lost twice on this file: {+}"},
      {L"c.par", Result::Converted}}},

    // ---- Restarting every N parts ----
    {"RestartEveryTwo",
     {{L"a.par"}, {L"b.par"}, {L"c.par"}, {L"d.par"}, {L"e.par"}},
     Args({L"{parts}", L"--format", L"stp", L"--restart-every", L"2"}),
     {.starts = 3, .quits = 3},
     0,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Converted},
      {L"c.par", Result::Converted},
      {L"d.par", Result::Converted},
      {L"e.par", Result::Converted}}},
    // Only the parts that the instance converts count: the skipped ones ask nothing of it.
    {"RestartEveryTwoWithSkippedParts",
     {{L"a.par", "part", 60},
      {L"b.par", "part", 60},
      {L"b.stp", "up to date", 30},
      {L"c.par", "part", 60},
      {L"c.stp", "up to date", 30},
      {L"d.par", "part", 60},
      {L"e.par", "part", 60}},
     Args({L"{parts}", L"--format", L"stp", L"--skip-existing", L"--restart-every=2"}),
     {.starts = 2, .quits = 2},
     0,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Skipped},
      {L"c.par", Result::Skipped},
      {L"d.par", Result::Converted},
      {L"e.par", Result::Converted}}},
    {"RestartEveryTwoInTheUsersSession",
     {{L"a.par"}, {L"b.par"}, {L"c.par"}, {L"d.par"}, {L"e.par"}},
     Args({L"{parts}", L"--format", L"stp", L"--restart-every", L"2"}),
     {.attached = true, .starts = 0, .quits = 0},
     0,
     {{L"a.par", Result::Converted},
      {L"b.par", Result::Converted},
      {L"c.par", Result::Converted},
      {L"d.par", Result::Converted},
      {L"e.par", Result::Converted}},
     {"The CAD application is your own CAD session, so it was not restarted every 2 files."}},

    // Wine lists a name that Windows forbids but opens no path that holds a quote: the part fails,
    // and its paths, with a comma and quotes, go into the log.
    {"NameWithQuotesAndAComma",
     {},
     Args({L"{fixtures}\\odd-names\\csv", L"--format", L"stp"}),
     {},
     1,
     {{L"a,b \"c\".par", Result::Failed}}},

    // ---- Which parts ----
    {"FolderWithoutRecursion",
     kTree,
     Args({L"{parts}", L"--format", L"stl"}),
     {},
     0,
     {{L"top.par", Result::Converted}}},
    {"Recursive", kTree, Args({L"--recursive", L"{parts}", L"--format", L"stl"}), {}, 0, kTreeParts},
    {"SkipExisting",
     {{L"a.par", "part", 60},
      {L"a.stp", "up to date", 30},
      {L"b.par", "part", 60},
      {L"b.stp", "older than its part", 90},
      {L"c.par", "part", 60},
      {L"d.par", "part", 60},
      {L"d.stp", "as old as its part", 60}},
     Args({L"{parts}", L"--skip-existing", L"--format", L"stp"}),
     {},
     0,
     {{L"a.par", Result::Skipped},
      {L"b.par", Result::Converted},
      {L"c.par", Result::Converted},
      {L"d.par", Result::Skipped}}},
    {"SkipExistingWithEveryPartUpToDate",
     {{L"a.par", "part", 60}, {L"a.igs", "new", 10}, {L"sub\\b.par", "part", 60}, {L"sub\\b.igs", "new", 10}},
     Args({L"{parts}", L"--recursive", L"--skip-existing", L"--format", L"igs"}),
     {.untouched = true},
     0,
     {{L"a.par", Result::Skipped}, {L"sub\\b.par", Result::Skipped}}},
    {"ListWithBomCrlfBlankLinesAndAPathOutside",
     {{L"a.par"},
      {L"sub\\b.par"},
      {L"деталь 1.par"},
      {L"not listed.par"},
      {L"{outside}\\c.par"},
      {L"{work}\\list.txt", kBom + "sub\\b.par\r\n\r\na.par\r\n{outside}\\c.par\r\n\r\n\r\n{parts}\\деталь 1.par\r\n"}},
     Args({L"{parts}", L"--list", L"{work}\\list.txt", L"--format", L"x_b"}),
     {},
     0,
     {{L"sub\\b.par", Result::Converted},
      {L"a.par", Result::Converted},
      {L"{outside}\\c.par", Result::Converted},
      {L"деталь 1.par", Result::Converted}}},
    {"ListWithLfAndNoBom",
     {{L"a.par"}, {L"b.par"}, {L"{work}\\list.txt", "b.par\n\na.par"}},
     Args({L"--list={work}\\list.txt", L"{parts}", L"--format", L"stp"}),
     {},
     0,
     {{L"b.par", Result::Converted}, {L"a.par", Result::Converted}}},

    // ---- Several formats, each part opened once ----
    {"ThreeFormatsWithASaveThatFailsForOne",
     {{L"gear #2.par"}, {L"деталь 1.par"}, {L"a,b.par"}},
     Args({L"{parts}", L"--format", L"stp,IGS,stl"}),
     {.failWriteTarget = {L"gear #2.igs"}},
     1,
     {{L"gear #2.par", Result::Failed, "", {{Result::Converted}, {Result::Failed}, {Result::Converted}}},
      {L"деталь 1.par", Result::Converted},
      {L"a,b.par", Result::Converted}}},
    {"SkipExistingWithOneOfThreeOutputsUpToDateAndWithAllThree",
     {{L"a.par", "part", 60},
      {L"a.igs", "up to date", 30},
      {L"a.stp", "older than its part", 90},
      {L"b c.par", "part", 60},
      {L"b c.stp", "new", 10},
      {L"b c.igs", "new", 10},
      {L"b c.stl", "new", 10}},
     Args({L"{parts}", L"--skip-existing", L"--format", L"stp,igs,stl"}),
     {},
     0,
     {{L"a.par", Result::Converted, "", {{Result::Converted}, {Result::Skipped}, {Result::Converted}}},
      {L"b c.par", Result::Skipped}}},
    {"SkipExistingWithEveryOutputUpToDate",
     {{L"a.par", "part", 60}, {L"a.stp", "new", 10}, {L"a.stl", "new", 10}},
     Args({L"{parts}", L"--skip-existing", L"--format", L"stp,stl"}),
     {.untouched = true},
     0,
     {{L"a.par", Result::Skipped}}},

    // ---- An output folder ----
    // The part folder is read-only, as one under a vault's control is: nothing is written beside
    // its parts, and the tree is made again under the output folder, which is not there yet.
    {"OutWithSubfoldersAndAReadOnlyPartFolder",
     {{L"top.par"}, {L"sub #1\\gear 2.par"}, {L"sub #1\\деталь\\x.par"}, {L"sub #1\\", "", 0, FILE_ATTRIBUTE_READONLY}},
     Args({L"{parts}", L"--recursive", L"--out", L"{work}\\out put\\new", L"--format", L"stp,stl"}),
     {},
     0,
     {{L"top.par", Result::Converted},
      {L"sub #1\\gear 2.par", Result::Converted},
      {L"sub #1\\деталь\\x.par", Result::Converted}}},
    // The output folder inside FOLDER: the walk does not enter it, and an old output in it is replaced.
    {"OutInsideTheFolderIsNotWalkedInto",
     {{L"a.par"}, {L"sub\\b.par"}, {L"out\\old.par"}, {L"out\\sub\\b.stp", "an old output", 90}},
     Args({L"{parts}", L"--recursive", L"--out", L"{parts}\\out", L"--format", L"stp"}),
     {},
     0,
     {{L"a.par", Result::Converted}, {L"sub\\b.par", Result::Converted}}},
    // Two parts whose names differ only in case have one output under the output folder: the second
    // is not converted, and its reason names the first.
    {"OutWithACaseTwin",
     {{L"{work}\\list.txt", "gear.par\r\nGEAR.PAR\r\n"}},
     Args({L"{fixtures}\\odd-names\\twins", L"--list", L"{work}\\list.txt", L"--out", L"{work}\\out", L"--format",
           L"stp"}),
     {},
     1,
     {{L"gear.par", Result::Converted}, {L"GEAR.PAR", Result::Failed, "{*}that of gear.par"}}},

    // ---- A re-run of what a log did not convert ----
    {"RetryTakesTheFailedAndNotRunPartsOfALogOnceEach",
     {{L"a.par"},
      {L"b #2.par"},
      {L"деталь.par"},
      {L"c,d.par"},
      {L"{work}\\old.csv", kBom +
                               "part,output,result,reason,seconds\r\n"
                               "{parts}\\a.par,{parts}\\a.stp,converted,,1.0\r\n"
                               "{parts}\\деталь.par,{parts}\\деталь.stp,not-run,the run was stopped,\r\n"
                               "{parts}\\b #2.par,{parts}\\b #2.stp,failed,\"Cannot open \"\"b #2\"\", sorry\",0.1\r\n"
                               "\"{parts}\\c,d.par\",\"{parts}\\c,d.stp\",skipped,,\r\n"
                               "{parts}\\b #2.par,{parts}\\b #2.igs,failed,x,0.1\r\n"}},
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--format", L"stp,igs"}),
     {},
     0,
     {{L"деталь.par", Result::Converted}, {L"b #2.par", Result::Converted}}},
    {"RetryWithNothingToRetry",
     {{L"a.par"},
      {L"{work}\\old.csv",
       kBom + "part,output,result,reason,seconds\r\n{parts}\\a.par,{parts}\\a.stp,converted,,1.0\r\n"}},
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--format", L"stp"}),
     {},
     0,
     {},
     {"nothing to retry: {+}"},
     nullptr,
     false,
     true},

    // ---- Usage errors: one line, exit 2, no CAD call, nothing written ----
    {"NoFolder", kPlainParts, Args({L"--format", L"stp"}), {}, 2, {}, {"vortaline-batch: {+}"}},
    {"TwoFolders",
     With(kPlainParts, {{L"{outside}\\"}}),
     Args({L"{parts}", L"{outside}", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: {+}"}},
    {"UnknownOption",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--overwrite"}),
     {},
     2,
     {},
     {"vortaline-batch: {*}--overwrite{*}"}},
    {"OptionWithoutItsValue",
     kPlainParts,
     {L"{parts}", L"--log", L"{work}\\log.csv", L"--format"},
     {},
     2,
     {},
     {"vortaline-batch: {*}--format{*}"}},
    {"MissingFormat",
     With(kPlainParts, {{L"{work}\\log.csv", "an older log\r\n"}}),
     Args({L"{parts}"}),
     {},
     2,
     {},
     {"vortaline-batch: {*}--format{*}"}},
    {"UnknownFormat",
     With(kPlainParts, {{L"{work}\\log.csv", "an older log\r\n"}}),
     Args({L"{parts}", L"--format", L"3mf"}),
     {},
     2,
     {},
     {"vortaline-batch: {*}3mf{*}"}},
    {"MissingFolder", {}, Args({L"{work}\\no such folder", L"--format", L"stp"}), {}, 2, {}, {"vortaline-batch: {+}"}},
    {"FolderIsAFile", kPlainParts, Args({L"{parts}\\a.par", L"--format", L"stp"}), {}, 2, {}, {"vortaline-batch: {+}"}},
    {"UnreadableList",
     kPlainParts,
     Args({L"{parts}", L"--list", L"{work}\\no list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: {+}"}},
    {"ListLineNotAPart",
     With(kPlainParts, {{L"b.txt"}, {L"{work}\\list.txt", kBom + "a.par\r\n\r\nb.txt\r\nc.par\r\n"}}),
     Args({L"{parts}", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: {*}line 3{*}"}},
    {"ListLineMissingFile",
     With(kPlainParts, {{L"{work}\\list.txt", "a.par\nb.par\nmissing.par\n"}}),
     Args({L"{parts}", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: {*}line 3{*}"}},
    {"LogCannotBeCreated",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp"}, {L"--log", L"{work}\\no folder\\l.csv"}),
     {},
     2,
     {},
     {"vortaline-batch: {+}"}},
    {"ListWithRecursive",
     With(kPlainParts, {{L"{work}\\list.txt", "a.par\r\n"}}),
     Args({L"{parts}", L"--recursive", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: {+}"}},
    {"JobsZero",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--jobs", L"0"}),
     {},
     2,
     {},
     {"vortaline-batch: --jobs needs a whole number from 1 to 16: 0"}},
    {"JobsSeventeen",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--jobs=17"}),
     {},
     2,
     {},
     {"vortaline-batch: --jobs needs a whole number from 1 to 16: 17"}},
    {"JobsNotANumber",
     kPlainParts,
     Args({L"{parts}", L"--jobs", L"x", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: --jobs needs a whole number from 1 to 16: x"}},
    {"RestartEveryZero",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--restart-every", L"0"}),
     {},
     2,
     {},
     {"vortaline-batch: --restart-every needs a whole number of 1 or more: 0"}},
    {"MoreThan32767Parts",
     {},
     Args({L"{fixtures}\\parts-32768", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: {+}"}},

    {"FormatGivenTwiceInTheList",
     With(kPlainParts, {{L"{work}\\log.csv", "an older log\r\n"}}),
     Args({L"{parts}", L"--format", L"stp,igs,STP"}),
     {},
     2,
     {},
     {"vortaline-batch: --format names stp twice: stp,igs,STP"}},
    {"UnknownFormatInTheList",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp,3mf"}),
     {},
     2,
     {},
     {"vortaline-batch: unknown format: 3mf{*}"}},
    {"ShardZeroOfThree",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--shard", L"0/3"}),
     {},
     2,
     {},
     {"vortaline-batch: --shard takes K/N{*}: 0/3"}},
    {"ShardFourOfThree",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--shard=4/3"}),
     {},
     2,
     {},
     {"vortaline-batch: --shard takes K/N{*}: 4/3"}},
    {"ShardNotANumber",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--shard", L"x"}),
     {},
     2,
     {},
     {"vortaline-batch: --shard takes K/N{*}: x"}},
    {"OutNamesAFile",
     kPlainParts,
     Args({L"{parts}", L"--format", L"stp", L"--out", L"{parts}\\a.par"}),
     {},
     2,
     {},
     {"vortaline-batch: --out names a file, not a folder: {+}"}},
    {"OutCannotBeCreated",
     With(kPlainParts, {{L"{work}\\log.csv", "an older log\r\n"}}),
     Args({L"{parts}", L"--format", L"stp", L"--out", L"{parts}\\a.par\\out"}),
     {},
     2,
     {},
     {"vortaline-batch: the --out folder cannot be created: {+}"}},
    {"ListEntryOutsideTheFolderWithOut",
     With(kPlainParts, {{L"{outside}\\c.par"}, {L"{work}\\list.txt", "a.par\r\n{outside}\\c.par\r\n"}}),
     Args({L"{parts}", L"--list", L"{work}\\list.txt", L"--out", L"{work}\\out", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: line 2 of {*}list.txt: outside the folder, so it has no place under --out: {*}c.par"}},
    // No Windows name holds a quote; a list line with one is refused, and named.
    {"ListLineWithAQuote",
     With(kPlainParts, {{L"{work}\\list.txt", "a.par\r\n\"b.par\"\r\n"}}),
     Args({L"{parts}", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: line 2 of {*}: no file name holds \", {*}: \"b.par\""}},
    {"RetryLogNotOfThisProgram",
     With(kPlainParts, {{L"{work}\\old.csv", "part,output,result\r\n{parts}\\a.par,{parts}\\a.stp,failed\r\n"}}),
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: not a log of vortaline-batch{*}old.csv"}},
    {"RetryLogWithoutItsBom",
     With(kPlainParts, {{L"{work}\\old.csv",
                         "part,output,result,reason,seconds\r\n{parts}\\a.par,{parts}\\a.stp,failed,x,0.1\r\n"}}),
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: not a log of vortaline-batch{*}"}},
    {"RetryPartNoLongerThere",
     With(kPlainParts, {{L"{work}\\old.csv", kBom + "part,output,result,reason,seconds\r\n"
                                                    "{parts}\\a.par,{parts}\\a.stp,failed,x,0.1\r\n"
                                                    "{parts}\\gone.par,{parts}\\gone.stp,not-run,x,\r\n"}}),
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: line 3 of {*}old.csv: the part no longer exists: {*}gone.par"}},
    {"RetryWithList",
     With(kPlainParts,
          {{L"{work}\\list.txt", "a.par\r\n"}, {L"{work}\\old.csv", kBom + "part,output,result,reason,seconds\r\n"}}),
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: --retry and --list cannot be used together{*}"}},
    {"RetryWithRecursive",
     With(kPlainParts, {{L"{work}\\old.csv", kBom + "part,output,result,reason,seconds\r\n"}}),
     Args({L"{parts}", L"--recursive", L"--retry", L"{work}\\old.csv", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: --retry and --recursive cannot be used together{*}"}},
    // The argument that "FOLDER\" --format stp gives: the quote is told, not the --format it holds.
    {"AQuoteThatSwallowedTheLine",
     kPlainParts,
     {L"{parts}\" --format stp --log {work}\\log.csv"},
     {},
     2,
     {},
     {"vortaline-batch: the folder holds a quote: {*}my parts\" --format stp --log {*}drop the final backslash{*}"}},

    // ---- Help and version: stdout, exit 0 ----
    {"Help", {}, {L"--help"}, {}, 0, {}, {}, ListsTheExitCodes},
    {"HelpShort", {}, {L"-h"}, {}, 0, {}, {}, ListsTheExitCodes},
    {"HelpSlashQuestion", {}, {L"/?"}, {}, 0, {}, {}, ListsTheExitCodes},
    {"Version", {}, {L"--version"}, {}, 0, {}, {}, ShowsTheVersion},
};

// ---- The kinds of document ----

// A folder of the four kinds, and files of none.
const std::vector<File> kFourKinds = {{L"gear.par"}, {L"sheet.psm"}, {L"box.asm"},
                                      {L"plan.dft"}, {L"notes.txt"}, {L"old.prt"}};
const std::vector<std::wstring> kAllKinds = {L"--kind", L"par,psm,asm,dft"};

const Row kKindRows[] = {
    // Each model gets its STEP, each draft its PDF, and nothing else is written.
    {"FourKindsToStepAndPdf",
     kFourKinds,
     Args(Args({L"{parts}", L"--format", L"stp,pdf"}, kAllKinds)),
     {},
     0,
     {{L"gear.par", Result::Converted},
      {L"sheet.psm", Result::Converted},
      {L"box.asm", Result::Converted},
      {L"plan.dft", Result::Converted}}},
    // The models in two formats, the draft in one: the counts are of each document's outputs.
    {"FourKindsInTheirFormatsInTheListsOrder",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"DFT,asm,Psm,par", L"--format", L"dxf,stl,jt"}),
     {},
     0,
     {{L"gear.par", Result::Converted},
      {L"sheet.psm", Result::Converted},
      {L"box.asm", Result::Converted},
      {L"plan.dft", Result::Converted}}},
    {"DraftsOnlyToPdfAndDxf",
     {{L"a.dft"}, {L"B.DFT"}, {L"gear.par"}, {L"box.asm"}},
     Args({L"{parts}", L"--kind", L"dft", L"--format", L"pdf,dxf"}),
     {},
     0,
     {{L"a.dft", Result::Converted}, {L"B.DFT", Result::Converted}}},
    // Two documents with one output: the second in list order is not converted, and its reason
    // names the first; each of them gets its other outputs.
    {"APartBesideAnAssemblyOfTheSameName",
     {{L"gear.par"}, {L"gear.asm"}, {L"{work}\\list.txt", "gear.par\r\ngear.asm\r\n"}},
     Args({L"{parts}", L"--kind", L"asm,par", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     1,
     {{L"gear.par", Result::Converted},
      {L"gear.asm", Result::Failed, "not converted: its output would overwrite that of {*}\\gear.par"}}},
    {"AnAssemblyBesideAPartOfTheSameNameUnderOut",
     {{L"gear.asm"}, {L"GEAR.par"}, {L"{work}\\list.txt", "gear.asm\r\nGEAR.par\r\n"}},
     Args({L"{parts}", L"--kind", L"par,asm", L"--list", L"{work}\\list.txt", L"--out", L"{work}\\out", L"--format",
           L"stl,stp"}),
     {},
     1,
     {{L"gear.asm", Result::Converted},
      {L"GEAR.par",
       Result::Failed,
       "",
       {{Result::Failed, "not converted: its output would overwrite that of gear.asm"},
        {Result::Failed, "not converted: its output would overwrite that of gear.asm"}}}}},
    {"RecursiveWithOut",
     {{L"top.par"},
      {L"sub\\s.psm"},
      {L"sub\\a.asm"},
      {L"sub\\deeper\\d.dft"},
      {L"sub\\deeper\\notes.txt"},
      {L"out\\old.dft"}},
     Args(Args({L"{parts}", L"--recursive", L"--out", L"{parts}\\out", L"--format", L"stp,pdf,dwg"}, kAllKinds)),
     {},
     0,
     {{L"top.par", Result::Converted},
      {L"sub\\s.psm", Result::Converted},
      {L"sub\\a.asm", Result::Converted},
      {L"sub\\deeper\\d.dft", Result::Converted}}},
    {"ListWithALineOfAKindNotGiven",
     With(kFourKinds, {{L"{work}\\list.txt", "gear.par\r\nsheet.psm\r\nplan.dft\r\n"}}),
     Args({L"{parts}", L"--kind", L"par,psm", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: line 3 of {*}list.txt: not a .par or .psm file: plan.dft"}},
    {"ListOfDraftsWithAPartByDefault",
     With(kFourKinds, {{L"{work}\\list.txt", "plan.dft\r\n"}}),
     Args({L"{parts}", L"--list", L"{work}\\list.txt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: line 1 of {*}list.txt: not a .par file: plan.dft"}},
    // The log's part and its draft failed; retried for drafts, the draft alone is taken.
    {"RetryOfALogOfTwoKindsWithOne",
     With(kFourKinds,
          {{L"{work}\\old.csv", kBom + "part,output,result,reason,seconds\r\n"
                                       "{parts}\\gear.par,{parts}\\gear.stp,failed,x,0.1\r\n"
                                       "{parts}\\plan.dft,{parts}\\plan.pdf,not-run,the run was stopped,\r\n"
                                       "{parts}\\box.asm,{parts}\\box.stp,converted,,1.0\r\n"}}),
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--kind", L"dft", L"--format", L"pdf"}),
     {},
     0,
     {{L"plan.dft", Result::Converted}}},
    {"RetryOfALogWithNoneOfTheKindsGiven",
     With(kFourKinds, {{L"{work}\\old.csv", kBom + "part,output,result,reason,seconds\r\n"
                                                   "{parts}\\gear.par,{parts}\\gear.stp,failed,x,0.1\r\n"
                                                   "{parts}\\box.asm,{parts}\\box.stp,failed,x,0.1\r\n"}}),
     Args({L"{parts}", L"--retry", L"{work}\\old.csv", L"--kind", L"dft,psm", L"--format", L"pdf,stp"}),
     {},
     0,
     {},
     {"nothing to retry: {*}old.csv records no .dft or .psm file as failed or not-run"},
     nullptr,
     false,
     true},
    {"ADraftWhoseSaveAsFails",
     kFourKinds,
     Args(Args({L"{parts}", L"--format", L"pdf,stp"}, kAllKinds)),
     {.failWrite = {L"plan.dft"}},
     1,
     {{L"gear.par", Result::Converted},
      {L"sheet.psm", Result::Converted},
      {L"box.asm", Result::Converted},
      {L"plan.dft", Result::Failed, "Cannot save {*}plan.dft as {*}plan.pdf: {*}(FailWrite){*}"}}},
    // The assembly does not know the name: its output fails, the kinds after it go on.
    {"ANonPartDocumentThatDoesNotKnowSaveAs",
     With(kFourKinds, {{L"wheel.asm"}}),
     Args(Args({L"{parts}", L"--format", L"stp,pdf"}, kAllKinds)),
     {.noSaveAs = {L"asm"}},
     1,
     {{L"gear.par", Result::Converted},
      {L"sheet.psm", Result::Converted},
      {L"box.asm", Result::Failed, "the document has no SaveAs"},
      {L"wheel.asm", Result::Failed, "the document has no SaveAs"},
      {L"plan.dft", Result::Converted}}},

    // A new instance knows no name of the last one's: the drafts' names are looked up on each.
    {"RestartEveryOneWithDrafts",
     {{L"a.dft"}, {L"b.dft"}, {L"c.par"}},
     Args({L"{parts}", L"--kind", L"dft,par", L"--format", L"dwg,x_b", L"--restart-every", L"1"}),
     {.starts = 3, .quits = 3},
     0,
     {{L"a.dft", Result::Converted}, {L"b.dft", Result::Converted}, {L"c.par", Result::Converted}}},

    // ---- Usage errors of the kinds: one line, exit 2, no CAD call, nothing written ----
    {"AKindThatTakesNoneOfTheFormats",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"par,dft", L"--format", L"stp,stl"}),
     {},
     2,
     {},
     {"vortaline-batch: drafts (dft) take pdf, dxf or dwg; --format gives none of them"}},
    {"SheetMetalThatTakesNoneOfTheFormats",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"psm,dft", L"--format", L"pdf"}),
     {},
     2,
     {},
     {"vortaline-batch: sheet metal (psm) takes igs, sat, stp, x_t, x_b, stl or jt; --format gives none of them"}},
    {"AFormatOfDraftsWithoutTheirKind",
     kFourKinds,
     Args({L"{parts}", L"--format", L"stp,pdf"}),
     {},
     2,
     {},
     {"vortaline-batch: pdf is a format of drafts: add --kind dft"}},
    {"AFormatOfModelsWithDraftsAlone",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"dft", L"--format", L"pdf,jt"}),
     {},
     2,
     {},
     {"vortaline-batch: jt is a format of parts, sheet metal and assemblies: add --kind par, psm or asm"}},
    {"UnknownKind",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"par,prt", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: unknown kind: prt (use par, psm, asm or dft)"}},
    {"KindGivenTwiceInTheList",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"par,asm,PAR", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: --kind names par twice: par,asm,PAR"}},
    {"KindOptionGivenTwice",
     kFourKinds,
     Args({L"{parts}", L"--kind", L"par", L"--kind=asm", L"--format", L"stp"}),
     {},
     2,
     {},
     {"vortaline-batch: --kind given twice"}},
};

// ---- Several instances at once ----

// Twelve parts, made an hour before the run so that an output written by it is up to date.
const std::vector<File> kTwelveParts = {{L"a.par", "part", 60}, {L"b.par", "part", 60}, {L"c.par", "part", 60},
                                        {L"d.par", "part", 60}, {L"e.par", "part", 60}, {L"f.par", "part", 60},
                                        {L"g.par", "part", 60}, {L"h.par", "part", 60}, {L"i.par", "part", 60},
                                        {L"j.par", "part", 60}, {L"k.par", "part", 60}, {L"l.par", "part", 60}};

std::vector<Part> TwelveParts(Result result, const std::map<std::wstring, Part>& except = {}) {
    std::vector<Part> parts;
    for (const File& file : kTwelveParts) {
        const auto it = except.find(file.path);
        parts.push_back(it != except.end() ? it->second : Part{file.path, result});
    }
    return parts;
}

// An Open takes long enough for every job's instance to come up (a start takes about a second
// under Wine, and they come one at a time) before the first job has emptied the queue.
const Row kJobsRows[] = {
    {.name = "FourJobsOverTwelveParts",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--format", L"stp", L"--jobs", L"4"}),
     .cad =
         {.starts = 4, .quits = 4, .oneProcessPerStart = true, .openMs = 1000, .closed = 0, .everyInstanceOpens = true},
     .exitCode = 0,
     .parts = TwelveParts(Result::Converted)},
    // Every start reaches the one process that runs: the further ones add no job, and that
    // process is quit once.
    {.name = "FourJobsOverOneProcessForEveryStart",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--format", L"stp", L"--jobs", L"4"}),
     .cad = {.starts = 1, .quits = 1, .openMs = 500, .instances = 1, .closed = 0},
     .exitCode = 0,
     .parts = TwelveParts(Result::Converted),
     .endLines = {"The CAD application served a further start from an instance already running, so the run used 1 "
                  "instance."}},
    // b.par's Open hangs in a prompt past the limit: its instance alone is ended, and its job goes on
    // with a new one (as many starts as the timing gives, each quit or ended).
    {.name = "AHangInOneJobEndsThatInstanceAlone",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--format", L"stp", L"--jobs", L"4"}),
     .cad = {.starts = -1,
             .quits = -1,
             .hangPumping = {L"b.par"},
             .fileTimeoutMs = 2000,
             .oneProcessPerStart = true,
             .openMs = 1000,
             .closed = 1},
     .exitCode = 1,
     .parts = TwelveParts(Result::Converted,
                          {{L"b.par",
                            {L"b.par", Result::Failed, "did not finish within 2 s; the CAD application was ended"}}})},
    // The first job attaches to the user's session, whose Open of a.par hangs past the limit: that
    // job retires and the session is left running; the other jobs, each on an instance of its own,
    // go on to the end, and the program ends without waiting for the hung call.
    {.name = "AHangInTheUsersSessionRetiresTheFirstJobAlone",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--format", L"stp", L"--jobs", L"4"}),
     .cad = {.attached = true,
             .starts = -1,
             .quits = -1,
             .hangAtOpen = L"a.par",
             .fileTimeoutMs = 2000,
             .oneProcessPerStart = true,
             .openMs = 500,
             .instances = -1,
             .closed = 0},
     .exitCode = 1,
     .parts = TwelveParts(Result::Converted,
                          {{L"a.par",
                            {L"a.par", Result::Failed,
                             "did not finish within 2 s; the CAD session is the user's own and was left running"}}})},
    // A Ctrl+C once every job has its instance: each job stops after its call in flight, the parts
    // not reached are not run, and every instance is quit.
    {.name = "CtrlCDuringFourJobs",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--format", L"stp", L"--jobs", L"4"}),
     .cad = {.starts = 4, .quits = 4, .oneProcessPerStart = true, .openMs = 1500, .closed = 0},
     .exitCode = 4,
     .parts = TwelveParts(Result::Stopped),
     .cut = Cut::CtrlC},
    // Ended from outside while its four instances run; the next run ends each of them as a
    // timed-out one is ended, and converts what the first one did not.
    {.name = "TheInstancesOfAKilledRunOfFourJobsAreEndedByTheNextRun",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--skip-existing", L"--format", L"stp", L"--jobs", L"4"}),
     .cad = {.starts = -1, .quits = -1, .oneProcessPerStart = true, .openMs = 1000, .instances = -1},
     .exitCode = 0,
     .parts = TwelveParts(Result::Converted),
     .cut = Cut::Kill,
     .cutAfter = 6},
    // The process of the start under way outlives the run with no record; the next run's first job
    // is served by it, as a run of one job would be, and takes it as its own: it quits it at the
    // end, though it cannot tell its process, and so says that it could not record it.
    {.name = "AKilledRunOfFourJobsWithAStartUnderWayIsTakenUpByTheNextRun",
     .files = kTwelveParts,
     .args = Args({L"{parts}", L"--skip-existing", L"--format", L"stp", L"--jobs", L"4"}),
     .cad = {.starts = -1, .quits = -1, .oneProcessPerStart = true, .openMs = 1000, .instances = -1},
     .exitCode = 0,
     .parts = TwelveParts(Result::Converted),
     .endLines = {"The CAD application that the run started could not be recorded, so if the run is ended from "
                  "outside, the next run will not shut it down: the process of the instance is not known"},
     .cut = Cut::KillDuringAStart},
};

// ---- The fixture ----

// What a row expects, made concrete for the folders of the case.
struct Expected {
    DWORD exitCode = 0;
    std::wstring folder;                      // FOLDER
    std::vector<std::wstring> exts;           // the output extensions, in format order
    std::vector<std::wstring> kinds{L"par"};  // --kind's, in lower case
    std::wstring out;                         // --out's folder, or empty for outputs beside their parts
    std::string shard;                        // "K of N" for --shard K/N, or empty
    std::wstring log;                         // --log's file, or empty
    bool oneLine = false;                     // one line that is no usage error
    bool quiet = false;
    std::vector<Part> parts;  // in part order, names as shown
    std::vector<std::string> endLines;
    Cad cad;
    void (*checkOut)(const std::string&) = nullptr;
    std::wstring stopping;              // a line expected once anywhere among the others (after a Ctrl+C)
    std::vector<std::wstring> removed;  // files made before the run that it removes, below {work}
    // --jobs's. With more than one, the parts' lines come as each part ends, in any order, and a
    // note may come among them: the end lines are then found anywhere before the summary.
    int jobs = 1;
    int instances = 0;  // as Cad::instances, made concrete
};

class BatchRun : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        parts_ = work_.path() + L"\\my parts";
        outside_ = work_.path() + L"\\outside";
        journal_ = work_.path() + L"\\journal.txt";
        timeline_ = work_.path() + L"\\timeline.txt";
        ::CreateDirectoryW(parts_.c_str(), nullptr);
        config_ = std::make_unique<test::StandinConfig>(journal_);
        const DWORD size = ::GetEnvironmentVariableW(L"VORTALINE_FIXTURES", nullptr, 0);
        fixtures_.resize(size);
        fixtures_.resize(::GetEnvironmentVariableW(L"VORTALINE_FIXTURES", fixtures_.data(), size));
    }

    void TearDown() override {
        for (const std::wstring& folder : folderAttributes_)
            ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
        config_->Delete(L"SlowMs");
        config_->Delete(L"BusyMs");
        config_->Delete(L"HangPumpingAtOpen");
        if (hung_) {
            // A stand-in that the run left hung ends itself once let go, and the class is started
            // again for the rows after this one.
            release_.Release();
            EXPECT_TRUE(test::WaitForStandinsToEnd(journal_, 20000)) << "a stand-in is still running";
            EXPECT_EQ(test::StartStandinAgain(), S_OK) << "the stand-in could not be started again after the hang";
        }
        // A stand-in still up once its client is gone is told to quit; the user's own, too.
        if (!test::WaitForStandinsToEnd(journal_, userInstance_ ? 0 : 3000)) {
            if (ComPtr<IDispatch> app = AttachToStandin()) CallMember(app.Get(), Quit, Method);
        }
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_, 20000)) << "a stand-in is still running";
        config_.reset();
    }

    std::wstring Expand(std::wstring text) const {
        const std::pair<const wchar_t*, const std::wstring*> names[] = {{L"{parts}", &parts_},
                                                                        {L"{outside}", &outside_},
                                                                        {L"{work}", &work_.path()},
                                                                        {L"{fixtures}", &fixtures_}};
        for (const auto& [name, value] : names) {
            const std::wstring from = name;
            for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + value->size()))
                text.replace(at, from.size(), *value);
        }
        return text;
    }
    std::string ExpandUtf8(const std::string& text) const {
        std::string out = text;
        for (const wchar_t* name : {L"{parts}", L"{outside}", L"{work}"})
            out = Replace(out, Utf8(name), Utf8(Expand(name)));
        return out;
    }

    // The full path of a file of the row.
    std::wstring PathOf(const std::wstring& name) const {
        return name.rfind(L"{", 0) == 0 ? Expand(name) : parts_ + L"\\" + name;
    }

    void MakeFiles(const std::vector<File>& files) {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        for (const File& file : files) {
            const std::wstring path = PathOf(file.path);
            if (path.back() == L'\\') {
                MakeFolders(work_.path(), path.substr(0, path.size() - 1));
                continue;
            }
            MakeFolders(work_.path(), Parent(path));
            UniqueFile handle(
                ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(handle) << "cannot make " << Utf8(path);
            const std::string content = ExpandUtf8(file.content);
            DWORD written = 0;
            ::WriteFile(handle.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
            handle.reset();
            SetLastWrite(path, MinutesAgo(ticks, file.ageMinutes));
            if (file.attributes != 0) ::SetFileAttributesW(path.c_str(), file.attributes);
        }
        // A folder's attributes once the files in it are made.
        for (const File& file : files) {
            const std::wstring path = PathOf(file.path);
            if (path.back() != L'\\' || file.attributes == 0) continue;
            const std::wstring folder = path.substr(0, path.size() - 1);
            ::SetFileAttributesW(folder.c_str(), file.attributes);
            folderAttributes_.push_back(folder);
        }
    }

    // The user's own instance, started by hand and up in the Running Object Table.
    bool StartUserInstance() { return test::StartUserStandin(userInstance_); }

    // Sets the stand-in up as the row's CAD session.
    void SetUpCad(const Cad& cad) {
        if (!cad.failOpen.empty()) config_->SetNames(L"FailOpen", cad.failOpen);
        if (!cad.failWrite.empty()) config_->SetNames(L"FailWrite", cad.failWrite);
        if (!cad.failWriteTarget.empty()) config_->SetNames(L"FailWriteTarget", cad.failWriteTarget);
        if (!cad.dieAtOpen.empty()) config_->SetString(L"DieAtOpen", cad.dieAtOpen);
        if (cad.busyMs != 0) config_->SetDword(L"BusyMs", cad.busyMs);
        if (cad.refuseStart) config_->SetDword(L"RefuseStart", 1);
        if (cad.patienceMs != 0)
            patience_ = std::make_unique<test::ScopedEnvironment>(L"VORTALINE_BUSY_PATIENCE_MS",
                                                                  std::to_wstring(cad.patienceMs));
        if (cad.failSettingRestore != 0) config_->SetDword(L"FailSettingRestore", cad.failSettingRestore);
        if (!cad.writeNothing.empty()) config_->SetNames(L"WriteNothing", cad.writeNothing);
        if (!cad.writeEmpty.empty()) config_->SetNames(L"WriteEmpty", cad.writeEmpty);
        if (!cad.dieInWrite.empty()) config_->SetString(L"DieInWrite", cad.dieInWrite);
        if (cad.dieTimes != 0) config_->SetDword(L"DieTimes", cad.dieTimes);
        if (!cad.hangPumping.empty()) config_->SetNames(L"HangPumpingAtOpen", cad.hangPumping);
        if (!cad.noSaveAs.empty()) config_->SetNames(L"NoSaveAs", cad.noSaveAs);
        if (cad.fileTimeoutMs != 0)
            fileTimeout_ = std::make_unique<test::ScopedEnvironment>(L"VORTALINE_FILE_TIMEOUT_MS",
                                                                     std::to_wstring(cad.fileTimeoutMs));
        if (cad.oneProcessPerStart) config_->SetDword(L"OneProcessPerStart", 1);
        if (cad.openMs != 0) config_->SetDword(L"OpenMs", cad.openMs);
        if (cad.slowMs != 0) config_->SetDword(L"SlowMs", cad.slowMs);
        if (cad.everyInstanceOpens) config_->SetString(L"Timeline", timeline_);
        hung_ = !cad.hangAtOpen.empty();
        if (cad.attached) {
            config_->SetDword(L"Setting59", 1);
            config_->SetDword(L"Setting18", 0);
            ASSERT_TRUE(StartUserInstance()) << "the user's instance did not come up";
            // With a process per start, the user's session serves no start once it has served one.
            if (cad.oneProcessPerStart) {
                CLSID clsid{};
                ASSERT_EQ(::CLSIDFromProgID(L"SolidEdge.Application", &clsid), S_OK);
                ComPtr<IDispatch> served;
                ASSERT_EQ(::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&served)), S_OK);
            }
        }
        // Once the user's instance is up: it hangs, not its start.
        if (hung_) config_->SetString(L"HangAtOpen", cad.hangAtOpen);
    }

    std::vector<std::wstring> ExpandArgs(const std::vector<std::wstring>& args) const {
        std::vector<std::wstring> out;
        for (const std::wstring& arg : args) out.push_back(Expand(arg));
        return out;
    }

    // A path of the command line as a full path.
    std::wstring Absolute(const std::wstring& path, bool inWork) const {
        const bool relative = path.size() < 2 || (path[1] != L':' && path[0] != L'\\');
        return relative && inWork ? work_.path() + L"\\" + path : path;
    }

    // The row made concrete: FOLDER, the format, the log, and the parts in part order.
    Expected ExpectationOf(const Row& row) const {
        Expected e;
        e.exitCode = row.exitCode;
        e.endLines = row.endLines;
        if (row.cut == Cut::CtrlC) {
            e.stopping = kStopping;
            e.endLines.insert(e.endLines.begin(), "The run was stopped.");
        }
        e.cad = row.cad;
        e.checkOut = row.checkOut;
        e.oneLine = row.oneLine;
        for (const File& file : row.files)
            if (file.removed) e.removed.push_back(PathOf(file.path).substr(work_.path().size() + 1));
        bool recursive = false, listed = false;
        const std::vector<std::wstring> args = ExpandArgs(row.args);
        for (size_t i = 0; i < args.size(); ++i) {
            const std::wstring& arg = args[i];
            const auto value = [&](const wchar_t* option) -> std::optional<std::wstring> {
                const std::wstring eq = std::wstring(option) + L"=";
                if (arg.rfind(eq, 0) == 0) return arg.substr(eq.size());
                if (arg == option && i + 1 < args.size()) return args[++i];
                return std::nullopt;
            };
            if (auto format = value(L"--format")) {
                for (size_t at = 0; at <= format->size();) {
                    const size_t comma = std::min(format->find(L',', at), format->size());
                    std::wstring ext = format->substr(at, comma - at);
                    for (wchar_t& c : ext) c = static_cast<wchar_t>(::towlower(c));
                    e.exts.push_back(ext);
                    at = comma + 1;
                }
            } else if (auto kind = value(L"--kind")) {
                e.kinds.clear();
                for (size_t at = 0; at <= kind->size();) {
                    const size_t comma = std::min(kind->find(L',', at), kind->size());
                    std::wstring name = kind->substr(at, comma - at);
                    for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));
                    e.kinds.push_back(name);
                    at = comma + 1;
                }
            } else if (auto log = value(L"--log")) {
                e.log = Absolute(*log, row.inWork);
            } else if (auto out = value(L"--out")) {
                e.out = Absolute(*out, row.inWork);
            } else if (auto shard = value(L"--shard")) {
                e.shard = Replace(Utf8(*shard), "/", " of ");
                listed = true;  // the row names the shard's parts in part order
            } else if (value(L"--list") || value(L"--retry")) {
                listed = true;
            } else if (auto jobs = value(L"--jobs")) {
                e.jobs = std::max(1, _wtoi(jobs->c_str()));
            } else if (value(L"--restart-every") || value(L"--timeout")) {
                // Its value is no FOLDER.
            } else if (arg == L"--recursive") {
                recursive = true;
            } else if (arg == L"--quiet") {
                e.quiet = true;
            } else if (arg.rfind(L"-", 0) != 0) {
                e.folder = Absolute(arg, row.inWork);
            }
        }
        e.instances = row.cad.instances != 0 ? row.cad.instances : e.jobs > 1 ? e.jobs : 0;
        if (listed || row.exitCode == 2 || row.checkOut || row.oneLine) {
            e.parts = row.parts;
            return e;
        }
        // A folder run: the parts in the order that the file system gives them, none from inside
        // an --out folder within FOLDER.
        std::vector<std::wstring> order;
        PartsIn(e.folder, L"", recursive, e.kinds, order);
        if (!e.out.empty() && e.out.rfind(e.folder + L"\\", 0) == 0) {
            const std::wstring below = e.out.substr(e.folder.size() + 1) + L"\\";
            std::erase_if(order, [&](const std::wstring& name) { return name.rfind(below, 0) == 0; });
        }
        for (const std::wstring& name : order) {
            const auto it = std::find_if(row.parts.begin(), row.parts.end(),
                                         [&](const Part& p) { return p.name == name; });
            if (it == row.parts.end()) {
                ADD_FAILURE() << "the folder holds a part that the row does not name: " << Utf8(name);
                continue;
            }
            e.parts.push_back(*it);
        }
        EXPECT_EQ(e.parts.size(), row.parts.size()) << "a part of the row is not in the folder";
        return e;
    }

    std::wstring FullPart(const Expected& e, const Part& part) const {
        return part.name.rfind(L"{", 0) == 0 ? Expand(part.name) : e.folder + L"\\" + part.name;
    }
    // The output of `part` in format `ext`: under --out's folder at its path below FOLDER, else beside it.
    std::wstring FullOutput(const Expected& e, const Part& part, const std::wstring& ext) const {
        return e.out.empty() ? OutputOf(FullPart(e, part), ext) : e.out + L"\\" + OutputOf(part.name, ext);
    }
    std::wstring Shown(const Part& part) const { return Expand(part.name); }

    std::map<std::wstring, std::string> Files() const {
        std::map<std::wstring, std::string> files;
        Snapshot(work_.path(), L"", files);
        files.erase(L"journal.txt");
        files.erase(L"timeline.txt");
        return files;
    }

    // Runs the program with the row's arguments and checks everything that the run shows.
    void RunAndCheck(const std::vector<std::wstring>& args, const Expected& e, bool inWork = false) {
        const std::map<std::wstring, std::string> before = Files();
        const size_t journalBefore = test::ReadJournalLines(journal_).size();
        Batch batch(ExpandArgs(args), inWork ? work_.path() : L"");
        ASSERT_TRUE(batch.started()) << "vortaline-batch.exe did not start: error " << batch.startError();
        const std::optional<DWORD> code = batch.Finish();
        ASSERT_TRUE(code.has_value()) << "vortaline-batch.exe did not end within " << kRunTimeoutMs << " ms"
                                      << "\nstderr so far:\n"
                                      << Listing(Lines(batch.Err()));
        Check(e, *code, batch.Out(), batch.Err(), before, journalBefore);
    }

    void Check(const Expected& e, DWORD exitCode, const std::string& out, const std::string& err,
               const std::map<std::wstring, std::string>& before, size_t journalBefore);
    // The row's run, cut as the row says once every job has its instance.
    void RunWithACut(const Row& row);
    // The run under faults at random, with `jobs` jobs.
    void RunUnderFaults(int jobs);

    ComApartment com_;
    test::TempFolder work_{L"batch"};
    std::wstring parts_, outside_, journal_, timeline_, fixtures_;
    std::unique_ptr<test::StandinConfig> config_;
    std::unique_ptr<test::ScopedEnvironment> patience_;
    std::unique_ptr<test::ScopedEnvironment> fileTimeout_;
    test::StandinRelease release_;  // made, not set, before a stand-in may hang on it
    bool hung_ = false;             // the row leaves a stand-in hung
    UniqueHandle userInstance_;
    std::vector<std::wstring> folderAttributes_;  // folders made with attributes, taken off after the row
};

// The head of a progress line: "[3/5] ". Built by appending: GCC 12 warns wrongly (-Wrestrict)
// about a literal added in front of std::to_string.
std::string Counter(size_t number, size_t count) {
    std::string text = "[";
    text += std::to_string(number);
    text += '/';
    text += std::to_string(count);
    text += "] ";
    return text;
}

// Each output's end of `part`, in format order, for `formats` formats.
std::vector<Out> OutputsOf(const Part& part, size_t formats) {
    if (!part.outputs.empty()) return part.outputs;
    return std::vector<Out>(formats, Out{part.result, part.reason});
}

bool Timed(Result result) { return result == Result::Converted || result == Result::Failed; }

// The expected progress line of the part at `index`, as a pattern: with one format, as it has
// always been; with several, each output's end in turn, then the time of a part that was opened.
std::string ProgressPattern(size_t index, size_t count, const std::string& shown,
                            const std::vector<std::string>& outputs, const std::vector<Out>& ends) {
    std::string line = Counter(index + 1, count) + shown + " -> ";
    if (outputs.size() == 1) {
        line += outputs[0] + " ";
        switch (ends[0].result) {
            case Result::Converted: return line + "ok {T} s";
            case Result::Failed: return line + "failed {T} s: " + ends[0].reason;
            case Result::Refused: return line + "failed: " + ends[0].reason;
            case Result::Skipped: return line + "skipped";
            case Result::NotRun: return line + "not run: " + ends[0].reason;
            case Result::GivenUp:
            case Result::Stopped: break;
        }
        return "";
    }
    bool timed = false;
    for (size_t i = 0; i < outputs.size(); ++i) {
        line += (i == 0 ? "" : ", ") + outputs[i] + " ";
        switch (ends[i].result) {
            case Result::Converted: line += "ok"; break;
            case Result::Failed:
            case Result::Refused: line += "failed: " + ends[i].reason; break;
            case Result::Skipped: line += "skipped"; break;
            case Result::NotRun: line += "not run: " + ends[i].reason; break;
            case Result::GivenUp:
            case Result::Stopped: return "";
        }
        timed |= Timed(ends[i].result);
    }
    return timed ? line + " {T} s" : line;
}

// The results that a part's given-up outputs may show: failed or not run, each output alike; and
// those of a part that a stop may have kept from its turn: converted, or not run for the stop.
std::vector<std::vector<Out>> AllowedEnds(const std::vector<Out>& ends) {
    std::vector<std::vector<Out>> allowed{ends};
    for (const Out& end : ends) {
        if (end.result == Result::GivenUp) {
            allowed.clear();
            for (Result r : {Result::Failed, Result::NotRun}) {
                std::vector<Out> one = ends;
                for (Out& o : one)
                    if (o.result == Result::GivenUp) o.result = r;
                allowed.push_back(one);
            }
            break;
        }
        if (end.result == Result::Stopped) {
            allowed.clear();
            for (const Out& r : {Out{Result::Converted, ""}, Out{Result::NotRun, "the run was stopped"}}) {
                std::vector<Out> one = ends;
                for (Out& o : one)
                    if (o.result == Result::Stopped) o = r;
                allowed.push_back(one);
            }
            break;
        }
    }
    return allowed;
}

// The number of the part that a progress line tells of: 3 for "[3/12] b.par -> ..."; 0 for a line
// of another kind.
size_t PartNumberOf(const std::string& line) {
    if (line.empty() || line[0] != '[') return 0;
    size_t number = 0, at = 1;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) number = number * 10 + (line[at] - '0');
    return at < line.size() && line[at] == '/' ? number : 0;
}

// The lines of stderr of a run of several jobs put in the order of one: the parts' lines by their
// number, then the end lines found among them (each the first line that is no part's and that
// matches its pattern), then the last line. A line that is neither stays, after the parts' lines,
// for the count of lines to show.
std::vector<std::string> InRunOrder(std::vector<std::string> lines, const std::vector<std::string>& endLines) {
    if (lines.empty()) return lines;
    const std::string summary = lines.back();
    lines.pop_back();
    std::vector<std::string> ends;
    for (const std::string& pattern : endLines) {
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return PartNumberOf(line) == 0 && Matches(pattern, line);
        });
        if (at == lines.end()) continue;
        ends.push_back(*at);
        lines.erase(at);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        const size_t na = PartNumberOf(a), nb = PartNumberOf(b);
        return (na == 0 ? SIZE_MAX : na) < (nb == 0 ? SIZE_MAX : nb);
    });
    lines.insert(lines.end(), ends.begin(), ends.end());
    lines.push_back(summary);
    return lines;
}

void BatchRun::Check(const Expected& e, DWORD exitCode, const std::string& out, const std::string& err,
                     const std::map<std::wstring, std::string>& before, size_t journalBefore) {
    std::vector<std::string> lines = Lines(err);
    const std::string shownErr = "\nstderr:\n" + Listing(lines);
    EXPECT_EQ(exitCode, e.exitCode) << shownErr;
    // The formats of each part: those of --format that its kind takes.
    const auto extsOf = [&](const Part& part) {
        std::vector<std::wstring> exts;
        for (const std::wstring& ext : e.exts)
            if (Takes(KindOf(part.name), ext)) exts.push_back(ext);
        return exts;
    };
    const auto formatsOf = [&](const Part& part) { return std::max<size_t>(extsOf(part).size(), 1); };

    // ---- stdout ----
    if (e.checkOut) {
        e.checkOut(out);
        EXPECT_EQ(err, "") << shownErr;
    } else {
        EXPECT_EQ(out, "") << "stdout:\n" << Listing(Lines(out));
    }

    // ---- stderr ----
    if (!e.stopping.empty()) {
        // Found by its start, so that a line with more on it is one failure, not a shifted stderr.
        const std::string stopping = Utf8(e.stopping);
        const auto isStopping = [&](const std::string& line) { return StartsWith(line, stopping); };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isStopping), 1) << shownErr;
        for (const std::string& line : lines) {
            if (isStopping(line)) {
                EXPECT_EQ(line, stopping);
            }
        }
        lines.erase(std::remove_if(lines.begin(), lines.end(), isStopping), lines.end());
    }
    if (e.jobs > 1) lines = InRunOrder(lines, e.endLines);
    // What each part's line showed: each output's result, and with one format its reason.
    std::vector<std::vector<Out>> results;
    std::vector<std::string> reasons;
    const bool oneLine = e.exitCode == 2 || e.oneLine;
    if (oneLine) {
        ASSERT_EQ(lines.size(), 1u) << "one line" << shownErr;
        EXPECT_TRUE(Matches(e.endLines.at(0), lines[0])) << "expected: " << e.endLines[0] << shownErr;
    } else if (!e.checkOut) {
        const size_t progress = e.quiet ? 0 : e.parts.size();
        ASSERT_EQ(lines.size(), progress + e.endLines.size() + 1) << shownErr;
        for (size_t i = 0; i < e.parts.size(); ++i) {
            const Part& part = e.parts[i];
            const std::vector<std::vector<Out>> allowed = AllowedEnds(OutputsOf(part, formatsOf(part)));
            if (e.quiet) {
                results.push_back(allowed[0]);
                reasons.push_back("");
                continue;
            }
            const std::string shown = Utf8(Shown(part));
            std::vector<std::string> outputs;
            for (const std::wstring& ext : extsOf(part)) outputs.push_back(Utf8(OutputOf(Shown(part), ext)));
            std::vector<Out> seen = allowed[0];
            bool matched = false;
            for (const std::vector<Out>& ends : allowed)
                if (Matches(ProgressPattern(i, e.parts.size(), shown, outputs, ends), lines[i])) {
                    matched = true;
                    seen = ends;
                }
            EXPECT_TRUE(matched) << "line " << i + 1 << " is not as expected: "
                                 << ProgressPattern(i, e.parts.size(), shown, outputs, allowed[0]) << shownErr;
            results.push_back(seen);
            std::string reason;
            if (formatsOf(part) == 1) {
                for (const char* mark : {" s: ", " not run: ", " failed: "}) {
                    const size_t at = lines[i].find(mark);
                    if (at != std::string::npos && reason.empty()) reason = lines[i].substr(at + std::strlen(mark));
                }
            }
            reasons.push_back(reason);
        }
        for (size_t i = 0; i < e.endLines.size(); ++i)
            EXPECT_TRUE(Matches(e.endLines[i], lines[progress + i])) << "expected: " << e.endLines[i] << shownErr;
        // The counts are of outputs.
        size_t counts[4] = {};
        for (const std::vector<Out>& ends : results)
            for (const Out& end : ends) {
                const Result r = end.result == Result::GivenUp || end.result == Result::Refused ? Result::Failed
                                                                                                : end.result;
                ++counts[static_cast<int>(r)];
            }
        std::string of = std::to_string(e.parts.size()) + " parts";
        const size_t formats = std::max<size_t>(e.exts.size(), 1);
        if (e.kinds != std::vector<std::wstring>{L"par"}) {
            // Kinds other than parts: the documents, and their outputs when there are more.
            size_t outputs = 0;
            for (const Part& part : e.parts) outputs += formatsOf(part);
            of = std::to_string(e.parts.size()) + " documents";
            if (outputs != e.parts.size()) of = std::to_string(outputs) + " outputs (" + of + ")";
        } else if (formats > 1) {
            of = std::to_string(e.parts.size() * formats) + " outputs (" + of + ", " + std::to_string(formats) +
                 " formats)";
        }
        if (!e.shard.empty()) of += ", shard " + e.shard + ",";
        const std::string instances = e.instances < 0    ? "{*}"
                                      : e.instances == 0 ? ""
                                                         : " with " + std::to_string(e.instances) +
                                                               (e.instances == 1 ? " instance" : " instances");
        const std::string summary = std::to_string(counts[0]) + " converted, " + std::to_string(counts[1]) +
                                    " failed, " + std::to_string(counts[2]) + " skipped, " + std::to_string(counts[3]) +
                                    " not run, of " + of + " in {T} s" + instances + ".";
        EXPECT_TRUE(Matches(summary, lines.back())) << "expected: " << summary << shownErr;
    }

    // ---- the log: a line per output ----
    const bool logged = !e.log.empty() && !oneLine;
    if (logged) {
        const std::string bytes = test::ReadFileBytes(e.log);
        ASSERT_TRUE(StartsWith(bytes, kBom)) << "the log does not start with a UTF-8 BOM: " << bytes;
        const test::CsvText csv = test::ReadCsv(bytes, kBom.size());
        ASSERT_TRUE(csv.ok()) << "the log is no CSV at byte " << csv.problemAt << ": " << csv.problem << "\n" << bytes;
        const std::vector<test::CsvRecord>& records = csv.records;
        ASSERT_FALSE(records.empty()) << "the log has no header";
        EXPECT_EQ(records[0], (std::vector<std::string>{"part", "output", "result", "reason", "seconds"}));
        size_t lines = 1;
        for (const Part& part : e.parts) lines += formatsOf(part);
        ASSERT_EQ(records.size(), lines) << bytes;
        size_t at = 0;
        for (size_t i = 0; i < e.parts.size(); ++i) {
            const Part& part = e.parts[i];
            const std::vector<Out> expectedEnds = OutputsOf(part, formatsOf(part));
            const std::vector<std::wstring> exts = extsOf(part);
            for (size_t k = 0; k < formatsOf(part); ++k) {
                ++at;
                const std::vector<std::string>& record = records[at];
                const std::string where = "log line " + std::to_string(at + 1);
                ASSERT_EQ(record.size(), 5u) << where << "\n" << bytes;
                EXPECT_EQ(record[0], Utf8(FullPart(e, part))) << where;
                EXPECT_EQ(record[1], Utf8(FullOutput(e, part, exts.at(k)))) << where;
                const char* words[] = {"converted", "failed", "skipped", "not-run"};
                const Result seen = results.at(i).at(k).result;
                const Result result = seen == Result::GivenUp || seen == Result::Refused ? Result::Failed : seen;
                if (expectedEnds[k].result == Result::GivenUp && e.quiet) {
                    EXPECT_TRUE(record[2] == "failed" || record[2] == "not-run") << where;
                } else {
                    EXPECT_EQ(record[2], words[static_cast<int>(result)]) << where;
                }
                const bool timed = (record[2] == "converted" || record[2] == "failed") && seen != Result::Refused;
                EXPECT_TRUE(timed ? Matches("{T}", record[4]) : record[4].empty())
                    << where << " seconds: " << record[4];
                if (record[2] == "converted" || record[2] == "skipped") {
                    EXPECT_EQ(record[3], "") << where;
                } else if (!reasons[i].empty()) {
                    EXPECT_EQ(record[3], reasons[i]) << where << ": not the reason that stderr shows";
                } else {
                    EXPECT_TRUE(Matches(expectedEnds[k].reason, record[3])) << where << ": " << record[3];
                }
            }
        }
    }

    // ---- the files ----
    std::map<std::wstring, std::string> expected = before;
    for (const std::wstring& name : e.removed) expected.erase(name);
    std::vector<std::string> outputs;  // written by this run, in part and format order
    for (size_t i = 0; i < e.parts.size(); ++i) {
        const std::wstring full = FullPart(e, e.parts[i]);
        const std::vector<std::wstring> exts = extsOf(e.parts[i]);
        for (size_t k = 0; k < exts.size(); ++k) {
            const std::wstring output = FullOutput(e, e.parts[i], exts[k]);
            const bool converted = i < results.size() && results[i].at(k).result == Result::Converted;
            const std::string record = "Vortaline stand-in output\r\nsource=" + Utf8(full) +
                                       "\r\nformat=" + Utf8(exts[k]) + "\r\n";
            if (output.rfind(work_.path() + L"\\", 0) == 0) {
                if (converted) expected[output.substr(work_.path().size() + 1)] = record;
            } else if (converted) {
                EXPECT_EQ(test::ReadFileBytes(output), record) << Utf8(output);
            } else {
                EXPECT_FALSE(Exists(output)) << "written: " << Utf8(output);
            }
            if (converted) outputs.push_back(Utf8(output));
        }
    }
    // A FOLDER outside the test's own holds no output but those converted.
    if (!e.folder.empty() && e.out.empty() && e.folder.rfind(work_.path(), 0) != 0) {
        for (size_t k = 0; k < e.exts.size(); ++k) {
            size_t found = 0, converted = 0;
            WIN32_FIND_DATAW data{};
            UniqueFind find(::FindFirstFileW((e.folder + L"\\*." + e.exts[k]).c_str(), &data));
            if (find) {
                do ++found;
                while (::FindNextFileW(find.get(), &data));
            }
            for (size_t i = 0; i < results.size(); ++i) {
                const std::vector<std::wstring> exts = extsOf(e.parts[i]);
                const auto place = std::find(exts.begin(), exts.end(), e.exts[k]);
                if (place == exts.end()) continue;
                converted += results[i].at(static_cast<size_t>(place - exts.begin())).result == Result::Converted;
            }
            EXPECT_EQ(found, converted) << "outputs in " << Utf8(e.folder);
        }
    }
    std::map<std::wstring, std::string> after = Files();
    if (logged) {
        EXPECT_EQ(after.count(e.log.substr(work_.path().size() + 1)), 1u) << "no log";
        after.erase(e.log.substr(work_.path().size() + 1));
        expected.erase(e.log.substr(work_.path().size() + 1));
    }
    for (const auto& [name, bytes] : after) {
        const auto it = expected.find(name);
        if (it == expected.end())
            ADD_FAILURE() << "a file that the run was not to write: " << Utf8(name) << "\n" << bytes;
        else
            EXPECT_EQ(bytes, it->second) << Utf8(name);
    }
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(after.count(name), 1u) << "missing after the run: " << Utf8(name);

    // ---- the calls that reached the stand-in ----
    if (oneLine || e.checkOut || e.cad.untouched) {
        EXPECT_EQ(test::ReadJournalLines(journal_).size(), journalBefore)
            << "the run reached the CAD application" << JournalText(journal_);
        return;
    }
    if (!userInstance_) {
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_, 15000)) << "a stand-in runs on";
    }
    std::vector<JournalEntry> journal = test::ReadJournal(journal_);
    journal.erase(journal.begin(),
                  journal.begin() + static_cast<std::ptrdiff_t>(std::min(journalBefore, journal.size())));
    // A target runs to the end of its line, spaces and all.
    std::vector<std::string> written;
    const std::vector<std::string> journalLines = test::ReadJournalLines(journal_);
    for (size_t i = journalBefore; i < journalLines.size(); ++i)
        if (StartsWith(journalLines[i], "write target=")) written.push_back(journalLines[i].substr(13));
    if (e.jobs > 1) {
        // Several instances write in the order in which their parts come.
        std::sort(written.begin(), written.end());
        std::sort(outputs.begin(), outputs.end());
    }
    EXPECT_EQ(written, outputs) << "the outputs written are not those of the converted parts" << JournalText(journal_);
    // The application, the opener and a part document are never asked for a name. A document of
    // another kind is asked for SaveAs and Close at most once per kind on each instance, and every
    // document only for formats of its own kind.
    EXPECT_EQ(test::KindCount(journal, "names"), 0u)
        << "a name was looked up by DISPID's side" << JournalText(journal_);
    std::map<std::string, int> lookups;  // by instance, kind and name
    int instance = 0;
    for (const JournalEntry& entry : journal) {
        if (entry.kind == "start") ++instance;
        const std::string object = entry.field("obj");
        if (entry.kind == "lookup") {
            EXPECT_NE(object, "doc") << "a part document was asked for a name";
            const std::string key = std::to_string(instance) + " " + object + " " + entry.field("name");
            EXPECT_EQ(++lookups[key], 1) << "looked up again on the same instance: " << key << JournalText(journal_);
        }
        // A call on a document of another kind follows the lookup of its name on this instance.
        if (entry.kind == "call" && object != "app" && object != "docs" && object != "doc") {
            const std::string key = std::to_string(instance) + " " + object +
                                    (entry.field("path").empty() ? " Close" : " SaveAs");
            EXPECT_EQ(lookups[key], 1) << "called without its name looked up on this instance: " << key
                                       << JournalText(journal_);
        }
        if (entry.kind != "call" || entry.field("path").empty() || object == "docs") continue;
        const std::wstring kind = object == "doc" ? L"par" : FromUtf8(object);
        EXPECT_TRUE(Takes(kind, KindOf(FromUtf8(entry.field("path")))))
            << "a document of kind " << object << " was asked for " << entry.field("path") << JournalText(journal_);
    }
    for (size_t i = 0; i < e.parts.size(); ++i) {
        const std::string full = Utf8(FullPart(e, e.parts[i]));
        size_t opens = 0;
        for (const JournalEntry& entry : journal)
            opens += Call::From(entry).member() == (Member{Docs, Open}) && entry.field("path") == full ? 1 : 0;
        const std::vector<Out> ends = i < results.size() ? results[i] : OutputsOf(e.parts[i], formatsOf(e.parts[i]));
        const bool skipped = std::all_of(ends.begin(), ends.end(),
                                         [](const Out& o) { return o.result == Result::Skipped; });
        const bool written = std::any_of(ends.begin(), ends.end(),
                                         [](const Out& o) { return o.result == Result::Converted; });
        const bool died = !e.cad.dieAtOpen.empty() || !e.cad.dieInWrite.empty();
        if (skipped) {
            EXPECT_EQ(opens, 0u) << "a part whose outputs are all up to date was opened: " << full;
        } else if (formatsOf(e.parts[i]) > 1 && written && !died) {
            EXPECT_EQ(opens, 1u) << "a part is opened once for all its formats: " << full << JournalText(journal_);
        } else if (e.jobs > 1 && !died) {
            // One queue: no part is taken by two jobs. An Open that hung has no line of its own, and
            // a part that a stop kept from its end may have been opened.
            if (written) {
                EXPECT_EQ(opens, 1u) << "a part is opened once, by one job: " << full << JournalText(journal_);
            } else {
                EXPECT_LE(opens, 1u) << "a part was opened more than once: " << full << JournalText(journal_);
            }
        }
    }
    if (e.cad.starts >= 0) {
        EXPECT_EQ(test::KindCount(journal, "start"), static_cast<size_t>(e.cad.starts)) << JournalText(journal_);
    }
    if (e.cad.quits >= 0) {
        EXPECT_EQ(test::KindCount(journal, "quit"), static_cast<size_t>(e.cad.quits)) << JournalText(journal_);
    }
    if (e.cad.closed >= 0) {
        const size_t closed = test::KindCount(journal, "closed") + test::KindCount(journal, "prompt-closed");
        EXPECT_EQ(closed, static_cast<size_t>(e.cad.closed))
            << "instances ended by their windows" << JournalText(journal_);
        // Every instance that the run started was quit, or ended by its windows.
        EXPECT_EQ(test::KindCount(journal, "start"), test::KindCount(journal, "quit") + closed)
            << JournalText(journal_);
    }
    if (e.jobs > 1) {
        const std::vector<DWORD> started = test::StartedStandins(journal);
        EXPECT_EQ(std::set<DWORD>(started.begin(), started.end()).size(), started.size())
            << "two starts name one process" << JournalText(journal_);
        // The timeline names the process of each call: "<pid> <ms> <journal line>".
        if (e.cad.everyInstanceOpens) {
            std::map<DWORD, size_t> opens;
            for (const std::string& line : test::ReadJournalLines(timeline_)) {
                const size_t at = line.find(' '), call = line.find(' ', at + 1);
                if (at == std::string::npos || call == std::string::npos) continue;
                if (StartsWith(line.substr(call + 1), "call obj=docs dispid=6 "))
                    ++opens[static_cast<DWORD>(std::stoul(line.substr(0, at)))];
            }
            for (const DWORD id : started)
                EXPECT_GE(opens[id], 1u) << "instance " << id << " opened no document" << JournalText(journal_);
        }
    }
    if (e.cad.attached) {
        EXPECT_EQ(::WaitForSingleObject(userInstance_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the user's instance ended";
    }
    // A session that hung is asked nothing more, not even to have its settings back.
    if (e.cad.attached && e.cad.failSettingRestore == 0 && e.cad.hangAtOpen.empty()) {
        EXPECT_EQ(SettingCalls(journal),
                  (std::vector<std::string>{"get59=1", "get18=0", "put59=0", "put18=0", "put59=1", "put18=0"}))
            << "the settings of the user's session are not put back as they were" << JournalText(journal_);
    }
}

TEST_P(BatchRun, ShowsTheRun) {
    const Row& row = GetParam();
    MakeFiles(row.files);
    if (row.name == std::string("Recursive")) {
        const DWORD attributes = ::GetFileAttributesW((parts_ + L"\\.hidden").c_str());
        ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
            << "the dot folder is not hidden here";
    }
    SetUpCad(row.cad);
    if (HasFatalFailure()) return;
    if (row.cut != Cut::None)
        RunWithACut(row);
    else
        RunAndCheck(row.args, ExpectationOf(row), row.inWork);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRun, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Kinds, BatchRun, testing::ValuesIn(kKindRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Jobs, BatchRun, testing::ValuesIn(kJobsRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- Sequences ----

// A run in which each way of a write to fail meets one part, then the same run with
// --skip-existing once the CAD application works again: it converts exactly the parts that the
// first run did not, as none of them left an output that passes for done.
class BatchResume : public BatchRun {};

TEST_F(BatchResume, SkipExistingRedoesExactlyThePartsThatWereNotConverted) {
    const Row first = {"first",
                       {{L"a.par", "part", 60},
                        {L"b.par", "part", 60},
                        {L"c.par", "part", 60},
                        {L"d.par", "part", 60},
                        {L"d.stp", "an old output", 90},
                        {L"e.par", "part", 60}},
                       {L"{parts}", L"--skip-existing", L"--format", L"stp", L"--log", L"{work}\\first.csv"},
                       {.failWrite = {L"d.par"},
                        .starts = 3,
                        .writeNothing = {L"a.par"},
                        .writeEmpty = {L"b.par"},
                        .dieInWrite = L"c.par",
                        .dieTimes = 2},
                       1,
                       {{L"a.par", Result::Failed, "the CAD application reported success but wrote no file"},
                        {L"b.par", Result::Failed, "the CAD application reported success but wrote an empty file"},
                        {L"c.par", Result::Failed, "the CAD application was lost twice on this file: {+}"},
                        {L"d.par", Result::Failed},
                        {L"e.par", Result::Converted}}};
    MakeFiles(first.files);
    SetUpCad(first.cad);
    if (HasFatalFailure()) return;
    RunAndCheck(first.args, ExpectationOf(first));
    if (HasFailure()) return;

    for (const wchar_t* name : {L"FailWrite", L"WriteNothing", L"WriteEmpty", L"DieInWrite", L"DieTimes"})
        config_->Delete(name);
    const Row second = {"second",
                        {},
                        {L"{parts}", L"--skip-existing", L"--format", L"stp", L"--log", L"{work}\\second.csv"},
                        {},
                        0,
                        {{L"a.par", Result::Converted},
                         {L"b.par", Result::Converted},
                         {L"c.par", Result::Converted},
                         {L"d.par", Result::Converted},
                         {L"e.par", Result::Skipped}}};
    RunAndCheck(second.args, ExpectationOf(second));
}

// The part of a progress line before " -> ": "[2/5] sub\b.par" gives "sub\b.par".
std::string ShownPartOf(const std::string& line) {
    const size_t start = line.find("] ");
    const size_t arrow = line.find(" -> ");
    if (line.empty() || line[0] != '[' || start == std::string::npos || arrow == std::string::npos) return "";
    return line.substr(start + 2, arrow - start - 2);
}

// Three runs of one tree, --shard 1/3, 2/3 and 3/3: each converts its share, in the order of the
// scan, numbered within the shard; together they take every part once. A shard asks the CAD
// application for nothing more than its own parts.
// The journal lines of a part among documents of every kind are those of a run of parts alone:
// the opener, the Open, the write, SaveAs and Close by the part document's DISPIDs, and no name
// looked up. The lines of one document run from its opener's call to its Close.
TEST_F(BatchRun, APartsCallsAmongTheOtherKindsAreThoseOfARunOfPartsAlone) {
    MakeFiles(kFourKinds);
    const std::string gear = Utf8(parts_ + L"\\gear.par"), output = Utf8(parts_ + L"\\gear.stp");
    const auto linesOfThePart = [&](size_t from) {
        const std::vector<std::string> lines = test::ReadJournalLines(journal_);
        const std::string open = JournalLine(Call{Docs, Open, MethodOrGet, {VT_BYREF | VT_BSTR}, {}}, S_OK,
                                             " path=" + gear);
        const auto at = std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), open);
        if (at == lines.end() || at == lines.begin()) return std::vector<std::string>{};
        const auto close = std::find_if(at, lines.end(), [](const std::string& line) {
            return StartsWith(line, "call obj=doc dispid=6 ");
        });
        return std::vector<std::string>(at - 1, close == lines.end() ? close : close + 1);
    };
    const Row alone = {"alone", {}, {L"{parts}", L"--format", L"stp"}, {}, 0, {{L"gear.par", Result::Converted}}};
    size_t mark = test::ReadJournalLines(journal_).size();
    RunAndCheck(alone.args, ExpectationOf(alone));
    const std::vector<std::string> ofPartsAlone = linesOfThePart(mark);
    EXPECT_EQ(ofPartsAlone,
              (std::vector<std::string>{
                  JournalLine(Call{App, Documents, MethodOrGet, {}, {}}, S_OK),
                  JournalLine(Call{Docs, Open, MethodOrGet, {VT_BYREF | VT_BSTR}, {}}, S_OK, " path=" + gear),
                  "write target=" + output,
                  JournalLine(Call{Doc, SaveAs, Method, {VT_BYREF | VT_BSTR}, {0}}, S_OK, " path=" + output),
                  JournalLine(Call{Doc, Close, Method, {}, {}}, S_OK),
              }))
        << JournalText(journal_);

    const Row every = {"every",
                       {},
                       {L"{parts}", L"--kind", L"par,psm,asm,dft", L"--format", L"stp,pdf"},
                       {},
                       0,
                       {{L"gear.par", Result::Converted},
                        {L"sheet.psm", Result::Converted},
                        {L"box.asm", Result::Converted},
                        {L"plan.dft", Result::Converted}}};
    mark = test::ReadJournalLines(journal_).size();
    RunAndCheck(every.args, ExpectationOf(every));
    EXPECT_EQ(linesOfThePart(mark), ofPartsAlone) << JournalText(journal_);
}

TEST_F(BatchRun, ThreeShardsTogetherTakeEachPartExactlyOnce) {
    MakeFiles({{L"a.par"},
               {L"gear #2.par"},
               {L"деталь 1.par"},
               {L"a,b.par"},
               {L"ПРОБА.PAR"},
               {L"e.par"},
               {L"sub\\b c.par"},
               {L"sub\\деталь 2.par"},
               {L"sub\\deep\\d.par"},
               {L"sub\\deep\\f #3.par"},
               {L"sub\\g.par"},
               {L"h.par"}});
    std::vector<std::wstring> all;
    PartsIn(parts_, L"", true, {L"par"}, all);
    ASSERT_EQ(all.size(), 12u);
    std::map<std::wstring, int> taken;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("shard " + std::to_string(k));
        const std::wstring log = L"{work}\\shard " + std::to_wstring(k) + L".csv";
        const std::vector<std::wstring> args = {L"{parts}",  L"--recursive", L"--shard", std::to_wstring(k) + L"/3",
                                                L"--format", L"stp",         L"--log",   log};
        const std::map<std::wstring, std::string> before = Files();
        const size_t journalBefore = test::ReadJournalLines(journal_).size();
        Batch batch(ExpandArgs(args));
        ASSERT_TRUE(batch.started()) << "error " << batch.startError();
        const std::optional<DWORD> code = batch.Finish();
        ASSERT_TRUE(code.has_value()) << Listing(Lines(batch.Err()));
        // The shard's parts, as its lines show them: a part of the scan's order.
        Expected e;
        e.folder = parts_;
        e.exts = {L"stp"};
        e.log = Expand(log);
        e.shard = std::to_string(k) + " of 3";
        size_t next = 0;
        for (const std::string& line : Lines(batch.Err())) {
            const std::string shown = ShownPartOf(line);
            if (shown.empty()) continue;
            const std::wstring name = FromUtf8(shown);
            const auto at = std::find(all.begin() + static_cast<std::ptrdiff_t>(next), all.end(), name);
            EXPECT_NE(at, all.end()) << "not a part of the tree, or out of the scan's order: " << shown;
            if (at != all.end()) next = static_cast<size_t>(at - all.begin()) + 1;
            e.parts.push_back({name, Result::Converted});
            ++taken[name];
        }
        if (e.parts.empty()) e.cad.starts = e.cad.quits = -1;
        Check(e, *code, batch.Out(), batch.Err(), before, journalBefore);
        std::vector<JournalEntry> journal = test::ReadJournal(journal_);
        journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(journalBefore));
        size_t opens = 0;
        for (const JournalEntry& entry : journal) opens += Call::From(entry).member() == Member{Docs, Open} ? 1 : 0;
        EXPECT_EQ(opens, e.parts.size()) << JournalText(journal_);
    }
    for (const std::wstring& name : all)
        EXPECT_EQ(taken[name], 1) << "taken " << taken[name] << " times: " << Utf8(name);
    EXPECT_EQ(taken.size(), all.size());
}

// The folder as a user types it in cmd.exe, in quotes and with its final backslash: the backslash
// keeps the closing quote, so the program receives one argument that runs to the end of the line.
// It says so, and how to write the folder, rather than that no --format was given.
TEST_F(BatchRun, AFolderInQuotesWithItsFinalBackslashTypedInCmdIsToldToDropTheBackslash) {
    MakeFiles(kPlainParts);
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring exe = test::ExeFolder() + L"vortaline-batch.exe";
    const std::wstring typed = L"\"" + exe + L"\" \"" + parts_ + L"\\\" --format stp --log \"" + work_.path() +
                               L"\\log.csv\"";
    const std::wstring script = work_.path() + L"\\typed.cmd";
    {
        UniqueFile file(::CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        // cmd.exe reads a script in the console's code page: the path of the test's files is ASCII.
        std::string text = Utf8(typed);
        text.insert(0, 1, '@');
        text += "\r\n@exit /b %ERRORLEVEL%\r\n";
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }
    const std::map<std::wstring, std::string> before = Files();
    const size_t journalBefore = test::ReadJournalLines(journal_).size();
    test::ConsoleProcess cmd(std::wstring(system) + L"\\cmd.exe", {L"/c", script});
    ASSERT_TRUE(cmd.started()) << "error " << cmd.startError();
    const std::optional<DWORD> code = cmd.Finish(kRunTimeoutMs);
    ASSERT_TRUE(code.has_value());
    Expected e;
    e.exitCode = 2;
    e.folder = parts_;
    e.exts = {L"stp"};
    e.endLines = {"vortaline-batch: the folder holds a quote: " + Utf8(parts_) + "\" --format stp --log " +
                  Utf8(work_.path()) + "\\log.csv{*}: drop the final backslash{*}"};
    Check(e, *code, cmd.Out(), cmd.Err(), before, journalBefore);
}

// Six parts, each call of the stand-in slowed down so that the run takes seconds.
class BatchStop : public BatchRun {
protected:
    void SetUp() override {
        BatchRun::SetUp();
        MakeFiles({{L"a.par", "part", 60},
                   {L"b.par", "part", 60},
                   {L"c.par", "part", 60},
                   {L"d.par", "part", 60},
                   {L"e.par", "part", 60},
                   {L"f.par", "part", 60}});
        PartsIn(parts_, L"", false, {L"par"}, names_);
        ASSERT_EQ(names_.size(), 6u);
    }

    // Whether stderr holds the whole line of the part at `index` (from 1).
    static bool PartDone(const std::string& err, size_t index) {
        const size_t at = err.find(Counter(index, 6));
        return at != std::string::npos && err.find('\n', at) != std::string::npos;
    }

    std::vector<std::wstring> names_;
};

// A Ctrl+C once the first part has failed and the second is done: the run stops after the call in
// flight, every part left is "not run", and the stop's exit code wins over the failure's; the log
// holds each line as its part ends. Then --skip-existing converts what that run left, and what has
// changed since.
TEST_F(BatchStop, CtrlCStopsTheRunAndSkipExistingGoesOnFromThere) {
    config_->SetDword(L"SlowMs", 250);
    config_->SetNames(L"FailOpen", {names_[0]});
    const std::vector<std::wstring> args = {L"{parts}", L"--format", L"stp", L"--log", L"{work}\\log.csv"};
    const std::map<std::wstring, std::string> before = Files();
    std::optional<DWORD> code;
    std::string out, err;
    {
        Batch batch(ExpandArgs(args));
        ASSERT_TRUE(batch.started()) << "error " << batch.startError();
        ASSERT_TRUE(batch.WaitForErr([](const std::string& text) { return PartDone(text, 2); }, 30000))
            << "the second part was not done\n"
            << batch.Err();
        // The two parts' log lines are there while the run goes on.
        const std::wstring log = work_.path() + L"\\log.csv";
        EXPECT_TRUE(test::PumpUntil([&] { return Lines(test::ReadFileBytes(log)).size() >= 3; }, 5000))
            << "the log does not hold the lines of the parts done during the run:\n"
            << test::ReadFileBytes(log);
        const std::vector<std::string> soFar = Lines(test::ReadFileBytes(log));
        for (size_t i = 0; i < 2 && i + 1 < soFar.size(); ++i)
            EXPECT_TRUE(StartsWith(soFar[i + 1], Utf8(parts_ + L"\\" + names_[i]) + ",")) << soFar[i + 1];
        ASSERT_TRUE(batch.running()) << "the run ended before the Ctrl+C\n" << batch.Err();
        ASSERT_TRUE(batch.SendCtrlC()) << "no Ctrl+C could be raised in its console";
        code = batch.Finish(20000);
        out = batch.Out();
        err = batch.Err();
    }
    ASSERT_TRUE(code.has_value()) << "the run did not end after the Ctrl+C\n" << err;

    // The first part failed, the parts after it done before the stop, then the rest not run.
    size_t done = 1;
    for (const std::string& line : Lines(err))
        if (Matches("[{*}] {*} ok {T} s", line)) ++done;
    ASSERT_GE(done, 2u) << err;
    ASSERT_LT(done, names_.size()) << "the run was not stopped mid-way\n" << err;
    Expected first;
    first.exitCode = 4;
    first.folder = parts_;
    first.exts = {L"stp"};
    first.log = work_.path() + L"\\log.csv";
    first.endLines = {"The run was stopped."};
    first.stopping = kStopping;
    first.parts.push_back({names_[0], Result::Failed});
    for (size_t i = 1; i < names_.size(); ++i)
        first.parts.push_back({names_[i], i < done ? Result::Converted : Result::NotRun, "the run was stopped"});
    Check(first, *code, out, err, before, 0);
    // No part was opened after the one in flight at the stop.
    size_t opens = 0;
    for (const JournalEntry& entry : test::ReadJournal(journal_))
        opens += Call::From(entry).member() == Member{Docs, Open} ? 1 : 0;
    EXPECT_LE(opens, done + 1) << JournalText(journal_);

    // The second run: the failed part opens now; the second part's output is older than its part,
    // so it is redone; the other parts done are skipped, those not run are converted.
    config_->Delete(L"FailOpen");
    const std::wstring redone = parts_ + L"\\" + names_[1];
    const FILETIME partTime = LastWrite(redone);
    const ULONGLONG t = (static_cast<ULONGLONG>(partTime.dwHighDateTime) << 32) | partTime.dwLowDateTime;
    SetLastWrite(OutputOf(redone, L"stp"), MinutesAgo(t, 10));
    const std::vector<std::wstring> again = {L"{parts}", L"--skip-existing", L"--format",
                                             L"stp",     L"--log",           L"{work}\\second.csv"};
    Expected second;
    second.exitCode = 0;
    second.folder = parts_;
    second.exts = {L"stp"};
    second.log = work_.path() + L"\\second.csv";
    for (size_t i = 0; i < names_.size(); ++i)
        second.parts.push_back({names_[i], i > 1 && i < done ? Result::Skipped : Result::Converted});
    RunAndCheck(again, second);
}

// A run of two formats in which one save of the first part fails, stopped by a Ctrl+C once the
// second part is done; then --retry of its log with --skip-existing: the parts that the log
// records as failed or not run, once each and in its order, each for both formats, the outputs
// already written skipped.
TEST_F(BatchStop, RetryAfterAStoppedRunTakesTheFailedAndTheNotRunParts) {
    config_->SetDword(L"SlowMs", 250);
    const std::wstring failing = OutputOf(names_[0], L"igs");
    config_->SetNames(L"FailWriteTarget", {failing});
    std::optional<DWORD> code;
    std::string err;
    {
        Batch batch(ExpandArgs({L"{parts}", L"--format", L"stp,igs", L"--log", L"{work}\\first.csv"}));
        ASSERT_TRUE(batch.started()) << "error " << batch.startError();
        ASSERT_TRUE(batch.WaitForErr([](const std::string& text) { return PartDone(text, 2); }, 30000))
            << "the second part was not done\n"
            << batch.Err();
        ASSERT_TRUE(batch.SendCtrlC()) << "no Ctrl+C could be raised in its console";
        code = batch.Finish(20000);
        err = batch.Err();
    }
    ASSERT_EQ(code, std::optional<DWORD>(4)) << err;
    config_->Delete(L"FailWriteTarget");

    // What the log of the stopped run records: the parts to retry, in its order, once each.
    const std::string bytes = test::ReadFileBytes(work_.path() + L"\\first.csv");
    const test::CsvText csv = test::ReadCsv(bytes, kBom.size());
    ASSERT_TRUE(csv.ok()) << csv.problem << "\n" << bytes;
    std::vector<std::wstring> retried;
    bool notRun = false;
    for (size_t i = 1; i < csv.records.size(); ++i) {
        const test::CsvRecord& record = csv.records[i];
        ASSERT_EQ(record.size(), 5u) << bytes;
        if (record[2] != "failed" && record[2] != "not-run") continue;
        notRun |= record[2] == "not-run";
        const std::wstring part = FromUtf8(record[0]).substr(parts_.size() + 1);
        if (std::find(retried.begin(), retried.end(), part) == retried.end()) retried.push_back(part);
    }
    ASSERT_FALSE(retried.empty()) << bytes;
    ASSERT_EQ(retried[0], names_[0]) << "the failed save of the first part is not in the log\n" << bytes;
    ASSERT_TRUE(notRun) << "the run was not stopped mid-way\n" << bytes;

    Expected second;
    second.exitCode = 0;
    second.folder = parts_;
    second.exts = {L"stp", L"igs"};
    second.log = work_.path() + L"\\second.csv";
    for (const std::wstring& name : retried) {
        Part part{name, Result::Converted};
        for (const std::wstring& ext : second.exts)
            part.outputs.push_back(
                {Exists(OutputOf(parts_ + L"\\" + name, ext)) ? Result::Skipped : Result::Converted});
        second.parts.push_back(part);
    }
    EXPECT_EQ(second.parts[0].outputs[0].result, Result::Skipped) << "the first part's stp was written";
    RunAndCheck({L"{parts}", L"--retry", L"{work}\\first.csv", L"--skip-existing", L"--format", L"stp,igs", L"--log",
                 L"{work}\\second.csv"},
                second);
}

// The record files of `folder` that name process `instance` as their instance.
std::vector<std::wstring> RecordsNaming(const std::wstring& folder, DWORD instance) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    UniqueFind find(::FindFirstFileW((folder + L"\\instance-*").c_str(), &data));
    if (!find) return names;
    do {
        const std::string text = test::ReadFileBytes(folder + L"\\" + data.cFileName);
        if (text.find("\r\ninstance=" + std::to_string(instance) + " ") != std::string::npos)
            names.push_back(data.cFileName);
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

// The complete lines of parts that a run's stderr holds so far.
size_t PartsEnded(const std::string& err) {
    size_t ended = 0;
    for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        ended += PartNumberOf(err.substr(at, end - at)) != 0 ? 1 : 0;
    return ended;
}

void BatchRun::RunWithACut(const Row& row) {
    Expected e = ExpectationOf(row);
    const std::wstring records = InstanceRecordFolder();
    const std::map<std::wstring, std::string> before = Files();
    std::optional<DWORD> code;
    std::string out, err;
    std::vector<DWORD> instances;
    {
        Batch batch(ExpandArgs(row.args));
        ASSERT_TRUE(batch.started()) << "error " << batch.startError();
        // Every job's instance is up once the run holds a record of it: its start has returned.
        const size_t jobs = static_cast<size_t>(e.jobs);
        const bool underWay = row.cut == Cut::KillDuringAStart;
        const auto allUp = [&](const std::vector<JournalEntry>& journal) {
            const std::vector<DWORD> started = test::StartedStandins(journal);
            if (started.size() < jobs) return false;
            if (underWay) return RecordsNaming(records, started.back()).empty();
            return std::all_of(started.begin(), started.end(),
                               [&](DWORD id) { return RecordsNaming(records, id).size() == 1; });
        };
        ASSERT_TRUE(test::WaitForJournal(journal_, allUp, 30000)) << "the jobs' instances did not all start\n"
                                                                  << batch.Err() << JournalText(journal_);
        const auto ended = [&](const std::string& text) { return PartsEnded(text) >= row.cutAfter; };
        ASSERT_TRUE(underWay || batch.WaitForErr(ended, 30000)) << "no part ended\n" << batch.Err();
        instances = test::StartedStandins(test::ReadJournal(journal_));
        ASSERT_TRUE(batch.running()) << "the run ended before it was cut\n" << batch.Err();
        if (row.cut == Cut::CtrlC) {
            ASSERT_TRUE(batch.SendCtrlC()) << "no Ctrl+C could be raised in its console";
            code = batch.Finish(20000);
            out = batch.Out();
            err = batch.Err();
            ASSERT_TRUE(code.has_value()) << "the run did not end after the Ctrl+C\n" << err;
        } else {
            // Each instance has a record of its own, naming it; one whose start is under way none yet.
            ASSERT_EQ(instances.size(), jobs) << JournalText(journal_);
            for (size_t i = 0; i < instances.size(); ++i)
                EXPECT_EQ(RecordsNaming(records, instances[i]).size(), underWay && i + 1 == jobs ? 0u : 1u)
                    << "the records of instance " << instances[i];
            ASSERT_TRUE(batch.End()) << "the run ended before it was ended\n" << batch.Err();
            err = batch.Err();
        }
    }

    if (row.cut == Cut::CtrlC) {
        Check(e, *code, out, err, before, 0);
        // The stop came in the middle of the run.
        size_t converted = 0, notRun = 0;
        for (const std::string& line : Lines(err)) {
            converted += PartNumberOf(line) != 0 && Matches("{*} ok {T} s", line) ? 1 : 0;
            notRun += PartNumberOf(line) != 0 && Matches("{*} not run: {*}", line) ? 1 : 0;
        }
        EXPECT_GE(converted, 1u) << err;
        EXPECT_GE(notRun, 1u) << "the run was not stopped mid-way\n" << err;
        return;
    }

    // The log of the killed run holds whole lines, and one for each part whose line it showed: each
    // part's line is written before its log line, so those of the last part of each job may lack theirs.
    const std::string logged = test::ReadFileBytes(e.log);
    const test::CsvText csv = test::ReadCsv(logged, kBom.size());
    ASSERT_TRUE(StartsWith(logged, kBom) && csv.ok()) << csv.problem << "\n" << logged;
    std::set<std::string> inLog;
    for (size_t i = 1; i < csv.records.size(); ++i) inLog.insert(csv.records[i].at(0));
    std::vector<std::string> shown;
    for (const std::string& line : Lines(err))
        if (PartNumberOf(line) != 0 && line.find(" -> ") != std::string::npos) shown.push_back(ShownPartOf(line));
    for (size_t i = 0; i + static_cast<size_t>(e.jobs) < shown.size(); ++i)
        EXPECT_EQ(inLog.count(Utf8(parts_ + L"\\") + shown[i]), 1u)
            << "a part that ended before the program was ended is not in its log: " << shown[i] << "\n"
            << logged;
    // The killed run's instances run on, with their records, past the time that a stand-in whose
    // clients have all let go waits before it exits by itself.
    std::vector<UniqueHandle> left;
    for (const DWORD id : instances) {
        left.emplace_back(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        ASSERT_TRUE(left.back()) << "instance " << id;
    }
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(::WaitForSingleObject(left[i].get(), i == 0 ? 2000 : 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "instance " << instances[i] << " did not outlive the program" << JournalText(journal_);
    // The next run: what the first one converted is skipped.
    size_t skipped = 0;
    for (Part& part : e.parts) {
        if (part.result != Result::Converted || !Exists(FullOutput(e, part, e.exts.at(0)))) continue;
        part.result = Result::Skipped;
        ++skipped;
    }
    ASSERT_GE(skipped, 1u);
    ASSERT_LT(skipped, e.parts.size()) << "the first run was not ended mid-way";
    const size_t journalBefore = test::ReadJournalLines(journal_).size();
    RunAndCheck(row.args, e);
    const size_t recorded = instances.size() - (row.cut == Cut::KillDuringAStart ? 1 : 0);
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(::WaitForSingleObject(left[i].get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
            << "instance " << instances[i] << " of the killed run still runs" << JournalText(journal_);
        DWORD exitCode = 0;
        EXPECT_TRUE(::GetExitCodeProcess(left[i].get(), &exitCode));
        if (i < recorded) {
            EXPECT_EQ(exitCode, 6u) << "instance " << instances[i] << " of the killed run was not told to close";
        }
        EXPECT_TRUE(RecordsNaming(records, instances[i]).empty())
            << "a record of instance " << instances[i] << " stays";
    }
    // The next run quit every instance of its own.
    std::vector<JournalEntry> journal = test::ReadJournal(journal_);
    journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(journalBefore));
    EXPECT_EQ(test::KindCount(journal, "closed"), recorded) << JournalText(journal_);
    if (row.cut == Cut::Kill) {
        EXPECT_EQ(test::KindCount(journal, "start"), test::KindCount(journal, "quit")) << JournalText(journal_);
    }
}

// The program ended from outside in the middle of a run, as a scheduled task's time limit or
// taskkill ends it: the instance that it started runs on, hidden, with its settings off, and its
// record says whose it was. The next run, with --skip-existing, ends that instance as a timed-out
// one is ended (told to close, and it closes), never takes it for the user's, and converts the rest
// on an instance of its own, which it shuts down.
TEST_F(BatchStop, AnInstanceLeftByAProgramEndedFromOutsideIsEndedByTheNextRun) {
    config_->SetDword(L"SlowMs", 250);
    config_->SetDword(L"Setting59", 1);
    config_->SetDword(L"Setting18", 1);
    const std::wstring records = InstanceRecordFolder();
    DWORD left = 0;
    {
        Batch batch(ExpandArgs({L"{parts}", L"--format", L"stp", L"--log", L"{work}\\log.csv"}));
        ASSERT_TRUE(batch.started()) << "error " << batch.startError();
        ASSERT_TRUE(batch.WaitForErr([](const std::string& text) { return PartDone(text, 2); }, 30000))
            << "the second part was not done\n"
            << batch.Err();
        const std::vector<DWORD> started = test::StartedStandins(test::ReadJournal(journal_));
        ASSERT_EQ(started.size(), 1u) << JournalText(journal_);
        left = started[0];
        // Its record: the program's process and the instance, each with its start time.
        const std::optional<ProcessStamp> program = StampOf(batch.id());
        const std::optional<ProcessStamp> instance = StampOf(left);
        ASSERT_TRUE(program && instance);
        EXPECT_EQ(test::ReadFileBytes(records + L"\\" + InstanceRecordName(*program)),
                  "Vortaline instance record\r\nowner=" + std::to_string(program->id) + " " +
                      std::to_string(program->started) + "\r\ninstance=" + std::to_string(instance->id) + " " +
                      std::to_string(instance->started) + "\r\n");
        ASSERT_TRUE(batch.End()) << "the run ended before it was ended\n" << batch.Err();
    }
    // Longer than a stand-in whose clients have all let go waits before it exits by itself.
    const UniqueHandle instance(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, left));
    ASSERT_TRUE(instance);
    ASSERT_EQ(::WaitForSingleObject(instance.get(), 2000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the instance did not outlive the program" << JournalText(journal_);
    EXPECT_EQ(RecordsNaming(records, left).size(), 1u);

    // What the first run left: the parts whose output is there are skipped, the rest converted.
    Expected second;
    second.exitCode = 0;
    second.folder = parts_;
    second.exts = {L"stp"};
    second.log = work_.path() + L"\\second.csv";
    second.cad.starts = 1;  // the instance left behind is ended, and one of the run's own started
    second.cad.quits = 1;
    size_t skipped = 0;
    for (const std::wstring& name : names_) {
        const bool done = Exists(OutputOf(parts_ + L"\\" + name, L"stp"));
        second.parts.push_back({name, done ? Result::Skipped : Result::Converted});
        skipped += done ? 1 : 0;
    }
    ASSERT_GE(skipped, 2u);
    ASSERT_LT(skipped, names_.size()) << "the first run was not ended mid-way";
    const std::map<std::wstring, std::string> before = Files();
    const size_t journalBefore = test::ReadJournalLines(journal_).size();
    Batch batch(ExpandArgs({L"{parts}", L"--skip-existing", L"--format", L"stp", L"--log", L"{work}\\second.csv"}));
    ASSERT_TRUE(batch.started()) << "error " << batch.startError();
    const std::optional<DWORD> code = batch.Finish();
    ASSERT_TRUE(code.has_value()) << Listing(Lines(batch.Err()));
    EXPECT_EQ(::WaitForSingleObject(instance.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the instance left behind still runs" << JournalText(journal_);
    DWORD exitCode = 0;
    EXPECT_TRUE(::GetExitCodeProcess(instance.get(), &exitCode));
    EXPECT_EQ(exitCode, 6u) << "the instance left behind was not told to close" << JournalText(journal_);
    Check(second, *code, batch.Out(), batch.Err(), before, journalBefore);

    std::vector<JournalEntry> journal = test::ReadJournal(journal_);
    journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(journalBefore));
    EXPECT_EQ(SettingCalls(journal), (std::vector<std::string>{"put59=0", "put18=0"}))
        << "the settings of the instance were taken for the user's" << JournalText(journal_);
    const auto quit = std::find_if(journal.begin(), journal.end(), [](const auto& e) { return e.kind == "quit"; });
    ASSERT_NE(quit, journal.end()) << JournalText(journal_);
    EXPECT_EQ(quit->field("s59") + quit->field("s18"), "00") << JournalText(journal_);
    EXPECT_TRUE(RecordsNaming(records, left).empty()) << "a record of the instance stays";
}

// A second Ctrl+C while the first one waits for the call in flight ends the program at once. The
// call in flight is an Open that does not return until the test lets the stand-in go, so the
// program cannot have waited for it.
TEST_F(BatchStop, SecondCtrlCEndsAtOnce) {
    test::StandinRelease release;  // made, not set, before the stand-in may hang on it
    config_->SetString(L"HangAtOpen", names_[0]);
    Batch batch(ExpandArgs({L"{parts}", L"--format", L"stp", L"--log", L"{work}\\log.csv"}));
    ASSERT_TRUE(batch.started()) << "error " << batch.startError();
    ASSERT_TRUE(test::WaitForJournal(
        journal_, [](const std::vector<JournalEntry>& journal) { return test::KindCount(journal, "hang") >= 1; },
        30000))
        << JournalText(journal_);
    ASSERT_TRUE(batch.SendCtrlC());
    ASSERT_TRUE(
        batch.WaitForErr([](const std::string& err) { return err.find(Utf8(kStopping)) != std::string::npos; }, 10000))
        << "the first Ctrl+C was not answered\n"
        << batch.Err();
    ASSERT_TRUE(batch.SendCtrlC());
    const std::optional<DWORD> code = batch.Finish(20000);
    const std::vector<JournalEntry> journal = test::ReadJournal(journal_);
    release.Release();  // the stand-in ends itself
    ASSERT_TRUE(code.has_value()) << "the second Ctrl+C did not end the program";
    EXPECT_EQ(*code, 4u) << batch.Err();
    EXPECT_EQ(test::KindCount(journal, "hang-end"), 0u) << "the program waited for the call in flight\n"
                                                        << JournalText(journal_);
    // What the log holds so far is whole lines.
    const std::string bytes = test::ReadFileBytes(work_.path() + L"\\log.csv");
    ASSERT_TRUE(StartsWith(bytes, kBom)) << bytes;
    const test::CsvText csv = test::ReadCsv(bytes, kBom.size());
    ASSERT_TRUE(csv.ok()) << csv.problem << "\n" << bytes;
    // The stand-in, let go, ends by itself. Wine's rpcss may answer "class not registered" for a
    // moment after a server withdrew its class while a call to it was waiting; the rows after this
    // one start the class again, so it is started here until it answers, and told to quit.
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 20000)) << JournalText(journal_);
    EXPECT_EQ(test::StartStandinAgain(), S_OK) << "the stand-in could not be started again after the hang";
}

// The checks of a run's results find each way in which a run could lose an output or misreport it,
// and nothing in a run that lost nothing: two parts, one format, each case one fault in a run's
// results that were otherwise whole.
TEST(RunCheck, FindsEachLossAndMisreportAndNothingElse) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;  // after the header: b.par's result and what stands at b.stp
        std::string bStp;               // "" for no file
        bool bWasThere;                 // b.stp held "old\r\n" before the run
        std::string summary;
        bool recordLeft;
        std::vector<std::string> violations;  // the start of each violation expected
    };
    const std::string converted = "2 converted, 0 failed, 0 skipped, 0 not run, of 2 parts in 1.0 s.";
    const std::string oneFailed = "1 converted, 1 failed, 0 skipped, 0 not run, of 2 parts in 1.0 s.";
    const std::string oneLogged = "1 converted, 0 failed, 0 skipped, 0 not run, of 2 parts in 1.0 s.";
    const Case cases[] = {
        {"all well", {"b,converted"}, "whole", false, converted, false, {}},
        {"a line twice",
         {"b,converted", "b,converted"},
         "whole",
         false,
         converted,
         false,
         {"the log has", "the summary's counts"}},
        {"a line missing", {}, "whole", false, oneLogged, false, {"the log lacks"}},
        {"a converted output cut short", {"b,converted"}, "half", false, converted, false, {"converted but not whole"}},
        {"a failed output left there",
         {"b,failed"},
         "half",
         false,
         oneFailed,
         false,
         {"failed but an output is there"}},
        {"a failed output's old one changed",
         {"b,failed"},
         "half",
         true,
         oneFailed,
         false,
         {"failed but the old output"}},
        {"a failed output's old one left", {"b,failed"}, "old", true, oneFailed, false, {}},
        {"a failed output absent", {"b,failed"}, "", true, oneFailed, false, {}},
        {"the summary off", {"b,failed"}, "", false, converted, false, {"the summary's counts"}},
        {"a record left", {"b,converted"}, "whole", false, converted, true, {"a record is left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder work{L"runcheck"};
        const std::wstring a = work.path() + L"\\a.par", b = work.path() + L"\\b.par";
        const auto record = [](const std::wstring& part) {
            return "Vortaline stand-in output\r\nsource=" + Utf8(part) + "\r\nformat=stp\r\n";
        };
        work.AddFile(L"a.stp", FILE_ATTRIBUTE_NORMAL, record(a));
        const std::string bBytes = c.bStp == "whole"  ? record(b)
                                   : c.bStp == "half" ? record(b).substr(0, 20)
                                   : c.bStp == "old"  ? "old\r\n"
                                                      : "";
        if (!c.bStp.empty()) work.AddFile(L"b.stp", FILE_ATTRIBUTE_NORMAL, bBytes);
        std::string log = kBom + "part,output,result,reason,seconds\r\n" + Utf8(a) + "," + Utf8(work.path()) +
                          "\\a.stp,converted,,1.0\r\n";
        for (const std::string& row : c.rows) {
            const std::string result = row.substr(row.find(',') + 1);
            log += Utf8(b) + "," + Utf8(work.path()) + "\\b.stp," + result + "," +
                   (result == "failed" ? "it failed" : "") + ",1.0\r\n";
        }
        work.AddFile(L"log.csv", FILE_ATTRIBUTE_NORMAL, log);
        const std::wstring records = work.AddFolder(L"records");
        if (c.recordLeft) work.AddFile(L"records\\instance-1-2.txt");

        test::RunCheckInput input;
        input.documents = {a, b};
        input.formats = {L"stp"};
        input.log = work.path() + L"\\log.csv";
        input.err = "a.par ok\r\n" + c.summary + "\r\n";
        if (c.bWasThere) {
            std::wstring key = work.path() + L"\\b.stp";
            ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
            input.before[key] = "old\r\n";
        }
        input.journal = work.path() + L"\\journal.txt";
        input.records = records;
        input.waitMs = 0;
        const test::RunCheckResult result = test::CheckRun(input);
        std::string found;
        for (const std::string& line : result.violations) found += "\n  " + line;
        ASSERT_EQ(result.violations.size(), c.violations.size()) << found;
        for (size_t i = 0; i < c.violations.size(); ++i)
            EXPECT_EQ(result.violations[i].rfind(c.violations[i], 0), 0u) << found;
    }
}

// A run under faults at random, seeded so that it repeats: 60 parts in two formats, a fifth of them
// with older outputs, against a stand-in that fails opens and saves, writes nothing or an empty
// file, dies at an open or halfway through a write, turns calls away as busy, and hangs in a prompt
// past a time limit of 2 s. Whatever became of each instance, nothing is lost: the log has each
// output once, in list order, a converted one is whole, every other is absent or the older one
// left as it was, the summary adds up, and no stand-in or record is left. The seed is one whose
// draws hold every kind of fault. A file's draws depend on its name and its opens alone, so the run
// of four jobs, each on an instance of its own, meets the same faults in another order.
void BatchRun::RunUnderFaults(int jobs) {
    std::vector<File> files;
    for (int i = 0; i < 60; ++i) {
        const std::wstring stem = std::wstring(L"p") + (i < 10 ? L"0" : L"") + std::to_wstring(i);
        files.push_back({stem + L".par", "part", 60});
        if (i % 5 == 0) files.push_back({stem + L".stp", "an older output\r\n", 90});
    }
    MakeFiles(files);
    const std::map<std::wstring, std::string> before = Files();
    config_->SetDword(L"FaultSeed", kChaosSeed);
    config_->SetDword(L"FaultPercent", 30);
    config_->SetDword(L"FaultBusyMs", 500);
    const test::ScopedEnvironment limit(L"VORTALINE_FILE_TIMEOUT_MS", L"2000");
    std::vector<std::wstring> args = {L"{parts}", L"--format", L"stp,igs", L"--log", L"{work}\\log.csv"};
    if (jobs > 1) {
        config_->SetDword(L"OneProcessPerStart", 1);
        args.insert(args.end(), {L"--jobs", std::to_wstring(jobs)});
    }
    Batch batch(ExpandArgs(args));
    ASSERT_TRUE(batch.started()) << "error " << batch.startError();
    const std::optional<DWORD> code = batch.Finish(300000);
    config_->Delete(L"FaultSeed");
    ASSERT_TRUE(code.has_value()) << "the run did not end\n" << batch.Err();

    test::RunCheckInput input;
    for (const File& file : files)
        if (file.path.size() > 4 && file.path.substr(file.path.size() - 4) == L".par")
            input.documents.push_back(parts_ + L"\\" + file.path);
    input.formats = {L"stp", L"igs"};
    input.log = work_.path() + L"\\log.csv";
    input.err = batch.Err();
    for (const auto& [path, bytes] : before) {
        std::wstring key = work_.path() + L"\\" + path;
        ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
        input.before[key] = bytes;
    }
    input.journal = journal_;
    input.records = InstanceRecordFolder();
    const test::RunCheckResult result = test::CheckRun(input);
    std::string violations;
    for (const std::string& line : result.violations) violations += "  " + line + "\n";
    std::string faults;
    for (const auto& [kind, count] : result.faults) faults += " " + kind + "=" + std::to_string(count);
    std::string results;
    for (const auto& [word, count] : result.results) results += " " + word + "=" + std::to_string(count);
    std::printf("  %d job%s: faults injected:%s; outputs:%s; stand-ins started: %zu\n", jobs, jobs == 1 ? "" : "s",
                faults.c_str(), results.c_str(), result.instances);
    EXPECT_TRUE(result.violations.empty()) << violations << batch.Err() << JournalText(journal_);
    // The log of a run that reached its end is in list order, each part's outputs in format order.
    std::vector<std::string> logged, listed;
    const test::CsvText csv = test::ReadCsv(test::ReadFileBytes(input.log), kBom.size());
    for (size_t i = 1; i < csv.records.size(); ++i)
        if (csv.records[i].size() == 5) logged.push_back(csv.records[i][1]);
    std::vector<std::wstring> order;  // the scan's
    PartsIn(parts_, L"", false, {L"par"}, order);
    for (const std::wstring& document : order)
        for (const std::wstring& format : input.formats)
            listed.push_back(Utf8(test::OutputOfDocument(parts_ + L"\\" + document, format)));
    EXPECT_EQ(logged, listed) << "the log is not in list order";
    for (const char* kind :
         {"fail-open", "die-at-open", "busy", "hang", "fail-save", "write-nothing", "write-empty", "die-in-write"})
        EXPECT_GE(result.faults.count(kind) ? result.faults.at(kind) : 0u, 1u) << "no fault of kind " << kind;
    // The run went on to its end past every fault: it gave no instance up.
    EXPECT_EQ(result.results.count("not-run") ? result.results.at("not-run") : 0u, 0u) << batch.Err();
    EXPECT_EQ(*code, 1u) << batch.Err();
    if (jobs > 1) {
        EXPECT_TRUE(Matches("{*} with {*} instances.", Lines(batch.Err()).back())) << batch.Err();
    }
}

TEST_F(BatchRun, LosesNothingUnderFaultsAtRandom) { RunUnderFaults(1); }
TEST_F(BatchRun, LosesNothingUnderFaultsAtRandomWithFourJobs) { RunUnderFaults(4); }

}  // namespace
}  // namespace vt
