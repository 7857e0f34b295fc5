/*
 * Lets a test work with real windows from its own thread: waits keep dispatching messages instead
 * of blocking, and modal boxes and dialogs are answered from inside their own message loops.
 * MessageBoxWatcher does this from a hook and FolderDialogDriver from a timer. Windows passes
 * neither callback an object, so each finds its instance through a file-level pointer, which
 * allows one live instance of each, created on the thread that shows the windows. The folder
 * dialog requests also work on a dialog of another process, so text they exchange with its tree
 * passes through memory allocated in that process.
 */
#include "tests/support/testsupport.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

namespace vt::test {

// The condition is tested before the clock, so one that already holds gives true even with a
// timeout of 0, and no message is dispatched then.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = ::GetTickCount64();
        // Tested once more, since the condition may have come true after the loop's own test. A
        // condition with side effects therefore runs twice in the last round.
        if (now >= deadline) return done();
        // Wake for messages or at least every 20 ms, so that conditions set elsewhere are seen.
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20));
        ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        PumpPending();
    }
    return true;
}

void PumpPending() {
    MSG msg;
    // The null window also takes messages posted to the thread itself, such as the WM_TIMER that
    // makes DispatchMessageW call FolderDialogDriver::Tick. WM_QUIT is removed like any other
    // message and does not end the loop.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

std::wstring ExeFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A cut-off path returns the full buffer size, so only a smaller result is complete;
        // otherwise the buffer grows from 260 to 520, 1040 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // With no backslash in the path, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring WindowText(HWND hwnd) {
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(hwnd, text.data(), length + 1);
    // The length asked for first is only an upper bound, so the text is cut to what was really
    // copied, without the terminating null.
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

std::wstring ClassName(HWND hwnd) {
    wchar_t name[256] = {};  // the longest a class name can be
    ::GetClassNameW(hwnd, name, 256);
    // If the call fails, the zeroed array gives an empty name, which matches no class.
    return name;
}

std::vector<std::wstring> ListBoxEntries(HWND list) {
    // On an error the count is LB_ERR (-1), so the loop does not run and the list comes back
    // empty.
    const auto count = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
    std::vector<std::wstring> entries;
    for (int i = 0; i < count; ++i) {
        std::wstring text(static_cast<size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        entries.push_back(text);
    }
    return entries;
}

// ---- Message boxes ----

namespace {

// The live watcher. The constructor overwrites it and the destructor clears it, so two watchers
// must not overlap.
MessageBoxWatcher* g_watcher = nullptr;

// What CollectPart gathers from a dialog's children. hasTree tells a folder dialog from a message
// box, as both have the class #32770.
struct BoxParts {
    bool hasTree = false;
    HICON icon = nullptr;
    std::wstring text;
};

BOOL CALLBACK CollectPart(HWND child, LPARAM lParam) {
    auto* parts = reinterpret_cast<BoxParts*>(lParam);
    const std::wstring cls = ClassName(child);
    if (cls == WC_TREEVIEWW) parts->hasTree = true;
    if (lstrcmpiW(cls.c_str(), L"Static") == 0) {
        const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
        // The style's type bits are a number, not flags, so they are masked out and compared
        // whole.
        if ((style & SS_TYPEMASK) == SS_ICON) {
            parts->icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
        } else {
            const std::wstring text = WindowText(child);
            // The first static control with text supplies the message; later ones are ignored.
            if (!text.empty() && parts->text.empty()) parts->text = text;
        }
    }
    return TRUE;
}

}  // namespace

MessageBoxWatcher::MessageBoxWatcher() {
    g_watcher = this;
    // The hook covers the constructing thread only, so boxes shown by other threads are not seen.
    hook_ = ::SetWindowsHookExW(WH_CBT, &MessageBoxWatcher::CbtProc, nullptr, ::GetCurrentThreadId());
}

MessageBoxWatcher::~MessageBoxWatcher() {
    if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
    g_watcher = nullptr;
}

LRESULT CALLBACK MessageBoxWatcher::CbtProc(int code, WPARAM wParam, LPARAM lParam) {
    MessageBoxWatcher* self = g_watcher;
    if (code == HCBT_ACTIVATE && self != nullptr) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        // A box is activated again whenever the user or the system returns to it. The property
        // marks it as handled, so that it is recorded and answered once.
        if (ClassName(box) == L"#32770" && ::GetPropW(box, L"VortalineTestSeen") == nullptr) {
            BoxParts parts;
            ::EnumChildWindows(box, &CollectPart, reinterpret_cast<LPARAM>(&parts));
            // A folder dialog is left unmarked and unanswered here; FolderDialogDriver deals with
            // it.
            if (!parts.hasTree) {
                ::SetPropW(box, L"VortalineTestSeen", reinterpret_cast<HANDLE>(1));
                self->seen_.push_back(SeenMessageBox{parts.text, WindowText(box), parts.icon});
                // The box is already in seen() when the callback runs. The answer after it is
                // posted, not sent, because the box is still being activated: its own message loop
                // picks the command up later.
                if (self->onShown) self->onShown(box);
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
        }
    }
    // Reached for every code, including negative ones, which a hook must pass on. The result of
    // the next hook decides whether the activation goes ahead.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// ---- Folders and files ----

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &found));
    // A folder that does not exist gives no search handle, so the loop is skipped.
    if (find) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the folder itself and its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Read-only files cannot be deleted, hence the attribute reset above. The test uses
            // the attributes found by the search, from before that reset.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find.get(), &found));
    }
    // The search handle must be closed first, since an open one keeps the folder in use and
    // RemoveDirectoryW would not get rid of it.
    find.reset();
    ::RemoveDirectoryW(path.c_str());
}

