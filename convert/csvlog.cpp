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
    return L"failed";
}

std::wstring LoggedSeconds(std::chrono::steady_clock::duration elapsed) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

LogRow LogRowOf(const std::wstring& part, const OutputResult& output,
                const std::optional<std::chrono::steady_clock::duration>& fileTime) {
    const bool tried = output.how == FileEnd::Converted || output.how == FileEnd::Failed;
    const bool hasReason = output.how == FileEnd::Failed || output.how == FileEnd::NotRun;
    return {part, output.path, output.how, hasReason ? output.reason : L"",
            tried && fileTime ? LoggedSeconds(*fileTime) : L""};
}

std::wstring CsvField(const std::wstring& text) {
    if (text.find_first_of(L",\"\r\n") == std::wstring::npos) return text;
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

CsvLog::CsvLog(const std::wstring& path, Existing existing) {
    const std::wstring full = FullPath(path);
    const DWORD disposition = existing == Existing::Replace ? CREATE_ALWAYS : CREATE_NEW;
    file_.reset(::CreateFileW(FileCallPath(full).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        const DWORD error = ::GetLastError();
        throw Failure{static_cast<long>(error),
                      L"the log file cannot be created: " + path + L": " + SystemMessage(error), L"CsvLog"};
    }
    Write("\xEF\xBB\xBF");
    Write(std::string(kCsvLogHeader) + "\r\n");
}

void CsvLog::Row(const std::wstring& part, const std::wstring& output, const wchar_t* result,
                 const std::wstring& reason, const std::wstring& seconds) {
    Write(ToUtf8(CsvField(part) + L"," + CsvField(output) + L"," + result + L"," + CsvField(reason) + L"," + seconds +
                 L"\r\n"));
}

void CsvLog::Write(const std::string& bytes) {
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        failed_ = true;
}

}  // namespace vt
