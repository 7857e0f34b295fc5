// runcheck.exe: the checks of tests/support/runcheck.h on a run of the console, from a script.
//
//   runcheck.exe --parts <folder> --format <ext>[,<ext>...] --log <log> --err <file of the run's
//                standard error> --journal <stand-in journal> --records <folder of the records>
//                [--before <folder>]
//
// The documents are the .par files of --parts; --before holds copies, by name, of the outputs that
// stood in --parts before the run. Prints the faults injected by kind, the log's results, the
// stand-ins started and each violation; exits with 0 when there is none, 1 when there is one, 2
// for a command line it cannot use.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/raii.h"
#include "tests/support/runcheck.h"

namespace {

std::optional<std::string> Bytes(const std::wstring& path) {
    const vt::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

// The names of the files of `folder` that match `pattern`.
std::vector<std::wstring> FilesOf(const std::wstring& folder, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    const vt::UniqueFind find(::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data));
    if (!find) return names;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(data.cFileName);
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

// Where the tool keeps its instance records: %LOCALAPPDATA%\Vortaline Converter.
std::wstring RecordFolder() {
    vt::UniqueCoTaskText path;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, path.put())) || !path)
        return L"";
    return std::wstring(path.get()) + L"\\Vortaline Converter";
}

int Usage(const char* why) {
    std::fprintf(stderr, "runcheck: %s\n", why);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::map<std::wstring, std::wstring> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (argc % 2 != 1) return Usage("every switch takes one value");
    for (const wchar_t* needed : {L"--parts", L"--format", L"--log", L"--err", L"--journal"})
        if (args.find(needed) == args.end()) return Usage("a switch is missing");

    vt::test::RunCheckInput input;
    const std::wstring parts = args[L"--parts"];
    for (const std::wstring& name : FilesOf(parts, L"*.par"))
        // The pattern matches 8.3 aliases of longer extensions too.
        if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".par") == 0)
            input.documents.push_back(parts + L"\\" + name);
    std::wstring formats = args[L"--format"];
    for (size_t start = 0; start <= formats.size();) {
        const size_t comma = formats.find(L',', start);
        const size_t end = comma == std::wstring::npos ? formats.size() : comma;
        if (end > start) input.formats.push_back(formats.substr(start, end - start));
        start = end + 1;
    }
    input.log = args[L"--log"];
    input.err = Bytes(args[L"--err"]).value_or("");
    input.journal = args[L"--journal"];
    input.records = args.count(L"--records") != 0 ? args[L"--records"] : RecordFolder();
    if (const auto before = args.find(L"--before"); before != args.end())
        for (const std::wstring& name : FilesOf(before->second, L"*"))
            if (const std::optional<std::string> bytes = Bytes(before->second + L"\\" + name)) {
                std::wstring key = parts + L"\\" + name;
                ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
                input.before[key] = *bytes;
            }

    const vt::test::RunCheckResult result = vt::test::CheckRun(input);
    std::printf("documents: %zu, outputs: %zu\n", input.documents.size(),
                input.documents.size() * input.formats.size());
    std::printf("faults injected:");
    size_t faults = 0;
    for (const auto& [kind, count] : result.faults) {
        std::printf(" %s=%zu", kind.c_str(), count);
        faults += count;
    }
    std::printf(" (%zu in all)\n", faults);
    std::printf("results:");
    for (const auto& [word, count] : result.results) std::printf(" %s=%zu", word.c_str(), count);
    std::printf("\nstand-in processes started: %zu\n", result.instances);
    std::printf("violations: %zu\n", result.violations.size());
    for (const std::string& violation : result.violations) std::printf("  %s\n", violation.c_str());
    return result.violations.empty() ? 0 : 1;
}
