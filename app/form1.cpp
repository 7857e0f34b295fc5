#include "app/form1.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cmath>
#include <limits>
#include <new>

#include "app/windowrun.h"
#include "common/environment.h"
#include "common/error.h"
#include "common/path.h"
#include "common/resources.h"
#include "common/worker.h"
#include "convert/convertfiles.h"
#include "convert/csvlog.h"
#include "convert/waits.h"
#include "discovery/foldbrow.h"
#include "discovery/folderscan.h"
#include "discovery/parsecount.h"
#include "help/frmhelp.h"

namespace vt {

namespace {

constexpr DWORD kForm1Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;  // fixed single, no min/max
constexpr DWORD kForm1ExStyle = WS_EX_APPWINDOW;

// Class name, style and extended style of a control of `kind`.
struct ControlClass {
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::CommandButton: return {WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0};
        case ControlKind::Label: return {WC_STATICW, SS_LEFT | SS_NOPREFIX, 0};
        case ControlKind::TextBox: return {WC_EDITW, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case ControlKind::Frame: return {WC_BUTTONW, BS_GROUPBOX, 0};
        case ControlKind::OptionButton: return {WC_BUTTONW, BS_AUTORADIOBUTTON, 0};
        case ControlKind::ListBox:
            return {WC_LISTBOXW, LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    }
    return {WC_STATICW, 0, 0};
}

// How long a stopped run may take before the user is asked whether to end the tool at once.
constexpr DWORD kNotRespondingMs = 5000;

HFONT CreatePointFont(const wchar_t* face, double points, int dpi) {
    LOGFONTW font{};
    font.lfHeight = -static_cast<LONG>(std::lround(points * dpi / 72.0));
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return ::CreateFontIndirectW(&font);
}

}  // namespace

std::unique_ptr<Form1> Form1::Load(int dpi) {
    std::unique_ptr<Form1> form(new Form1());
    form->dpi_ = dpi > 0 ? dpi : DisplayDpi();

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto icon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(IDI_VORTALINE), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    const auto smallIcon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_VORTALINE), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!form->CreateTopLevel(kForm1Class, kForm1Caption, kForm1Style, kForm1ExStyle, icon, smallIcon,
                              ::GetSysColorBrush(COLOR_BTNFACE)))
        return nullptr;
    if (!form->CreateControls()) return nullptr;
    form->taskbar_.SetWindow(form->hwnd());
    // The taskbar tells of the button to a program that runs elevated only when it lets it.
    if (const UINT created = TaskbarButtonCreatedMessage(); created != 0)
        ::ChangeWindowMessageFilterEx(form->hwnd(), created, MSGFLT_ALLOW, nullptr);
    form->SizeClientArea();
    form->Form_Load();
    return form;
}

Form1::~Form1() { DestroyNow(); }

bool Form1::CreateControls() {
    // The controls' captions were sized for the classic dialog font, MS Sans Serif 8 pt;
    // Label1 has Tahoma 8.25 pt of its own.
    defaultFont_.reset(CreatePointFont(L"MS Sans Serif", 8.0, dpi_));
    label1Font_.reset(CreatePointFont(L"Tahoma", 8.25, dpi_));

    bool firstOption = true;
    for (const ControlSpec& spec : Form1Controls()) {
        ControlClass cls = ClassOf(spec.kind);
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | cls.style;
        if (spec.id != List1) style |= WS_VISIBLE;
        if (spec.id == cmdConvert) style |= WS_DISABLED;
        // Groups: the buttons, then the format options, then the rest.
        if (spec.id == cmdBrowse || spec.id == List1) style |= WS_GROUP;
        if (spec.kind == ControlKind::OptionButton && firstOption) {
            style |= WS_GROUP;
            firstOption = false;
        }
        const RECT r = ControlRect(spec, dpi_);
        const HWND control = ::CreateWindowExW(cls.exStyle, cls.className, spec.caption, style, r.left, r.top,
                                               r.right - r.left, r.bottom - r.top, hwnd(),
                                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)),
                                               ::GetModuleHandleW(nullptr), nullptr);
        if (control == nullptr) return false;
        const HFONT font = spec.id == Label1 ? label1Font_.get() : defaultFont_.get();
        if (font != nullptr) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // The frame is never a tab stop, so it can sit at the bottom of the z-order, under the options
    // it holds, without changing the tab order; above them it would paint over them.
    ::SetWindowPos(Control(Frame1), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::SendMessageW(Control(optIGS), BM_SETCHECK, BST_CHECKED, 0);
    UpdateOptionTabStops();
    return true;
}

