// The kinds of document that a run converts, each known by its file's extension: parts, sheet
// metal parts and assemblies (models), and drafts. Models are saved in the models' formats,
// drafts in the drafts' (see Format::ofDrafts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convert/formats.h"

namespace vt {

enum class DocumentKind : std::uint8_t { Part, SheetMetal, Assembly, Draft };

struct Kind {
    DocumentKind kind;
    const wchar_t* extension;  // of its files, without the dot, in lower case; it names the kind
    const wchar_t* plural;     // "parts", "sheet metal", ...: what documents of the kind are called
    bool pluralVerb;  // the plural takes a plural verb ("parts take"), not a singular one ("sheet metal takes")
    bool draft;       // saved in the drafts' formats, not the models'
};

// In the order that the console program lists them.
inline constexpr Kind kKinds[] = {
    {DocumentKind::Part, L"par", L"parts", true, false},
    {DocumentKind::SheetMetal, L"psm", L"sheet metal", false, false},
    {DocumentKind::Assembly, L"asm", L"assemblies", true, false},
    {DocumentKind::Draft, L"dft", L"drafts", true, true},
};

inline constexpr std::span<const Kind> Kinds() { return kKinds; }

// The kind whose extension is `extension`, its ASCII letters in either case; nullptr for none.
const Kind* FindKind(std::wstring_view extension);

// The entry of `kind` in kKinds.
const Kind& KindInfo(DocumentKind kind);

// The kind of the document at `path` by its extension (the last four characters: ".par", ".Dft"
// and so on); nothing when it is of none.
std::optional<DocumentKind> KindOfPath(std::wstring_view path);

// Whether documents of `kind` can be saved in the format `extension` (lower case).
bool TakesFormat(DocumentKind kind, std::wstring_view extension);

// The extensions of the formats that `kind` takes, in the order of kFormats, joined by
// `separator`, the last two by `last` ("pdf, dxf or dwg").
std::wstring FormatsOfKind(DocumentKind kind, const wchar_t* separator, const wchar_t* last);

}  // namespace vt
