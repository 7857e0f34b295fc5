// A stand-in for the shell's taskbar (CLSID_TaskbarList) that a test registers in its prefix in
// place of the system's: an in-process server whose ITaskbarList3 writes every call it gets, one
// line each, to the file that VORTALINE_TEST_TASKBAR_JOURNAL names in the environment of the
// process that loads it. With VORTALINE_TEST_TASKBAR_FAIL set, every call after HrInit fails
// with E_FAIL, as a taskbar whose interface fails.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <new>
#include <string>

#include "common/raii.h"

namespace {

// Counts the live TaskbarJournal objects, so that DllCanUnloadNow keeps the DLL loaded while a
// caller still holds one. The static factory is not counted.
LONG g_objects = 0;

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    // When the value does not fit, the call returns the size it needs, which is at least the
    // buffer's, and the variable then reads as not set.
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

// One line of the journal, in UTF-8, appended and flushed at once.
void Journal(const std::string& line) {
    const std::wstring path = Environment(L"VORTALINE_TEST_TASKBAR_JOURNAL");
    if (path.empty()) return;
    // Opened and closed for each line, so a test can read the journal while the process still
    // runs. Append access puts each write at the end of the file, and sharing for writing lets
    // another open handle write to it too.
    const vt::UniqueFile file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A journal that cannot be opened is passed over in silence; the caller's result does not
    // depend on it.
    if (!file) return;
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The handle's value in lower-case hex without a prefix: a window handle 0x2A is written as 2a.
// Sixteen digits and the terminator fit in the buffer.
std::string Hex(const void* value) {
    char text[32];
    wsprintfA(text, "%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(value)));
    return text;
}

const char* StateName(TBPFLAG flags) {
    switch (flags) {
        case TBPF_NOPROGRESS: return "none";
        case TBPF_INDETERMINATE: return "indeterminate";
        case TBPF_NORMAL: return "normal";
        case TBPF_ERROR: return "error";
        case TBPF_PAUSED: return "paused";
    }
    // The flags are compared as a whole, so a combination of two states lands here as well.
    return "other";
}

// Read from the environment at each call, so a change within the process takes effect from the
// next call on.
HRESULT Answer() { return Environment(L"VORTALINE_TEST_TASKBAR_FAIL").empty() ? S_OK : E_FAIL; }

class TaskbarJournal final : public ITaskbarList3 {
public:
    TaskbarJournal() { ::InterlockedIncrement(&g_objects); }
    ~TaskbarJournal() { ::InterlockedDecrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITaskbarList || riid == IID_ITaskbarList2 ||
            riid == IID_ITaskbarList3) {
            *object = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    // The count is kept in a local because refs_ no longer exists after the delete.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE HrInit() override {
        Journal("HrInit");
        // Succeeds even when failure is asked for, so a client gets past its set-up and meets the
        // failure in a later call.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return Other("AddTab"); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return Other("DeleteTab"); }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return Other("ActivateTab"); }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return Other("SetActiveAlt"); }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return Other("MarkFullscreenWindow"); }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done, ULONGLONG total) override {
        // Written before the answer is worked out, so calls that fail are in the journal too. Done
        // 5 of total 10 for window 0x2A gives "SetProgressValue 2a 5 10".
        Journal("SetProgressValue " + Hex(window) + " " + std::to_string(done) + " " + std::to_string(total));
        return Answer();
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override {
        Journal("SetProgressState " + Hex(window) + " " + StateName(flags));
        return Answer();
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return Other("RegisterTab"); }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return Other("UnregisterTab"); }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return Other("SetTabOrder"); }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return Other("SetTabActive"); }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return Other("ThumbBarAddButtons");
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return Other("ThumbBarUpdateButtons");
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return Other("ThumbBarSetImageList"); }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return Other("SetOverlayIcon"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return Other("SetThumbnailTooltip"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return Other("SetThumbnailClip"); }

private:
    // For the methods whose arguments are not recorded: the line holds the name alone.
    static HRESULT Other(const char* name) {
        Journal(name);
        return Answer();
    }
    // Starts at one, the reference of the creator, which CreateInstance gives back.
    LONG refs_ = 1;
};

// The one instance is static and is never deleted, so AddRef and Release return fixed numbers and
// QueryInterface counts nothing.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // The journal cannot be part of an outer object, so aggregation is refused.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        TaskbarJournal* journal = new (std::nothrow) TaskbarJournal();
        if (journal == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = journal->QueryInterface(riid, object);
        // Drops the creator's reference. After a successful query the count goes from 2 to 1 and
        // the caller owns the object; after a refused interface it goes from 1 to 0 and the object
        // is deleted.
        journal->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Only the taskbar's class is served; any other leaves the caller's pointer null.
    if (clsid != CLSID_TaskbarList) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
