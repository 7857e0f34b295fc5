/*
 * Keeps the window's controls in one compile-time table and turns its twips into pixels on
 * request. Format options take caption and extension from the format list, so the two cannot drift
 * apart. Rectangles are computed afresh from the table for the DPI passed in, and nothing here
 * changes at run time.
 */
#include "app/layout.h"

#include <string_view>

#include "convert/formats.h"

namespace vt {

namespace {

// A format option at its place in Frame1, with the caption and extension of its format.
constexpr ControlSpec Option(ControlId id, std::wstring_view extension, int left, int top, int width, int height) {
    // The table is constexpr, so an extension that yields no format stops the build here instead
    // of failing at run time.
    const Format& format = *FindFormat(extension);
    return {id, ControlKind::OptionButton, format.caption, left, top, width, height, format.extension};
}

constexpr ControlSpec kControls[] = {
    {cmdBrowse, ControlKind::CommandButton, L"&Browse...", 120, 120, 855, 375, nullptr},
    {cmdConvert, ControlKind::CommandButton, L"C&onvert", 120, 2520, 1335, 495, nullptr},
    {cmdQuit, ControlKind::CommandButton, L"Q&uit", 2520, 2520, 1335, 495, nullptr},
    {cmdHelp, ControlKind::CommandButton, L"&Help", 1560, 2520, 855, 495, nullptr},
    {Label1, ControlKind::Label, L"", 1080, 240, 2775, 255, nullptr},
    {Frame1, ControlKind::Frame, L"File Formats Available", 120, 960, 3735, 1455, nullptr},
    Option(optIGS, L"igs", 120, 300, 1215, 375),
    Option(optXT, L"x_t", 1560, 300, 1935, 375),
    Option(optXB, L"x_b", 1560, 675, 2055, 375),
    Option(optSAT, L"sat", 120, 700, 1215, 255),
    Option(optSTP, L"stp", 120, 1100, 1335, 255),
    Option(optSTL, L"stl", 1560, 1100, 2055, 255),
    {List1, ControlKind::ListBox, L"", 2280, 2520, 255, 450, nullptr},
    {Text1, ControlKind::TextBox, L"", 120, 600, 3735, 285, nullptr},
};

}  // namespace

std::span<const ControlSpec> Form1Controls() { return kControls; }

const ControlSpec& Form1Control(ControlId id) {
    for (const ControlSpec& spec : kControls)
        if (spec.id == id) return spec;
    // Reached only for an id without a table entry; the caller then gets the first entry,
    // cmdBrowse.
    return kControls[0];
}

RECT ControlRect(const ControlSpec& spec, int dpi) {
    int left = TwipsToPixels(static_cast<float>(spec.left), dpi);
    int top = TwipsToPixels(static_cast<float>(spec.top), dpi);
    // At 96 DPI (15 twips a pixel), optXT's left is 1560/15 + 120/15 = 112 and its top 300/15 +
    // 960/15 = 84.
    if (spec.kind == ControlKind::OptionButton) {
        const ControlSpec& frame = Form1Control(Frame1);
        left += TwipsToPixels(static_cast<float>(frame.left), dpi);
        top += TwipsToPixels(static_cast<float>(frame.top), dpi);
    }
    // Width and height are converted on their own, so equal twips give equal pixel sizes wherever
    // a control sits.
    return RECT{left, top, left + TwipsToPixels(static_cast<float>(spec.width), dpi),
                top + TwipsToPixels(static_cast<float>(spec.height), dpi)};
}

}  // namespace vt
