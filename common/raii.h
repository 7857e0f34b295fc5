// One small owner type per kind of handle: whatever the path out of a scope,
// the destructor gives the handle back.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>

#include <utility>

namespace vt {

// An owning wrapper for any handle whose release is one call.
template <typename T, typename Traits>
class Unique {
public:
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
    T* put() { reset(); return &value_; }
    // The owned value's own address, for a callee that may replace it (a BSTR passed by reference).
    T* address() { return &value_; }
    T release() { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) {
        T old = std::exchange(value_, value);
        if (old != Traits::invalid()) Traits::close(old);
    }
    explicit operator bool() const { return value_ != Traits::invalid(); }

private:
    T value_ = Traits::invalid();
};

struct HandleTraits {
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct FindTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::FindClose(h); }
};
struct FileTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct WindowTraits {
    static HWND invalid() { return nullptr; }
    static void close(HWND h) { ::DestroyWindow(h); }
};
struct GdiTraits {
    static HGDIOBJ invalid() { return nullptr; }
    static void close(HGDIOBJ h) { ::DeleteObject(h); }
};
struct FontTraits {
    static HFONT invalid() { return nullptr; }
    static void close(HFONT h) { ::DeleteObject(h); }
};
struct BitmapTraits {
    static HBITMAP invalid() { return nullptr; }
    static void close(HBITMAP h) { ::DeleteObject(h); }
};
struct IconTraits {
    static HICON invalid() { return nullptr; }
    static void close(HICON h) { ::DestroyIcon(h); }
};
struct PidlTraits {
    static PIDLIST_ABSOLUTE invalid() { return nullptr; }
    static void close(PIDLIST_ABSOLUTE p) { ::CoTaskMemFree(p); }
};
struct BstrTraits {
    static BSTR invalid() { return nullptr; }
    static void close(BSTR b) { ::SysFreeString(b); }
};
struct ScreenDcTraits {
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { ::ReleaseDC(nullptr, dc); }
};

using UniqueHandle = Unique<HANDLE, HandleTraits>;
using UniqueFind = Unique<HANDLE, FindTraits>;
using UniqueFile = Unique<HANDLE, FileTraits>;
using UniqueWindow = Unique<HWND, WindowTraits>;
using UniqueFont = Unique<HFONT, FontTraits>;
using UniqueBitmap = Unique<HBITMAP, BitmapTraits>;
using UniqueIcon = Unique<HICON, IconTraits>;
using UniquePidl = Unique<PIDLIST_ABSOLUTE, PidlTraits>;
using UniqueBstr = Unique<BSTR, BstrTraits>;
using ScreenDc = Unique<HDC, ScreenDcTraits>;

// A VARIANT that is cleared when it goes.
class Variant {
public:
    Variant() { ::VariantInit(&v_); }
    ~Variant() { ::VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT* put() { ::VariantClear(&v_); return &v_; }

private:
    VARIANT v_;
};

// COM initialised on this thread for the lifetime of the object.
class ComApartment {
public:
    ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() { if (SUCCEEDED(hr_)) ::CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace vt
