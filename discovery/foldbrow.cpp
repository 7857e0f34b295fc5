#include "discovery/foldbrow.h"

#include <shlobj.h>

#include <new>

#include "common/error.h"
#include "common/raii.h"

namespace vt {

namespace {

// Raises again whatever is under way with `source`, keeping its number and description.
[[noreturn]] void RaiseFrom(const wchar_t* source) {
    try {
        throw;
    } catch (Failure& failure) {
        failure.source = source;
        throw;
    } catch (const std::bad_alloc&) {
        throw Failure{kOutOfMemory, L"Out of memory", source};
    }
}

}  // namespace

std::wstring PickFolder(const std::wstring& title) { return DoBrowse(0, title); }

std::wstring DoBrowse(UINT flags, const std::wstring& title) {
    try {
        std::wstring result;

        UniquePidl desktop;
        if (::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, desktop.put()) != S_OK || !desktop) return result;

        std::wstring displayName(MAX_PATH, L' ');
        BROWSEINFOW info{};
        info.hwndOwner = nullptr;  // no owner: the main window stays usable while the dialog is up
        info.pidlRoot = desktop.get();
        info.pszDisplayName = displayName.data();
        info.lpszTitle = title.c_str();
        info.ulFlags = flags;
        info.lpfn = nullptr;
        info.lParam = 0;

        UniquePidl chosen(::SHBrowseForFolderW(&info));
        if (!chosen) return result;  // cancelled

        std::wstring path(MAX_PATH, L' ');
        // An item without a file-system path (a virtual folder) gives empty text.
        if (::SHGetPathFromIDListW(chosen.get(), path.data())) result = TrimStringAtNull(path);
        return result;
    } catch (...) {
        RaiseFrom(L"FolderBrowse:DoBrowse");
    }
}

std::wstring TrimStringAtNull(const std::wstring& text) {
    try {
        return text.substr(0, text.find(L'\0'));
    } catch (...) {
        RaiseFrom(L"FolderBrowse:TrimStringAtNull");
    }
}

}  // namespace vt
