/*
 * Runs a conversion from the command line: the arguments become options, the options become a
 * checked list of parts, and that list goes to ConvertFiles as one run. Bad input surfaces as
 * UsageError before the run starts, so a wrong argument or list line converts nothing. During the
 * run ConvertFiles calls back into ConsoleView, which writes progress to the error stream and rows
 * to the CSV log by the part's index. Stop requests arrive on another thread and reach the run
 * through a few globals, which Main sets before it registers the handler and detaches again on the
 * way out. The run's outcome is finally reduced to a summary line and an exit code.
 */
#include "app/batch.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/error.h"
#include "common/raii.h"
#include "convert/convertfiles.h"
#include "convert/waits.h"
#include "discovery/parsecount.h"
#include "vortaline_version.h"

namespace vt::batch {

namespace {

constexpr wchar_t kProgram[] = L"vortaline-batch";
constexpr wchar_t kPartPattern[] = L"*.par";
// Must stay in lower case: EndsWithIgnoringCase lowers only the text it tests, not the suffix.
constexpr wchar_t kPartSuffix[] = L".par";
// Windows forbids '/' in names, so it cannot cut one in two.
constexpr wchar_t kScanDelimiter[] = L"/";
// Three characters and the terminator fill an entry, so a longer extension needs a wider array. A
// format added here must also go into kFormatList and HelpText, which are written out by hand.
constexpr wchar_t kFormats[][4] = {L"igs", L"sat", L"stp", L"x_t", L"x_b", L"stl"};
constexpr wchar_t kFormatList[] = L"igs, sat, stp, x_t, x_b or stl";
// A list of paths larger than this is not a list of parts.
constexpr LONGLONG kMostListBytes = 64LL * 1024 * 1024;

// Only A to Z change, whatever the locale, which is enough for comparing extensions and format
// names; other letters come back as they are.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring AsciiLowered(std::wstring text) {
    for (wchar_t& c : text) c = AsciiLower(c);
    return text;
}

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& suffix) {
    // The length test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix. For "Bolt.PAR" the last four characters are lowered to ".par" and
    // match.
    return text.size() >= suffix.size() && AsciiLowered(text.substr(text.size() - suffix.size())) == suffix;
}

