// The main window: its controls, the state that the commands share, and its handlers.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/reportlist.h"
#include "app/taskbar.h"
#include "common/raii.h"
#include "common/window.h"
#include "convert/convertfiles.h"
#include "vortaline_version.h"

namespace vt {

inline constexpr wchar_t kForm1Caption[] = L"Vortaline Converter v" VORTALINE_VERSION_SHORT;
inline constexpr wchar_t kForm1Class[] = L"VortalineForm1";

// The title of Browse's folder dialog. What the scan looks for, and how it joins the names it
// finds, are discovery's (kPartFilePattern, kScanDelimiter).
inline constexpr wchar_t kBrowseTitle[] = L"Select Part files folder";

class WindowRun;

class Form1 : public Window {
public:
    // The state that the commands share, in the order they came to need it. The scan writes the
    // folder, the list, the count and the scan's counter and item; the run (through RunState)
    // writes the automation references, the paths and the file index. Each field keeps what the
    // last scan or run left in it for as long as the window lives.
    Microsoft::WRL::ComPtr<IDispatch> CadApp;  // the CAD application during a run
    Microsoft::WRL::ComPtr<IDispatch> CadDoc;  // the document being converted
    std::wstring TargetExt;                    // output extension, no dot
    std::wstring FolderPath;                   // last folder chosen; ends with '\' once listed
    std::wstring SourcePath;                   // part file being converted
    std::wstring TargetPath;                   // output file being written
    std::int16_t FileIndex = 0;                // 0-based index in List1 of the file being converted
    std::wstring FileList;                     // names of the last scan, delimited
    std::int32_t FileCount = 0;                // number of names in FileList
    std::int16_t ScanIndex = 0;                // 1-based field number while List1 is filled
    std::wstring ScanItem;                     // name being added to List1

    // Creates the window, hidden, with all its controls, and runs its Load handler.
    // `dpi` 0 lays it out at the display's DPI. Returns nullptr when the window cannot be made.
    static std::unique_ptr<Form1> Load(int dpi = 0);
    ~Form1() override;

    void Show();
    void Hide();

    HWND Control(ControlId id) const { return ::GetDlgItem(hwnd(), id); }
    int Dpi() const { return dpi_; }

    // Gives dialog keys (Tab, arrows, access keys) to the controls; true when the message was used.
    bool PreTranslate(MSG& msg);

    // Handlers.
    void Form_Load();
    void cmdBrowse_Click();
    void cmdConvert_Click();
    void cmdHelp_Click();
    void cmdQuit_Click();
    void Option_Click(ControlId option);

    // The scan behind Browse, once FolderPath holds the chosen folder: lists its part files into
    // List1 and the state, or shows why there is nothing to convert and returns false.
    bool ScanFolder();

    // A message box with the window's caption, as it is at that moment, for its title; returns
    // the button the user pressed.
    int ShowMessage(const std::wstring& text, UINT style);

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnException(const std::exception_ptr& error) override;

private:
    Form1() = default;
    bool CreateControls();
    void SizeClientArea();
    void OnCommand(int id, int code);
    // The scan's steps: the folder's names into FileList and FileCount, or a message and false
    // when there is nothing a run can take or the folder cannot be listed; the names into List1 (a Failure when the
    // list does not take them all, or its first entry cannot be selected); the result shown.
    bool ListPartFiles();
    void FillList1();
    void ShowScanned();
    // Browse's ending after a message: nothing listed, nothing shown, Convert disabled.
    void ClearScan();
    // List1's entries, in order: the names a run converts.
    std::vector<std::wstring> ListedNames() const;

    // Of the format options, only the one of TargetExt is selected.
    void ShowTargetOption();

    // Of the format options only the selected one is a tab stop, so Tab visits just that one.
    void UpdateOptionTabStops();
    int dpi_ = 96;
    // The controls use the fonts until the window goes: the destructor destroys it first.
    UniqueFont defaultFont_;
    UniqueFont label1Font_;
    HWND focusBeforeDeactivation_ = nullptr;
    TaskbarProgress taskbar_;  // the run's progress on the taskbar button
    int browsesUnderWay_ = 0;  // Browse commands waiting for their folder dialog, nested ones included

    std::unique_ptr<WindowRun> run_;  // the run under way; none between runs
};

}  // namespace vt
