/*
 * Turns the ends of a run's outputs into CSV lines and keeps them in a file on disk. LogRowOf
 * settles what a line holds, RowBytes quotes and encodes it, and Write appends it at once,
 * unbuffered by this code. Rewrite builds a second file and swaps it in under the log's name,
 * after which rows go on at its end. Write errors don't throw: they set a flag that is never
 * cleared, so a caller checks failed() after writing.
 */
#include "convert/csvlog.h"

#include <windows.h>

#include "common/error.h"
#include "common/path.h"
#include "common/text.h"

namespace vt {

const wchar_t* LoggedResult(FileEnd how) {
    switch (how) {
        case FileEnd::Converted: return L"converted";
        case FileEnd::Failed: return L"failed";
        case FileEnd::Skipped: return L"skipped";
        case FileEnd::NotRun: return L"not-run";
    }
    // Reached only by a value outside the enumeration.
    return L"failed";
}

std::wstring LoggedSeconds(std::chrono::steady_clock::duration elapsed) {
    // Cut, not rounded: 3278 ms gives 32 tenths, so "3.2", and 99 ms gives "0.0".
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

LogRow LogRowOf(const std::wstring& part, const OutputResult& output,
                const std::optional<std::chrono::steady_clock::duration>& fileTime) {
    // The time is that of the file's whole turn, so outputs tried in the same turn all show the
    // same seconds.
    const bool tried = output.how == FileEnd::Converted || output.how == FileEnd::Failed;
    const bool hasReason = output.how == FileEnd::Failed || output.how == FileEnd::NotRun;
    return {part, output.path, output.how, hasReason ? output.reason : L"",
            tried && fileTime ? LoggedSeconds(*fileTime) : L""};
}

std::wstring CsvField(const std::wstring& text) {
    if (text.find_first_of(L",\"\r\n") == std::wstring::npos) return text;
    std::wstring quoted = L"\"";
    // For example, a"b becomes "a""b".
    for (const wchar_t c : text) {
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

namespace {

std::string HeadBytes() { return std::string("\xEF\xBB\xBF") + kCsvLogHeader + "\r\n"; }

std::string RowBytes(const std::wstring& part, const std::wstring& output, const wchar_t* result,
                     const std::wstring& reason, const std::wstring& seconds) {
    // The result and the seconds go in unquoted, so neither may hold a comma, a quote or a line
    // end.
    return ToUtf8(CsvField(part) + L"," + CsvField(output) + L"," + result + L"," + CsvField(reason) + L"," + seconds +
                  L"\r\n");
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    // A short write counts as a failure too.
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace

UniqueFile CsvLog::Create(const std::wstring& path, DWORD disposition) {
    // Others may read, rename or delete the log while it is open, but not write to it. Nothing is
    // written here: the callers add the head.
    UniqueFile file(::CreateFileW(FileCallPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file;
}

CsvLog::CsvLog(const std::wstring& path, Existing existing) : path_(FullPath(path)) {
    file_ = Create(path_, existing == Existing::Replace ? CREATE_ALWAYS : CREATE_NEW);
    if (!file_) {
        // Read before the message is built, as later calls could overwrite it.
        const DWORD error = ::GetLastError();
        throw Failure{static_cast<long>(error),
                      L"the log file cannot be created: " + path + L": " + SystemMessage(error), L"CsvLog"};
    }
    Write(HeadBytes());
}

void CsvLog::Row(const std::wstring& part, const std::wstring& output, const wchar_t* result,
                 const std::wstring& reason, const std::wstring& seconds) {
    Write(RowBytes(part, output, result, reason, seconds));
}

bool CsvLog::Rewrite(const std::vector<LogRow>& rows) {
    // Beside the log, so that the move stays on one volume; the process id keeps two processes
    // from sharing the name.
    const std::wstring fresh = path_ + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    {
        UniqueFile file = Create(fresh, CREATE_ALWAYS);
        if (!file) return false;
        std::string bytes = HeadBytes();
        for (const LogRow& row : rows)
            bytes += RowBytes(row.part, row.output, LoggedResult(row.how), row.reason, row.seconds);
        // Flushed before the swap, so that the log's name never passes to rows not yet on disk.
        if (!WriteAll(file.get(), bytes) || !::FlushFileBuffers(file.get())) {
            file.reset();
            ::DeleteFileW(FileCallPath(fresh).c_str());
            return false;
        }
    }
    // The log is closed for the replace, which not every file system allows over an open file,
    // and opened again after it: the new one, or the old one when the replace failed.
    file_.reset();
    const bool replaced = ::MoveFileExW(FileCallPath(fresh).c_str(), FileCallPath(path_).c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!replaced) ::DeleteFileW(FileCallPath(fresh).c_str());
    // Append access sends each write to the end; with plain write access, the reopened file would
    // be overwritten from its start.
    file_.reset(::CreateFileW(FileCallPath(path_).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The result still tells only whether the rows were swapped in; that later rows are lost shows
    // in failed().
    if (!file_) failed_ = true;
    if (!replaced) return false;
    return true;
}

void CsvLog::Write(const std::string& bytes) {
    if (!WriteAll(file_.get(), bytes)) failed_ = true;
}

}  // namespace vt