// Whether `path` starts with `prefix`, ignoring case as the file system does.
bool StartsWithPath(const std::wstring& path, const std::wstring& prefix) {
    // The length test keeps the comparison from reading past the end of a shorter path. Callers
    // pass a folder that ends in a backslash, so "D:\Parts2\a.par" does not count as lying in
    // "D:\Parts\".
    return path.size() >= prefix.size() &&
           ::CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                  static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// `path` made absolute against the current folder, with its "." and ".." taken out.
std::wstring FullPath(const std::wstring& path) {
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed with the terminator. A path of 300 characters thus gives 301 on
    // the first pass, and on the second, with a buffer of 301, gives 300, which is below the size
    // and ends the loop.
    for (DWORD size = MAX_PATH;;) {
        std::wstring full(size, L'\0');
        const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        // When the path cannot be resolved it comes back as given, so the failure shows up where
        // the caller then tries to use it.
        if (length == 0) return path;
        if (length < size) {
            full.resize(length);
            return full;
        }
        size = length;
    }
}

// Whether `path` is to be taken relative to a folder: it names no drive and no share, and does
// not start at a root.
bool IsRelative(const std::wstring& path) {
    if (path.empty()) return true;
    // A path such as "\parts\a.par" starts at the root of the current drive, so putting the folder
    // in front would change its meaning.
    if (path[0] == L'\\' || path[0] == L'/') return false;
    // "C:a.par" also counts as not relative: it names a drive, and FullPath resolves it against
    // that drive's current folder.
    return !(path.size() >= 2 && path[1] == L':');
}

std::optional<WIN32_FILE_ATTRIBUTE_DATA> AttributesOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(FileCallPath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

bool IsFolder(const WIN32_FILE_ATTRIBUTE_DATA& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Tenths of a second as the progress and the log write them: "3.2", with a dot in every locale.
std::wstring Seconds(std::chrono::steady_clock::duration elapsed) {
    // Cut off, not rounded: 3290 ms gives 32 tenths and is written "3.2".
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

// A standard stream: a console gets the text as it is, a file or a pipe gets it as UTF-8. Lines
// of several threads do not mix.
class Stream {
public:
    explicit Stream(DWORD which) : handle_(::GetStdHandle(which)) {
        DWORD mode = 0;
        // GetConsoleMode succeeds only on a console handle, which is how a stream redirected to a
        // file or a pipe is told apart. The handle is null when the process has no such stream.
        console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode);
    }

    // Text and line end go out in a single Write, under one lock, so that another thread cannot
    // get in between them.
    void Line(const std::wstring& text) { Write(text + L"\r\n"); }

    void Write(const std::wstring& text) {
        // Without a usable stream the text is dropped silently; the run does not depend on its
        // output being seen.
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || text.empty()) return;
        std::lock_guard<std::mutex> lock(Mutex());
        DWORD written = 0;
        if (console_) {
            ::WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            return;
        }
        const std::string bytes = Utf8(text);
        ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

    static std::string Utf8(const std::wstring& text) {
        if (text.empty()) return std::string();
        // The first call only measures and the second fills the buffer. Empty text has to return
        // before this, because the conversion treats a length of zero as an error.
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                               nullptr, nullptr);
        std::string bytes(static_cast<size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
        return bytes;
    }

private:
    // One mutex for both streams, not one for each object: standard output and standard error
    // often end on the same console, where their lines would otherwise mix.
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }

    // Borrowed from the process, so it is not closed here.
    HANDLE handle_;
    bool console_ = false;
};

// The CSV log: UTF-8 with a byte-order mark and a header line, one line per part, each written
// to the file as soon as it is known, so that a batch that ends early leaves a readable log.
class CsvLog {
public:
    // Throws UsageError when the file cannot be created.
    explicit CsvLog(const std::wstring& path) {
        const std::wstring full = FullPath(path);
        // An existing log is emptied on opening. Other programs may read the file while the batch
        // is still writing to it, but not write to it.
        file_.reset(::CreateFileW(FileCallPath(full).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) {
            // Taken before the message is put together, since the calls made for that could
            // replace the thread's last error.
            const DWORD error = ::GetLastError();
            throw UsageError{L"the log file cannot be created: " + path + L": " + SystemMessage(error)};
        }
        Write("\xEF\xBB\xBF");
        Write("part,output,result,reason,seconds\r\n");
    }

    void Row(const std::wstring& part, const std::wstring& output, const wchar_t* result, const std::wstring& reason,
             const std::wstring& seconds) {
        // The result and the seconds go in unquoted: callers pass fixed words, and digits with a
        // dot, which hold no comma or quote. A new result word must keep to that.
        Write(Stream::Utf8(CsvField(part) + L"," + CsvField(output) + L"," + result + L"," + CsvField(reason) + L"," +
                           seconds + L"\r\n"));
    }

    // Whether a write failed, the disk full for example.
    bool failed() const { return failed_; }

private:
    void Write(const std::string& bytes) {
        DWORD written = 0;
        // A write that succeeds but takes fewer bytes than given counts as failed too. The flag is
        // never cleared, and the batch goes on; Main mentions the failure once the run is over.
        if (!::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            failed_ = true;
    }

    UniqueFile file_;
    bool failed_ = false;
};

// Stopping from the console: the control events come on a thread of their own.
std::atomic<RunControl*> g_run{nullptr};
// Counts stop requests made while a run is registered: the first prints the notice, and a later
// Ctrl+C finds the count above zero and ends the process.
std::atomic<int> g_stopRequests{0};
Stream* g_err = nullptr;
HANDLE g_finished = nullptr;  // set once the program has written its summary
// How long closing the console waits for the run to let the CAD application go; Windows ends the
// process some 5 s after the close.
constexpr DWORD kCloseWaitMs = 4500;

void RequestStop() {
    // Loaded once, so that the null test and the call below see the same pointer. It is null
    // before Main registers the run and after Detach clears it; a request then does nothing.
    RunControl* run = g_run.load();
    if (run == nullptr) return;
    if (g_stopRequests++ == 0 && g_err != nullptr)
        g_err->Line(L"Stopping after the current step of the CAD application...");
    run->RequestStop();
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The second request does not wait for a CAD application that may never answer.
            if (g_stopRequests.load() > 0 && g_run.load() != nullptr)
                ::TerminateProcess(::GetCurrentProcess(), kStopped);
            // The first Ctrl+C finds the count at 0, comes here and raises it to 1; the next one
            // finds 1 and does not get this far.
            RequestStop();
            // TRUE marks the event as handled. Otherwise the default handler would run and end the
            // process before the current step is finished.
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            RequestStop();
            // For these events Windows ends the process once the handler returns, so the handler
            // stays here until Main has finished or the wait runs out. The wait is shorter than
            // the system's own limit.
            if (g_finished != nullptr) ::WaitForSingleObject(g_finished, kCloseWaitMs);
            return TRUE;
        default: return FALSE;
    }
}

// The progress on the console and the log's lines, part by part in order, as the run ends them.
class ConsoleView final : public RunView {
public:
    // Keeps references to the parts and the stream and a plain pointer to the log, so those must
    // outlive the view; a null log means none was asked for. The indexes it is given count in the
    // order of `parts`.
    ConsoleView(const std::vector<Part>& parts, const std::wstring& format, bool quiet, Stream& err, CsvLog* log)
        : parts_(parts), format_(format), quiet_(quiet), err_(err), log_(log) {}

    void RunStarted() override {}

    void FileStarted(std::int32_t index, const std::wstring&) override {
        started_ = index;
        startTime_ = std::chrono::steady_clock::now();
    }

    void FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) override {
        const size_t part = static_cast<size_t>(index);
        // A time is given only for a part that was started and then converted or failed. A part
        // that ends without its own FileStarted would otherwise be charged with the time since an
        // earlier part's start.
        const std::wstring seconds = index == started_ && (how == FileEnd::Converted || how == FileEnd::Failed)
                                         ? Seconds(std::chrono::steady_clock::now() - startTime_)
                                         : L"";
        switch (how) {
            case FileEnd::Converted: Tell(part, L"ok " + seconds + L" s", L"converted", L"", seconds); break;
            case FileEnd::Failed:
                Tell(part, L"failed " + seconds + L" s: " + reason, L"failed", reason, seconds);
                break;
            case FileEnd::Skipped: Tell(part, L"skipped", L"skipped", L"", L""); break;
            case FileEnd::NotRun: Tell(part, L"not run: " + reason, L"not-run", reason, L""); break;
        }
    }

    void RunEnded(const RunOutcome&) override {}
    void ShowReport(const RunOutcome&) override {}  // the lines above have told every part

private:
    // Quiet silences the console line but not the log row. The console shows the short path, while
    // the log has the full path, which stays meaningful without knowing the folder. Index 4 of 20
    // parts is shown as "[5/20]".
    void Tell(size_t part, const std::wstring& result, const wchar_t* logged, const std::wstring& reason,
              const std::wstring& seconds) {
        if (!quiet_)
            err_.Line(L"[" + std::to_wstring(part + 1) + L"/" + std::to_wstring(parts_.size()) + L"] " +
                      parts_[part].shown + L" -> " + TargetPathFor(parts_[part].shown, format_) + L" " + result);
        if (log_ != nullptr)
            log_->Row(parts_[part].path, TargetPathFor(parts_[part].path, format_), logged, reason, seconds);
    }

    const std::vector<Part>& parts_;
    const std::wstring format_;
    const bool quiet_;
    Stream& err_;
    CsvLog* log_;
    // No index equals -1, so a part that ends before the first start gets no time.
    std::int32_t started_ = -1;
    std::chrono::steady_clock::time_point startTime_{};
};

// The folder's parts, and those of its subfolders when `recursive`, into `parts`: each folder's
// own first, in the order of the scan, then each of its subfolders in turn, depth first. The walk
// keeps its own stack, so that no depth of folders can exhaust the thread's.
void Scan(const std::wstring& folder, bool recursive, std::vector<Part>& parts) {
    std::vector<std::wstring> pending{L""};  // prefixes below `folder`, the next one last
    // Stops soon after the limit is passed, since GatherParts refuses such a list anyway; the rest
    // of a large tree need not be walked. The test is "<=" so that the list can grow past the
    // limit and be recognised as too long.
    while (!pending.empty() && parts.size() <= static_cast<size_t>(kMaxListedFiles)) {
        const std::wstring prefix = std::move(pending.back());
        pending.pop_back();
        std::wstring here = folder + prefix;
        std::wstring listed;
        std::vector<std::wstring> subfolders;
        try {
            // The names come back as one string joined by the delimiter, which FieldReader takes
            // apart again below.
            listed = ListFiles(here, kPartPattern, kScanDelimiter);
            if (recursive) subfolders = ListFolders(here);
        } catch (const Failure& failure) {
            // A folder that cannot be searched ends the whole batch as a usage error, even deep in
            // the tree, rather than leaving its parts out unnoticed.
            throw UsageError{L"the folder cannot be searched: " + here + L": " + failure.description};
        }
        if (!listed.empty()) {
            FieldReader reader(listed, kScanDelimiter);
            // With the folder "D:\Parts\", the prefix "a\" and the name "x.par", the path is
            // "D:\Parts\a\x.par" and the shown name "a\x.par".
            for (std::wstring name; reader.Next(name);) parts.push_back({here + name, prefix + name});
        }
        // Pushed in reverse because the last one pushed is taken first. Subfolders A and B go in
        // as B, A; then A is scanned, its own subfolders follow, and B comes after them.
        for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder)
            pending.push_back(prefix + *subfolder + L"\\");
    }
}

// The parts that the list file names, one path a line.
std::vector<Part> ReadList(const std::wstring& listFile, const std::wstring& folder) {
    const auto unreadable = [&](DWORD error) {
        return UsageError{L"the list file cannot be read: " + listFile + L": " + SystemMessage(error)};
    };
    UniqueFile file(::CreateFileW(FileCallPath(FullPath(listFile)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw unreadable(::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) throw unreadable(::GetLastError());
    // The limit also keeps the size within the DWORD and int that the calls below take.
    if (size.QuadPart > kMostListBytes)
        throw UsageError{L"the list file is too large to be a list of parts: " + listFile};
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        throw unreadable(::GetLastError());

    std::string_view utf8(bytes);
    // Left in place, the byte-order mark would become part of the first path.
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    std::wstring text;
    if (!utf8.empty()) {
        // The strict flag makes the measuring call return 0 for malformed UTF-8. The second call
        // can do without it, as the same bytes have passed by then. An empty file skips both and
        // yields no parts.
        const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                                 static_cast<int>(utf8.size()), nullptr, 0);
        if (length == 0) throw UsageError{L"the list file is not UTF-8 text: " + listFile};
        text.resize(static_cast<size_t>(length));
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    }

    std::vector<Part> parts;
    size_t lineNumber = 0;
    // The start moves one past each line end, so a last line without a newline is still read: for
    // "a\nb" it goes 0, 2, 4 and stops at 4, beyond the size of 3. A final newline gives one more
    // empty line, which is skipped.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring entry = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so that the number in a message matches the one
        // an editor shows.
        ++lineNumber;
        if (!entry.empty() && entry.back() == L'\r') entry.pop_back();
        // Only a line made up of blanks is passed over; spaces around a path are not trimmed here.
        if (entry.find_first_not_of(L" \t") == std::wstring::npos) continue;
        const std::wstring where = L"line " + std::to_wstring(lineNumber) + L" of " + listFile + L": ";
        // Relative entries start from the batch's folder, not from the current folder or the list
        // file's own.
        const std::wstring path = FullPath(IsRelative(entry) ? folder + entry : entry);
        if (!EndsWithIgnoringCase(path, kPartSuffix)) throw UsageError{where + L"not a .par file: " + entry};
        // Checked while reading, so that one bad line refuses the whole list before a conversion
        // starts.
        const auto attributes = AttributesOf(path);
        if (!attributes) throw UsageError{where + L"no such part file: " + entry};
        if (IsFolder(*attributes)) throw UsageError{where + L"a folder, not a .par file: " + entry};
        // An entry that "..\" leads out of the folder is shown with its full path. A path listed
        // twice is kept twice.
        parts.push_back({path, StartsWithPath(path, folder) ? path.substr(folder.size()) : path});
    }
    return parts;
}

}  // namespace

Options ParseArguments(const std::vector<std::wstring>& arguments) {
    Options options;
    bool formatGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        // Parsing goes on after a request for help, so a wrong argument further on is still an
        // error.
        if (argument == L"-h" || argument == L"/?") {
            options.help = true;
            continue;
        }
        if (!argument.starts_with(L"--")) {
            // A lone "-" is let through and taken as the folder's name.
            if (argument.size() > 1 && argument[0] == L'-') throw UsageError{L"unknown option: " + argument};
            if (!options.folder.empty()) throw UsageError{L"more than one folder given: " + argument};
            if (argument.empty()) throw UsageError{L"an empty folder was given"};
            options.folder = argument;
            continue;
        }
        // Only the first equals sign divides: "--log=a=b.csv" names the file "a=b.csv". Without
        // one, the name is the whole argument.
        const size_t equals = argument.find(L'=');
        const std::wstring name = argument.substr(0, equals);
        // Takes the text after the equals sign, or else the next argument, moving the loop's index
        // past it. That argument is taken whatever it looks like: "--log --quiet" names a log
        // "--quiet".
        const auto value = [&]() -> std::wstring {
            if (equals != std::wstring::npos) return argument.substr(equals + 1);
            if (i + 1 == arguments.size()) throw UsageError{name + L" needs a value"};
            return arguments[++i];
        };
        const auto flag = [&](bool& set) {
            if (equals != std::wstring::npos) throw UsageError{name + L" takes no value"};
            set = true;
        };
        // Refusing an empty value is what lets an empty listFile or logFile mean "not given", both
        // for the repeat test and later on.
        const auto once = [&](std::wstring& set, bool given) {
            if (given) throw UsageError{name + L" given twice"};
            set = value();
            if (set.empty()) throw UsageError{name + L" needs a value"};
        };
        if (name == L"--format") {
            once(options.format, formatGiven);
            formatGiven = true;
        } else if (name == L"--list") {
            once(options.listFile, !options.listFile.empty());
        } else if (name == L"--log") {
            once(options.logFile, !options.logFile.empty());
        } else if (name == L"--recursive") {
            flag(options.recursive);
        } else if (name == L"--skip-existing") {
            flag(options.skipExisting);
        } else if (name == L"--quiet") {
            flag(options.quiet);
        } else if (name == L"--help") {
            flag(options.help);
        } else if (name == L"--version") {
            flag(options.version);
        } else {
            throw UsageError{L"unknown option: " + argument};
        }
    }
    // Help and version need neither folder nor format, so they leave before those are demanded.
    if (options.help || options.version) return options;
    if (options.folder.empty()) throw UsageError{L"no folder given (see --help)"};
    if (!formatGiven) throw UsageError{L"no --format given: use " + std::wstring(kFormatList)};
    const std::wstring format = AsciiLowered(options.format);
    bool known = false;
    for (const auto& candidate : kFormats) known = known || format == candidate;
    if (!known) throw UsageError{L"unknown format: " + options.format + L" (use " + kFormatList + L")"};
    // Stored in lower case because it becomes the output's extension: "STP" is accepted and used
    // as "stp".
    options.format = format;
    if (options.recursive && !options.listFile.empty())
        throw UsageError{L"--recursive and --list cannot be used together"};
    return options;
}

