/*
 * Operates the tool as a separate process, through its windows alone. Windows are looked up afresh
 * by process id and class, and results are awaited by polling in PumpUntil. Button clicks are
 * posted, because a sent click would hold the test up for as long as the tool shows a modal box or
 * dialog. The input functions near the end go through the system's input queue instead, so keys
 * reach whichever window is in front and BringToForeground belongs before them.
 */
#include "tests/support/tooldriver.h"

#include <algorithm>

#include "app/form1.h"
#include "app/layout.h"
#include "help/frmhelp.h"

namespace vt::test {

// ---- Message boxes of another process ----

bool ForeignBox::Has(int button) const { return std::find(buttons.begin(), buttons.end(), button) != buttons.end(); }

std::vector<std::wstring> ForeignBox::Lines() const {
    std::vector<std::wstring> lines;
    size_t start = 0;
    // The `<=` lets an empty last line through: "A\r\nB" gives two lines, "A\n" gives "A" and an
    // empty one, and an empty text gives one empty line.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void PrintTo(ForeignBox::Colour colour, std::ostream* out) {
    switch (colour) {
        case ForeignBox::Colour::None: *out << "no icon"; return;
        case ForeignBox::Colour::Unknown: *out << "an icon of no one colour"; return;
        case ForeignBox::Colour::Yellow: *out << "a yellow icon"; return;
        case ForeignBox::Colour::Blue: *out << "a blue icon"; return;
        case ForeignBox::Colour::Red: *out << "a red icon"; return;
    }
}

namespace {

struct BoxSearch {
    DWORD pid;
    std::vector<HWND> boxes;
};

// Collects every visible dialog of the process that has no folder tree, so the tool's folder
// dialog is not taken for a message box.
BOOL CALLBACK CollectBox(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<BoxSearch*>(lParam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->pid && ::IsWindowVisible(hwnd) && ClassName(hwnd) == L"#32770" &&
        ::GetDlgItem(hwnd, kBrowseTreeId) == nullptr)
        search->boxes.push_back(hwnd);
    return TRUE;
}

// The colour that most of an icon's pixels on the screen have, where one does.
ForeignBox::Colour IconColour(HWND icon) {
    RECT r{};
    ::GetWindowRect(icon, &r);
    // The pixels come from the screen itself, where GetWindowRect's coordinates apply directly. A
    // window lying over the icon is therefore measured in its place.
    ScreenDc screen(::GetDC(nullptr));
    long yellow = 0, blue = 0, red = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            const COLORREF c = ::GetPixel(screen.get(), x, y);
            const int R = GetRValue(c), G = GetGValue(c), B = GetBValue(c);
            // White, grey and black pixels count for no colour. Nor does a point off the screen,
            // where GetPixel returns CLR_INVALID, which reads as white.
            if (R > 180 && G > 150 && B < 100)
                ++yellow;
            else if (B > 150 && R < 100)
                ++blue;
            else if (R > 150 && G < 80 && B < 80)
                ++red;
        }
    }
    // A tenth of the square in one colour and none in the others.
    const long enough = (r.right - r.left) * (r.bottom - r.top) / 10;
    // A 32 x 32 icon has 1024 pixels, so at least 103 must be yellow. A single blue or red one
    // makes the result Unknown, as does an icon not painted yet.
    if (yellow > enough && blue == 0 && red == 0) return ForeignBox::Colour::Yellow;
    if (blue > enough && yellow == 0 && red == 0) return ForeignBox::Colour::Blue;
    if (red > enough && yellow == 0 && blue == 0) return ForeignBox::Colour::Red;
    return ForeignBox::Colour::Unknown;
}

