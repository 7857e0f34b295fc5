#include "convert/kinds.h"

#include "common/text.h"

namespace vt {

namespace {

bool SameIgnoringAsciiCase(std::wstring_view given, std::wstring_view own) {
    if (given.size() != own.size()) return false;
    for (std::size_t i = 0; i < own.size(); ++i)
        if (AsciiLower(given[i]) != own[i]) return false;
    return true;
}

}  // namespace

const Kind* FindKind(std::wstring_view extension) {
    for (const Kind& kind : kKinds)
        if (SameIgnoringAsciiCase(extension, kind.extension)) return &kind;
    return nullptr;
}

const Kind& KindInfo(DocumentKind kind) {
    for (const Kind& entry : kKinds)
        if (entry.kind == kind) return entry;
    return kKinds[0];
}

std::optional<DocumentKind> KindOfPath(std::wstring_view path) {
    if (path.size() < 4 || path[path.size() - 4] != L'.') return std::nullopt;
    const Kind* kind = FindKind(path.substr(path.size() - 3));
    if (kind == nullptr) return std::nullopt;
    return kind->kind;
}

bool TakesFormat(DocumentKind kind, std::wstring_view extension) {
    const Format* format = FindFormat(extension);
    return format != nullptr && format->ofDrafts == KindInfo(kind).draft;
}

std::wstring FormatsOfKind(DocumentKind kind, const wchar_t* separator, const wchar_t* last) {
    std::vector<std::wstring> taken;
    for (const Format& format : kFormats)
        if (TakesFormat(kind, format.extension)) taken.emplace_back(format.extension);
    return JoinedList(taken, separator, last);
}

}  // namespace vt