// Must be kept in step by hand with the options in ParseArguments and the values of ExitCode.
std::wstring HelpText() {
    return L"Converts the CAD part files (*.par) of a folder into an exchange format, through the CAD\r\n"
           L"application's automation, as Vortaline Converter does.\r\n"
           L"\r\n"
           L"vortaline-batch.exe FOLDER --format igs|sat|stp|x_t|x_b|stl\r\n"
           L"                    [--recursive] [--skip-existing] [--list FILE]\r\n"
           L"                    [--log FILE] [--quiet]\r\n"
           L"vortaline-batch.exe --help | --version\r\n"
           L"\r\n"
           L"  FOLDER           the folder of the part files; each output is written next to its part\r\n"
           L"  --format F       igs (IGES), sat (ACIS), stp (STEP), x_t or x_b (Parasolid text or\r\n"
           L"                   binary), stl (STL)\r\n"
           L"  --recursive      the parts of the subfolders too\r\n"
           L"  --skip-existing  skip a part whose output exists and is not older than the part\r\n"
           L"  --list FILE      the parts named in FILE (UTF-8, one path a line, relative to FOLDER)\r\n"
           L"                   instead of the folder's\r\n"
           L"  --log FILE       write a CSV log: part,output,result,reason,seconds, where result is\r\n"
           L"                   converted, failed, skipped or not-run (UTF-8, replaced on each run)\r\n"
           L"  --quiet          print only the summary, not a line per part\r\n"
           L"\r\n"
           L"Ctrl+C, Ctrl+Break or closing the console stops the run after the current step of the CAD\r\n"
           L"application; a second Ctrl+C ends the program at once.\r\n"
           L"\r\n"
           L"Exit codes:\r\n"
           L"  0  every part converted or skipped\r\n"
           L"  1  some parts were not converted\r\n"
           L"  2  a usage error: nothing was converted\r\n"
           L"  3  the CAD application could not be used at all\r\n"
           L"  4  the run was stopped\r\n";
}