void Form1::SizeClientArea() {
    const int width = TwipsToPixels(static_cast<float>(kForm1ClientWidth), dpi_);
    const int height = TwipsToPixels(static_cast<float>(kForm1ClientHeight), dpi_);
    RECT outer{0, 0, width, height};
    ::AdjustWindowRectEx(&outer, kForm1Style, FALSE, kForm1ExStyle);
    ::SetWindowPos(hwnd(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame the platform really draws may differ from its estimate: correct by the difference.
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    const int dx = width - (client.right - client.left);
    const int dy = height - (client.bottom - client.top);
    if (dx != 0 || dy != 0) {
        RECT window{};
        ::GetWindowRect(hwnd(), &window);
        ::SetWindowPos(hwnd(), nullptr, 0, 0, window.right - window.left + dx, window.bottom - window.top + dy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Form1::Show() {
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
    if (focusBeforeDeactivation_ == nullptr) focusBeforeDeactivation_ = Control(cmdBrowse);
    ::SetFocus(focusBeforeDeactivation_);
}

void Form1::Hide() { ::ShowWindow(hwnd(), SW_HIDE); }

bool Form1::PreTranslate(MSG& msg) { return hwnd() != nullptr && ::IsDialogMessageW(hwnd(), &msg) != FALSE; }

// Load: centre the window on the primary screen, in twips, then the default format.
void Form1::Form_Load() {
    CentreOnScreen(hwnd(), dpi_);
    TargetExt = L"igs";
}

// Browse: pick a folder and list its part files.
void Form1::cmdBrowse_Click() {
    // Under way for as long as it runs, however it ends.
    ++browsesUnderWay_;
    const ScopeExit underWay([this] { --browsesUnderWay_; });

    ::SendMessageW(Control(List1), LB_RESETCONTENT, 0, 0);
    ::SetWindowTextW(Control(Label1), L"");
    ::EnableWindow(Control(cmdConvert), FALSE);
    try {
        // The dialog has no owner, so commands given meanwhile run here, nested; whatever they
        // leave behind is overwritten from here on.
        FolderPath = PickFolder(kBrowseTitle);
        if (FolderPath.empty()) {
            ShowMessage(L"No folder selected", MB_OK | MB_ICONEXCLAMATION);
            ClearScan();
            return;
        }
        if (!ScanFolder()) ClearScan();
    } catch (const Failure& failure) {
        ShowMessage(L"The folder could not be searched.\n\n" + failure.description + L"\n\n(error " +
                        std::to_wstring(failure.number) + L" in " + failure.source + L")",
                    MB_OK | MB_ICONERROR);
        ClearScan();
    } catch (const std::bad_alloc&) {
        ShowMessage(L"The folder could not be searched: there is not enough memory.", MB_OK | MB_ICONERROR);
        ClearScan();
    } catch (...) {
        // Anything else is said at the window's boundary; the window is left not scanned.
        ClearScan();
        throw;
    }
}

bool Form1::ScanFolder() {
    if (!ListPartFiles()) return false;
    FillList1();
    ShowScanned();
    return true;
}

bool Form1::ListPartFiles() {
    try {
        FileList = ListFiles(FolderPath, kPartFilePattern, kScanDelimiter);
    } catch (const Failure& failure) {
        // The folder as the user chose it: a drive's root keeps its backslash, another folder loses it.
        std::wstring folder = FolderPath;
        if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
        FileList.clear();
        ShowMessage(L"Cannot list the part files of " + folder + L": " + failure.description + L" (error " +
                        std::to_wstring(failure.number) + L")",
                    MB_OK | MB_ICONERROR);
        return false;
    }
    if (FileList.empty()) {
        ShowMessage(L"No Part file(s) in selected folder", MB_OK | MB_ICONINFORMATION);
        return false;
    }
    const std::int32_t count = CountDelimiters(FileList, kScanDelimiter) + 1;
    if (count > kMaxListedFiles) {
        FileList.clear();
        ShowMessage(L"The selected folder holds " + std::to_wstring(count) +
                        L" Part files.\n\nA conversion run takes at most " + std::to_wstring(kMaxListedFiles) +
                        L" files: move some of them to another folder and browse again.",
                    MB_OK | MB_ICONWARNING);
        return false;
    }
    FileCount = count;
    return true;
}

void Form1::FillList1() {
    // One pass over the list: each name is read where the previous one ended. A Browse nested
    // in this one may have filled the list meanwhile; it starts empty again.
    const HWND list = Control(List1);
    {
        // Redrawing is off while the names go in: otherwise the list updates its scroll bar and
        // invalidates itself after every one, which under Wine costs ten times the adding itself.
        // It comes back on however the filling ends.
        ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        const ScopeExit redrawOn([list] { ::SendMessageW(list, WM_SETREDRAW, TRUE, 0); });
        ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
        ::SendMessageW(list, LB_INITSTORAGE, static_cast<WPARAM>(FileCount),
                       static_cast<LPARAM>(FileList.size() * sizeof(wchar_t)));
        FieldReader reader(FileList, kScanDelimiter);
        for (std::int32_t index = 1; index <= FileCount && reader.Next(ScanItem); ++index) {
            ScanIndex = static_cast<std::int16_t>(index);
            // A name the list does not take would silently drop out of the run.
            const LRESULT added = ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ScanItem.c_str()));
            if (added == LB_ERRSPACE)
                throw Failure{kOutOfMemory,
                              L"Out of memory: the list of part files took " + std::to_wstring(index - 1) + L" of " +
                                  std::to_wstring(FileCount) + L" names",
                              L"Form1:FillList1"};
            if (added == LB_ERR)
                throw Failure{kInvalidArgument, L"The list of part files did not take \"" + ScanItem + L"\"",
                              L"Form1:FillList1"};
        }
    }
    // The counter ends one past the last name, as far as 16 bits reach.
    ScanIndex =
        static_cast<std::int16_t>(std::min<std::int32_t>(FileCount + 1, std::numeric_limits<std::int16_t>::max()));
    if (::SendMessageW(list, LB_SETCURSEL, 0, 0) == LB_ERR)
        throw Failure{kInvalidArgument, L"The list of part files could not select its first entry", L"Form1:FillList1"};
}

void Form1::ShowScanned() {
    ::SetWindowTextW(Control(Label1), (std::to_wstring(FileCount) + L" file(s) found in :").c_str());
    ::SetWindowTextW(Control(Text1), FolderPath.c_str());
    ::EnableWindow(Control(cmdConvert), TRUE);
}

void Form1::ClearScan() {
    // A Browse nested in this one may have listed names meanwhile: they go too.
    ::SendMessageW(Control(List1), LB_RESETCONTENT, 0, 0);
    ::SetWindowTextW(Control(Label1), L"");
    ::SetWindowTextW(Control(Text1), L"");
    ::EnableWindow(Control(cmdConvert), FALSE);
}

int Form1::ShowMessage(const std::wstring& text, UINT style) {
    const int length = ::GetWindowTextLengthW(hwnd());
    std::wstring title(static_cast<size_t>(length) + 1, L'\0');
    title.resize(static_cast<size_t>(::GetWindowTextW(hwnd(), title.data(), length + 1)));
    return ::MessageBoxW(hwnd(), text.c_str(), title.c_str(), style);
}

// Convert: run the conversion over the listed files. The run works on a thread of its own, so
// that the window paints and answers meanwhile; commands given during the run are ignored, and a
// request to close the window stops the run and then ends the tool.
void Form1::cmdConvert_Click() {
    RunState state{CadApp, CadDoc, SourcePath, TargetPath, FileIndex};

    // However the run ends, the window is left as it was before it: the folder text usable,
    // Convert as it was, and the commands taken again.
    const bool convertEnabled = ::IsWindowEnabled(Control(cmdConvert)) != FALSE;
    run_ = std::make_unique<WindowRun>(*this, taskbar_, RunInput{FolderPath, ListedNames(), {TargetExt}},
                                       BusyPatienceFromEnvironment(),
                                       MillisecondsFromEnvironment(L"VORTALINE_NOT_RESPONDING_MS", kNotRespondingMs));
    const ScopeExit restore([this, convertEnabled] {
        taskbar_.End();
        run_.reset();
        ::EnableWindow(Control(Text1), TRUE);
        ::EnableWindow(Control(cmdConvert), convertEnabled ? TRUE : FALSE);
    });
    run_->Convert(state);
}

std::vector<std::wstring> Form1::ListedNames() const {
    // A name the list does not give back would silently drop out of the run: the run fails instead.
    const auto failed = [](const std::wstring& what) {
        return Failure{kInvalidArgument, L"The list of part files did not give back " + what, L"Form1:ListedNames"};
    };
    const HWND list = Control(List1);
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count == LB_ERR) throw failed(L"its number of entries");
    std::vector<std::wstring> names;
    for (LRESULT i = 0; i < count; ++i) {
        const auto entry = [&] { return L"entry " + std::to_wstring(i + 1) + L" of " + std::to_wstring(count); };
        const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == LB_ERR) throw failed(entry());
        std::wstring name(static_cast<size_t>(length) + 1, L'\0');
        const LRESULT copied = ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                                              reinterpret_cast<LPARAM>(name.data()));
        if (copied == LB_ERR) throw failed(entry());
        name.resize(static_cast<size_t>(copied));
        names.push_back(std::move(name));
    }
    return names;
}