BOOL CALLBACK ReadBoxPart(HWND child, LPARAM lParam) {
    auto* box = reinterpret_cast<ForeignBox*>(lParam);
    // Hidden controls are left out, so `buttons` lists just what a user could press.
    if (!::IsWindowVisible(child)) return TRUE;
    const std::wstring cls = ClassName(child);
    if (lstrcmpiW(cls.c_str(), L"Button") == 0) {
        box->buttons.push_back(::GetDlgCtrlID(child));
    } else if (lstrcmpiW(cls.c_str(), L"Static") == 0) {
        if ((::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            box->hasIcon = true;
            box->iconColour = IconColour(child);
        } else if (box->text.empty()) {
            box->text = WindowText(child);
        }
    }
    return TRUE;
}

struct TopLevelSearch {
    DWORD pid;
    const wchar_t* className;
    bool withTree;
    HWND found = nullptr;
};

BOOL CALLBACK FindTopLevelOf(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<TopLevelSearch*>(lParam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->pid || !::IsWindowVisible(hwnd) || ClassName(hwnd) != search->className) return TRUE;
    // Without withTree the tree is not looked for, so a window passes whether or not it has one.
    if (search->withTree && ::GetDlgItem(hwnd, kBrowseTreeId) == nullptr) return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND TopLevelOf(DWORD pid, const wchar_t* className, bool withTree) {
    TopLevelSearch search{pid, className, withTree};
    ::EnumWindows(&FindTopLevelOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

std::vector<HWND> MessageBoxesOf(DWORD pid) {
    BoxSearch search{pid, {}};
    ::EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&search));
    return search.boxes;
}

ForeignBox ReadBox(HWND hwnd) {
    ForeignBox box;
    box.hwnd = hwnd;
    box.title = WindowText(hwnd);
    ::EnumChildWindows(hwnd, &ReadBoxPart, reinterpret_cast<LPARAM>(&box));
    // Sorted by id, so that the order in which the box created its buttons does not matter: Yes,
    // No and Cancel come out as 2, 6, 7.
    std::sort(box.buttons.begin(), box.buttons.end());
    return box;
}

// ---- The tool ----

namespace {
std::wstring ToolExe() { return ExeFolder() + L"vortaline.exe"; }
}  // namespace

ToolDriver::ToolDriver() : process_(ToolExe()) {
    // form_ is null if the main window did not appear within FindTopLevel's default timeout.
    if (process_.started()) form_ = process_.FindTopLevel(kForm1Class);
}

bool ToolDriver::running() const {
    return process_.started() && ::WaitForSingleObject(process_.handle(), 0) == WAIT_TIMEOUT;
}

// The timeout applies to each of the three waits separately, so the whole call can take three
// times as long. When the selection fails, the dialog is left open.
bool ToolDriver::PickFolder(const std::wstring& folder, DWORD timeoutMs) {
    Click(cmdBrowse);
    HWND dialog = nullptr;
    if (!PumpUntil([&] { return (dialog = FolderDialog()) != nullptr; }, timeoutMs)) return false;
    // The first selection request is sometimes dropped: send it until the tree shows it.
    int requests = 0;
    // The counter passes the number of requests already sent, which RequestFolderSelection needs
    // to accept a drive.
    if (!PumpUntil([&] { return RequestFolderSelection(dialog, folder, requests++).shown; }, timeoutMs)) return false;
    ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    const HWND convert = control(cmdConvert);
    // The dialog closing is not enough: the tool is ready only when its convert button is enabled
    // too.
    return PumpUntil([&] { return FolderDialog() == nullptr && ::IsWindowEnabled(convert) != FALSE; }, timeoutMs);
}

// Returns before the tool has acted, so callers wait for the effect or use RoundTrip.
void ToolDriver::Click(int id) const { ::PostMessageW(control(id), BM_CLICK, 0, 0); }

bool ToolDriver::Checked(int id) const { return ::SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Shows that the tool has worked through what was posted to that thread before. Posted messages
// are taken in order, so once the new limit can be read back, the earlier ones have been taken
// too.
bool ToolDriver::RoundTrip(DWORD timeoutMs) {
    // The folder text's length limit: nothing reads it, and the tool never sets it.
    const HWND text = control(Text1);
    // The value changes with every call, from 1000000 to 1000999, so the limit left by the
    // previous call is not mistaken for this one.
    const WPARAM limit = 1000000 + (++marker_ % 1000);
    if (!::PostMessageW(text, EM_SETLIMITTEXT, limit, 0)) return false;
    return PumpUntil(
        [&] {
            DWORD_PTR now = 0;
            // A sent message overtakes posted ones, so early reads still give the old limit and
            // polling goes on. Each try gives up after 200 ms, so that a busy tool cannot block
            // the test.
            return ::SendMessageTimeoutW(text, EM_GETLIMITTEXT, 0, 0, SMTO_NORMAL, 200, &now) != 0 && now == limit;
        },
        timeoutMs);
}

std::vector<ForeignBox> ToolDriver::Boxes() const {
    std::vector<ForeignBox> boxes;
    for (HWND box : MessageBoxesOf(process_.id())) boxes.push_back(ReadBox(box));
    return boxes;
}

std::optional<ForeignBox> ToolDriver::WaitForBox(DWORD timeoutMs) const {
    std::vector<HWND> up;
    // Also ends when the tool has exited, so that a crash does not cost the whole timeout.
    PumpUntil([&] { return !(up = MessageBoxesOf(process_.id())).empty() || !running(); }, timeoutMs);
    if (up.empty()) return std::nullopt;
    // A box is read once its buttons are in and its icon is painted.
    ForeignBox box = ReadBox(up.front());
    // Takes up to two seconds beyond timeoutMs. If the icon's colour is still unclear by then, the
    // box is returned as last read.
    PumpUntil(
        [&] {
            box = ReadBox(up.front());
            return !box.buttons.empty() && box.iconColour != ForeignBox::Colour::Unknown;
        },
        2000);
    return box;
}

bool ToolDriver::Press(const ForeignBox& box, int id) const {
    const HWND button = ::GetDlgItem(box.hwnd, id);
    // True means that the click was posted, not that the box has closed. A box that is already
    // gone has no button, which gives false.
    return button != nullptr && ::PostMessageW(button, BM_CLICK, 0, 0) != FALSE;
}

HWND ToolDriver::FolderDialog() const { return TopLevelOf(process_.id(), L"#32770", true); }

HWND ToolDriver::HelpWindow() const { return TopLevelOf(process_.id(), kHelpClass, false); }

// ---- Real input ----

bool BringToForeground(HWND window, DWORD timeoutMs) {
    return PumpUntil(
        [&] {
            if (::GetForegroundWindow() == window) return true;
            ::SetForegroundWindow(window);
            // Windows may refuse the change, so the outcome is read back and the request repeated
            // until the timeout.
            return ::GetForegroundWindow() == window;
        },
        timeoutMs);
}

bool PressKeys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    const auto key = [](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        return input;
    };
    for (WORD vk : keys) inputs.push_back(key(vk, false));
    // Keys are released in reverse order, as for a chord: Ctrl and A give Ctrl down, A down, A up,
    // Ctrl up. Sending them in one call keeps other input from getting in between.
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) inputs.push_back(key(*it, true));
    return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

bool ClickAt(POINT point) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        // Absolute positions run from 0 to 65535 across the primary screen, with half the divisor
        // added to round. At a width of 1920, x = 0 gives 0, 960 gives 32785 and 1919 gives 65535.
        input.mi.dx = static_cast<LONG>((point.x * 65535LL + width / 2) / std::max(width - 1, 1));
        input.mi.dy = static_cast<LONG>((point.y * 65535LL + height / 2) / std::max(height - 1, 1));
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    return ::SendInput(3, inputs, sizeof(INPUT)) == 3;
}

// Gives screen coordinates, as ClickAt expects.
POINT CentreOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// ---- The environment ----

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    // The size includes the terminating null, so a variable that is set but empty gives 1, and 0
    // means it is not set. The second call returns the length without the null: for "abc", 4 and
    // then 3.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size != 0) {
        std::wstring old(size, L'\0');
        old.resize(::GetEnvironmentVariableW(name, old.data(), size));
        previous_ = old;
    }
    ::SetEnvironmentVariableW(name, value.c_str());
}

// A null value deletes the variable, so one that was not set before is gone again. A ToolProcess
// started in between inherits the changed value.
ScopedEnvironment::~ScopedEnvironment() {
    ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

}  // namespace vt::test
