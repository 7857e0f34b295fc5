// The console program: the conversion run over a folder's part files, driven from a command line
// and reported on the console and in a CSV log, for batches that nobody watches.
#pragma once

#include <string>
#include <vector>

namespace vt::batch {

// What the command line asks for.
struct Options {
    std::wstring folder;    // as given
    std::wstring format;    // the output extension, in lower case: igs, sat, stp, x_t, x_b or stl
    std::wstring listFile;  // the parts from this file instead of the folder's scan; empty for none
    std::wstring logFile;   // empty for no log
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

// The text that --help prints.
std::wstring HelpText();

// A part file of the batch.
struct Part {
    std::wstring path;   // full path
    std::wstring shown;  // as the progress shows it: relative to the folder when inside it
};

// The parts that `options` name, in order: the folder's scan (with its subfolders when asked),
// or the list file's lines. Throws UsageError for a folder, a list or a line that cannot be used.
std::vector<Part> GatherParts(const Options& options);

// `text` as one field of a CSV line: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line end.
std::wstring CsvField(const std::wstring& text);

// The whole program: parses `arguments`, converts, reports. Returns the exit code.
int Main(const std::vector<std::wstring>& arguments);

}  // namespace vt::batch
