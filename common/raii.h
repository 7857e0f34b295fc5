// One owner per kind of handle, each declared in one line: whatever the path out of a scope,
// the destructor gives the handle back. Header-only, so that any program of the project can
// use it without linking the tool.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

// Owns a handle of type `T` that one call, `Close`, gives back. `Invalid` is the value that
// owns nothing, as an integer because handle constants such as INVALID_HANDLE_VALUE are casts.
template <typename T, auto Close, std::intptr_t Invalid = 0>
class Unique {
public:
    static T invalid() { return reinterpret_cast<T>(Invalid); }

    Unique() = default;
    explicit Unique(T value) : value_(value) {}
    ~Unique() { reset(); }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    // Releases what is owned and hands out the slot, for a callee that returns a new handle.
    T* put() {
        reset();
        return &value_;
    }
    // The owned value's own address, for a callee that may replace it (a BSTR passed by reference).
    T* address() { return &value_; }
    T release() { return std::exchange(value_, invalid()); }
    void reset(T value = invalid()) {
        T old = std::exchange(value_, value);
        if (old != invalid()) Close(old);
    }
    explicit operator bool() const { return value_ != invalid(); }

private:
    T value_ = invalid();
};

namespace detail {
inline void ReleaseScreenDc(HDC dc) { ::ReleaseDC(nullptr, dc); }
}  // namespace detail

using UniqueHandle = Unique<HANDLE, ::CloseHandle>;            // processes, threads, events
using UniqueFile = Unique<HANDLE, ::CloseHandle, -1>;          // CreateFileW: INVALID_HANDLE_VALUE
using UniqueFind = Unique<HANDLE, ::FindClose, -1>;            // FindFirstFileW
using UniqueRegKey = Unique<HKEY, ::RegCloseKey>;              // RegOpenKeyExW, RegCreateKeyExW
using UniqueFont = Unique<HFONT, ::DeleteObject>;              // CreateFontIndirectW
using UniqueBitmap = Unique<HBITMAP, ::DeleteObject>;          // LoadImageW, CreateDIBSection
using UniqueMemoryDc = Unique<HDC, ::DeleteDC>;                // CreateCompatibleDC
using ScreenDc = Unique<HDC, detail::ReleaseScreenDc>;         // GetDC(nullptr)
using UniquePidl = Unique<PIDLIST_ABSOLUTE, ::CoTaskMemFree>;  // the shell's ID lists
using UniqueBstr = Unique<BSTR, ::SysFreeString>;              // SysAllocString
using UniqueCoTaskText = Unique<wchar_t*, ::CoTaskMemFree>;    // StrRetToStrW
using UniqueItemId = Unique<PITEMID_CHILD, ::CoTaskMemFree>;   // ILCloneFirst: one item of an ID list
using UniqueLocalText = Unique<wchar_t*, ::LocalFree>;         // FormatMessageW's own buffer

// A BSTR holding `text`; empty when there is no memory for it.
inline UniqueBstr MakeBstr(std::wstring_view text) {
    return UniqueBstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// A VARIANT that is cleared when it goes.
class Variant {
public:
    Variant() { ::VariantInit(&v_); }
    ~Variant() { ::VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT* put() {
        ::VariantClear(&v_);
        return &v_;
    }

private:
    VARIANT v_;
};

// An object selected into a DC for the lifetime of the scope; the previous one is put back.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(dc != nullptr ? ::SelectObject(dc, object) : nullptr) {}
    ~Selection() {
        if (*this) ::SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    explicit operator bool() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// BeginPaint and EndPaint around one WM_PAINT.
class PaintScope {
public:
    explicit PaintScope(HWND hwnd) : hwnd_(hwnd), dc_(::BeginPaint(hwnd, &ps_)) {}
    ~PaintScope() { ::EndPaint(hwnd_, &ps_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return dc_; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    HDC dc_;
};

// Runs `onExit` when the scope ends, however it ends: for what a scope undoes on its way out that
// no handle stands for, such as a flag set back or a control's redrawing turned on again.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F onExit) : onExit_(std::move(onExit)) {}
    ~ScopeExit() { onExit_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit(ScopeExit&&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

private:
    F onExit_;
};

// COM initialised on this thread, in a single-threaded apartment, for the lifetime of the object.
class ComApartment {
public:
    ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace vt
