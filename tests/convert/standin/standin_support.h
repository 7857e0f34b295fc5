// Small helpers shared by the stand-in server: RAII owners for Win32 and COM
// resources, string conversion, the registry configuration and the journal.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// Owns a kernel handle; treats both NULL and INVALID_HANDLE_VALUE as empty.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// Owns an open registry key.
class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : k_(std::exchange(other.k_, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            reset();
            k_ = std::exchange(other.k_, nullptr);
        }
        return *this;
    }
    ~RegKey() { reset(); }

    HKEY get() const { return k_; }
    HKEY* put() {
        reset();
        return &k_;
    }
    explicit operator bool() const { return k_ != nullptr; }
    void reset() {
        if (k_ != nullptr) RegCloseKey(k_);
        k_ = nullptr;
    }

private:
    HKEY k_ = nullptr;
};

// Owns a BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text)
        : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            reset();
            b_ = std::exchange(other.b_, nullptr);
        }
        return *this;
    }
    ~Bstr() { reset(); }

    BSTR get() const { return b_; }
    BSTR* put() {
        reset();
        return &b_;
    }
    BSTR release() { return std::exchange(b_, nullptr); }
    std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }
    void reset() {
        if (b_ != nullptr) SysFreeString(b_);
        b_ = nullptr;
    }

private:
    BSTR b_ = nullptr;
};

// Owns a VARIANT; clears it on destruction.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }

    VARIANT* get() { return &v_; }
    const VARIANT& ref() const { return v_; }
    VARIANT* put() {
        VariantClear(&v_);
        return &v_;
    }

private:
    VARIANT v_;
};

// Takes over a newly created COM object whose reference count starts at 1.
// mingw-w64's ComPtr::Attach adds a reference of its own (the Windows SDK's
// does not), so Attach would leak the object here.
template <typename T>
Microsoft::WRL::ComPtr<T> Adopt(T* object) {
    Microsoft::WRL::ComPtr<T> owner;
    *owner.GetAddressOf() = object;
    return owner;
}

// Enters a single-threaded apartment for its lifetime.
class ComApartment {
public:
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// An HRESULT as the journal writes it: 0x followed by eight upper-case hex
// digits.
std::wstring HresultText(HRESULT hr);

// The system's text for a Win32 error code or HRESULT, without the trailing
// line break; empty when the system has none.
std::wstring SystemText(DWORD error);
// As SystemText, with "Windows error <n>." when the system has no text.
std::wstring SystemMessage(DWORD error);

// Case-insensitive (ordinal) comparison of two strings.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Last component of a Windows or Unix style path.
std::wstring FileNameOf(std::wstring_view path);

// Extension of the last path component without its dot, lower case; empty when
// the name has none.
std::wstring ExtensionOf(std::wstring_view path);

// Folder of this executable, with a trailing backslash.
std::wstring ModuleFolder();
std::wstring ModulePath();

// Values under HKCU\Software\Vortaline Test\Standin. Each call reads the
// registry afresh so a test can change them while the server runs.
namespace config {
std::optional<std::wstring> String(const wchar_t* name);
DWORD Dword(const wchar_t* name, DWORD fallback);
std::vector<std::wstring> MultiString(const wchar_t* name);
LSTATUS Delete(const wchar_t* name);
bool ListContainsName(const wchar_t* name, std::wstring_view fileName);
}  // namespace config

// Writes a message and a line break to the standard error handle, if any.
void ReportError(std::wstring_view message);

// Appends one line (a line break is added) to the journal file named by the
// "Journal" configuration value; does nothing when no journal is configured.
void Journal(std::wstring_view line);

}  // namespace standin
