#include "convert/convertfiles.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/form1.h"
#include "convert/automation.h"
#include "convert/cadapp.h"

namespace vt {

std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt) {
    return source.substr(0, source.size() >= 3 ? source.size() - 3 : 0) + targetExt;
}

namespace {

// How many failed files the closing message names one by one; the rest are counted.
constexpr size_t kListedFailures = 25;

struct FailedFile {
    std::wstring name;
    std::wstring reason;
};

// A setting of an attached instance, as the user had it, to be put back at the end.
struct SavedSetting {
    DISPID setting;
    VARIANT_BOOL value;
};

class ConversionRun {
public:
    explicit ConversionRun(Form1& form) : form_(form) {}

    void Execute() {
        {
            BusyRetryFilter busyRetry;
            Connect();
            ::EnableWindow(form_.Control(Text1), FALSE);
            // The counter is 16 bits wide: the scan never lists more than 32767 files.
            const auto bound = static_cast<std::int16_t>(std::clamp<std::int32_t>(form_.FileCount - 1, -1, 32766));
            for (std::int32_t index = 0; index <= bound; ++index) {
                form_.FileIndex = static_cast<std::int16_t>(index);
                ConvertFile(index);
            }
            form_.FileIndex = static_cast<std::int16_t>(bound + 1);
            ::EnableWindow(form_.Control(Text1), TRUE);

            const std::wstring counted = failed_.empty()
                                             ? std::to_wstring(converted_)
                                             : std::to_wstring(converted_) + L" of " + std::to_wstring(form_.FileCount);
            ::SetWindowTextW(form_.Control(Label1), (L"Converted " + counted + L" files in : ").c_str());
            ::SetWindowTextW(form_.Control(Text1), form_.FolderPath.c_str());
            ShutDown();
            form_.CadApp.Reset();
            form_.CadDoc.Reset();
        }
        ReportFailures();
    }

private:
    // Attach to a running instance, or else start one; then turn its settings off.
    void Connect() {
        if (cad::Attach(form_.CadApp).ok()) {
            // The user's own session: remember its settings to put them back at the end.
            for (DISPID setting : cad::kSettings) {
                VARIANT_BOOL value = VARIANT_FALSE;
                if (cad::GetSetting(form_.CadApp.Get(), setting, value).ok()) saved_.push_back({setting, value});
            }
        } else {
            form_.CadApp.Reset();
            const CallOutcome started = cad::Start(form_.CadApp);
            if (!started.ok()) {
                form_.CadApp.Reset();
                unreachable_ = started.error;
                neverReached_ = true;
                return;
            }
            startedByRun_ = true;
        }
        TurnSettingsOff();
    }

    void TurnSettingsOff() {
        for (DISPID setting : cad::kSettings) cad::PutSetting(form_.CadApp.Get(), setting, VARIANT_FALSE);
    }

    // The application went away: start it again once, for the files still to come.
    void Reconnect() {
        form_.CadDoc.Reset();
        form_.CadApp.Reset();
        saved_.clear();  // the instance whose settings they were is gone
        const CallOutcome started = cad::Start(form_.CadApp);
        if (!started.ok()) {
            form_.CadApp.Reset();
            startedByRun_ = false;
            unreachable_ = L"The CAD application stopped and could not be started again: " + started.error;
            return;
        }
        startedByRun_ = true;
        TurnSettingsOff();
    }

    void ShowProgress(const std::wstring& name) {
        ::SetWindowTextW(form_.Control(Label1), L"Converting file...");
        ::SetWindowTextW(form_.Control(Text1), name.c_str());
        // Painted now: the run keeps the thread until it ends.
        ::UpdateWindow(form_.Control(Label1));
        ::UpdateWindow(form_.Control(Text1));
    }

    std::wstring SelectEntry(std::int32_t index) {
        const HWND list = form_.Control(List1);
        ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        const LRESULT selected = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (selected == LB_ERR) return std::wstring();
        const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0);
        if (length == LB_ERR) return std::wstring();
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        const LRESULT copied =
            ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
        text.resize(copied == LB_ERR ? 0 : static_cast<size_t>(copied));
        return text;
    }

    void Fail(const std::wstring& name, const CallOutcome& outcome) {
        failed_.push_back({name, outcome.error});
        if (IsServerLost(outcome.hr)) Reconnect();
    }

    void ConvertFile(std::int32_t index) {
        const std::wstring name = SelectEntry(index);
        form_.SourcePath = form_.FolderPath + name;
        form_.TargetPath = TargetPathFor(form_.SourcePath, form_.TargetExt);
        ShowProgress(name);

        // A failed open must leave nothing for the write and close to act on.
        form_.CadDoc.Reset();
        if (!form_.CadApp) {
            failed_.push_back({name, unreachable_});
            return;
        }
        Microsoft::WRL::ComPtr<IDispatch> opener;
        CallOutcome open = cad::GetOpener(form_.CadApp.Get(), opener);
        if (open.ok()) open = cad::Open(opener.Get(), form_.SourcePath, form_.CadDoc);
        opener.Reset();
        if (!open.ok()) {
            form_.CadDoc.Reset();
            Fail(name, open);
            return;
        }
        const CallOutcome write = cad::SaveAs(form_.CadDoc.Get(), form_.TargetPath);
        const CallOutcome close = cad::Close(form_.CadDoc.Get());
        // Only the write decides whether the file counts; a server lost in either step is started again.
        if (write.ok())
            ++converted_;
        else
            failed_.push_back({name, write.error});
        if (IsServerLost(write.hr) || IsServerLost(close.hr)) Reconnect();
    }

    // An instance that the run started is shut down; the user's own gets its settings back.
    void ShutDown() {
        if (!form_.CadApp) return;
        if (startedByRun_) {
            cad::Quit(form_.CadApp.Get());
            return;
        }
        for (const SavedSetting& saved : saved_) cad::PutSetting(form_.CadApp.Get(), saved.setting, saved.value);
    }

    void ReportFailures() {
        if (failed_.empty()) return;
        std::wstring text;
        if (neverReached_)
            text = L"The CAD application could not be reached, so no file was converted.\n\n" + unreachable_ + L"\n\n";
        text += std::to_wstring(failed_.size()) + L" of " + std::to_wstring(form_.FileCount) +
                L" files were not converted:\n";
        for (size_t i = 0; i < failed_.size() && i < kListedFailures; ++i)
            text += L"\n" + failed_[i].name + L": " + failed_[i].reason;
        if (failed_.size() > kListedFailures)
            text += L"\n... and " + std::to_wstring(failed_.size() - kListedFailures) + L" more.";
        form_.ShowMessage(text, MB_OK | MB_ICONWARNING);
    }

    Form1& form_;
    bool startedByRun_ = false;
    bool neverReached_ = false;
    std::vector<SavedSetting> saved_;
    std::wstring unreachable_;
    std::vector<FailedFile> failed_;
    std::int32_t converted_ = 0;
};

}  // namespace

void ConvertFiles(Form1& form) { ConversionRun(form).Execute(); }

}  // namespace vt
