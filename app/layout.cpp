#include "app/layout.h"

namespace vt {

namespace {

constexpr ControlSpec kControls[] = {
    {cmdBrowse, ControlKind::CommandButton, L"&Browse...", 120, 120, 855, 375, nullptr},
    {cmdConvert, ControlKind::CommandButton, L"C&onvert", 120, 2520, 1335, 495, nullptr},
    {cmdQuit, ControlKind::CommandButton, L"Q&uit", 2520, 2520, 1335, 495, nullptr},
    {cmdHelp, ControlKind::CommandButton, L"&Help", 1560, 2520, 855, 495, nullptr},
    {Label1, ControlKind::Label, L"", 1080, 240, 2775, 255, nullptr},
    {Frame1, ControlKind::Frame, L"File Formats Available", 120, 960, 3735, 1455, nullptr},
    {optIGS, ControlKind::OptionButton, L"&IGES  (*.igs)", 120, 300, 1215, 375, L"igs"},
    {optXT, ControlKind::OptionButton, L"Parasolid &ASCII  (*.x_t)", 1560, 300, 1935, 375, L"x_t"},
    {optXB, ControlKind::OptionButton, L"Parasolid &Binary  (*.x_b)", 1560, 675, 2055, 375, L"x_b"},
    {optSAT, ControlKind::OptionButton, L"A&CIS  (*.sat)", 120, 700, 1215, 255, L"sat"},
    {optSTP, ControlKind::OptionButton, L"STEP (*st&p)", 120, 1100, 1335, 255, L"stp"},
    {optSTL, ControlKind::OptionButton, L"S&tereolithography  (*.stl)", 1560, 1100, 2055, 255, L"stl"},
    {List1, ControlKind::ListBox, L"", 2280, 2520, 255, 450, nullptr},
    {Text1, ControlKind::TextBox, L"", 120, 600, 3735, 285, nullptr},
};

}  // namespace

std::span<const ControlSpec> Form1Controls() { return kControls; }

const ControlSpec& Form1Control(ControlId id) {
    for (const ControlSpec& spec : kControls)
        if (spec.id == id) return spec;
    return kControls[0];
}

RECT ControlRect(const ControlSpec& spec, int dpi) {
    int left = TwipsToPixels(static_cast<float>(spec.left), dpi);
    int top = TwipsToPixels(static_cast<float>(spec.top), dpi);
    if (spec.kind == ControlKind::OptionButton) {
        const ControlSpec& frame = Form1Control(Frame1);
        left += TwipsToPixels(static_cast<float>(frame.left), dpi);
        top += TwipsToPixels(static_cast<float>(frame.top), dpi);
    }
    return RECT{left, top, left + TwipsToPixels(static_cast<float>(spec.width), dpi),
                top + TwipsToPixels(static_cast<float>(spec.height), dpi)};
}

}  // namespace vt
