#include "discovery/foldbrow.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <new>

#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"

namespace vt {

using Microsoft::WRL::ComPtr;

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

// A failed HRESULT as a Failure; the caller's caller names the source.
void Check(HRESULT hr) {
    if (FAILED(hr)) throw Failure{hr, SystemMessage(static_cast<DWORD>(hr)), L"FolderBrowse:FolderPathOf"};
}

// What SHGetPathFromIDListW says of an item.
enum class FastAnswer {
    None,      // no path: a virtual item, or (Windows) a path beyond MAX_PATH
    Whole,     // the whole path
    MaybeCut,  // MAX_PATH - 1 characters: under Wine a longer path comes back cut to those, with success
};

FastAnswer FastPath(PCIDLIST_ABSOLUTE item, std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    if (!::SHGetPathFromIDListW(item, buffer.data())) return FastAnswer::None;
    path = TrimStringAtNull(buffer);
    return path.size() < MAX_PATH - 1 ? FastAnswer::Whole : FastAnswer::MaybeCut;
}

// Whether the item is part of the file system (a drive, a folder or a file), as its parent says.
bool IsFileSystemItem(PCIDLIST_ABSOLUTE item) {
    ComPtr<IShellFolder> parent;
    PCUITEMID_CHILD last = nullptr;
    Check(::SHBindToParent(item, IID_PPV_ARGS(&parent), &last));
    SFGAOF attributes = SFGAO_FILESYSTEM;
    Check(parent->GetAttributesOf(1, &last, &attributes));
    return (attributes & SFGAO_FILESYSTEM) != 0;
}

// The name of `child` under `folder`, as the file system spells it, without any folder before it.
std::wstring NameInFolder(IShellFolder* folder, PCUITEMID_CHILD child) {
    SFGAOF attributes = SFGAO_FILESYSTEM;
    Check(folder->GetAttributesOf(1, &child, &attributes));
    if ((attributes & SFGAO_FILESYSTEM) == 0) Check(E_INVALIDARG);  // a virtual item under a path
    STRRET name{};
    Check(folder->GetDisplayNameOf(child, SHGDN_INFOLDER | SHGDN_FORPARSING, &name));
    // StrRetToStrW frees the STRRET's own string, if it has one, whether or not it succeeds.
    UniqueCoTaskText text;
    Check(::StrRetToStrW(&name, child, text.put()));
    if (!text || text.get()[0] == L'\0') Check(E_UNEXPECTED);
    return text.get();
}

// The whole path of a file-system item whose path SHGetPathFromIDListW does not give whole: the
// path of its nearest ancestor that it gives whole, and then the name of each item below that
// under its parent, one level at a time.
std::wstring WalkedPath(PCIDLIST_ABSOLUTE item) {
    UniquePidl ancestor(::ILCloneFull(item));
    if (!ancestor) throw std::bad_alloc();
    std::wstring path;
    size_t below = 0;  // how many items of `item` are under the ancestor
    do {
        // The desktop's own path is whole, so the walk ends there at the latest.
        if (!::ILRemoveLastID(ancestor.get())) Check(E_UNEXPECTED);
        ++below;
    } while (FastPath(ancestor.get(), path) != FastAnswer::Whole);

    ComPtr<IShellFolder> folder;
    Check(::SHGetDesktopFolder(&folder));
    if (!ILIsEmpty(ancestor.get())) {
        ComPtr<IShellFolder> bound;
        Check(folder->BindToObject(ancestor.get(), nullptr, IID_PPV_ARGS(&bound)));
        folder = bound;
    }

    size_t depth = 0;
    for (PCUIDLIST_RELATIVE rest = item; !ILIsEmpty(rest); rest = ::ILGetNext(rest)) ++depth;
    PCUIDLIST_RELATIVE rest = item;
    for (size_t i = 0; i < depth - below; ++i) rest = ::ILGetNext(rest);

    for (; !ILIsEmpty(rest); rest = ::ILGetNext(rest)) {
        UniqueItemId child(::ILCloneFirst(rest));
        if (!child) throw std::bad_alloc();
        const std::wstring name = NameInFolder(folder.Get(), child.get());
        // A folder may name its items by their whole paths, as My Computer does ("Z:\").
        path = IsWholePath(name) ? name : WithTrailingSeparator(std::move(path)) + name;
        if (ILIsEmpty(::ILGetNext(rest))) break;
        ComPtr<IShellFolder> next;
        Check(folder->BindToObject(child.get(), nullptr, IID_PPV_ARGS(&next)));
        folder = next;
    }
    return path;
}

// Fails unless `path` names a folder that exists now, with the system's reason.
void CheckFolderExists(const std::wstring& path) {
    if (FolderExists(path)) return;
    // An entry that is there is no folder; otherwise some part of the path is missing, and
    // whichever part it is, it is the folder that is not found.
    const bool there = ::GetFileAttributesW(FileCallPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    const DWORD error = there ? ERROR_DIRECTORY : ::GetLastError();
    throw Win32Failure(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, L"FolderBrowse:DoBrowse");
}

}  // namespace

std::wstring PickFolder(const std::wstring& title) { return DoBrowse(0, title); }

std::wstring DoBrowse(UINT flags, const std::wstring& title) {
    try {
        std::wstring result;

        UniquePidl desktop;
        // The dialog's root: without it there is no dialog, which is not the user's cancel.
        Check(::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, desktop.put()));
        if (!desktop) Check(E_UNEXPECTED);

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

        // An item without a file-system path (a virtual folder) gives empty text.
        result = FolderPathOf(chosen.get());
        if (!result.empty()) CheckFolderExists(result);
        return result;
    } catch (...) {
        RaiseFrom(L"FolderBrowse:DoBrowse");
    }
}

std::wstring FolderPathOf(PCIDLIST_ABSOLUTE item) {
    std::wstring path;
    switch (FastPath(item, path)) {
        case FastAnswer::Whole: return path;
        case FastAnswer::MaybeCut: return WalkedPath(item);
        case FastAnswer::None: break;
    }
    if (ILIsEmpty(item) || !IsFileSystemItem(item)) return std::wstring();
    return WalkedPath(item);
}

std::wstring TrimStringAtNull(const std::wstring& text) {
    try {
        return text.substr(0, text.find(L'\0'));
    } catch (...) {
        RaiseFrom(L"FolderBrowse:TrimStringAtNull");
    }
}

}  // namespace vt
