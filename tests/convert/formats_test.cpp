// The formats' table: the lookup by extension that the console program's --format takes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "convert/formats.h"
#include "convert/kinds.h"

namespace vt {
namespace {

TEST(FindFormat, TakesAnExtensionInAnyAsciiCaseAndNothingElse) {
    struct Case {
        const wchar_t* given;
        const wchar_t* found;  // the format's own extension; nullptr for none
    };
    const Case cases[] = {
        {L"igs", L"igs"},
        {L"IGS", L"igs"},
        {L"Sat", L"sat"},
        {L"stP", L"stp"},
        {L"X_T", L"x_t"},
        {L"x_B", L"x_b"},
        {L"STL", L"stl"},
        {L"JT", L"jt"},
        {L"Pdf", L"pdf"},
        {L"dXf", L"dxf"},
        {L"DWG", L"dwg"},
        {L"j", nullptr},
        {L"", nullptr},
        {L"ig", nullptr},
        {L"igs ", nullptr},
        {L".igs", nullptr},
        {L"igss", nullptr},
        {L"x-t", nullptr},
        // Only ASCII letters fold: the dotless i and the long s (whose capitals are I and S) and
        // full-width letters do not.
        {L"\u0131gs", nullptr},
        {L"\u017Ftl", nullptr},
        {L"\uFF29\uFF27\uFF33", nullptr},
    };
    for (const Case& c : cases) {
        const Format* format = FindFormat(c.given);
        if (c.found == nullptr) {
            EXPECT_EQ(format, nullptr) << testing::PrintToString(std::wstring(c.given));
        } else {
            ASSERT_NE(format, nullptr) << testing::PrintToString(std::wstring(c.given));
            EXPECT_EQ(std::wstring(format->extension), c.found);
        }
    }
}

// A document's kind is its extension, in any ASCII case; the models take the models' formats and
// drafts the drafts'.
TEST(Kinds, AreTheirFilesExtensionsAndTakeTheFormatsOfModelsOrOfDrafts) {
    struct Case {
        const wchar_t* path;
        std::optional<DocumentKind> kind;
    };
    const Case cases[] = {
        {L"D:\\Parts\\gear.par", DocumentKind::Part},
        {L"GEAR.PAR", DocumentKind::Part},
        {L"sheet.Psm", DocumentKind::SheetMetal},
        {L"sub\\box.asm", DocumentKind::Assembly},
        {L"plan.DFT", DocumentKind::Draft},
        {L".dft", DocumentKind::Draft},
        {L"gear.part", std::nullopt},
        {L"gearpar", std::nullopt},
        {L"gear.pa", std::nullopt},
        {L"notes.txt", std::nullopt},
        {L"plan.dft ", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(KindOfPath(c.path), c.kind) << testing::PrintToString(std::wstring(c.path));

    for (const Format& format : Formats()) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(format.extension)));
        const bool ofDrafts = std::wstring(L"pdf,dxf,dwg").find(format.extension) != std::wstring::npos;
        for (const DocumentKind kind :
             {DocumentKind::Part, DocumentKind::SheetMetal, DocumentKind::Assembly, DocumentKind::Draft})
            EXPECT_EQ(TakesFormat(kind, format.extension), ofDrafts == (kind == DocumentKind::Draft));
    }
    EXPECT_FALSE(TakesFormat(DocumentKind::Part, L"3mf"));
    EXPECT_EQ(FormatsOfKind(DocumentKind::Assembly, L", ", L" or "), L"igs, sat, stp, x_t, x_b, stl or jt");
    EXPECT_EQ(FormatsOfKind(DocumentKind::Draft, L", ", L" or "), L"pdf, dxf or dwg");
}

}  // namespace
}  // namespace vt
