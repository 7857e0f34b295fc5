/*
 * Converts text between UTF-16 and UTF-8, reads the server's settings from the registry and
 * appends lines to its log files. String, Dword and MultiString share one path: Raw opens the key
 * afresh and hands back bytes of the wanted type or nothing. Journal joins both halves, as it asks
 * String for the target paths, encodes with ToUtf8 and writes through Append. Nothing is cached
 * between calls, so a changed setting takes effect at the next read. A failed read shows as an
 * empty result or the caller's fallback, and a failed log write passes silently.
 */
#include "standin_support.h"

#include <cstdio>
#include <cwchar>

#include "standin_ids.h"

namespace standin {

// Converts in two passes, the first only measuring. The length is passed explicitly, so no
// terminator is counted and the view need not have one. With flags 0 an unpaired surrogate becomes
// a replacement character instead of failing the call.
std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
    return out;
}

// The buffer needs 11 characters: 0x, eight digits and the terminator. E_INVALIDARG gives
// 0x80070057.
std::wstring HresultText(HRESULT hr) {
    wchar_t buffer[16];
    swprintf(buffer, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system store a pointer to its own buffer in `text`,
// which LocalFree must release. FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are
// supplied for messages that contain %1.
std::wstring SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (length != 0 && text != nullptr) message.assign(text, length);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return message;
}

std::wstring SystemMessage(DWORD error) {
    std::wstring message = SystemText(error);
    if (message.empty()) message = L"Windows error " + std::to_wstring(error) + L".";
    return message;
}

// Explicit lengths let the views be unterminated. The call returns 0 on failure, which counts as
// not equal.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A path that ends in a separator gives an empty name.
std::wstring FileNameOf(std::wstring_view path) {
    const size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring ExtensionOf(std::wstring_view path) {
    const std::wstring name = FileNameOf(path);
    // Searching the name alone keeps a dot in a folder from counting: a.b\gear has no extension,
    // and gear.stp.bak gives bak.
    const size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos) return {};
    std::wstring ext = name.substr(dot + 1);
    if (!ext.empty()) CharLowerBuffW(ext.data(), static_cast<DWORD>(ext.size()));
    return ext;
}

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A result equal to the buffer size means the path was cut off, so only a smaller one is
        // accepted; otherwise the buffer doubles, from 260 to 520 characters and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ModuleFolder() {
    std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    path.resize(slash + 1);
    return path;
}

namespace config {
namespace {

// Returns an empty owner when the key is missing or the access is refused.
vt::UniqueRegKey OpenConfig(REGSAM access) {
    vt::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, access, key.put()) != ERROR_SUCCESS) key.reset();
    return key;
}

// Reads a value of the given type into a byte buffer; empty optional when the
// value is absent or of another type.
std::optional<std::vector<BYTE>> Raw(const wchar_t* name, DWORD wantedType) {
    vt::UniqueRegKey key = OpenConfig(KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    // The value can grow between the size query and the read, which then gives ERROR_MORE_DATA.
    // Four tries bound the loop if another process keeps changing it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        if (type != wantedType) return std::nullopt;
        std::vector<BYTE> data(size + sizeof(wchar_t) * 2);
        DWORD got = size;
        const LSTATUS status = RegQueryValueExW(key.get(), name, nullptr, &type, data.data(), &got);
        if (status == ERROR_MORE_DATA) continue;  // grew in between; read again
        if (status != ERROR_SUCCESS || type != wantedType) return std::nullopt;
        // Drops the spare bytes, so callers see exactly the size that was stored.
        data.resize(got);
        return data;
    }
    return std::nullopt;
}

std::wstring WideFromBytes(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

}  // namespace

// Takes either string type; a REG_EXPAND_SZ value comes back with its %variables% unexpanded.
std::optional<std::wstring> String(const wchar_t* name) {
    auto data = Raw(name, REG_SZ);
    if (!data) data = Raw(name, REG_EXPAND_SZ);
    if (!data) return std::nullopt;
    std::wstring text = WideFromBytes(*data);
    // A stored string usually carries its terminator, and may lack it, so the text ends at the
    // first null if there is one. "ab" stored in 6 bytes is cut from 3 characters to 2.
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

DWORD Dword(const wchar_t* name, DWORD fallback) {
    const auto data = Raw(name, REG_DWORD);
    if (!data || data->size() != sizeof(DWORD)) return fallback;
    DWORD value = 0;
    memcpy(&value, data->data(), sizeof(value));
    return value;
}

// For the stored characters a,0,b,c,0,0 the loop takes "a" at 0 and "bc" at 2, then stops at 5,
// where the next null follows at once. A list without its closing nulls still yields its last
// item.
std::vector<std::wstring> MultiString(const wchar_t* name) {
    std::vector<std::wstring> items;
    const auto data = Raw(name, REG_MULTI_SZ);
    if (!data) return items;
    const std::wstring text = WideFromBytes(*data);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos) end = text.size();
        if (end == start) break;  // the empty string that ends the list
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Returns the system's status, so a missing key or value shows as ERROR_FILE_NOT_FOUND.
LSTATUS Delete(const wchar_t* name) {
    vt::UniqueRegKey key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, KEY_SET_VALUE, key.put());
    if (opened != ERROR_SUCCESS) return opened;
    return RegDeleteValueW(key.get(), name);
}

bool ListContainsName(const wchar_t* name, std::wstring_view fileName) {
    for (const std::wstring& item : MultiString(name)) {
        if (EqualsNoCase(item, fileName)) return true;
    }
    return false;
}

}  // namespace config

void ReportError(std::wstring_view message) {
    // A process without a console or redirection may have no standard error handle; the message is
    // then dropped.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    std::string bytes = ToUtf8(message);
    bytes += "\n";
    DWORD written = 0;
    WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

namespace {

// Appends `bytes` to the file at `path` with one WriteFile, so that several processes append one
// line after another.
void Append(const std::wstring& path, const std::string& bytes) {
    // FILE_APPEND_DATA without general write access puts each write at the file's current end,
    // whoever wrote last. The share flags let other processes read and append meanwhile, and
    // OPEN_ALWAYS creates the file for the first line.
    vt::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void Journal(std::wstring_view line) {
    const auto path = config::String(L"Journal");
    if (!path || path->empty()) return;
    std::string bytes = ToUtf8(line);
    bytes += "\r\n";
    Append(*path, bytes);
    // The same line with the process that wrote it and when, on the performance counter's clock.
    const auto timeline = config::String(L"Timeline");
    if (!timeline || timeline->empty()) return;
    // The counter becomes milliseconds: 25,000,000 ticks at 10,000,000 per second print as
    // 2500.000. The timeline is reached only when a journal is configured too.
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    char head[64];
    std::snprintf(head, sizeof head, "%lu %.3f ", GetCurrentProcessId(),
                  static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart));
    Append(*timeline, head + bytes);
}

}  // namespace standin