std::vector<Part> GatherParts(const Options& options) {
    // No path holds a quote: this one comes from a command line such as "D:\Parts\" --format stp,
    // where the backslash before the closing quote made the quote part of the argument.
    if (options.folder.find(L'"') != std::wstring::npos)
        throw UsageError{L"the folder holds a quote: " + options.folder +
                         L" (write a folder in quotes without its final backslash: \"D:\\Parts\")"};
    std::wstring folder = FullPath(options.folder);
    const auto attributes = AttributesOf(folder);
    if (!attributes) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
            error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME)
            throw UsageError{L"the folder does not exist: " + options.folder};
        throw UsageError{L"the folder cannot be opened: " + options.folder + L": " + SystemMessage(error)};
    }
    if (!IsFolder(*attributes)) throw UsageError{L"not a folder: " + options.folder};
    // Scan and ReadList append names directly to the folder and rely on this backslash. A drive
    // root such as "D:\" already has it.
    if (folder.back() != L'\\') folder += L'\\';

    std::vector<Part> parts;
    if (options.listFile.empty())
        Scan(folder, options.recursive, parts);
    else
        parts = ReadList(options.listFile, folder);
    // Applies to the scan and to the list alike. An empty result is not an error here.
    if (parts.size() > static_cast<size_t>(kMaxListedFiles))
        throw UsageError{L"more than " + std::to_wstring(kMaxListedFiles) +
                         L" part files: one run takes at most that many; split them with --list"};
    return parts;
}

