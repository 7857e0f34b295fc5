// What a run of the console against the stand-in must leave, however its CAD instances fared: the
// checks that a run under random faults has lost nothing. Used by the tests, and by
// bench/chaos.sh through runcheck.exe.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vt::test {

struct RunCheckInput {
    std::vector<std::wstring> documents;         // the documents of the run, as full paths
    std::vector<std::wstring> formats;           // the output extensions, in order
    std::wstring log;                            // the run's --log
    std::string err;                             // what the run wrote to its standard error, the summary among it
    std::map<std::wstring, std::string> before;  // the outputs that stood before the run, by path: their bytes
    std::wstring journal;                        // the stand-in's journal
    std::wstring records;                        // the folder of the instance records
    unsigned waitMs = 20000;                     // how long stand-in processes may take to end
};

struct RunCheckResult {
    std::vector<std::string> violations;    // one line each; none when the run lost nothing
    std::map<std::string, size_t> faults;   // the faults that the stand-in's journal shows, by kind
    std::map<std::string, size_t> results;  // the log's results, by word
    size_t instances = 0;                   // the stand-in processes that the journal saw start
};

// Checks that:
// - the log has each document exactly once per output, and no other line;
// - each output logged `converted` holds the stand-in's whole record of its document and format;
// - every other output is absent, or the old output left byte for byte (a skipped one must be
//   left so);
// - the summary's counts equal the log's;
// - no stand-in process is left (once `waitMs` has passed);
// - no instance record is left in `records`.
RunCheckResult CheckRun(const RunCheckInput& input);

// The output path of `document` for `format`: its last three characters replaced.
std::wstring OutputOfDocument(const std::wstring& document, const std::wstring& format);

}  // namespace vt::test
