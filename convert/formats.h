// The exchange formats that a run can write, once for both programs: each one's extension, the
// caption of its option in the window, its name, and whether models or drafts are saved in it.
#pragma once

#include <span>
#include <string_view>

#include "common/text.h"

namespace vt {

struct Format {
    const wchar_t* extension;  // of the output file, without the dot, in lower case; it names the format
    const wchar_t* caption;    // the window's option button, with its access key; nullptr: the window has none
    const wchar_t* name;       // as the console program's help names the format
    bool ofDrafts;             // drafts are saved in it; otherwise models (parts, sheet metal, assemblies) are
};

// In the order that the console program lists them: the models' formats, then the drafts'.
inline constexpr Format kFormats[] = {
    {L"igs", L"&IGES  (*.igs)", L"IGES", false},
    {L"sat", L"A&CIS  (*.sat)", L"ACIS", false},
    {L"stp", L"STEP (*st&p)", L"STEP", false},
    {L"x_t", L"Parasolid &ASCII  (*.x_t)", L"Parasolid text", false},
    {L"x_b", L"Parasolid &Binary  (*.x_b)", L"Parasolid binary", false},
    {L"stl", L"S&tereolithography  (*.stl)", L"STL", false},
    {L"jt", nullptr, L"JT", false},
    {L"pdf", nullptr, L"PDF", true},
    {L"dxf", nullptr, L"DXF", true},
    {L"dwg", nullptr, L"DWG", true},
};

inline constexpr std::span<const Format> Formats() { return kFormats; }

// The format whose extension is `extension`, its ASCII letters in either case ("STP", "X_t");
// nullptr for none. Only ASCII letters fold: no extension has another.
constexpr const Format* FindFormat(std::wstring_view extension) {
    for (const Format& format : kFormats) {
        const std::wstring_view own(format.extension);
        if (own.size() != extension.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < own.size() && same; ++i) same = AsciiLower(extension[i]) == own[i];
        if (same) return &format;
    }
    return nullptr;
}

}  // namespace vt
