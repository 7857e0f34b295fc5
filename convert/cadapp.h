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

// The two Boolean settings that a run turns off while it works (see PutSetting).
inline constexpr DISPID kSettings[] = {59, 18};

// Attaches to an instance that is already running, through the running object table: a run uses
// the user's own session rather than start a second one beside it.
CallOutcome Attach(ComPtr<IDispatch>& app);
// Starts a new instance as a local server, for when none is running; it is the run's own, and the
// run shuts it down at its end.
CallOutcome Start(ComPtr<IDispatch>& app);
// Puts and reads a Boolean setting: the run reads the user's values first, turns the settings off,
// and puts the values back when it lets the user's instance go.
CallOutcome PutSetting(IDispatch* app, DISPID setting, VARIANT_BOOL value);
CallOutcome GetSetting(IDispatch* app, DISPID setting, VARIANT_BOOL& value);
// The application's object that opens files, asked for once per file.
CallOutcome GetOpener(IDispatch* app, ComPtr<IDispatch>& opener);
// Opens the file at `path` into `document`, asked for the interface `documentIid` (the part
// document's, or IDispatch for a document of another kind). The member takes the path by
// reference, as a BSTR the server may change; what it leaves there is not read.
CallOutcome Open(IDispatch* opener, const std::wstring& path, ComPtr<IDispatch>& document,
                 REFIID documentIid = kDocumentIid);
// Writes the document to `path`; the application takes the exchange format from its extension.
// A part document's member is `member`'s default; another kind's is the DISPID it gives for the
// name "SaveAs", with the same arguments.
CallOutcome SaveAs(IDispatch* document, const std::wstring& path);
CallOutcome SaveAs(IDispatch* document, const std::wstring& path, DISPID member);
// Closes the document once it is written (or could not be), so that the application holds no
// file of the run open when the next one comes. As for SaveAs, by the part document's member or by
// the DISPID another kind gives for "Close".
CallOutcome Close(IDispatch* document);
CallOutcome Close(IDispatch* document, DISPID member);
// The DISPID that `object` gives for the member named `name` (GetIDsOfNames). A name it does not
// know fails with DISP_E_UNKNOWNNAME.
CallOutcome LookUpMember(IDispatch* object, const wchar_t* name, DISPID& member);
// Shuts down an instance that the run started, at the run's end; the user's own is never told to.
CallOutcome Quit(IDispatch* app);

}  // namespace vt::cad
