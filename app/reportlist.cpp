#include "app/reportlist.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"
#include "common/text.h"
#include "convert/csvlog.h"
#include "convert/instancerecord.h"

namespace vt {

namespace {

constexpr wchar_t kReportsSubfolder[] = L"Reports";
constexpr wchar_t kReportExt[] = L".csv";
// A file name has at most 255 characters: the stem leaves room for the time, a copy and ".csv".
constexpr size_t kStemChars = 200;
// How many copies of one second's name are tried before the list is given up.
constexpr int kMostCopies = 100;
// The copy numbers that a report's name may hold: five digits at most.
constexpr std::uint64_t kMostCopyInName = 99999;

std::wstring TwoDigits(int n) { return (n < 10 ? L"0" : L"") + std::to_wstring(n); }

// The system's text for `error`, without the full stop it ends with, to stand in a sentence.
std::wstring InAFewWords(DWORD error) {
    std::wstring text = SystemMessage(error);
    while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) text.pop_back();
    return text;
}

// Whether `text` from `at` holds `count` digits.
bool Digits(const std::wstring& text, size_t at, size_t count) {
    if (at + count > text.size()) return false;
    for (size_t i = at; i < at + count; ++i)
        if (text[i] < L'0' || text[i] > L'9') return false;
    return true;
}

// The reports in `reports` beyond the latest kReportsKept are removed. Empty when they are gone;
// otherwise why the first that stays could not be removed, naming it.
std::wstring RemoveOlderReports(const std::wstring& reports) {
    std::vector<std::pair<ReportOrder, std::wstring>> found;
    WIN32_FIND_DATAW data{};
    const UniqueFind find(::FindFirstFileW(FileCallPath(reports + L"\\*").c_str(), &data));
    if (!find) return L"the older reports could not be listed: " + InAFewWords(::GetLastError());
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (const std::optional<ReportOrder> order = ReportOrderOf(data.cFileName))
            found.emplace_back(*order, data.cFileName);
    } while (::FindNextFileW(find.get(), &data));
    if (found.size() <= kReportsKept) return L"";
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::wstring problem;
    for (size_t i = kReportsKept; i < found.size(); ++i) {
        if (::DeleteFileW(FileCallPath(reports + L"\\" + found[i].second).c_str())) continue;
        const DWORD error = ::GetLastError();
        // Removed meanwhile by another copy of the tool that keeps the same reports.
        if (error == ERROR_FILE_NOT_FOUND) continue;
        if (problem.empty())
            problem = L"an older report could not be removed: " + found[i].second + L": " + InAFewWords(error);
    }
    return problem;
}

}  // namespace

std::wstring ReportsFolder() {
    const std::wstring parent = InstanceRecordFolder();
    return parent.empty() ? std::wstring() : parent + L"\\" + kReportsSubfolder;
}

std::wstring ReportStem(const std::wstring& folder) {
    std::wstring path = folder;
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    std::wstring last = LastPartOf(path);
    // A drive's root has no last part of its own: the drive names it.
    if (last.size() == 2 && last[1] == L':') last = std::wstring(L"Drive ") + last[0];
    for (wchar_t& c : last)
        if (c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) c = L'_';
    // Windows drops trailing dots and spaces from a name.
    while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.pop_back();
    if (last.size() > kStemChars) last.resize(kStemChars);
    return last.empty() ? std::wstring(L"Run") : last;
}

std::wstring ReportName(const std::wstring& stem, const SYSTEMTIME& at, int copy) {
    std::wstring name = stem + L" " + std::to_wstring(at.wYear) + L"-" + TwoDigits(at.wMonth) + L"-" +
                        TwoDigits(at.wDay) + L" " + TwoDigits(at.wHour) + L"-" + TwoDigits(at.wMinute) + L"-" +
                        TwoDigits(at.wSecond);
    if (copy > 1) name += L" (" + std::to_wstring(copy) + L")";
    return name + kReportExt;
}

