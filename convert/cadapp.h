// The CAD application's automation operations that a conversion run makes, by DISPID alone.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <string>

#include "convert/automation.h"

namespace vt::cad {

using Microsoft::WRL::ComPtr;

inline constexpr wchar_t kProgId[] = L"SolidEdge.Application";

// {DED89DB0-45B6-11CE-B307-0800363A1E02}
inline constexpr IID kApplicationIid = {0xDED89DB0, 0x45B6, 0x11CE, {0xB3, 0x07, 0x08, 0x00, 0x36, 0x3A, 0x1E, 0x02}};
// {290D47B0-F718-11CD-8B57-080036181E02}
inline constexpr IID kOpenerIid = {0x290D47B0, 0xF718, 0x11CD, {0x8B, 0x57, 0x08, 0x00, 0x36, 0x18, 0x1E, 0x02}};
// {23C52E80-4698-11CE-B307-0800363A1E02}
inline constexpr IID kDocumentIid = {0x23C52E80, 0x4698, 0x11CE, {0xB3, 0x07, 0x08, 0x00, 0x36, 0x3A, 0x1E, 0x02}};

// The two Boolean settings that a run turns off while it works.
inline constexpr DISPID kSettings[] = {59, 18};

// 1. Attach to a running instance.
CallOutcome Attach(ComPtr<IDispatch>& app);
// 2. Start a new instance, as a local server.
CallOutcome Start(ComPtr<IDispatch>& app);
// 3 and 4: a Boolean setting, put and read back.
CallOutcome PutSetting(IDispatch* app, DISPID setting, VARIANT_BOOL value);
CallOutcome GetSetting(IDispatch* app, DISPID setting, VARIANT_BOOL& value);
// 5. The object through which the application opens files.
CallOutcome GetOpener(IDispatch* app, ComPtr<IDispatch>& opener);
// 6. Open the file at `path` (passed by reference, read back never); the document in `document`.
CallOutcome Open(IDispatch* opener, const std::wstring& path, ComPtr<IDispatch>& document);
// 7. Write the document to `path`, whose extension names the format.
CallOutcome SaveAs(IDispatch* document, const std::wstring& path);
// 8. Close the document.
CallOutcome Close(IDispatch* document);
// 9. Shut the application down.
CallOutcome Quit(IDispatch* app);

}  // namespace vt::cad