TempFolder::TempFolder(const std::wstring& leafName) {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    // Shared by all instances in the process. With the process id it keeps names apart: the first
    // folder of process 1234 is vt1234_1, the next vt1234_2.
    static LONG counter = 0;
    const std::wstring base = std::wstring(temp) + L"vt" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                              std::to_wstring(::InterlockedIncrement(&counter));
    ::CreateDirectoryW(base.c_str(), nullptr);
    // With a leaf name, the test's folder lies inside the unique one: leaf "Data" gives
    // vt1234_1\Data. Tests see path_, while the destructor removes base_ and so both levels.
    path_ = leafName.empty() ? base : base + L"\\" + leafName;
    if (!leafName.empty()) ::CreateDirectoryW(path_.c_str(), nullptr);
    base_ = base;
}

TempFolder::~TempFolder() { RemoveTree(base_); }

std::wstring TempFolder::AddFile(const std::wstring& name, DWORD attributes, const std::string& content) {
    const std::wstring file = path_ + L"\\" + name;
    UniqueFile handle(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle && !content.empty()) {
        DWORD written = 0;
        ::WriteFile(handle.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    }
    // The file was opened without sharing, so it must be closed before the test or the tool can
    // open it. Attributes come last, so that a read-only file can still be filled.
    handle.reset();
    if (attributes != FILE_ATTRIBUTE_NORMAL) ::SetFileAttributesW(file.c_str(), attributes);
    return file;
}

std::wstring TempFolder::AddFolder(const std::wstring& name) {
    const std::wstring folder = path_ + L"\\" + name;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string ReadFileBytes(const std::wstring& path) {
    // Full sharing lets a file be read while another process still has it open for writing.
    UniqueFile handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::string();
    std::string bytes;
    // The file is read in chunks until a read returns no bytes: 100000 bytes arrive as 65536 and
    // then 34464.
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(handle.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

// ---- The tool's process ----

ToolProcess::ToolProcess(const std::wstring& exe, const std::wstring& arguments) {
    // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
    // into the command line, so it gets the string's own buffer.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // On failure process_ stays empty, which is what started() reports.
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return;
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    ::WaitForInputIdle(info.hProcess, 10000);
}

ToolProcess::~ToolProcess() {
    // A wait of 0 ms only asks whether the process still runs. Termination is asynchronous, so up
    // to five seconds are then allowed for it to end before the test goes on.
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), 99);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

namespace {
struct TopLevelSearch {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};
BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<TopLevelSearch*>(lParam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    // The class is compared as text, not as a pointer. The first match ends the enumeration.
    if (pid == search->processId && ::IsWindowVisible(hwnd) && ClassName(hwnd) == search->className) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

HWND ToolProcess::FindTopLevel(const wchar_t* className, DWORD timeoutMs) const {
    TopLevelSearch search{id_, className, nullptr};
    // Each round enumerates afresh, because the window may not exist yet. The result shows in
    // search.found, which stays null on a timeout.
    PumpUntil(
        [&] {
            ::EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

bool ToolProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode) const {
    // This wait blocks without dispatching messages, unlike PumpUntil, so this thread's windows do
    // not respond meanwhile. On false, exitCode is left as it was.
    if (!process_ || ::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    if (exitCode != nullptr) ::GetExitCodeProcess(process_.get(), exitCode);
    return true;
}

}  // namespace vt::test

// ---- The shell's folder dialog ----

namespace vt::test {

namespace {

// The live driver, for Tick; as with g_watcher, two must not overlap.
FolderDialogDriver* g_driver = nullptr;

BOOL CALLBACK CollectBrowseDialog(HWND hwnd, LPARAM lParam) {
    auto* found = reinterpret_cast<std::vector<HWND>*>(lParam);
    if (ClassName(hwnd) == L"#32770" && ::IsWindowVisible(hwnd) && ::GetDlgItem(hwnd, kBrowseTreeId) != nullptr)
        found->push_back(hwnd);
    return TRUE;
}

// Memory in a process (this one or another), freed when it goes: what a message to a window of
// another process points to must be in that process.
class ProcessBuffer {
public:
    // If the allocation fails, address_ is null, and Write and Read then return false. The process
    // handle is borrowed, so it must stay open for as long as the buffer lives.
    ProcessBuffer(HANDLE process, size_t size)
        : process_(process), address_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
    ~ProcessBuffer() {
        // MEM_RELEASE frees the whole allocation and requires a size of 0.
        if (address_ != nullptr) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    ProcessBuffer(const ProcessBuffer&) = delete;
    ProcessBuffer& operator=(const ProcessBuffer&) = delete;
    char* get() const { return static_cast<char*>(address_); }
    // Offsets count bytes from the start of the buffer. Nothing checks them against its size, so
    // callers keep offset + size within what they allocated.
    bool Write(const void* data, size_t size, size_t offset = 0) const {
        return address_ != nullptr && ::WriteProcessMemory(process_, get() + offset, data, size, nullptr) != FALSE;
    }
    bool Read(void* data, size_t size, size_t offset = 0) const {
        return address_ != nullptr && ::ReadProcessMemory(process_, get() + offset, data, size, nullptr) != FALSE;
    }

private:
    HANDLE process_;
    void* address_;
};

// The text of the tree item `item`; `process` is the tree's.
std::wstring TreeItemText(HANDLE process, HWND tree, HTREEITEM item) {
    if (item == nullptr) return std::wstring();
    // One block holds the TVITEMW and, right behind it, room for the text. The structure has this
    // process's layout, so the tree's process must use the same pointer size.
    ProcessBuffer buffer(process, sizeof(TVITEMW) + (MAX_PATH + 1) * sizeof(wchar_t));
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    // An address in the tree's process, never to be dereferenced here.
    tv.pszText = reinterpret_cast<wchar_t*>(buffer.get() + sizeof(TVITEMW));
    tv.cchTextMax = MAX_PATH;
    const wchar_t none = L'\0';
    // The text starts out empty, which is what is read back if the tree writes nothing.
    if (!buffer.Write(&tv, sizeof tv) || !buffer.Write(&none, sizeof none, sizeof(TVITEMW))) return std::wstring();
    ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer.get()));
    wchar_t text[MAX_PATH + 1] = {};
    // One character less than the array holds is read, so the text is terminated even when the
    // tree fills its whole buffer.
    buffer.Read(text, MAX_PATH * sizeof(wchar_t), sizeof(TVITEMW));
    return text;
}

HTREEITEM SelectedTreeItem(HWND dialog) {
    const HWND tree = ::GetDlgItem(dialog, kBrowseTreeId);
    // Only handles travel in this message, so it needs no ProcessBuffer even for another process.
    return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

// The text of the item selected in the dialog's tree; `process` is the dialog's.
std::wstring SelectedTreeText(HANDLE process, HWND dialog) {
    return TreeItemText(process, ::GetDlgItem(dialog, kBrowseTreeId), SelectedTreeItem(dialog));
}

// The dialog's process, to read and write memory in: this process's own handle, or one opened.
HANDLE DialogProcess(HWND dialog, UniqueHandle& opened) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(dialog, &processId);
    // The pseudo handle needs no closing, so `opened` stays empty in this case.
    if (processId == ::GetCurrentProcessId()) return ::GetCurrentProcess();
    opened.reset(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
    return opened.get();
}

}  // namespace

FolderSelection RequestFolderSelection(HWND dialog, const std::wstring& path, int earlierRequests) {
    // Declared before the buffers that use the handle, so that it is closed only after they have
    // freed their memory.
    UniqueHandle opened;
    const HANDLE process = DialogProcess(dialog, opened);
    if (process == nullptr) return FolderSelection{};
    const size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    ProcessBuffer remotePath(process, bytes);
    // The request that follows is sent, not posted, so the dialog has handled it before the buffer
    // is freed and before the tree is read.
    if (!remotePath.Write(path.c_str(), bytes)) return FolderSelection{};
    ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remotePath.get()));

    std::wstring leaf = path;
    while (!leaf.empty() && leaf.back() == L'\\') leaf.pop_back();
    // The tree shows only the last part of a path: "C:\Work\Data\" becomes "Data", and "Z:\"
    // becomes "Z:".
    leaf = leaf.substr(leaf.find_last_of(L'\\') + 1);
    // A drive's item shows the drive's display name, not "Z:": its selection is taken as made
    // once the request has gone twice before.
    const bool isRoot = leaf.size() == 2 && leaf[1] == L':';
    FolderSelection selection;
    selection.selected = SelectedTreeText(process, dialog);
    // For a drive, the third request (two earlier ones) counts as shown whatever the tree says.
    // Other names are compared without regard to case.
    selection.shown = isRoot ? earlierRequests >= 2 : lstrcmpiW(selection.selected.c_str(), leaf.c_str()) == 0;
    return selection;
}

FolderSelection RequestChildSelection(HWND dialog, const std::wstring& child) {
    UniqueHandle opened;
    const HANDLE process = DialogProcess(dialog, opened);
    if (process == nullptr) return FolderSelection{};
    const HWND tree = ::GetDlgItem(dialog, kBrowseTreeId);
    const HTREEITEM parent = SelectedTreeItem(dialog);
    FolderSelection selection;
    if (parent == nullptr) return selection;
    // Expanding makes the dialog list the folder's children into the tree.
    ::SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
    for (auto item = reinterpret_cast<HTREEITEM>(
             ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
         item != nullptr; item = reinterpret_cast<HTREEITEM>(
                              ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        // Unlike the comparison in RequestFolderSelection, this one is case-sensitive.
        if (TreeItemText(process, tree, item) != child) continue;
        ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        // The selection is read back, because the tree may refuse the change.
        selection.shown = SelectedTreeItem(dialog) == item;
        break;
    }
    // Filled in even when the child was not found, so that the caller can say what the tree shows
    // instead.
    selection.selected = SelectedTreeText(process, dialog);
    return selection;
}

FolderDialogDriver::FolderDialogDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
    g_driver = this;
    // A timer without a window belongs to the thread, so any message loop there runs it, including
    // a dialog's modal one.
    timer_ = ::SetTimer(nullptr, 0, 25, &FolderDialogDriver::Tick);
}

FolderDialogDriver::~FolderDialogDriver() {
    if (timer_ != 0) ::KillTimer(nullptr, timer_);
    g_driver = nullptr;
}

void CALLBACK FolderDialogDriver::Tick(HWND, UINT, UINT_PTR, DWORD) {
    static bool inTick = false;  // an action may pump messages; do not act twice at once
    if (g_driver == nullptr || inTick) return;
    inTick = true;
    // Ticks that arrive during this call are dropped, so an action cannot count on later steps
    // being carried out before it returns.
    g_driver->OnTick();
    inTick = false;
}

void FolderDialogDriver::OnTick() {
    if (finished()) return;
    std::vector<HWND> up;
    ::EnumThreadWindows(::GetCurrentThreadId(), &CollectBrowseDialog, reinterpret_cast<LPARAM>(&up));
    // dialogs_ keeps closed dialogs too, so that its order is the order of appearance and titles_
    // matches it index by index.
    for (HWND dialog : up) {
        if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) {
            dialogs_.push_back(dialog);
            titles_.push_back(WindowText(::GetDlgItem(dialog, kBrowseTitleId)));
        }
    }
    // The reference stays on this step after stepDone has moved next_ on.
    Step& step = steps_[next_];
    // The newest dialog still up (for a step in a new dialog, one that came up since the last step).
    HWND dialog = nullptr;
    // Searched from the newest down. With three dialogs seen and two at the last step, a step in a
    // new dialog tries only the third; other steps may fall back to older ones.
    for (size_t i = dialogs_.size(); i > (step.inNewDialog ? dialogsAtLastStep_ : 0) && dialog == nullptr; --i)
        if (std::find(up.begin(), up.end(), dialogs_[i - 1]) != up.end()) dialog = dialogs_[i - 1];
    if (dialog == nullptr) return;

    // Called before the action or click that completes a step, so that a dialog opened by it
    // already counts as new.
    const auto stepDone = [&] {
        ++next_;
        attempts_ = 0;
        parentShown_ = false;
        dialogsAtLastStep_ = dialogs_.size();
    };
    switch (step.kind) {
        case Step::Kind::Cancel:
            stepDone();
            ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            break;
        case Step::Kind::Act:
            stepDone();
            step.action(dialog);
            break;
        case Step::Kind::Confirm: {
            // The first selection request is sometimes dropped: send it until the tree shows it.
            // A child is looked for once its parent is shown.
            FolderSelection selection;
            // Once the parent is selected it is not requested again, since RequestChildSelection
            // starts from whatever item is selected.
            if (!parentShown_) {
                selection = RequestFolderSelection(dialog, step.path, attempts_);
                parentShown_ = selection.shown && !step.child.empty();
            }
            // Replaces the parent's result, so that `shown` below speaks of the child.
            if (parentShown_) selection = RequestChildSelection(dialog, step.child);
            if (selection.shown) {
                stepDone();
                if (step.action) step.action(dialog);
                ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
            } else if (++attempts_ > 200) {
                // Reached at the 201st failed try, after at least about five seconds of 25 ms
                // ticks. The step is then counted as done and the dialog cancelled, so that the
                // modal call returns. finished() can thus become true after a failure, and
                // problem() has to be checked as well.
                problem_ = L"the dialog did not select " + step.path +
                           (step.child.empty() ? L"" : L" > " + step.child) + L" (it shows \"" + selection.selected +
                           L"\")";
                stepDone();
                ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            }
            break;
        }
    }
}

}  // namespace vt::test