namespace {

// A report's order as its name gives it, and where in the name its time begins (past the stem
// and its space); nothing for a name of another form.
std::optional<std::pair<ReportOrder, size_t>> ParseReportName(const std::wstring& name) {
    // "<stem> yyyy-mm-dd hh-mm-ss[ (n)].csv", the stem not empty: the time is found from the end.
    constexpr size_t kTimeChars = 19;
    const size_t extChars = std::wstring_view(kReportExt).size();
    if (name.size() < 2 + kTimeChars + extChars || !EndsWithIgnoringCase(name, kReportExt)) return std::nullopt;
    size_t end = name.size() - extChars;  // one past the time, or past its copy
    if (name[end - 1] == L')') {
        const size_t open = name.rfind(L" (", end);
        if (open == std::wstring::npos) return std::nullopt;
        end = open;
    }
    if (end < 2 + kTimeChars || name[end - kTimeChars - 1] != L' ') return std::nullopt;
    const size_t t = end - kTimeChars;
    const std::wstring time = name.substr(t, kTimeChars);
    const bool form = Digits(time, 0, 4) && time[4] == L'-' && Digits(time, 5, 2) && time[7] == L'-' &&
                      Digits(time, 8, 2) && time[10] == L' ' && Digits(time, 11, 2) && time[13] == L'-' &&
                      Digits(time, 14, 2) && time[16] == L'-' && Digits(time, 17, 2);
    if (!form) return std::nullopt;
    const std::wstring rest = name.substr(end, name.size() - extChars - end);
    if (rest.empty()) return std::pair{ReportOrder{time, 1}, t};
    // " (n)", n from 2 on, without leading zeros.
    if (rest.size() < 4 || rest.compare(0, 2, L" (") != 0 || rest.back() != L')' || rest[2] == L'0' || rest.size() > 8)
        return std::nullopt;
    const std::optional<std::uint64_t> copy = DecimalNumber(std::wstring_view(rest).substr(2, rest.size() - 3),
                                                            kMostCopyInName);
    if (!copy || *copy < 2) return std::nullopt;
    return std::pair{ReportOrder{time, static_cast<int>(*copy)}, t};
}

}  // namespace

std::optional<ReportOrder> ReportOrderOf(const std::wstring& stem, const std::wstring& name) {
    if (name.size() <= stem.size() || !StartsWithIgnoringCase(name, stem)) return std::nullopt;
    const auto parsed = ParseReportName(name);
    // The time comes right after the stem and its space.
    if (!parsed || parsed->second != stem.size() + 1) return std::nullopt;
    return parsed->first;
}

std::optional<ReportOrder> ReportOrderOf(const std::wstring& name) {
    const auto parsed = ParseReportName(name);
    if (!parsed) return std::nullopt;
    return parsed->first;
}

SavedReport SaveRunList(const std::wstring& reports, const std::wstring& runFolder, const SYSTEMTIME& at,
                        const std::vector<ListRow>& rows) {
    if (reports.empty()) return {L"", L"the folder for it is not known"};
    const auto make = [&] {
        std::wstring failed;
        return MakeFolders(reports, failed);
    };
    if (const DWORD error = WriteInToolFolder(make, [] { return DWORD{ERROR_SUCCESS}; }); error != ERROR_SUCCESS)
        return {L"", InAFewWords(error)};
    const std::wstring stem = ReportStem(runFolder);
    for (int copy = 1; copy <= kMostCopies; ++copy) {
        const std::wstring path = reports + L"\\" + ReportName(stem, at, copy);
        bool whole = false;
        try {
            // A name that another report took, in this second, is not replaced.
            CsvLog log(path, CsvLog::Existing::Fail);
            for (const ListRow& row : rows) log.Row(row);
            whole = !log.failed();
        } catch (const Failure& failure) {
            const auto error = static_cast<DWORD>(failure.number);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return {L"", InAFewWords(error)};
        }
        if (!whole) {
            if (::DeleteFileW(FileCallPath(path).c_str())) return {L"", L"it could not be written in full"};
            return {L"", L"it could not be written in full, and what was written stays as " + LastPartOf(path) + L": " +
                             InAFewWords(::GetLastError())};
        }
        return {path, L"", RemoveOlderReports(reports)};
    }
    return {L"", L"every name for it in this second is taken"};
}

}  // namespace vt
