#include "batch/program.h"

#include <windows.h>

#include <chrono>
#include <optional>

#include "batch/console.h"
#include "batch/consoleview.h"
#include "batch/options.h"
#include "batch/parts.h"
#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"
#include "convert/convertfiles.h"
#include "convert/csvlog.h"
#include "convert/kinds.h"
#include "convert/waits.h"

namespace vt::batch {

namespace {

// What the command line asks for, taken and checked before any call to the CAD application.
struct Batch {
    Options options;
    std::vector<Part> parts;
    std::wstring folder;     // FOLDER, whole, ending with a backslash
    std::wstring outFolder;  // --out's folder, whole, ending with a backslash; empty for none
    std::optional<CsvLog> log;
};

// Takes the command line, gathers its parts and creates the log, last, so that a usage error
// leaves an existing log as it was. Returns the exit code when the program ends here: for --help,
// --version and a usage error.
std::optional<int> Prepare(const std::vector<std::wstring>& arguments, Batch& batch, Stream& err) {
    try {
        batch.options = ParseArguments(arguments);
        if (batch.options.help) {
            Stream(STD_OUTPUT_HANDLE).Write(HelpText());
            return kAllDone;
        }
        if (batch.options.version) {
            Stream(STD_OUTPUT_HANDLE).Line(VersionText());
            return kAllDone;
        }
        batch.parts = GatherParts(batch.options);
        batch.folder = WithTrailingSeparator(FullPath(batch.options.folder));
        // Made here, once every other check has passed, and before the log, so that a folder that
        // cannot be made leaves an existing log as it was.
        if (!batch.options.outFolder.empty()) batch.outFolder = OutputFolder(batch.options.outFolder);
        if (!batch.options.logFile.empty()) {
            try {
                batch.log.emplace(batch.options.logFile);
            } catch (const Failure& failure) {
                throw UsageError{failure.description};
            }
        }
    } catch (const UsageError& usage) {
        err.Line(std::wstring(kProgram) + L": " + usage.message);
        return kUsageError;
    } catch (const NothingToDo& nothing) {
        err.Line(nothing.message);
        return kAllDone;
    }
    return std::nullopt;
}

// The closing lines: what ended the run or kept it from the CAD application, its notes, a log
// not written in full, and the counts.
void WriteSummary(const Batch& batch, const RunOutcome& outcome, std::chrono::steady_clock::duration elapsed,
                  Stream& err) {
    if (outcome.error) err.Line(std::wstring(kProgram) + L": the run ended early: " + DescribeException(outcome.error));
    if (outcome.neverReached) err.Line(L"The CAD application could not be used: " + outcome.unreachable);
    if (outcome.stopped) err.Line(L"The run was stopped.");
    for (const std::wstring& note : outcome.notes) err.Line(note);
    if (batch.log && batch.log->failed())
        err.Line(L"The log file could not be written in full: " + batch.options.logFile);
    // The counts are of outputs: with one format, of parts. With kinds other than parts, of each
    // document's outputs (the formats of --format that its kind takes), and of documents when each
    // has one.
    const size_t formats = batch.options.formats.size();
    std::wstring of;
    if (!OfSeveralKinds(batch.options)) {
        of = std::to_wstring(batch.parts.size()) + L" parts";
        if (formats > 1)
            of = std::to_wstring(batch.parts.size() * formats) + L" outputs (" + of + L", " + std::to_wstring(formats) +
                 L" formats)";
    } else {
        size_t outputs = 0;
        for (const Part& part : batch.parts) {
            const DocumentKind kind = KindOfPath(part.path).value_or(DocumentKind::Part);
            for (const std::wstring& format : batch.options.formats) outputs += TakesFormat(kind, format) ? 1 : 0;
        }
        of = std::to_wstring(batch.parts.size()) + L" documents";
        if (outputs != batch.parts.size()) of = std::to_wstring(outputs) + L" outputs (" + of + L")";
    }
    if (batch.options.shards > 0)
        of += L", shard " + std::to_wstring(batch.options.shard) + L" of " + std::to_wstring(batch.options.shards) +
              L",";
    // With several jobs, the instances that the run used at once.
    std::wstring with;
    if (batch.options.jobs > 1 && outcome.instances > 0)
        with = L" with " + std::to_wstring(outcome.instances) + (outcome.instances == 1 ? L" instance" : L" instances");
    err.Line(std::to_wstring(outcome.converted) + L" converted, " + std::to_wstring(outcome.FailedCount()) +
             L" failed, " + std::to_wstring(outcome.skipped) + L" skipped, " + std::to_wstring(outcome.notRun) +
             L" not run, of " + of + L" in " + LoggedSeconds(elapsed) + L" s" + with + L".");
}

// The exit code of a run: kStopped for a stopped one, kSomeFailed for one that ended early,
// kNoCadApp when the CAD application could not be used at all, else kSomeFailed when a part was
// not converted.
int ExitCodeFor(const RunOutcome& outcome) {
    if (outcome.stopped) return kStopped;
    if (outcome.error) return kSomeFailed;
    if (outcome.neverReached) return kNoCadApp;
    return outcome.FailedCount() + outcome.notRun > 0 ? kSomeFailed : kAllDone;
}

// The run over the batch's parts, told part by part on `err` and in the log. A run abandoned in a
// call that does not return ends the program with its summary: from the watchdog's thread with one
// job, and with several from the run's, once the other jobs have ended.
RunOutcome Run(Batch& batch, RunControl& control, Stream& err, std::chrono::steady_clock::time_point started) {
    // Without --out, each name is the part's whole path and its outputs go beside it; with --out,
    // every part is inside FOLDER and its name is its path below it, which it keeps below DIR.
    RunInput input{L"", {}, batch.options.formats, batch.options.skipExisting, batch.options.restartEvery};
    input.jobs = batch.options.jobs > 0 ? batch.options.jobs : 1;
    if (!batch.outFolder.empty()) {
        input.folder = batch.folder;
        input.outputFolder = batch.outFolder;
    }
    for (const Part& part : batch.parts) {
        input.names.push_back(batch.outFolder.empty() ? part.path : part.shown);
        input.kinds.push_back(KindOfPath(part.path).value_or(DocumentKind::Part));
    }
    ConsoleView view(batch.parts, batch.outFolder.empty() ? batch.folder : batch.outFolder, batch.options.quiet, err,
                     batch.log ? &*batch.log : nullptr, [&batch, &err, started](const RunOutcome& outcome) {
                         WriteSummary(batch, outcome, std::chrono::steady_clock::now() - started, err);
                         ReleaseConsoleStops();
                         ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(ExitCodeFor(outcome)));
                     });
    return ConvertFiles(input, view, control);
}

}  // namespace

int Main(const std::vector<std::wstring>& arguments) {
    Stream& err = StandardError();
    RunControl control(BusyPatienceFromEnvironment(), ConsoleStop());
    HandleConsoleStops();
    const ScopeExit release([] { ReleaseConsoleStops(); });

    const auto started = std::chrono::steady_clock::now();
    Batch batch;
    if (const std::optional<int> early = Prepare(arguments, batch, err)) return *early;
    ComApartment com;
    if (FAILED(com.result())) {
        err.Line(L"The CAD application could not be used: COM could not be initialised: " +
                 SystemMessage(static_cast<DWORD>(com.result())));
        return kNoCadApp;
    }
    control.SetFileTimeLimitMs(FileTimeLimitFromSettings(batch.options.timeoutMinutes));
    const RunOutcome outcome = Run(batch, control, err, started);
    WriteSummary(batch, outcome, std::chrono::steady_clock::now() - started, err);
    return ExitCodeFor(outcome);
}

}  // namespace vt::batch