// An exception ended a command: say what failed. Whatever the command changed is put back by the
// command itself on the way out.
void Form1::OnException(const std::exception_ptr& error) {
    ShowMessage(L"The command could not be completed.\n\n" + DescribeException(error), MB_OK | MB_ICONERROR);
}

// Help: the help window takes the main window's place until it is clicked.
void Form1::cmdHelp_Click() {
    Hide();
    frmHelp* help = frmHelp::Load(dpi_, [this] { Show(); });
    if (help == nullptr) {
        Show();  // never leave the tool without a visible window
        return;
    }
    help->Show();
}

// Quit: the process ends at once.
// During a run it stops the run first; the tool ends when the run has.
void Form1::cmdQuit_Click() {
    if (run_) {
        run_->RequestStop(false);
        return;
    }
    ::ExitProcess(0);
}

// A format option: its extension becomes the target.
void Form1::Option_Click(ControlId option) {
    TargetExt = Form1Control(option).targetExt;
    UpdateOptionTabStops();
}

void Form1::ShowTargetOption() {
    for (const ControlSpec& spec : Form1Controls()) {
        if (spec.kind != ControlKind::OptionButton) continue;
        const bool target = TargetExt == spec.targetExt;
        ::SendMessageW(Control(spec.id), BM_SETCHECK, target ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    UpdateOptionTabStops();
}

void Form1::UpdateOptionTabStops() {
    for (const ControlSpec& spec : Form1Controls()) {
        if (spec.kind != ControlKind::OptionButton) continue;
        const HWND option = Control(spec.id);
        const bool checked = ::SendMessageW(option, BM_GETCHECK, 0, 0) == BST_CHECKED;
        LONG_PTR style = ::GetWindowLongPtrW(option, GWL_STYLE);
        style = checked ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
        ::SetWindowLongPtrW(option, GWL_STYLE, style);
    }
}

void Form1::OnCommand(int id, int code) {
    // While the run waits for the CAD application, the platform may still deliver clicks.
    if (code != BN_CLICKED) return;
    // During a run the commands are not taken, and a format option keeps showing the run's
    // format; Quit stops the run.
    if (run_) {
        if (id == cmdQuit) cmdQuit_Click();
        if (id >= optIGS && id <= optSTL) ShowTargetOption();
        return;
    }
    switch (id) {
        case cmdBrowse: cmdBrowse_Click(); break;
        case cmdConvert: cmdConvert_Click(); break;
        case cmdHelp: cmdHelp_Click(); break;
        case cmdQuit: cmdQuit_Click(); break;
        case optIGS:
        case optXT:
        case optXB:
        case optSAT:
        case optSTP:
        case optSTL: Option_Click(static_cast<ControlId>(id)); break;
        default: break;
    }
}

LRESULT Form1::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // What the run shows, sent from its thread.
    if (ServeWindowThreadCall(msg, lParam)) return 0;
    if (msg != 0 && msg == TaskbarButtonCreatedMessage()) {
        taskbar_.ButtonCreated();
        return 0;
    }
    switch (msg) {
        case WM_COMMAND:
            // Menu and accelerator commands carry no control; Enter and Escape come as IDOK and IDCANCEL.
            if (lParam != 0) OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ACTIVATE:
            // Keep the focus where the user left it when the window is deactivated and comes back.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(hwnd(), focus)) focusBeforeDeactivation_ = focus;
            } else if (focusBeforeDeactivation_ != nullptr && ::IsWindowEnabled(focusBeforeDeactivation_)) {
                ::SetFocus(focusBeforeDeactivation_);
                return 0;
            }
            break;
        case WM_CLOSE:
            // Closing during a run stops it, and then the tool ends; the window stays until then.
            if (run_) {
                run_->RequestStop(false);
                return 0;
            }
            // Closing while a folder dialog waits ends the tool as Quit does: the commands
            // waiting for their dialogs have no window to come back to.
            if (browsesUnderWay_ > 0) cmdQuit_Click();
            break;
        case WM_QUERYENDSESSION:
            // A run holds the end of the session off while it lasts.
            return run_ ? FALSE : TRUE;
        case WM_ENDSESSION:
            // The session ends all the same: the run stops after its call in flight, without
            // asking, and the tool ends with it.
            if (wParam != FALSE && run_) run_->EndSession();
            return 0;
        case WM_TIMER:
            if (wParam == WindowRun::kNotRespondingTimer) {
                if (run_) run_->AskToEndNow();
                return 0;
            }
            break;
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: break;
    }
    return Window::HandleMessage(msg, wParam, lParam);
}

}  // namespace vt
