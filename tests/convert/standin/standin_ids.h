// Identities of the stand-in CAD application: our own class and type library,
// and the three automation interface IDs the conversion run asks for.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace standin {

// {02324B04-D56C-4810-86FE-F90C4147CD2C}: the stand-in's own coclass.
inline constexpr CLSID kClsidStandin = {0x02324b04, 0xd56c, 0x4810, {0x86, 0xfe, 0xf9, 0x0c, 0x41, 0x47, 0xcd, 0x2c}};

// {9FF6A4F8-A947-43D2-9962-20AE4C7D03B9}: the type library the server builds
// for itself so that the dispinterfaces below marshal between processes.
inline constexpr GUID kLibidStandin = {0x9ff6a4f8, 0xa947, 0x43d2, {0x99, 0x62, 0x20, 0xae, 0x4c, 0x7d, 0x03, 0xb9}};
inline constexpr WORD kLibMajor = 1;
inline constexpr WORD kLibMinor = 0;

// {DED89DB0-45B6-11CE-B307-0800363A1E02}
inline constexpr IID kIidApplication = {0xded89db0, 0x45b6, 0x11ce, {0xb3, 0x07, 0x08, 0x00, 0x36, 0x3a, 0x1e, 0x02}};
// {290D47B0-F718-11CD-8B57-080036181E02}: the document opener.
inline constexpr IID kIidDocuments = {0x290d47b0, 0xf718, 0x11cd, {0x8b, 0x57, 0x08, 0x00, 0x36, 0x18, 0x1e, 0x02}};
// {23C52E80-4698-11CE-B307-0800363A1E02}
inline constexpr IID kIidDocument = {0x23c52e80, 0x4698, 0x11ce, {0xb3, 0x07, 0x08, 0x00, 0x36, 0x3a, 0x1e, 0x02}};

// The documents of the other kinds: objects of interfaces of their own, which the server hands
// out as IDispatch. They are not in the type library: a client reaches them through IDispatch alone.
// {6E1D3C70-2A51-4B8E-9D0C-5F3A1E2B7C01}: sheet metal (.psm)
inline constexpr IID kIidSheetMetalDocument = {
    0x6e1d3c70, 0x2a51, 0x4b8e, {0x9d, 0x0c, 0x5f, 0x3a, 0x1e, 0x2b, 0x7c, 0x01}};
// {6E1D3C70-2A51-4B8E-9D0C-5F3A1E2B7C02}: assemblies (.asm)
inline constexpr IID kIidAssemblyDocument = {
    0x6e1d3c70, 0x2a51, 0x4b8e, {0x9d, 0x0c, 0x5f, 0x3a, 0x1e, 0x2b, 0x7c, 0x02}};
// {6E1D3C70-2A51-4B8E-9D0C-5F3A1E2B7C03}: drafts (.dft)
inline constexpr IID kIidDraftDocument = {0x6e1d3c70, 0x2a51, 0x4b8e, {0x9d, 0x0c, 0x5f, 0x3a, 0x1e, 0x2b, 0x7c, 0x03}};

inline constexpr wchar_t kProgId[] = L"SolidEdge.Application";

// DISPIDs the server answers.
namespace dispid {
inline constexpr DISPID kAppSetting59 = 59;
inline constexpr DISPID kAppSetting18 = 18;
inline constexpr DISPID kAppDocuments = 21;
inline constexpr DISPID kAppQuit = 40;
inline constexpr DISPID kDocsOpen = 6;
inline constexpr DISPID kDocSaveAs = 35;
inline constexpr DISPID kDocClose = 6;
// The other kinds' documents, each with DISPIDs of its own, which they give for the names.
inline constexpr DISPID kSheetMetalSaveAs = 12;
inline constexpr DISPID kSheetMetalClose = 13;
inline constexpr DISPID kAssemblySaveAs = 51;
inline constexpr DISPID kAssemblyClose = 52;
inline constexpr DISPID kDraftSaveAs = 7;
inline constexpr DISPID kDraftClose = 8;
}  // namespace dispid

// Registry key (under HKCU) where tests put the server's behaviour switches.
inline constexpr wchar_t kConfigKey[] = L"Software\\Vortaline Test\\Standin";

// Manual-reset event a "/run" instance sets once it is in the Running Object
// Table and its class object is registered.
inline constexpr wchar_t kReadyEventName[] = L"VortalineStandinReady";

// Manual-reset event that lets a server hung by HangAtOpen go: once it is set,
// the server withdraws its registrations and ends itself.
inline constexpr wchar_t kReleaseEventName[] = L"VortalineStandinRelease";

}  // namespace standin
