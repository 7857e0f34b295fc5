// The console program's command line: what it asks for, how it is refused, the texts of --help
// and --version, and the exit codes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/kinds.h"

namespace vt::batch {

// The program's name, as its error lines and --version start.
inline constexpr wchar_t kProgram[] = L"vortaline-batch";

// The most shards that --shard takes.
inline constexpr std::int32_t kMostShards = 32767;

// What the command line asks for.
struct Options {
    std::wstring folder;  // as given
    // The output extensions, in lower case (igs, sat, stp, x_t, x_b, stl, jt, pdf, dxf, dwg), each
    // once, in the order given: each document is opened once and saved in each of them that its
    // kind takes, in turn.
    std::vector<std::wstring> formats;
    // --kind: the kinds of document of the run, each once, in the order given; parts alone by
    // default. The folder's scan, --list and --retry take documents of these kinds.
    std::vector<DocumentKind> kinds{DocumentKind::Part};
    std::wstring listFile;   // the parts from this file instead of the folder's scan; empty for none
    std::wstring logFile;    // empty for no log
    std::wstring outFolder;  // --out: the outputs under this folder instead of beside their parts; empty for none
    std::wstring retryLog;   // --retry: the parts that this log of an earlier run did not convert; empty for none
    // --shard K/N: of the parts gathered, those whose key falls to shard K of N (1-based); 0 of 0
    // for all of them.
    std::int32_t shard = 0;
    std::int32_t shards = 0;
    // After this many parts, the CAD application that the run started is shut down and started
    // again; 0: never.
    std::int32_t restartEvery = 0;
    // --jobs: how many instances of the CAD application convert at once (1 to kMostJobs); 0 when
    // not given, which is 1.
    std::int32_t jobs = 0;
    std::optional<DWORD> timeoutMinutes;  // --timeout: the time limit per file, 0 for none
    bool recursive = false;
    bool skipExisting = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The command line or its input cannot be used; `message` says why, in one line.
struct UsageError {
    std::wstring message;
};

// There is nothing to do, and that is no error: a --retry log that records no part to retry.
// `message` says so, in one line.
struct NothingToDo {
    std::wstring message;
};

// The process's exit codes.
enum ExitCode : int {
    kAllDone = 0,     // every part converted or skipped
    kSomeFailed = 1,  // a part was not converted
    kUsageError = 2,  // bad input: nothing was converted
    kNoCadApp = 3,    // the CAD application could not be used at all
    kStopped = 4,     // the run was stopped
};

// The arguments after the program's name. Throws UsageError.
Options ParseArguments(const std::vector<std::wstring>& arguments);

// Whether the run takes documents of kinds other than parts: its counts then say "documents".
bool OfSeveralKinds(const Options& options);

// The extensions of `kinds` as a list file's line or a log's part must end: ".par, .psm or .dft".
std::wstring KindSuffixes(const std::vector<DocumentKind>& kinds);

// The text that --help prints.
std::wstring HelpText();

// The line that --version prints: the program's name and version.
std::wstring VersionText();

}  // namespace vt::batch