std::wstring CsvField(const std::wstring& text) {
    if (text.find_first_of(L",\"\r\n") == std::wstring::npos) return text;
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        // Doubling is how CSV tells a quote inside a field from its end: 5" pipe becomes "5""
        // pipe".
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

int Main(const std::vector<std::wstring>& arguments) {
    Stream out(STD_OUTPUT_HANDLE);
    Stream err(STD_ERROR_HANDLE);
    RunControl control(BusyPatienceFromEnvironment());
    // Manual reset and not yet signalled: once set, it stays set, even if the close handler starts
    // to wait only afterwards.
    UniqueHandle finished(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_err = &err;
    g_finished = finished.get();
    // The pointer that RequestStop tests first is set after the others, so a request that sees a
    // run also finds the stream and the event in place.
    g_run = &control;
    // A parent may have started this program with Ctrl+C ignored (a new process group does that).
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    // Runs on whichever return ends Main. Being declared after the streams, the control and the
    // event, it is destroyed before them; the log and the COM apartment, declared later, are gone
    // by then, so a waiting close handler is released only after the log is closed.
    struct Detach {
        ~Detach() {
            g_run = nullptr;
            ::SetEvent(g_finished);
            g_finished = nullptr;
            ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
        }
    } detach;

    // Taken before the parts are gathered, so the summary's time includes the search of the
    // folders.
    const auto started = std::chrono::steady_clock::now();
    Options options;
    std::vector<Part> parts;
    std::optional<CsvLog> log;
    try {
        options = ParseArguments(arguments);
        if (options.help) {
            out.Write(HelpText());
            return kAllDone;
        }
        if (options.version) {
            // The empty wide literal joins the version literal next to it and makes the whole a
            // wide string.
            out.Line(std::wstring(kProgram) + L" " + L"" VORTALINE_VERSION);
            return kAllDone;
        }
        parts = GatherParts(options);
        // Opened last, since opening empties an existing log: a wrong argument or list leaves the
        // previous one untouched.
        if (!options.logFile.empty()) log.emplace(options.logFile);
    } catch (const UsageError& usage) {
        err.Line(std::wstring(kProgram) + L": " + usage.message);
        return kUsageError;
    }

    // The folder stays empty because the names are full paths. They are added in the order of
    // `parts`, which is what lets the view look a part up by the run's index.
    RunInput input{L"", {}, options.format, options.skipExisting};
    for (const Part& part : parts) input.names.push_back(part.path);
    ConsoleView view(parts, options.format, options.quiet, err, log ? &*log : nullptr);
    // Lives until Main returns, so COM stays initialised on this thread for the whole run.
    ComApartment com;
    if (FAILED(com.result())) {
        err.Line(L"The CAD application could not be used: COM could not be initialised: " +
                 SystemMessage(static_cast<DWORD>(com.result())));
        return kNoCadApp;
    }
    const RunOutcome outcome = ConvertFiles(input, view, control);
    if (outcome.error) err.Line(std::wstring(kProgram) + L": the run ended early: " + DescribeException(outcome.error));
    if (outcome.neverReached) err.Line(L"The CAD application could not be used: " + outcome.unreachable);
    if (outcome.stopped) err.Line(L"The run was stopped.");
    for (const std::wstring& note : outcome.notes) err.Line(note);
    if (log && log->failed()) err.Line(L"The log file could not be written in full: " + options.logFile);
    // Printed even with --quiet. Progress and summary go to the error stream; standard output
    // carries only the help and the version.
    err.Line(std::to_wstring(outcome.converted) + L" converted, " + std::to_wstring(outcome.FailedCount()) +
             L" failed, " + std::to_wstring(outcome.skipped) + L" skipped, " + std::to_wstring(outcome.notRun) +
             L" not run, of " + std::to_wstring(parts.size()) + L" parts in " +
             Seconds(std::chrono::steady_clock::now() - started) + L" s.");
    // The order decides when several apply: a stopped run with parts left over returns kStopped,
    // not kSomeFailed, and an error outranks an application that was never reached.
    if (outcome.stopped) return kStopped;
    if (outcome.error) return kSomeFailed;
    if (outcome.neverReached) return kNoCadApp;
    // Parts not run count like failures: 9 converted and 1 not run gives kSomeFailed, while 9
    // converted and 1 skipped gives kAllDone.
    return outcome.FailedCount() + outcome.notRun > 0 ? kSomeFailed : kAllDone;
}

}  // namespace vt::batch
