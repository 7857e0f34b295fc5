// The console program's input, in process: its command line, the parts it gathers from a folder
// tree or a list file, and its CSV fields.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/parts.h"
#include "batch/retry.h"
#include "common/path.h"
#include "convert/csvlog.h"
#include "convert/waits.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace vt::batch {
namespace {

using test::Utf8;

// Each row is an argument list as it reaches the program, already split and without the program's
// name. Some rows carry two troubles, and they fix which one is told: a folder that swallowed its
// --format is refused for the quote, not for the missing format, while an unknown format beside
// such a folder is told before the quote.
TEST(BatchArguments, TakeEachOptionInAnyOrderAndRefuseWhatCannotBeMeant) {
    struct Case {
        std::vector<std::wstring> arguments;
        const wchar_t* error;  // a part of the usage error, or nullptr when they are taken
    };
    const Case cases[] = {
        {{L"D:\\Parts", L"--format", L"stp"}, nullptr},
        {{L"--format=STP", L"--recursive", L"D:\\Parts", L"--skip-existing", L"--quiet"}, nullptr},
        {{L"D:\\Parts", L"--format", L"x_b", L"--list", L"l.txt", L"--log=a,b.csv"}, nullptr},
        {{L"--help"}, nullptr},
        {{L"/?"}, nullptr},
        {{L"--version"}, nullptr},
        {{}, L"no folder given"},
        {{L"D:\\Parts"}, L"no --format given"},
        {{L"D:\\Parts", L"--format"}, L"--format needs a value"},
        {{L"D:\\Parts", L"--format="}, L"--format needs a value"},
        {{L"D:\\Parts", L"--format", L"3mf"}, L"unknown format: 3mf"},
        {{L"D:\\Parts", L"--format", L".stp"}, L"unknown format"},
        {{L"D:\\Parts", L"--format", L"stp", L"--format", L"igs"}, L"--format given twice"},
        {{L"D:\\Parts", L"E:\\More", L"--format", L"stp"}, L"more than one folder given: E:\\More"},
        {{L"D:\\Parts", L"--format", L"stp", L"--force"}, L"unknown option: --force"},
        {{L"D:\\Parts", L"--format", L"stp", L"-r"}, L"unknown option: -r"},
        {{L"D:\\Parts", L"--format", L"stp", L"--quiet=yes"}, L"--quiet takes no value"},
        {{L"D:\\Parts", L"--format", L"stp", L"--recursive", L"--list", L"l.txt"}, L"cannot be used together"},
        {{L"D:\\Parts", L"--format", L"stp", L"--retry", L"l.csv", L"--list", L"l.txt"},
         L"--retry and --list cannot be used together"},
        {{L"D:\\Parts", L"--format", L"stp", L"--recursive", L"--retry=l.csv"},
         L"--retry and --recursive cannot be used together"},
        {{L"D:\\Parts", L"--format", L"stp", L"--out", L"E:\\Out", L"--out", L"F:\\Out"}, L"--out given twice"},
        {{L"D:\\Parts", L"--format", L"stp", L"--shard", L"1/2", L"--shard", L"2/2"}, L"--shard given twice"},
        // What a command line such as vortaline-batch.exe "D:\Parts\" --format stp gives: the
        // folder's quote is told before the --format that it swallowed.
        {{L"D:\\Parts\" --format stp"}, L"the folder holds a quote: D:\\Parts\" --format stp"},
        {{L"D:\\Parts\" --format stp"}, L"drop the final backslash"},
        {{L"--format", L"3mf", L"D:\\Parts\" --recursive"}, L"unknown format: 3mf"},
        {{L"D:\\Parts", L"--format", L"stp", L"--out", L"E:\\Out\" --log x.csv"}, L"the --out folder holds a quote"},
        {{L"D:\\Parts", L"--format", L"stp", L"--log", L"E:\\Logs\" --quiet"}, L"the --log file holds a quote"},
    };
    for (const Case& c : cases) {
        std::wstring line;
        for (const std::wstring& argument : c.arguments) line += argument + L" ";
        // The trace stays in force to the end of the loop body, so a failure in the try block or
        // in the handler names the command line it came from.
        SCOPED_TRACE(Utf8(line));
        try {
            const Options options = ParseArguments(c.arguments);
            // This is reached when ParseArguments returned without throwing, so a row that expects
            // a refusal fails here. As an EXPECT it lets the remaining rows still run.
            EXPECT_EQ(c.error, nullptr) << "taken";
            // --help, /? and --version are taken without a folder or a format, so there is nothing
            // to compare for them.
            if (!options.help && !options.version) {
                EXPECT_EQ(options.folder, L"D:\\Parts");
                // Comparing with whole vectors proves that one format came back and no more. The
                // row --format=STP has to arrive as stp, which shows that the case is folded by
                // the parser.
                EXPECT_TRUE(options.formats == std::vector<std::wstring>{L"stp"} ||
                            options.formats == std::vector<std::wstring>{L"x_b"})
                    << Utf8(options.formats.at(0));
            }
        } catch (const UsageError& usage) {
            // This has to be an ASSERT: the next line hands c.error to wstring::find, which must
            // not be given a null pointer. It ends the whole test, so later rows are not tried
            // after such a failure.
            ASSERT_NE(c.error, nullptr) << "refused: " << Utf8(usage.message);
            EXPECT_NE(usage.message.find(c.error), std::wstring::npos) << Utf8(usage.message);
        }
    }
}

// The list is split at commas, blanks around an item are dropped and each name is folded to lower
// case before repeats are looked for. So "STL,X_t, sat" gives stl, x_t, sat, and "stp,STP" is
// refused as stp named twice. A semicolon does not separate: stp;igs is looked up as one name.
TEST(BatchArguments, FormatTakesAListOfFormatsEachOnceInTheOrderGiven) {
    struct Case {
        const wchar_t* value;
        std::vector<std::wstring> formats;  // when taken
        const wchar_t* error;               // a part of the usage error, or nullptr when taken
    };
    // The message for 3mf spells out the full choice of formats in its order, so a format added to
    // the parser has to be added to this row too.
    const Case cases[] = {
        {L"stp", {L"stp"}, nullptr},
        {L"stp,igs,stl", {L"stp", L"igs", L"stl"}, nullptr},
        {L"STL,X_t, sat", {L"stl", L"x_t", L"sat"}, nullptr},
        {L"igs,sat,stp,x_t,x_b,stl", {L"igs", L"sat", L"stp", L"x_t", L"x_b", L"stl"}, nullptr},
        {L"stp,igs,stp", {}, L"--format names stp twice: stp,igs,stp"},
        {L"stp,STP", {}, L"--format names stp twice"},
        {L"stp,3mf,igs", {}, L"unknown format: 3mf (use igs, sat, stp, x_t, x_b, stl, jt, pdf, dxf or dwg)"},
        {L"stp,", {}, L"--format has an empty item: stp,"},
        {L",stp", {}, L"--format has an empty item"},
        {L"stp,,igs", {}, L"--format has an empty item"},
        {L"stp;igs", {}, L"unknown format: stp;igs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.value));
        try {
            // The value goes in as one argument, blanks included, as a quoted value on a real
            // command line would.
            const Options options = ParseArguments({L"D:\\Parts", L"--format", c.value});
            EXPECT_EQ(c.error, nullptr) << "taken";
            // Vector equality checks the order and the count as well as the names, so a parser
            // that sorted its formats would fail on igs,sat,stp,x_t,x_b,stl.
            EXPECT_EQ(options.formats, c.formats);
        } catch (const UsageError& usage) {
            ASSERT_NE(c.error, nullptr) << "refused: " << Utf8(usage.message);
            EXPECT_NE(usage.message.find(c.error), std::wstring::npos) << Utf8(usage.message);
        }
    }
}

// Kinds and formats are checked in both directions: a format needs a kind that can use it, and a
// kind needs a format that it can be saved in. With asm and stp,pdf the assemblies are served by
// stp, but pdf has no drafts to work on; with par,dft and stp the parts are served and the drafts
// get nothing.
TEST(BatchArguments, KindTakesAListOfKindsEachOnceAndEveryKindAndFormatMustMeet) {
    struct Case {
        std::vector<std::wstring> arguments;  // after D:\Parts
        std::vector<DocumentKind> kinds;      // when taken
        const wchar_t* error;                 // the usage error, or nullptr when taken
    };
    using enum DocumentKind;
    // Without --kind the parts alone are meant, as the first row shows. The kinds come back in the
    // order typed, so Dft,PAR gives Draft before Part. An empty value is told as a missing value,
    // while a trailing comma is told as an empty item.
    const Case cases[] = {
        {{L"--format", L"stp"}, {Part}, nullptr},
        {{L"--kind", L"Dft,PAR", L"--format", L"pdf,stp"}, {Draft, Part}, nullptr},
        {{L"--kind=par, psm ,asm,dft", L"--format", L"dwg,jt"}, {Part, SheetMetal, Assembly, Draft}, nullptr},
        {{L"--kind", L"asm", L"--format", L"stp,pdf"}, {}, L"pdf is a format of drafts: add --kind dft"},
        {{L"--kind", L"dft", L"--format", L"dxf,x_t"},
         {},
         L"x_t is a format of parts, sheet metal and assemblies: add --kind par, psm or asm"},
        {{L"--kind", L"par,dft", L"--format", L"stp"},
         {},
         L"drafts (dft) take pdf, dxf or dwg; --format gives none of them"},
        {{L"--kind", L"asm,dft", L"--format", L"pdf"},
         {},
         L"assemblies (asm) take igs, sat, stp, x_t, x_b, stl or jt; --format gives none of them"},
        {{L"--kind", L"psm", L"--format", L"dwg"},
         {},
         L"sheet metal (psm) takes igs, sat, stp, x_t, x_b, stl or jt; --format gives none of them"},
        {{L"--kind", L"part", L"--format", L"stp"}, {}, L"unknown kind: part (use par, psm, asm or dft)"},
        {{L"--kind", L"par,PAR", L"--format", L"stp"}, {}, L"--kind names par twice: par,PAR"},
        {{L"--kind", L"par,", L"--format", L"stp"}, {}, L"--kind has an empty item: par, (use par, psm, asm or dft)"},
        {{L"--kind", L"par", L"--kind", L"dft", L"--format", L"stp"}, {}, L"--kind given twice"},
        {{L"--kind", L"", L"--format", L"stp"}, {}, L"--kind needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> arguments{L"D:\\Parts"};
        // The row's arguments follow the folder, so no row can fail for want of one.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::wstring line;
        for (const std::wstring& argument : arguments) line += argument + L" ";
        SCOPED_TRACE(Utf8(line));
        try {
            const Options options = ParseArguments(arguments);
            EXPECT_EQ(c.error, nullptr) << "taken";
            EXPECT_EQ(options.kinds, c.kinds);
        } catch (const UsageError& usage) {
            ASSERT_NE(c.error, nullptr) << "refused: " << Utf8(usage.message);
            // The whole message is compared here, not a fragment, so any change of wording in
            // these refusals has to be made in the table as well.
            EXPECT_EQ(usage.message, c.error);
        }
    }
}

TEST(BatchArguments, TheHelpGivesTheKindsTheirFormatsAndTheExamples) {
    const std::wstring help = HelpText();
    // No line is wider than those of the examples that were there before the kinds (94 characters).
    for (size_t start = 0; start < help.size();) {
        // The end is the position of the CR, so end - start is the width of the line without its
        // line break.
        const size_t end = help.find(L"\r\n", start);
        // The loop may not go on without a line end: npos + 2 wraps round to 1, which would send
        // the search back to the second character and never finish.
        ASSERT_NE(end, std::wstring::npos) << "every line ends with CRLF";
        EXPECT_LE(end - start, 94u) << Utf8(help.substr(start, end - start));
        start = end + 2;
    }
    // A phrase is found only if the help does not wrap inside it. The sheet metal entry does wrap,
    // so its text here includes the CRLF and the exact indent of the next line; laying out the
    // help anew means changing these strings.
    for (const wchar_t* text : {L"par (parts)", L"psm\r\n                   (sheet metal)", L"asm (assemblies)",
                                L"dft (drafts)", L"jt (JT)", L"drafts take pdf (PDF), dxf (DXF), dwg (DWG)",
                                L"--kind dft --format pdf", L"--kind par,psm,asm,dft --format stp,pdf",
                                L"its views not updated", L"compares an assembly's or a draft's own time only",
                                L"When three documents in a row have each lost it, the run gives it up"})
        EXPECT_NE(help.find(text), std::wstring::npos) << Utf8(text) << "\n" << Utf8(help);
}

// K and N are plain decimal digits with nothing around them: a sign, a blank or a second slash is
// refused. Leading zeros are allowed and do not mean octal, so 08/10 is shard 8 of 10.
TEST(BatchArguments, ShardTakesKOfNWithKFromOneToN) {
    struct Case {
        const wchar_t* value;
        std::int32_t shard, shards;  // when taken
    };
    // A row with 0 shards is one that must be refused, which works because an accepted N is at
    // least 1. 1/32768 is one past the limit, and 1/9999999999 does not fit 32 bits, so a parser
    // that let the number wrap might take it by mistake.
    const Case cases[] = {
        {L"1/1", 1, 1},          {L"1/3", 1, 3},   {L"3/3", 3, 3},  {L"08/10", 8, 10}, {L"32767/32767", 32767, 32767},
        {L"0/3", 0, 0},          {L"4/3", 0, 0},   {L"x", 0, 0},    {L"1/0", 0, 0},    {L"/3", 0, 0},
        {L"1/", 0, 0},           {L"1/3/5", 0, 0}, {L"-1/3", 0, 0}, {L"1 /3", 0, 0},   {L"1/32768", 0, 0},
        {L"1/9999999999", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.value));
        try {
            const Options options = ParseArguments({L"D:\\Parts", L"--format", L"stp", L"--shard", c.value});
            EXPECT_NE(c.shards, 0) << "taken";
            EXPECT_EQ(options.shard, c.shard);
            EXPECT_EQ(options.shards, c.shards);
        } catch (const UsageError& usage) {
            EXPECT_EQ(c.shards, 0) << "refused: " << Utf8(usage.message);
            // One message serves for each kind of mistake and repeats the value as it was typed,
            // so it is compared whole.
            EXPECT_EQ(usage.message,
                      L"--shard takes K/N, whole numbers with 1 <= K <= N <= 32767: " + std::wstring(c.value));
        }
    }
    // Zero in Options.shards is how the rest of the program can tell that no shard was asked for.
    EXPECT_EQ(ParseArguments({L"D:\\Parts", L"--format", L"stp"}).shards, 0) << "no shard unless asked";
}

// In Options a restartEvery of 0 means that no restart was asked for, so a typed 0 or 00 is
// refused instead of quietly meaning never.
TEST(BatchArguments, RestartEveryTakesAWholeNumberOfOneOrMore) {
    struct Case {
        std::vector<std::wstring> arguments;  // after D:\Parts --format stp
        std::int32_t restartEvery;            // when taken
        const wchar_t* error;                 // a part of the usage error, or nullptr when taken
    };
    // The rows that share this prefix are refused for the value's form or for zero; a value that
    // is absent or empty has a message of its own.
    const wchar_t* const notAWholeNumber = L"--restart-every needs a whole number of 1 or more: ";
    // A number too large for the field is capped at 2147483647 and taken, unlike an oversized
    // --shard, which is refused. The check is on digits alone, so +3, 1e3 and a leading blank fail
    // although a lenient number reader would accept part of them.
    const Case cases[] = {
        {{}, 0, nullptr},  // never, unless asked
        {{L"--restart-every", L"2"}, 2, nullptr},
        {{L"--restart-every=1"}, 1, nullptr},
        {{L"--restart-every", L"007"}, 7, nullptr},
        {{L"--restart-every", L"32768"}, 32768, nullptr},
        {{L"--restart-every", L"99999999999999999999"}, 2147483647, nullptr},  // as good as never
        {{L"--restart-every", L"0"}, 0, notAWholeNumber},
        {{L"--restart-every", L"00"}, 0, notAWholeNumber},
        {{L"--restart-every", L"-1"}, 0, notAWholeNumber},
        {{L"--restart-every", L"+3"}, 0, notAWholeNumber},
        {{L"--restart-every", L"2.5"}, 0, notAWholeNumber},
        {{L"--restart-every", L"1e3"}, 0, notAWholeNumber},
        {{L"--restart-every", L" 2"}, 0, notAWholeNumber},
        {{L"--restart-every", L"two"}, 0, notAWholeNumber},
        {{L"--restart-every="}, 0, L"--restart-every needs a value"},
        {{L"--restart-every"}, 0, L"--restart-every needs a value"},
        {{L"--restart-every", L"2", L"--restart-every", L"3"}, 0, L"--restart-every given twice"},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> arguments = {L"D:\\Parts", L"--format", L"stp"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The trace leaves out the fixed first three arguments, so it is empty for the row that
        // adds none.
        std::wstring line;
        for (const std::wstring& argument : c.arguments) line += argument + L" ";
        SCOPED_TRACE(Utf8(line));
        try {
            const Options options = ParseArguments(arguments);
            EXPECT_EQ(c.error, nullptr) << "taken";
            EXPECT_EQ(options.restartEvery, c.restartEvery);
        } catch (const UsageError& usage) {
            ASSERT_NE(c.error, nullptr) << "refused: " << Utf8(usage.message);
            EXPECT_NE(usage.message.find(c.error), std::wstring::npos) << Utf8(usage.message);
        }
    }
}

// Three outcomes must stay apart: no --timeout leaves the field empty, --timeout=0 stores a zero,
// and a bad value throws. The largest value taken is 525600; one more is refused, not capped.
TEST(BatchArguments, TimeoutTakesWholeMinutesWithZeroForNone) {
    struct Case {
        std::vector<std::wstring> timeout;  // after "D:\Parts --format stp"
        // An empty optional stands for two things in this table: for the first row that the option
        // was not given, for the others that it must be refused.
        std::optional<DWORD> minutes;       // taken, or nothing for a usage error
    };
    const Case cases[] = {
        {{}, std::nullopt},  // not given: the settings decide
        {{L"--timeout", L"45"}, 45},
        {{L"--timeout=0"}, 0},
        {{L"--timeout", L"007"}, 7},
        {{L"--timeout", L"525600"}, 525600},
        {{L"--timeout", L"525601"}, std::nullopt},
        {{L"--timeout", L"99999999999"}, std::nullopt},
        {{L"--timeout", L"-5"}, std::nullopt},
        {{L"--timeout", L"1.5"}, std::nullopt},
        {{L"--timeout", L"30m"}, std::nullopt},
        {{L"--timeout", L" 30"}, std::nullopt},
        {{L"--timeout="}, std::nullopt},
        {{L"--timeout"}, std::nullopt},
        {{L"--timeout", L"5", L"--timeout", L"5"}, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<std::wstring> arguments = {L"D:\\Parts", L"--format", L"stp"};
        arguments.insert(arguments.end(), c.timeout.begin(), c.timeout.end());
        // The row's index is the trace, counted from 0: a failure marked 5 is the row with 525601.
        SCOPED_TRACE(i);
        // The index tells the two meanings of an empty optional apart, so the row without
        // --timeout has to stay first. Row 0 gives false and is expected to parse; row 5 has no
        // minutes and gives true.
        const bool refused = i > 0 && !c.minutes;
        try {
            const Options options = ParseArguments(arguments);
            EXPECT_FALSE(refused) << "taken";
            // The optionals are compared as they are, so an empty one does not equal one that
            // holds 0. Using value_or(0) here would hide a parser that mixes up "not given" with
            // "no limit".
            EXPECT_EQ(options.timeoutMinutes, c.minutes);
        } catch (const UsageError& usage) {
            EXPECT_TRUE(refused) << "refused: " << Utf8(usage.message);
            EXPECT_NE(usage.message.find(L"--timeout"), std::wstring::npos) << Utf8(usage.message);
        }
    }
}

// The first source that holds a usable value decides, and a zero is usable: --timeout 0 gives 0 ms
// even with 10 minutes in the registry. The test writes to the process's environment and to the
// user's registry, so its rows cannot run side by side.
TEST(FileTimeLimit, TheEnvironmentWinsThenTheCommandLineThenTheRegistryThenThirtyMinutes) {
    struct Case {
        const wchar_t* environment;     // VORTALINE_FILE_TIMEOUT_MS, or null
        std::optional<DWORD> minutes;   // --timeout
        std::optional<DWORD> registry;  // FileTimeLimitMinutes
        // The expected limit is in milliseconds, as the environment variable is, while the command
        // line and the registry count minutes: 5 minutes is 300000 here, but "2000" stays 2000.
        ULONGLONG ms;
    };
    // The last row shows the registry value being capped at 525600 minutes, where the command line
    // would refuse it. That is 31536000000 ms, more than 32 bits hold, hence the ULL on the factor
    // and the ULONGLONG result.
    const Case cases[] = {
        {nullptr, std::nullopt, std::nullopt, 30 * 60000},
        {nullptr, std::nullopt, 10, 10 * 60000},
        {nullptr, std::nullopt, 0, 0},
        {nullptr, 5, 10, 5 * 60000},
        {nullptr, 0, 10, 0},
        {L"2000", 5, 10, 2000},
        {L"0", std::nullopt, 10, 0},
        {L"soon", std::nullopt, 10, 10 * 60000},  // not a number: as if it were not set
        {nullptr, std::nullopt, 0xFFFFFFFF, 525600ULL * 60000},
    };
    constexpr wchar_t kKey[] = L"Software\\Vortaline Converter";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        ::SetEnvironmentVariableW(L"VORTALINE_FILE_TIMEOUT_MS", c.environment);
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"FileTimeLimitMinutes");
        // The value of the row before has just been deleted and a null environment string removes
        // the variable, so a row sees no settings but its own.
        if (c.registry) {
            const DWORD value = *c.registry;
            // A failed write must stop the test, or the row would measure the default of 30
            // minutes instead of the registry value.
            ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"FileTimeLimitMinutes", REG_DWORD, &value,
                                        sizeof value),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(FileTimeLimitFromSettings(c.minutes), c.ms);
    }
    ::SetEnvironmentVariableW(L"VORTALINE_FILE_TIMEOUT_MS", nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    // The unit is one that gives a whole number: 1800000 ms reads as 30 min, 2000 ms as 2 s, and
    // 1500 ms stays in milliseconds because it is not a whole number of seconds.
    EXPECT_EQ(TimeLimitText(30 * 60000), L"30 min");
    EXPECT_EQ(TimeLimitText(2000), L"2 s");
    EXPECT_EQ(TimeLimitText(1500), L"1500 ms");
}

TEST(BatchCsv, QuotesOnlyTheFieldsThatNeedItAndDoublesTheirQuotes) {
    // Each pair is the raw text and the field written for it. A comma, a quote or a line break
    // brings the outer quotes; blanks, #, backslashes and Cyrillic letters do not. A line break is
    // kept as it is inside the quotes, so one record can span several lines of the file.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"", L""},
        {L"Z:\\parts\\деталь #1.par", L"Z:\\parts\\деталь #1.par"},
        {L"a,b.par", L"\"a,b.par\""},
        {L"the \"open\" failed", L"\"the \"\"open\"\" failed\""},
        {L"two\r\nlines", L"\"two\r\nlines\""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << Utf8(text);
}

// The shard of a part must not change between machines, versions or runs: these figures are those
// of FNV-1a over the key's UTF-16LE bytes, worked out apart from the program.
TEST(BatchShards, HashThePathShownInLowerCaseWithFnv1aOverItsUtf16Units) {
    EXPECT_EQ(ShardHash(L""), 0x811C9DC5u);
    // The high byte of each unit is hashed too. For "a" the bytes are 61 00: the first step gives
    // E40C292C and the zero byte turns that into 2B24D044. Hashing the text as UTF-8 would stop at
    // the first figure.
    EXPECT_EQ(ShardHash(L"a"), 0x2B24D044u);
    EXPECT_EQ(ShardHash(L"sub\\gear.par"), 0x9F031851u);
    EXPECT_EQ(ShardHash(L"деталь 1.par"), 0x5B337D3Du);
    // A Part is given as its whole path, then the path shown. The key is made from the second, so
    // the same tree under another root or drive gives the same shards.
    EXPECT_EQ(ShardKey({L"D:\\Parts\\SUB\\Gear.PAR", L"SUB\\Gear.PAR"}), L"sub\\gear.par");
    // Lowering the case has to work beyond ASCII, or the same part typed in another case would
    // land in another shard.
    EXPECT_EQ(ShardKey({L"D:\\Parts\\ДЕТАЛЬ 1.par", L"ДЕТАЛЬ 1.par"}), L"деталь 1.par");
    // A part outside FOLDER, from a list: its whole path.
    EXPECT_EQ(ShardKey({L"E:\\Other\\B.par", L"E:\\Other\\B.par"}), L"e:\\other\\b.par");
    // The two paths differ in case on purpose: the shown one is folded to sub\gear.par, whose hash
    // 9F031851 was checked above.
    const Part gear{L"D:\\Parts\\sub\\gear.par", L"SUB\\GEAR.par"};
    // Shards count from 0 here, and the figures agree with the hash modulo the number of shards:
    // 9F031851 divides by 3 without rest and leaves 1 by 8, while 5B337D3D leaves 1 by 3 and 5 by
    // 8. With one shard the result is 0.
    EXPECT_EQ(ShardOf(gear, 3), 0);
    EXPECT_EQ(ShardOf(gear, 8), 1);
    EXPECT_EQ(ShardOf({L"D:\\Parts\\деталь 1.par", L"Деталь 1.PAR"}, 3), 1);
    EXPECT_EQ(ShardOf({L"D:\\Parts\\деталь 1.par", L"Деталь 1.PAR"}, 8), 5);
    EXPECT_EQ(ShardOf(gear, 1), 0);
}

// What --retry takes from a log: the parts that it records as failed or not-run, once each.
TEST(BatchRetry, TakesTheFailedAndNotRunPartsOfALogOfThisProgramOnceEachInItsOrder) {
    // The byte-order mark belongs to the header that is demanded: the same header without its
    // first three bytes is refused as not being a log.
    const std::string head = "\xEF\xBB\xBFpart,output,result,reason,seconds\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::wstring> parts;  // with the lines where they first come, when taken
        std::vector<size_t> lines;
        const wchar_t* error;  // a part of the usage error, or nullptr
    };
    const std::vector<Case> cases = {
        {"one of each result, a part with several outputs, quoted fields",
         head + "Z:\\p\\a.par,Z:\\p\\a.stp,converted,,1.0\r\n"
                "Z:\\p\\b.par,Z:\\p\\b.stp,failed,\"Cannot open \"\"b\"\", sorry\",0.1\r\n"
                "Z:\\p\\b.par,Z:\\p\\b.igs,failed,\"two\r\nlines\",0.1\r\n"
                "\"Z:\\p\\c,d.par\",\"Z:\\p\\c,d.stp\",skipped,,\r\n"
                "Z:\\p\\деталь #1.par,Z:\\p\\деталь #1.stp,not-run,the run was stopped,\r\n"
                "Z:\\p\\B.PAR,Z:\\p\\B.stl,not-run,the run was stopped,\r\n"
                "\"Z:\\p\\e,f.par\",\"Z:\\p\\e,f.stp\",failed,x,0.2\r\n",
         {L"Z:\\p\\b.par", L"Z:\\p\\деталь #1.par", L"Z:\\p\\e,f.par"},
         {3, 7, 9},
         nullptr},
        {"nothing to retry", head + "Z:\\p\\a.par,Z:\\p\\a.stp,converted,,1.0\r\n", {}, {}, nullptr},
        {"only the header", head, {}, {}, nullptr},
        {"no byte-order mark", head.substr(3), {}, {}, L"not a log of vortaline-batch"},
        {"another header", "\xEF\xBB\xBFpart,output,result\r\n", {}, {}, L"not a log of vortaline-batch"},
        {"an empty file", "", {}, {}, L"not a log of vortaline-batch"},
        {"a line of four fields",
         head + "Z:\\p\\a.par,Z:\\p\\a.stp,failed,x\r\n",
         {},
         {},
         L"line 2 of the.csv: not a line of a vortaline-batch log"},
        {"an unknown result", head + "Z:\\p\\a.par,Z:\\p\\a.stp,broken,x,\r\n", {}, {}, L"broken"},
        {"a quote inside a field", head + "Z:\\p\\a\"b.par,x,failed,x,\r\n", {}, {}, L"line 2 of"},
        {"a last line without its CRLF", head + "Z:\\p\\a.par,Z:\\p\\a.stp,failed,x,0.1", {}, {}, L"line 2 of"},
        {"a relative part", head + "a.par,a.stp,failed,x,0.1\r\n", {}, {}, L"not the whole path of a part: a.par"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::vector<LoggedPart> parts = PartsToRetry(c.text, L"the.csv");
            EXPECT_EQ(c.error, nullptr) << "taken";
            std::vector<std::wstring> paths;
            std::vector<size_t> lines;
            // Paths and lines are split into two vectors so that a failure shows which of the two
            // went wrong.
            for (const LoggedPart& part : parts) {
                paths.push_back(part.path);
                lines.push_back(part.line);
            }
            EXPECT_EQ(paths, c.parts);
            EXPECT_EQ(lines, c.lines);
        } catch (const UsageError& usage) {
            ASSERT_NE(c.error, nullptr) << "refused: " << Utf8(usage.message);
            EXPECT_NE(usage.message.find(c.error), std::wstring::npos) << Utf8(usage.message);
        }
    }
}

// Options are filled in directly here, without ParseArguments, so these tests cover what
// GatherParts and OutputFolder check for themselves. GoogleTest builds a new fixture object for
// each test, so files made by one test are not in the folder of another.
class BatchParts : public testing::Test {
protected:
    // Returns the paths as they are shown, in the order gathered, and checks on the way that each
    // whole path begins with the root. It therefore suits tests whose parts lie inside the folder;
    // a list that names a part elsewhere has to call GatherParts itself.
    std::vector<std::wstring> Shown(const Options& options) {
        std::vector<std::wstring> shown;
        for (const Part& part : GatherParts(options)) {
            EXPECT_EQ(part.path.substr(0, root_.path().size()), root_.path()) << Utf8(part.path);
            shown.push_back(part.shown);
        }
        return shown;
    }
    // Makes the smallest usable options: the root folder and one format. With no list given the
    // folder itself is read, without its subfolders unless the test sets recursive.
    Options For(std::wstring list = L"") {
        Options options;
        options.folder = root_.path();
        options.formats = {L"stp"};
        options.listFile = std::move(list);
        return options;
    }
    // Turns a refusal into its message. When nothing is thrown it returns a text that holds none
    // of the fragments looked for, so the caller's check fails and prints "(taken)".
    std::wstring UsageOf(const Options& options) {
        try {
            GatherParts(options);
        } catch (const UsageError& usage) {
            return usage.message;
        }
        return L"(taken)";
    }

    test::TempFolder root_{L"batch parts"};
};

TEST_F(BatchParts, ATreeGivesEachFolderItsOwnPartsFirstAndEntersNoHiddenFolder) {
    root_.AddFile(L"top.par");
    root_.AddFile(L"notes.txt");
    root_.AddFolder(L"sub");
    root_.AddFile(L"sub\\inner.par");
    root_.AddFolder(L"sub\\deeper");
    root_.AddFile(L"sub\\deeper\\deep.par");
    root_.AddFolder(L"hidden");
    ::SetFileAttributesW((root_.path() + L"\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // A visible part inside the hidden folder: it would turn up in the recursive result if the
    // walk went in.
    root_.AddFile(L"hidden\\secret.par");
    root_.AddFolder(L"folder.par");  // a folder is no part, whatever its name

    // Without recursive, the subfolders are left alone, notes.txt fails on its extension and
    // folder.par is passed over as a folder.
    EXPECT_EQ(Shown(For()), std::vector<std::wstring>{L"top.par"});
    Options tree = For();
    tree.recursive = true;
    // The order is part of the check: a folder's own parts come before those of its subfolders, so
    // sub\inner.par precedes sub\deeper\deep.par.
    EXPECT_EQ(Shown(tree), (std::vector<std::wstring>{L"top.par", L"sub\\inner.par", L"sub\\deeper\\deep.par"}));
}

TEST_F(BatchParts, AListTakesItsLinesInOrderAndNamesTheLineThatCannotBeUsed) {
    root_.AddFile(L"a.par");
    root_.AddFolder(L"sub");
    root_.AddFile(L"sub\\b.par");
    test::TempFolder elsewhere{L"elsewhere"};
    const std::wstring outside = elsewhere.AddFile(L"c.par");
    // List files are read as UTF-8, so the path has to be converted before it goes into one.
    const std::string outsideUtf8 = Utf8(outside);

    struct Case {
        std::string text;
        std::vector<std::wstring> shown;  // when taken
        const wchar_t* error;             // a part of the usage error, or nullptr
    };
    // The literal is broken after \xBF because the a of a.par is a hex digit and would be read as
    // part of the escape. Blank lines and lines of spaces are skipped, LF alone ends a line, and
    // the last line needs no line end. A.PAR stays beside a.par: a list keeps its repeats, where
    // --retry drops them. In the last row C3 opens a two-byte character and 28 cannot continue
    // one.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF"
         "a.par\r\n\r\nsub\\b.par\r\n  \r\n" +
             outsideUtf8 + "\r\n",
         {L"a.par", L"sub\\b.par", outside},
         nullptr},
        {"sub\\..\\a.par\nA.PAR", {L"a.par", L"A.PAR"}, nullptr},
        {"", {}, nullptr},
        {"a.par\nnotes.txt\n", {}, L"line 2 of "},
        {"a.par\nnotes.txt\n", {}, L"not a .par file: notes.txt"},
        {"missing.par", {}, L"line 1 of "},
        {"missing.par", {}, L"no such file: missing.par"},
        {"sub", {}, L"not a .par file: sub"},
        {"\xC3\x28.par", {}, L"not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The list lives in a folder of its own, so it adds nothing to the folder that the parts
        // come from.
        test::TempFolder lists{L"lists"};
        const std::wstring list = lists.AddFile(L"list.txt", FILE_ATTRIBUTE_NORMAL, c.text);
        if (c.error == nullptr) {
            std::vector<std::wstring> shown;
            // Shown is not used because the first case takes a part from elsewhere, which would
            // fail its check on the root.
            for (const Part& part : GatherParts(For(list))) shown.push_back(part.shown);
            EXPECT_EQ(shown, c.shown);
        } else {
            const std::wstring message = UsageOf(For(list));
            EXPECT_NE(message.find(c.error), std::wstring::npos) << Utf8(message);
        }
    }
    // A list file that cannot be read is refused; it is not treated as an empty list, which is
    // accepted and gives no parts.
    EXPECT_NE(UsageOf(For(root_.path() + L"\\no-such-list.txt")).find(L"the list file cannot be read"),
              std::wstring::npos);
}

TEST_F(BatchParts, AFolderThatIsNotThereOrIsAFileIsAUsageError) {
    const std::wstring file = root_.AddFile(L"a.par");
    Options options = For();
    options.folder = root_.path() + L"\\gone";
    EXPECT_NE(UsageOf(options).find(L"the folder does not exist"), std::wstring::npos) << Utf8(UsageOf(options));
    // The path exists this time, so the message has to differ from the one for a folder that is
    // missing.
    options.folder = file;
    EXPECT_NE(UsageOf(options).find(L"not a folder"), std::wstring::npos) << Utf8(UsageOf(options));
    // What the command line makes of "D:\Parts\" --format stp: the quote is part of the argument.
    options.folder = root_.path() + L"\" --format stp";
    EXPECT_NE(UsageOf(options).find(L"the folder holds a quote"), std::wstring::npos) << Utf8(UsageOf(options));
}

TEST_F(BatchParts, WithOutTheTreeLeavesTheOutputFolderOutAndAListEntryOutsideTheFolderIsRefused) {
    root_.AddFile(L"top.par");
    root_.AddFolder(L"sub");
    root_.AddFile(L"sub\\inner.par");
    root_.AddFolder(L"out");
    root_.AddFile(L"out\\old.par");
    root_.AddFolder(L"out\\sub");
    root_.AddFile(L"out\\sub\\inner.par");
    Options tree = For();
    tree.recursive = true;
    // The four are top.par, sub\inner.par, out\old.par and out\sub\inner.par.
    EXPECT_EQ(Shown(tree).size(), 4u) << "without --out, the folder is walked whole";
    // Another case and a final backslash must still match the folder out on disk; a plain string
    // comparison would walk into it. The folder is left out by its place, not by the names in it:
    // sub\inner.par stays and out\sub\inner.par goes.
    tree.outFolder = root_.path() + L"\\OUT\\";
    EXPECT_EQ(Shown(tree), (std::vector<std::wstring>{L"top.par", L"sub\\inner.par"}));

    test::TempFolder elsewhere{L"elsewhere"};
    const std::wstring outside = elsewhere.AddFile(L"c.par");
    test::TempFolder lists{L"lists"};
    const std::wstring list = lists.AddFile(L"list.txt", FILE_ATTRIBUTE_NORMAL, "top.par\r\n" + Utf8(outside) + "\r\n");
    Options listed = For(list);
    EXPECT_EQ(GatherParts(listed).size(), 2u) << "without --out, a part outside the folder is taken";
    listed.outFolder = elsewhere.path() + L"\\out";
    // The output folder lies right beside the part, yet the part is refused: its place under --out
    // would come from its path below the input folder, and it has none.
    EXPECT_EQ(UsageOf(listed),
              L"line 2 of " + list + L": outside the folder, so it has no place under --out: " + outside);
    // A line that no path can be: a quote, as a script's bad quoting leaves one.
    const std::wstring quoted = lists.AddFile(L"quoted.txt", FILE_ATTRIBUTE_NORMAL,
                                              "top.par\r\n\"sub\\inner.par\"\r\n");
    // The quotes are read as part of the path, not stripped, so the line is refused although
    // sub\inner.par itself exists.
    EXPECT_NE(UsageOf(For(quoted)).find(L"line 2 of "), std::wstring::npos) << Utf8(UsageOf(For(quoted)));
}

TEST_F(BatchParts, TheOutFolderIsMadeWithTheFoldersAboveItOrRefusedInOneLine) {
    const std::wstring file = root_.AddFile(L"a file.txt");
    // The result ends with one backslash whether or not the argument did, so a caller can append a
    // relative path to it directly.
    EXPECT_EQ(OutputFolder(root_.path() + L"\\new\\deeper\\"), root_.path() + L"\\new\\deeper\\");
    EXPECT_TRUE(FolderExists(root_.path() + L"\\new\\deeper"));
    EXPECT_EQ(OutputFolder(root_.path() + L"\\new"), root_.path() + L"\\new\\") << "one that is there";
    // Does for OutputFolder what UsageOf does for GatherParts.
    const auto refused = [](const std::wstring& given) -> std::wstring {
        try {
            OutputFolder(given);
        } catch (const UsageError& usage) {
            return usage.message;
        }
        return L"(taken)";
    };
    EXPECT_EQ(refused(file), L"--out names a file, not a folder: " + file);
    // A folder cannot be made below a file, so creation fails here at a parent. The message is
    // checked up to the second colon, since the reason after it is not fixed by this test.
    const std::wstring below = refused(file + L"\\sub");
    EXPECT_TRUE(below.starts_with(L"the --out folder cannot be created: " + file + L"\\sub: ")) << Utf8(below);
    // Error texts from Windows commonly end with a line break, which would split the one-line
    // message if it were passed on.
    EXPECT_EQ(below.find(L'\n'), std::wstring::npos) << "one line";
    // A usage error found while the parts are gathered leaves no folder made.
    Options options = For(root_.path() + L"\\no list.txt");
    options.outFolder = root_.path() + L"\\not made";
    // The result is dropped because the interest is in the side effect: the missing list file is
    // refused, and the output folder must not exist afterwards.
    UsageOf(options);
    EXPECT_FALSE(FolderExists(root_.path() + L"\\not made"));
    options = For();
    options.outFolder = file;
    // Gathering does look at --out without creating it, so an --out that names a file is refused
    // here with the same message as from OutputFolder.
    EXPECT_EQ(UsageOf(options), L"--out names a file, not a folder: " + file);
}

}  // namespace
}  // namespace vt::batch
