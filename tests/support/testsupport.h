// Helpers for tests that drive real windows under Wine: pumping messages until something
// happens, watching for message boxes, fixture folders and the tool's own process.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/raii.h"
#include "common/text.h"

namespace vt::test {

// The text of a BSTR; empty for a null one.
inline std::wstring BstrText(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

// Dispatches this thread's messages until `done` holds or `timeoutMs` passes; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

// Dispatches the messages already waiting in this thread's queue.
void PumpPending();

// The folder of the running test exe, with a final backslash.
std::wstring ExeFolder();

// `text` as UTF-8, for messages and for comparisons with what other processes write.
inline std::string Utf8(std::wstring_view text) { return vt::ToUtf8(text); }

// What a message box showed.
struct SeenMessageBox {
    std::wstring text;
    std::wstring title;
    HICON icon = nullptr;  // the icon shown, compared with LoadIconW(nullptr, IDI_...)
};

// While alive, every message box that this thread shows is recorded and answered with OK
// as soon as it is up.
class MessageBoxWatcher {
public:
    MessageBoxWatcher();
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    const std::vector<SeenMessageBox>& seen() const { return seen_; }
    // Called for each box when it is up, before it is answered; the default does nothing.
    std::function<void(HWND)> onShown;

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam);
    HHOOK hook_ = nullptr;
    std::vector<SeenMessageBox> seen_;
};

// A folder of the test's own under the temp folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& leafName = L"");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a final backslash.
    const std::wstring& path() const { return path_; }
    // Creates an empty file (or one holding `content`) named `name` in the folder; returns its path.
    std::wstring AddFile(const std::wstring& name, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                         const std::string& content = "");
    std::wstring AddFolder(const std::wstring& name);

private:
    std::wstring base_;
    std::wstring path_;
};

// Deletes a folder and everything under it.
void RemoveTree(const std::wstring& path);

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);

// The text of a window.
std::wstring WindowText(HWND hwnd);

// The name of a window's class, as GetClassNameW gives it (for example L"#32770" or L"Button").
std::wstring ClassName(HWND hwnd);

// The entries of a list box, top to bottom.
std::vector<std::wstring> ListBoxEntries(HWND list);

// A started process of the tool, ended when the object goes if it still runs.
class ToolProcess {
public:
    // Starts `exe` (a path) with `arguments`; waits until it is idle.
    ToolProcess(const std::wstring& exe, const std::wstring& arguments = L"");
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }
    // The process's visible top-level window of class `className`, waiting for it up to `timeoutMs`.
    HWND FindTopLevel(const wchar_t* className, DWORD timeoutMs = 10000) const;
    // Waits for the process to end; true when it did within `timeoutMs`.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr) const;

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

}  // namespace vt::test

namespace vt::test {

// The shell's folder dialog (SHBrowseForFolderW): its tree and its title text.
inline constexpr int kBrowseTreeId = 14145;
inline constexpr int kBrowseTitleId = 14146;

// One request to the folder dialog `dialog` to select `path`, and what its tree shows after it.
// The dialog may be in this process or in another one. The first request is sometimes dropped,
// so a caller sends it again until `shown`; `earlierRequests` is how many it sent before this one.
struct FolderSelection {
    bool shown = false;     // the tree's selection is the folder's item
    std::wstring selected;  // the text of the tree's selected item
};
FolderSelection RequestFolderSelection(HWND dialog, const std::wstring& path, int earlierRequests);

// Selects, in the dialog's tree, the item shown as `child` under the item selected now, expanding
// that one first; `shown` once the tree's selection is that child's item. The tree selects a folder
// by its path only up to 259 characters (a longer one becomes the item of its first 259), and an ID
// list sent to it (BFFM_SETSELECTIONW with wParam FALSE) selects nothing under Wine, even for a short
// folder; a folder whose parent's path is short enough is reached like this, as a user reaches it.
FolderSelection RequestChildSelection(HWND dialog, const std::wstring& child);

// Answers the shell folder dialogs that this thread shows, from a thread timer that runs inside
// their modal loops: each step acts on the newest dialog that is up.
class FolderDialogDriver {
public:
    struct Step {
        enum class Kind { Confirm, Cancel, Act } kind;
        std::wstring path;                 // Confirm: the folder to select before OK
        std::wstring child;                // Confirm: if not empty, the item under `path` to select
        std::function<void(HWND)> action;  // Act: done once with the dialog, which stays up;
                                           // Confirm: done just before OK
        bool inNewDialog = false;          // waits for a dialog that came up after the last step
    };
    static Step Confirm(const std::wstring& path, std::function<void(HWND)> beforeOk = nullptr) {
        return {Step::Kind::Confirm, path, L"", std::move(beforeOk)};
    }
    // Confirm of the folder shown as `child` in the tree under the folder `parent`, for a folder whose
    // own path is too long for the tree to select (see RequestChildSelection).
    static Step ConfirmChild(const std::wstring& parent, const std::wstring& child,
                             std::function<void(HWND)> beforeOk = nullptr) {
        return {Step::Kind::Confirm, parent, child, std::move(beforeOk)};
    }
    static Step Cancel() { return {Step::Kind::Cancel, L"", L"", nullptr}; }
    static Step Act(std::function<void(HWND)> action) { return {Step::Kind::Act, L"", L"", std::move(action)}; }
    // `step`, in a dialog that opens after the previous step.
    static Step InNewDialog(Step step) {
        step.inNewDialog = true;
        return step;
    }

    explicit FolderDialogDriver(std::vector<Step> steps);
    ~FolderDialogDriver();
    FolderDialogDriver(const FolderDialogDriver&) = delete;
    FolderDialogDriver& operator=(const FolderDialogDriver&) = delete;

    // Every step was carried out.
    bool finished() const { return next_ >= steps_.size(); }
    // The title text of each dialog seen, in the order they came up.
    const std::vector<std::wstring>& titles() const { return titles_; }
    // What went wrong, if a step could not be carried out.
    const std::wstring& problem() const { return problem_; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void OnTick();
    std::vector<Step> steps_;
    size_t next_ = 0;
    int attempts_ = 0;
    bool parentShown_ = false;  // a ConfirmChild's parent is selected
    size_t dialogsAtLastStep_ = 0;
    std::vector<HWND> dialogs_;
    std::vector<std::wstring> titles_;
    std::wstring problem_;
    UINT_PTR timer_ = 0;
};

}  // namespace vt::test
