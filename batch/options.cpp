/*
 * Turns the command line of the batch into an Options value, and makes the texts for help, version
 * and kinds. ParseArguments walks the arguments once, left to right, and hands values that need
 * reading to small parsers such as FormatsOf, KindsOf and ShardArgument. Rules between options are
 * checked only after the walk, when the order in which they were given no longer matters. Whatever
 * is refused leaves as a UsageError whose text is meant for the user. The lists of formats and
 * kinds in those messages come from the tables of formats and kinds, so they follow a change
 * there.
 */
#include "batch/options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "common/text.h"
#include "convert/convertfiles.h"
#include "convert/formats.h"
#include "convert/waits.h"
#include "discovery/parsecount.h"
#include "vortaline_version.h"

namespace vt::batch {

namespace {

// The extensions that --format takes, joined by `separator`, the last two by `last`.
std::wstring FormatList(const wchar_t* separator, const wchar_t* last) {
    // The list keeps the order of Formats(), so a format added to that table is offered in the
    // usage errors without a change here.
    std::vector<std::wstring> extensions;
    for (const Format& format : Formats()) extensions.emplace_back(format.extension);
    return JoinedList(extensions, separator, last);
}

// The formats of models (`drafts` false) or of drafts as --help describes them, on lines that start
// at `indent` and end before 92 characters; `first` is the length of the first line's start.
std::wstring FormatsDescribed(bool drafts, size_t indent, size_t first) {
    std::wstring text, line;
    std::vector<const Format*> formats;
    // Pointers into Formats() are used after this loop, so it has to hand out storage that
    // outlives the call, not a temporary. The formats are gathered first because the last one
    // shown takes no comma, and its place is known only once the others are sorted out.
    for (const Format& format : Formats())
        if (format.ofDrafts == drafts) formats.push_back(&format);
    size_t start = first;
    for (size_t i = 0; i < formats.size(); ++i) {
        const std::wstring item = std::wstring(formats[i]->extension) + L" (" + formats[i]->name + L")" +
                                  (i + 1 == formats.size() ? L"" : L",");
        // The 1 is the space before the item. On a continuation line of the help start is 19, so
        // 72 characters of items fit, as 19 + 72 is 91. The test for an empty line keeps an item
        // that is too long by itself from leaving a blank line ahead of it.
        if (!line.empty() && start + line.size() + 1 + item.size() > 91) {
            text += line + L"\r\n" + std::wstring(indent, L' ');
            line.clear();
            // The indent has gone into text and is not part of line, so its width is counted
            // through start from the second line on.
            start = indent;
        }
        line += (line.empty() ? L"" : L" ") + item;
    }
    // The loop leaves the last line unwritten. It gets its line end here, and HelpText relies on
    // that to go straight on with its next line.
    return text + line + L"\r\n";
}

// The value of --restart-every: a whole number of 1 or more, in decimal digits only. A number
// beyond the counter's top is as good as never.
std::int32_t RestartEvery(const std::wstring& text) {
    const std::optional<std::uint64_t> value = DecimalNumber(text, std::numeric_limits<std::int32_t>::max());
    // Refusing 0 also lets ParseArguments read a restartEvery of 0 as not given yet.
    if (!value || *value < 1) throw UsageError{L"--restart-every needs a whole number of 1 or more: " + text};
    return static_cast<std::int32_t>(*value);
}

// The value of --jobs: a whole number from 1 to kMostJobs, in decimal digits only.
std::int32_t Jobs(const std::wstring& text) {
    // The limit is one above kMostJobs so that a larger number, even when held to that limit,
    // still fails the test below instead of passing as kMostJobs.
    const std::optional<std::uint64_t> value = DecimalNumber(text, kMostJobs + 1);
    if (!value || *value < 1 || *value > static_cast<std::uint64_t>(kMostJobs))
        throw UsageError{L"--jobs needs a whole number from 1 to " + std::to_wstring(kMostJobs) + L": " + text};
    return static_cast<std::int32_t>(*value);
}

// The minutes of --timeout: a whole number from 0 to kMostFileTimeLimitMinutes.
DWORD TimeoutMinutes(const std::wstring& text) {
    const std::wstring range = L"--timeout takes whole minutes from 0 (no limit) to " +
                               std::to_wstring(kMostFileTimeLimitMinutes) + L": " + text;
    const std::optional<std::uint64_t> minutes = DecimalNumber(text, kMostFileTimeLimitMinutes + 1ULL);
    // Unlike --jobs and --restart-every, 0 passes here, as it stands for no limit. The limit above
    // is again one more than the most allowed, so that a number that is too large stays too large
    // for this test.
    if (!minutes || *minutes > kMostFileTimeLimitMinutes) throw UsageError{range};
    return static_cast<DWORD>(*minutes);
}

// No path holds a quote. One in `given` comes from a command line such as
// vortaline-batch.exe "D:\Parts\" --format stp, where the backslash before the closing quote makes
// the quote, and the rest of the line with it, part of the argument. `what` names the path.
void RefuseAQuote(const std::wstring& what, const std::wstring& given) {
    if (given.find(L'"') == std::wstring::npos) return;
    // The whole argument is repeated, so that the user sees the options that went into it: for the
    // line above it reads D:\Parts" --format stp.
    throw UsageError{what + L" holds a quote: " + given +
                     L" (a backslash before a closing quote keeps the quote and the rest of the line in it: drop "
                     L"the final backslash, as in \"D:\\Parts\")"};
}

// The items of `option`'s comma-separated list, each without the spaces around it. An empty
// item is a usage error; `known` says what the items may be.
std::vector<std::wstring> ListItems(const wchar_t* option, const std::wstring& text, const std::wstring& known) {
    std::vector<std::wstring> items;
    FieldReader fields(text, L",");
    for (std::wstring item; fields.Next(item);) {
        const size_t first = item.find_first_not_of(L' ');
        // For an item of one space, stl and one space, first is 1 and the last other character is
        // at 3, so 3 - 1 + 1 = 3 characters are kept. An item of spaces alone has no first
        // character and becomes empty, so the test below refuses it too. Tabs are not trimmed.
        item = first == std::wstring::npos ? L"" : item.substr(first, item.find_last_not_of(L' ') - first + 1);
        if (item.empty())
            throw UsageError{std::wstring(option) + L" has an empty item: " + text + L" (use " + known + L")"};
        items.push_back(std::move(item));
    }
    return items;
}

// The formats of --format: a comma-separated list of extensions in any case, each once.
std::vector<std::wstring> FormatsOf(const std::wstring& text) {
    const std::wstring known = FormatList(L", ", L" or ");
    std::vector<std::wstring> formats;
    for (const std::wstring& item : ListItems(L"--format", text, known)) {
        const Format* format = FindFormat(item);
        if (format == nullptr) throw UsageError{L"unknown format: " + item + L" (use " + known + L")"};
        // The table's extension is compared and kept, not the item as typed, so STP,stp is found
        // to name one format twice. CheckKindsAndFormats depends on this as well: it looks a kept
        // extension up again without a test for null.
        if (std::find(formats.begin(), formats.end(), format->extension) != formats.end())
            throw UsageError{L"--format names " + std::wstring(format->extension) + L" twice: " + text};
        formats.emplace_back(format->extension);
    }
    return formats;
}

// The kinds of --kind: a comma-separated list of kinds' extensions in any case, each once.
std::vector<DocumentKind> KindsOf(const std::wstring& text) {
    std::vector<std::wstring> extensions;
    for (const Kind& kind : kKinds) extensions.emplace_back(kind.extension);
    const std::wstring known = JoinedList(extensions, L", ", L" or ");
    std::vector<DocumentKind> kinds;
    for (const std::wstring& item : ListItems(L"--kind", text, known)) {
        const Kind* kind = FindKind(item);
        if (kind == nullptr) throw UsageError{L"unknown kind: " + item + L" (use " + known + L")"};
        // The kind found is compared, not the text, so a second spelling in another case counts as
        // a repeat. The kinds keep the order in which they were given, and KindSuffixes names them
        // in that order.
        if (std::find(kinds.begin(), kinds.end(), kind->kind) != kinds.end())
            throw UsageError{L"--kind names " + std::wstring(kind->extension) + L" twice: " + text};
        kinds.push_back(kind->kind);
    }
    return kinds;
}

// The kinds whose documents are saved in a format of drafts (`drafts`) or of models, as a usage
// error names them: "parts, sheet metal and assemblies", and as --kind takes them: "par, psm or asm".
std::pair<std::wstring, std::wstring> KindsTaking(bool drafts) {
    std::vector<std::wstring> named, given;
    // Both lists grow in step, so the names and the extensions stand in the same order, that of
    // kKinds.
    for (const Kind& kind : kKinds) {
        if (kind.draft != drafts) continue;
        named.emplace_back(kind.plural);
        given.emplace_back(kind.extension);
    }
    return {JoinedList(named, L", ", L" and "), JoinedList(given, L", ", L" or ")};
}

// Every kind of the run takes a format of the run, and every format is taken by a kind of it.
void CheckKindsAndFormats(const Options& options) {
    // The kinds come first: with --kind par,dft and --format stp, dft finds no format that it
    // takes, and the message lists those that it does take. When a kind and a format are both left
    // over, the user is told of the kind.
    for (const DocumentKind kind : options.kinds) {
        const bool any = std::any_of(options.formats.begin(), options.formats.end(),
                                     [&](const std::wstring& format) { return TakesFormat(kind, format); });
        if (any) continue;
        const Kind& info = KindInfo(kind);
        throw UsageError{std::wstring(info.plural) + L" (" + info.extension + L") " +
                         (info.pluralVerb ? L"take " : L"takes ") + FormatsOfKind(kind, L", ", L" or ") +
                         L"; --format gives none of them"};
    }
    // Then the other way round: with --kind par and --format stp,pdf, par is served by stp, but
    // pdf is a format of drafts and no kind of the run takes it. Without this check the format
    // would yield no output and nobody would be told.
    for (const std::wstring& format : options.formats) {
        const bool any = std::any_of(options.kinds.begin(), options.kinds.end(),
                                     [&](DocumentKind kind) { return TakesFormat(kind, format); });
        if (any) continue;
        // FindFormat cannot come back null here, because FormatsOf took each of these extensions
        // from the table.
        const auto [named, given] = KindsTaking(FindFormat(format)->ofDrafts);
        throw UsageError{format + L" is a format of " + named + L": add --kind " + given};
    }
}

// The K and N of --shard K/N: whole numbers, 1 <= K <= N <= kMaxListedFiles.
std::pair<std::int32_t, std::int32_t> ShardArgument(const std::wstring& text) {
    // Made before anything is read, since every refusal below throws this one message, with the
    // whole of the argument in it rather than the half that failed.
    const UsageError refused{L"--shard takes K/N, whole numbers with 1 <= K <= N <= " + std::to_wstring(kMostShards) +
                             L": " + text};
    const size_t slash = text.find(L'/');
    if (slash == std::wstring::npos) throw refused;
    const auto number = [&](const std::wstring& digits) {
        // The limit of kMostShards + 1 keeps a number that is too large above kMostShards, for the
        // range test at the end to refuse.
        const std::optional<std::uint64_t> value = DecimalNumber(digits, kMostShards + 1ULL);
        if (!value) throw refused;
        return static_cast<std::int32_t>(*value);
    };
    // The split is at the first slash: 2/4 gives 2 and 4, while 1/2/3 leaves 2/3 as the second
    // number, which is not all digits and is refused.
    const std::int32_t k = number(text.substr(0, slash));
    const std::int32_t n = number(text.substr(slash + 1));
    // These three tests bound both numbers: n is held to kMostShards and k to n, and a k of 1 or
    // more that is not above n makes n at least 1. ParseArguments counts on n never being 0, as it
    // takes shards of 0 for not given.
    if (k < 1 || k > n || n > kMostShards) throw refused;
    return {k, n};
}

}  // namespace

// Reads the arguments in one pass, in which an option may use up one argument or two, and then
// checks the options against each other. The first thing refused ends it with a UsageError, so a
// caller gets either options that passed these checks or none. The exception is a request for help
// or the version, which returns ahead of the checks after the loop.
Options ParseArguments(const std::vector<std::wstring>& arguments) {
    Options options;
    // Nothing here fills in the kinds when --kind is absent, so their list holds its default from
    // the start and cannot tell whether the option was given. The flags can.
    bool formatGiven = false, kindGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        // These two spellings do not begin with two dashes, so they have to be caught before the
        // branch below, which would refuse -h as unknown and take /? for the folder. The walk goes
        // on afterwards, so a wrong argument later in the line still throws.
        if (argument == L"-h" || argument == L"/?") {
            options.help = true;
            continue;
        }
        if (!argument.starts_with(L"--")) {
            // A lone - has a size of 1 and goes on as the name of a folder. The size is tested
            // first, which also keeps the index off an empty argument.
            if (argument.size() > 1 && argument[0] == L'-') throw UsageError{L"unknown option: " + argument};
            // Before anything else: the rest of the line may be inside this argument.
            RefuseAQuote(L"the folder", argument);
            if (!options.folder.empty()) throw UsageError{L"more than one folder given: " + argument};
            // An empty options.folder means that none was given yet, so an empty argument cannot
            // be stored: it would later be reported as no folder at all.
            if (argument.empty()) throw UsageError{L"an empty folder was given"};
            options.folder = argument;
            continue;
        }
        // Only the first = splits, so --out=D:\a=b has the value D:\a=b. Without one, equals is
        // npos and name becomes the whole argument.
        const size_t equals = argument.find(L'=');
        const std::wstring name = argument.substr(0, equals);
        // Without an =, the value is the next argument, and moving i past it keeps the loop from
        // reading it again as an option or a folder. It may therefore be called only once for an
        // option: a second call would swallow the argument after the value.
        const auto value = [&]() -> std::wstring {
            if (equals != std::wstring::npos) return argument.substr(equals + 1);
            if (i + 1 == arguments.size()) throw UsageError{name + L" needs a value"};
            return arguments[++i];
        };
        // A value is refused instead of ignored, so --quiet=no does not switch quiet on. Unlike
        // the options with values, a flag may be repeated, since it only sets true again.
        const auto flag = [&](bool& set) {
            if (equals != std::wstring::npos) throw UsageError{name + L" takes no value"};
            set = true;
        };
        // The repeat is tested before value() moves on in the arguments. An empty value, as in
        // --out=, is refused, and that is what lets path() take a string that is not empty as a
        // sign that the option was given.
        const auto once = [&](std::wstring& set, bool given) {
            if (given) throw UsageError{name + L" given twice"};
            set = value();
            if (set.empty()) throw UsageError{name + L" needs a value"};
        };
        const auto path = [&](std::wstring& set, const wchar_t* what) {
            // The second argument is worked out before once() writes to set, so it tells whether
            // an earlier argument had filled it.
            once(set, !set.empty());
            RefuseAQuote(what, set);
        };
        if (name == L"--format") {
            std::wstring list;
            // The text goes into a local because options keeps only the parsed list. The flag is
            // raised after the call, as once() would otherwise refuse the first --format as a
            // repeat.
            once(list, formatGiven);
            formatGiven = true;
            options.formats = FormatsOf(list);
        } else if (name == L"--kind") {
            std::wstring list;
            once(list, kindGiven);
            kindGiven = true;
            options.kinds = KindsOf(list);
        } else if (name == L"--list") {
            path(options.listFile, L"the --list file");
        } else if (name == L"--log") {
            path(options.logFile, L"the --log file");
        } else if (name == L"--out") {
            path(options.outFolder, L"the --out folder");
        } else if (name == L"--retry") {
            path(options.retryLog, L"the --retry log");
        } else if (name == L"--shard") {
            std::wstring given;
            once(given, options.shards != 0);
            // The pair is taken apart in order: 2/4 sets shard to 2 and shards to 4. Shard numbers
            // start at 1, so code that compares one with a remainder has to subtract 1.
            std::tie(options.shard, options.shards) = ShardArgument(given);
        } else if (name == L"--restart-every") {
            std::wstring given;
            once(given, options.restartEvery != 0);
            options.restartEvery = RestartEvery(given);
        } else if (name == L"--jobs") {
            std::wstring given;
            // As with --restart-every, 0 stands for not given, which holds because Jobs refuses a
            // 0 from the user.
            once(given, options.jobs != 0);
            options.jobs = Jobs(given);
        } else if (name == L"--timeout") {
            if (options.timeoutMinutes) throw UsageError{name + L" given twice"};
            std::wstring minutes;
            // The repeat was dealt with just above, so once() gets false and is used only to fetch
            // the value and to refuse an empty one.
            once(minutes, false);
            options.timeoutMinutes = TimeoutMinutes(minutes);
        } else if (name == L"--recursive") {
            flag(options.recursive);
        } else if (name == L"--skip-existing") {
            flag(options.skipExisting);
        } else if (name == L"--quiet") {
            flag(options.quiet);
        } else if (name == L"--help") {
            flag(options.help);
        } else if (name == L"--version") {
            flag(options.version);
        } else {
            throw UsageError{L"unknown option: " + argument};
        }
    }
    // Help and version need neither folder nor format, so they leave before those are asked for.
    // The options returned may then be incomplete, and the caller has to look at help and version
    // before it uses the rest.
    if (options.help || options.version) return options;
    if (options.folder.empty()) throw UsageError{L"no folder given (see --help)"};
    // This has to come before the check of kinds and formats: with an empty list of formats, that
    // check would blame the first kind and hide that --format is missing.
    if (!formatGiven) throw UsageError{L"no --format given: use " + FormatList(L", ", L" or ")};
    CheckKindsAndFormats(options);
    // Of --recursive, --list and --retry at most one may say where the documents come from. The
    // three tests here cover the three pairs; when all three options are given, this first one is
    // what the user reads. A fourth source would need a test against each of them.
    if (options.recursive && !options.listFile.empty())
        throw UsageError{L"--recursive and --list cannot be used together"};
    if (!options.retryLog.empty() && !options.listFile.empty())
        throw UsageError{L"--retry and --list cannot be used together: --retry takes its parts from the log"};
    if (!options.retryLog.empty() && options.recursive)
        throw UsageError{L"--retry and --recursive cannot be used together: --retry takes its parts from the log"};
    return options;
}

