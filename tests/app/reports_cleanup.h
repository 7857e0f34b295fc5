// The window's reports that a test's runs left: removed at the test's end, with the reports'
// folder and the one that holds it once they are empty, so that the prefix the tests share holds
// no file of the tool's afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "app/reportlist.h"
#include "common/raii.h"

namespace vt::test {

inline void RemoveReportsOf(const std::wstring& runFolder) {
    const std::wstring reports = ReportsFolder();
    if (reports.empty()) return;
    const std::wstring stem = ReportStem(runFolder);
    WIN32_FIND_DATAW data{};
    {
        const UniqueFind find(::FindFirstFileW((reports + L"\\*").c_str(), &data));
        if (find) {
            do {
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && ReportOrderOf(stem, data.cFileName))
                    ::DeleteFileW((reports + L"\\" + data.cFileName).c_str());
            } while (::FindNextFileW(find.get(), &data));
        }
    }
    // Only once they are empty.
    ::RemoveDirectoryW(reports.c_str());
    ::RemoveDirectoryW(reports.substr(0, reports.find_last_of(L'\\')).c_str());
}

}  // namespace vt::test
