// A program that a test registers as the prefix's handler of .csv files: it writes the path it
// was asked to open, one line in UTF-8, to the file that VORTALINE_TEST_OPENED names in its
// environment (which it inherits from the program that opened the file), and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/raii.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t record[MAX_PATH * 2] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"VORTALINE_TEST_OPENED", record, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return 2;
    int count = 0;
    const vt::Unique<LPWSTR*, ::LocalFree> arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!arguments) return 3;
    const std::wstring path = count > 1 ? arguments.get()[1] : L"";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), bytes.data(), size, nullptr,
                          nullptr);
    bytes += "\r\n";
    const vt::UniqueFile file(
        ::CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 4;
    DWORD written = 0;
    return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ? 0 : 5;
}