bool OfSeveralKinds(const Options& options) {
    // True for everything but a run of parts alone, so a single kind counts as well when it is
    // another one: --kind dft gives true, and so does --kind par,psm, while --kind par gives
    // false.
    return options.kinds.size() != 1 || options.kinds[0] != DocumentKind::Part;
}

std::wstring KindSuffixes(const std::vector<DocumentKind>& kinds) {
    // The kinds par and dft give ".par or .dft", and par, psm and asm give ".par, .psm or .asm",
    // in the order of the list passed in.
    std::vector<std::wstring> suffixes;
    for (const DocumentKind kind : kinds) suffixes.push_back(L"." + std::wstring(KindInfo(kind).extension));
    return JoinedList(suffixes, L", ", L" or ");
}

// The lists of formats are worked out at each call, but other figures are plain text: the 1 to 16
// of --jobs, for example, is not taken from kMostJobs and has to be changed by hand along with it.
// The numbers passed to FormatsDescribed belong to the text in front of them: 31 is the indent of
// 19 and the 12 characters of "drafts take ", so a new wording there needs a new number.
std::wstring HelpText() {
    // Neighbouring literals join into one, so the + signs are needed only around the two
    // FormatsDescribed results. Each literal line carries its own line end, and the text after
    // such a result starts on a new line, because the result brings one too.
    return L"Converts the CAD documents of a folder (part files, *.par, unless --kind says otherwise)\r\n"
           L"into exchange formats, through the CAD application's automation, as Vortaline Converter\r\n"
           L"does.\r\n"
           L"\r\n"
           L"vortaline-batch.exe FOLDER --format F[,F...] [--kind K[,K...]] [--out DIR]\r\n"
           L"                    [--recursive | --list FILE | --retry LOG] [--shard K/N]\r\n"
           L"                    [--skip-existing] [--log FILE] [--quiet] [--restart-every N]\r\n"
           L"                    [--timeout MINUTES] [--jobs N]\r\n"
           L"vortaline-batch.exe --help | --version\r\n"
           L"\r\n"
           L"  FOLDER           the folder of the documents; each output is written next to its\r\n"
           L"                   document. In quotes, without a final backslash: \"D:\\Parts\", not\r\n"
           L"                   \"D:\\Parts\\\"\r\n"
           L"  --kind K[,K...]  the kinds of document, each once, by their extension: par (parts), psm\r\n"
           L"                   (sheet metal), asm (assemblies), dft (drafts); par by default. The\r\n"
           L"                   folder, --recursive, --list, --retry and --shard take documents of\r\n"
           L"                   these kinds, and the folder is read once for all of them\r\n"
           L"  --format F[,F...]\r\n"
           L"                   one format or several, each once, separated by commas (stp,stl): each\r\n"
           L"                   document is opened once and saved in each format that its kind takes,\r\n"
           L"                   in turn. Parts, sheet metal and assemblies take " +
           FormatsDescribed(false, 19, 66) + L"                   drafts take " + FormatsDescribed(true, 19, 31) +
           L"                   Every kind must take a format listed, and every format a kind given\r\n"
           L"  --out DIR        the outputs under DIR instead, at each document's path below FOLDER\r\n"
           L"                   (FOLDER\\sub\\gear.par -> DIR\\sub\\gear.stp); DIR and the folders below\r\n"
           L"                   it are made as needed. DIR may be inside FOLDER: --recursive skips it\r\n"
           L"  --recursive      the documents of the subfolders too\r\n"
           L"  --skip-existing  skip an output that exists and is not older than its document; a\r\n"
           L"                   document whose outputs are all skipped is not opened\r\n"
           L"  --list FILE      the documents named in FILE (UTF-8, one path a line, relative to\r\n"
           L"                   FOLDER) instead of the folder's, each of a kind given; with --out,\r\n"
           L"                   each must be inside FOLDER\r\n"
           L"  --retry LOG      the documents of the kinds given that LOG, the --log of an earlier run,\r\n"
           L"                   records as failed or not-run, each once, in its order, for every format\r\n"
           L"                   of --format that its kind takes\r\n"
           L"  --shard K/N      of the documents, only those of shard K of N (1 <= K <= N): run N\r\n"
           L"                   copies, 1/N to N/N, on N machines, and each is taken by exactly one. A\r\n"
           L"                   document is in shard K when the 32-bit FNV-1a hash of its path below\r\n"
           L"                   FOLDER in lower case (its UTF-16LE bytes), modulo N, is K-1\r\n"
           L"  --log FILE       write a CSV log: part,output,result,reason,seconds, a line per output,\r\n"
           L"                   where part is the document and result is converted, failed, skipped\r\n"
           L"                   or not-run (UTF-8, replaced on each run)\r\n"
           L"  --quiet          print only the summary, not a line per document\r\n"
           L"  --restart-every N\r\n"
           L"                   shut the CAD application down and start it again after every N\r\n"
           L"                   documents (not your own CAD session, which is never restarted)\r\n"
           L"  --timeout MINUTES\r\n"
           L"                   the time limit per output, 30 by default, 0 for none; without it, the\r\n"
           L"                   DWORD FileTimeLimitMinutes under HKCU\\Software\\Vortaline Converter, if\r\n"
           L"                   present. An output past it fails, and the CAD application that the run\r\n"
           L"                   started is ended and started again; a session of the user's own is left\r\n"
           L"                   running, and the rest of the documents are not run. The environment\r\n"
           L"                   variable VORTALINE_FILE_TIMEOUT_MS (milliseconds) wins over both\r\n"
           L"  --jobs N         convert with N instances of the CAD application at once (1 to 16, 1\r\n"
           L"                   by default), each document wholly on one of them. Each instance takes\r\n"
           L"                   as much memory as an interactive session of the CAD application: choose\r\n"
           L"                   N by the memory and the cores of the machine. The first attaches to\r\n"
           L"                   your running CAD session or starts one; every other is started for the\r\n"
           L"                   run. The time limit, the restarts and giving up count per instance: an\r\n"
           L"                   instance given up leaves the others to go on. Progress lines come as\r\n"
           L"                   each document ends; the log is written again in list order at the end\r\n"
           L"\r\n"
           L"The summary counts outputs (with one format, parts); with kinds other than par, each\r\n"
           L"document's outputs and the documents (\"of 70 outputs (40 documents)\"). Ctrl+C, Ctrl+Break\r\n"
           L"or closing the console stops the run after the current step of the CAD application; a\r\n"
           L"second Ctrl+C ends the program at once.\r\n"
           L"\r\n"
           L"A document during which the CAD application is lost (it crashed) is tried once more on a\r\n"
           L"new one. When three documents in a row have each lost it, the run gives it up and the rest\r\n"
           L"are not run; a document that ends any other way ends the row.\r\n"
           L"\r\n"
           L"What it does not do: a draft is saved as it stands, its views not updated first; and\r\n"
           L"--skip-existing compares an assembly's or a draft's own time only, not that of the parts\r\n"
           L"it uses.\r\n"
           L"\r\n"
           L"Exit codes:\r\n"
           L"  0  every output converted or skipped, or nothing to retry\r\n"
           L"  1  some outputs were not converted\r\n"
           L"  2  a usage error: nothing was converted\r\n"
           L"  3  the CAD application could not be used at all\r\n"
           L"  4  the run was stopped\r\n"
           L"\r\n"
           L"Every draft of a tree to PDF:\r\n"
           L"  vortaline-batch.exe D:\\Parts --recursive --kind dft --format pdf\r\n"
           L"STEP of the parts, sheet metal and assemblies, and PDF of the drafts, in one run:\r\n"
           L"  vortaline-batch.exe D:\\Parts --recursive --kind par,psm,asm,dft --format stp,pdf\r\n"
           L"    --out E:\\Exchange --log E:\\Exchange\\convert.csv\r\n"
           L"\r\n"
           L"Every night at 22:00, STEP and STL of the parts that changed, under a folder of their own\r\n"
           L"(a scheduled task of the current user, on one line):\r\n"
           L"  schtasks /Create /TN \"Vortaline parts\" /SC DAILY /ST 22:00 /TR \"\\\"C:\\Program Files\\Vortaline\r\n"
           L"    Converter\\vortaline-batch.exe\\\" D:\\Parts --recursive --format stp,stl --out E:\\Exchange\r\n"
           L"    --skip-existing --log E:\\Exchange\\convert.csv\"\r\n"
           L"and in the morning, what failed or was not run, once more:\r\n"
           L"  vortaline-batch.exe D:\\Parts --retry E:\\Exchange\\convert.csv --format stp,stl\r\n"
           L"    --out E:\\Exchange --skip-existing --log E:\\Exchange\\retry.csv\r\n"
           L"\r\n"
           L"One batch on four machines, an HTCondor submit file (ProcId 0 to 3 gives shards 1 to 4):\r\n"
           L"  universe            = vanilla\r\n"
           L"  executable          = C:\\Program Files\\Vortaline Converter\\vortaline-batch.exe\r\n"
           L"  transfer_executable = false\r\n"
           L"  requirements        = OpSys == \"WINDOWS\"\r\n"
           L"  shards              = 4\r\n"
           L"  shard               = $(Process) + 1\r\n"
           L"  arguments           = \"\\\\server\\parts --recursive --format stp,stl --out \\\\server\\out\r\n"
           L"                         --shard $INT(shard)/$(shards) --log \\\\server\\out\\log-$INT(shard).csv\"\r\n"
           L"  queue $(shards)\r\n"
           L"(arguments on one line). In Jenkins, a matrix axis SHARD with the values 1, 2 and 3, on\r\n"
           L"agents with the CAD application:\r\n"
           L"  bat '\"C:\\\\Program Files\\\\Vortaline Converter\\\\vortaline-batch.exe\" \\\\\\\\server\\\\parts\r\n"
           L"    --recursive --format stp --shard %SHARD%/3 --log \\\\\\\\server\\\\parts\\\\log-%SHARD%.csv'\r\n"
           L"manual-console.txt, beside this program, has these in full.\r\n";
}

// The empty wide literal in front of VORTALINE_VERSION makes the joined literal wide, so the macro
// has to be a plain string literal and cannot be a variable or a number.
std::wstring VersionText() { return std::wstring(kProgram) + L" " + L"" VORTALINE_VERSION; }

}  // namespace vt::batch
