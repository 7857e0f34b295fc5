// The stand-in CAD application checked on its own: driven across processes the way the conversion
// run drives it, its answers and its journal must be what the conversion tests take them to be.
// It uses no code of the tool, only the header-only owners in common/ and the test helpers, so
// that it stays an independent check of the stand-in.
//
// The server must be registered (cadstandin.exe /regserver, the register_standin fixture). Each
// test owns HKCU\Software\Vortaline Test\Standin while it runs, with a journal of its own.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/raii.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin/standin_ids.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace vt::test {
namespace {

using Microsoft::WRL::ComPtr;
using namespace protocol;
using standin::kClsidStandin;
using standin::kIidApplication;
using standin::kIidDocument;
using standin::kIidDocuments;
using standin::kProgId;
using standin::kReadyEventName;

// The client gets this one when the server process ends while its call is under way. Calls made
// after the process has gone get the next one instead, so the tests can tell the two moments
// apart.
const HRESULT kCallFailed = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);                // 0x800706BE
const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);  // 0x800706BA

// `text` as UTF-8, by the system's conversion: the stand-in's checks use no code of the tool, and
// not the stand-in's own conversion, whose journal lines they check.
std::string Utf8Text(const std::wstring& text) {
    // The conversion call treats a length of zero as an error, so empty text returns before it.
    if (text.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// ---- Journal lines ----

size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
    // Counts lines equal to the whole of `line`; a journal line with anything more on it does not
    // count.
    size_t count = 0;
    for (const std::string& l : lines) count += l == line ? 1 : 0;
    return count;
}

// Searching backwards from position 0 can match only at the start of the line, so a prefix further
// inside a line is not counted.
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& l : lines) count += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// Goes into the failure messages, so that a failed check shows the whole journal it looked at.
std::string Listing(const std::vector<std::string>& lines) {
    std::string text = "the journal:\n";
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

testing::AssertionResult JournalHas(const std::vector<std::string>& lines, const std::string& line) {
    if (CountLines(lines, line) >= 1) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no line \"" << line << "\" in " << Listing(lines);
}

// `expected` appear in this order; other lines may sit between them.
testing::AssertionResult JournalHasInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected) {
    // The position only moves forward, so each expected line is looked for after the one before
    // it. With the lines a, b, a the list {a, a} is found at 0 and 2, while {b, b} fails.
    size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        if (at == lines.size())
            return testing::AssertionFailure() << "no line \"" << want << "\" in order in " << Listing(lines);
        // Steps past the match, without which one journal line could satisfy two equal entries of
        // `expected`.
        ++at;
    }
    return testing::AssertionSuccess();
}

// The first stand-in that `lines` saw start.
std::optional<DWORD> ServerPid(const std::vector<std::string>& lines) {
    // A test that starts a second server passes only the lines written since then, so that the
    // first pid is the new server's. Without a start line the result is empty.
    std::vector<JournalEntry> entries;
    for (const std::string& line : lines) entries.push_back(ParseJournalLine(line));
    const std::vector<DWORD> pids = StartedStandins(entries);
    if (pids.empty()) return std::nullopt;
    return pids.front();
}

// True only if the process is still alive after the full `forMs`. It returns false as soon as the
// process ends, and also when the process cannot be opened, as is the case once it has gone.
bool StillRunning(DWORD pid, DWORD forMs) {
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && ::WaitForSingleObject(process.get(), forMs) == WAIT_TIMEOUT;
}

// ---- Calls by DISPID ----

// What one Invoke gave back.
struct Outcome {
    Outcome() = default;
    // The destructor frees the strings in `excep`, so a copy would free them a second time.
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() { Reset(); }
    void Reset() {
        value.put();
        ::SysFreeString(excep.bstrSource);
        ::SysFreeString(excep.bstrDescription);
        ::SysFreeString(excep.bstrHelpFile);
        // Clearing the pointers makes a further Reset harmless, such as the one in the destructor,
        // because SysFreeString accepts null.
        excep = EXCEPINFO{};
        hr = S_OK;
    }
    std::wstring Description() const { return BstrText(excep.bstrDescription); }

    HRESULT hr = S_OK;
    Variant value;
    EXCEPINFO excep{};
};

// `args` in rgvarg order (last positional argument first).
HRESULT Invoke(IDispatch* target, DISPID member, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named,
               Outcome& out, REFIID riid = IID_NULL) {
    // Clears what the last call left, so one Outcome can serve many calls in a row. Whatever a
    // test needs from it must be read before the next call with the same Outcome.
    out.Reset();
    DISPPARAMS params{};
    // The vectors are this function's own copies and outlive the call, but the VARIANTs in them
    // are copied bit by bit. Strings they point to stay the caller's, and nothing here frees them.
    params.cArgs = static_cast<UINT>(args.size());
    params.rgvarg = args.empty() ? nullptr : args.data();
    params.cNamedArgs = static_cast<UINT>(named.size());
    params.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
    UINT argErr = 0;
    // `excep` is meaningful only when the result is DISP_E_EXCEPTION. The index in `argErr` is not
    // passed on.
    out.hr = target->Invoke(member, riid, LOCALE_USER_DEFAULT, flags, &params, out.value.get(), &out.excep, &argErr);
    return out.hr;
}

VARIANT BoolArg(bool value) {
    VARIANT v;
    ::VariantInit(&v);
    // VARIANT_TRUE is -1 and not 1, so a bool has to be mapped and cannot simply be assigned.
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Points at the caller's BSTR variable, which must live until the Invoke returns. The type is
// 0x4000 | 8 = 0x4008, the args=0x4008 of the journal's call lines.
VARIANT BstrRefArg(BSTR* text) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&v) = text;
    return v;
}

// Borrows the string: the caller keeps ownership and must keep it alive through the call.
VARIANT BstrArg(BSTR text) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
    return v;
}

// Serves the rejection checks, which send a number where the server wants a bool or a string.
VARIANT I4Arg(LONG value) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

HRESULT PutSetting(IDispatch* app, DISPID setting, bool value) {
    Outcome out;
    // A property put must pass its value as the named argument DISPID_PROPERTYPUT; the session
    // test checks that the server refuses a put without it.
    return Invoke(app, setting, PropertyPut, {BoolArg(value)}, {DISPID_PROPERTYPUT}, out);
}

// The setting's value, or nothing when the call fails.
std::optional<bool> GetSetting(IDispatch* app, DISPID setting) {
    Outcome out;
    // An answer of another type counts as a failure as well. Because the result is optional, a
    // comparison with false cannot be met by a call that failed.
    if (FAILED(Invoke(app, setting, PropertyGet, {}, {}, out)) || V_VT(out.value.get()) != VT_BOOL) return std::nullopt;
    return V_BOOL(out.value.get()) != VARIANT_FALSE;
}

// The object a call returned, through its own IID; empty (and the test failed) when there is none.
ComPtr<IDispatch> DispatchResult(Outcome& out, const IID& iid, const std::string& what) {
    ComPtr<IDispatch> object;
    const VARIANT* value = out.value.get();
    // All three conditions are needed before the pointer is used: a call can succeed and still
    // return another type or a null object.
    const bool returned = SUCCEEDED(out.hr) && V_VT(value) == VT_DISPATCH && V_DISPATCH(value) != nullptr;
    EXPECT_TRUE(returned) << what << " returns an object (" << Hr(out.hr) << ")";
    if (!returned) return object;
    // The query adds a reference for the returned pointer. The VARIANT keeps its own until `out`
    // is reset or destroyed, and that one keeps the server alive too.
    const HRESULT hr = V_DISPATCH(value)->QueryInterface(iid, reinterpret_cast<void**>(object.GetAddressOf()));
    EXPECT_EQ(Hr(hr), Hr(S_OK)) << what << ": QueryInterface for its own IID through the proxy";
    return object;
}

// Returns an empty pointer, with the test already marked as failed, when the call gives no object.
ComPtr<IDispatch> GetDocuments(IDispatch* app) {
    Outcome out;
    Invoke(app, Documents, MethodOrGet, {}, {}, out);
    return DispatchResult(out, kIidDocuments, "Documents");
}

// Open as the conversion run sends it: the path by reference.
HRESULT OpenFile(IDispatch* documents, const std::wstring& path, Outcome& out) {
    UniqueBstr text = MakeBstr(path);
    // The variable exists because the argument needs the address of a BSTR. `text` still owns the
    // string and frees it after the call.
    BSTR raw = text.get();
    return Invoke(documents, Open, MethodOrGet, {BstrRefArg(&raw)}, {}, out);
}

// Asks for the part document's IID, so it suits .par files only; the other kinds refuse that IID
// and are opened with OpenFile and IID_IDispatch. Callers check the pointer, which is empty after
// a failure.
ComPtr<IDispatch> OpenOk(IDispatch* documents, const std::wstring& path) {
    Outcome out;
    OpenFile(documents, path, out);
    return DispatchResult(out, kIidDocument, "Open " + Utf8Text(path));
}

// SaveAs as the conversion run sends it: named argument 0, by reference.
HRESULT SaveTo(IDispatch* document, const std::wstring& target, Outcome& out) {
    UniqueBstr text = MakeBstr(target);
    BSTR raw = text.get();
    // The 0 in the named list is the DISPID of the first parameter, which is how a named argument
    // is sent without a name lookup.
    return Invoke(document, SaveAs, Method, {BstrRefArg(&raw)}, {0}, out);
}

// Uses the part document's DISPID; the other kinds have a Close of their own that must be looked
// up first.
HRESULT CloseDocument(IDispatch* document, Outcome& out) { return Invoke(document, Close, Method, {}, {}, out); }

// Quit does not end the process by itself: the server stays until the client's last proxy is
// released. Callers therefore drop their pointers before they wait for the exit.
HRESULT QuitApp(IDispatch* app) {
    Outcome out;
    return Invoke(app, Quit, Method, {}, {}, out);
}

// `hr` holds the result of the last step tried, so a test sees why no Application came back. The
// object is created as IUnknown and then queried, so a failure of the Application IID through the
// proxy shows as a result of its own.
ComPtr<IDispatch> StartServer(HRESULT& hr) {
    ComPtr<IDispatch> app;
    CLSID clsid{};
    hr = ::CLSIDFromProgID(kProgId, &clsid);
    if (FAILED(hr)) return app;
    ComPtr<IUnknown> unknown;
    // CLSCTX_LOCAL_SERVER asks for a server in another process, which is what makes the calls
    // cross a process boundary.
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(unknown.GetAddressOf()));
    if (FAILED(hr)) return app;
    hr = unknown->QueryInterface(kIidApplication, reinterpret_cast<void**>(app.GetAddressOf()));
    return app;
}

// ---- The fixture ----

// A work folder with three source parts (in\gear.par, in\bolt.par, in\Nut.par) and an empty out\,
// the stand-in's configuration with a journal in the work folder, and COM.
class Standin : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        // The folders keep a trailing backslash, so tests can append a bare file name.
        in_ = work_.AddFolder(L"in") + L"\\";
        out_ = work_.AddFolder(L"out") + L"\\";
        // Nut.par has a capital on purpose for the tests: settings spelled nut.par must match it,
        // while the journal shows the name as the client sent it.
        for (const wchar_t* name : {L"gear.par", L"bolt.par", L"Nut.par"})
            work_.AddFile(std::wstring(L"in\\") + name, FILE_ATTRIBUTE_NORMAL, "stand-in source part\r\n");
        journal_ = work_.path() + L"\\journal.txt";
        config_ = std::make_unique<StandinConfig>(journal_);
    }

    void TearDown() override {
        // The configuration may go only after the servers have ended. A server reads its registry
        // values at each use, the journal's path among them, so one that is still running would
        // lose its journal halfway.
        EXPECT_TRUE(WaitForStandinsToEnd(journal_)) << "a stand-in is still running";
        config_.reset();
    }

    std::vector<std::string> JournalLines() const { return ReadJournalLines(journal_); }

    // The lines written since `mark`, a count of lines taken earlier.
    std::vector<std::string> JournalSince(size_t mark) const {
        // With a mark of 5 and 8 lines now, the last 3 come back; with nothing new the result is
        // empty.
        std::vector<std::string> lines = JournalLines();
        if (mark >= lines.size()) return {};
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
    }

    // Ends a server that the test left running.
    void EndServer(ComPtr<IDispatch>& app, size_t mark) {
        // The caller must have released its other proxies first, since the server waits for them
        // after Quit. `mark` is the journal's length before this server started, or 0 if it is the
        // test's first, so that the pid found is the right one.
        if (app) QuitApp(app.Get());
        app.Reset();
        if (const auto pid = ServerPid(JournalSince(mark))) WaitForStandinExit(*pid, 15000);
    }

    TempFolder work_{L"standin"};
    // Proxies held in a test's local variables are released before the fixture's members are
    // destroyed, and so while the apartment still exists.
    ComApartment com_;
    std::wstring in_;
    std::wstring out_;
    std::wstring journal_;
    std::unique_ptr<StandinConfig> config_;
};

// ---- Registration ----

TEST_F(Standin, TheProgIdNamesTheStandinsClass) {
    // StartServer resolves the same ProgID, so this check tells a wrong registration from a fault
    // in the server itself.
    CLSID clsid{};
    ASSERT_EQ(Hr(::CLSIDFromProgID(kProgId, &clsid)), Hr(S_OK)) << "CLSIDFromProgID(SolidEdge.Application)";
    EXPECT_TRUE(::IsEqualCLSID(clsid, kClsidStandin)) << "the ProgID names the stand-in's CLSID";
}

// ---- A whole session ----

// A conversion session against a server that COM starts: settings, open, save and close, the
// errors the tool has to cope with, the journal, Quit.
TEST_F(Standin, AnswersAWholeSessionAndJournalsEveryCall) {
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "CoCreateInstance + QueryInterface(Application)";

    // The refusal has to come through the proxy as E_NOINTERFACE, because a client tells the kinds
    // of object apart by their IIDs.
    ComPtr<IUnknown> wrong;
    EXPECT_EQ(Hr(app->QueryInterface(kIidDocument, reinterpret_cast<void**>(wrong.GetAddressOf()))), Hr(E_NOINTERFACE))
        << "Application refuses the Document IID";

    // Settings: True at first, then put and read back.
    struct SettingCase {
        // The order of the cases matters: each setting starts True and is put False, and the third
        // case needs Setting59 to be False already before it puts True.
        DISPID setting;
        bool put;
    };
    for (const SettingCase& c :
         {SettingCase{Setting59, false}, SettingCase{Setting18, false}, SettingCase{Setting59, true}}) {
        SCOPED_TRACE(MemberName({App, c.setting}) + (c.put ? " put True" : " put False"));
        if (c.put) {
            EXPECT_EQ(GetSetting(app.Get(), c.setting), std::optional<bool>(false)) << "False before the put";
        } else {
            EXPECT_EQ(GetSetting(app.Get(), c.setting), std::optional<bool>(true)) << "starts True";
        }
        EXPECT_EQ(Hr(PutSetting(app.Get(), c.setting, c.put)), Hr(S_OK));
        EXPECT_EQ(GetSetting(app.Get(), c.setting), std::optional<bool>(c.put)) << "reads back what was put";
    }
    // Puts Setting59 back to False, which the quit line s59=0 at the end of the journal relies on.
    PutSetting(app.Get(), Setting59, false);

    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    ASSERT_TRUE(docs);
    ComPtr<IUnknown> docsWrong;
    EXPECT_EQ(Hr(docs->QueryInterface(kIidApplication, reinterpret_cast<void**>(docsWrong.GetAddressOf()))),
              Hr(E_NOINTERFACE))
        << "Documents refuses the Application IID";

    const std::wstring gear = in_ + L"gear.par";
    const std::wstring gearOut = out_ + L"gear.stp";
    const std::wstring gearOut2 = out_ + L"GEAR.X_T";
    ComPtr<IDispatch> doc = OpenOk(docs.Get(), gear);
    ASSERT_TRUE(doc);
    Outcome out;
    // `out` is reused from here to the end of the test, so each check reads it before the next
    // call clears it.
    EXPECT_EQ(Hr(SaveTo(doc.Get(), gearOut, out)), Hr(S_OK)) << "SaveAs gear.stp (named argument)";
    // The record names the source as it was given to Open and the format taken from the target's
    // extension.
    EXPECT_EQ(ReadFileBytes(gearOut), Utf8Text(L"Vortaline stand-in output\r\nsource=" + gear + L"\r\nformat=stp\r\n"))
        << "gear.stp holds the stand-in's record";
    {
        // The same member has to accept the path as a plain positional string too, not just by
        // reference and named.
        UniqueBstr text = MakeBstr(gearOut2);
        EXPECT_EQ(Hr(Invoke(doc.Get(), SaveAs, Method, {BstrArg(text.get())}, {}, out)), Hr(S_OK))
            << "SaveAs GEAR.X_T (positional VT_BSTR, upper-case extension)";
        // The extension is X_T in the target's name and x_t in the record, so the server lowers
        // its case before it looks the format up.
        EXPECT_NE(ReadFileBytes(gearOut2).find("format=x_t\r\n"), std::string::npos)
            << "GEAR.X_T's record says format=x_t";
    }

    // Targets the stand-in refuses.
    for (const wchar_t* bad : {L"gear.dwg", L"gear", L"gear.stp.bak"}) {
        // The three names stand for an unknown extension, none at all, and a good one followed by
        // another: only the last extension counts, so gear.stp.bak is refused.
        SCOPED_TRACE(Utf8Text(bad));
        const std::wstring target = out_ + bad;
        EXPECT_EQ(Hr(SaveTo(doc.Get(), target, out)), Hr(DISP_E_EXCEPTION)) << "SaveAs refuses it";
        EXPECT_EQ(out.Description().rfind(L"Cannot save " + target + L":", 0), 0u)
            << "the refusal explains itself: " << Utf8Text(out.Description());
        // The call itself reports only DISP_E_EXCEPTION; the actual reason travels in the scode of
        // the exception record.
        EXPECT_EQ(Hr(out.excep.scode), Hr(E_INVALIDARG));
        EXPECT_EQ(::GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "not written";
    }
    {
        // The extension is fine here, so the refusal comes from the file system and its error code
        // must reach the client as the scode.
        const std::wstring target = work_.path() + L"\\no such folder\\gear.stp";
        EXPECT_EQ(Hr(SaveTo(doc.Get(), target, out)), Hr(DISP_E_EXCEPTION)) << "SaveAs into a missing folder";
        EXPECT_EQ(Hr(out.excep.scode), Hr(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))) << "a missing folder's scode";
    }

    EXPECT_EQ(Hr(CloseDocument(doc.Get(), out)), Hr(S_OK)) << "Close";
    // The proxy outlives Close. The server object still answers, but must refuse further work on
    // the closed document.
    EXPECT_EQ(Hr(CloseDocument(doc.Get(), out)), Hr(DISP_E_EXCEPTION)) << "a second Close is refused";
    EXPECT_EQ(Hr(SaveTo(doc.Get(), out_ + L"late.stp", out)), Hr(DISP_E_EXCEPTION)) << "SaveAs after Close";
    EXPECT_FALSE(out.Description().empty()) << "the refusal after Close has a description";
    doc.Reset();

    // Open failures.
    const std::wstring missing = in_ + L"missing.par";
    // The path is part of the description, up to the colon; the text after it is left open because
    // the system supplies it in its own language.
    EXPECT_EQ(Hr(OpenFile(docs.Get(), missing, out)), Hr(DISP_E_EXCEPTION)) << "Open of a missing file";
    EXPECT_EQ(out.Description().rfind(L"Cannot open " + missing + L": ", 0), 0u) << Utf8Text(out.Description());
    EXPECT_EQ(Hr(out.excep.scode), Hr(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) << "a missing file's scode";

    // BOLT.PAR stands second in the list and in another case than the file, so both the search
    // through the whole list and the case-insensitive comparison are exercised.
    config_->SetNames(L"FailOpen", {L"other.par", L"BOLT.PAR"});
    config_->SetNames(L"FailWrite", {L"nut.par"});
    EXPECT_EQ(Hr(OpenFile(docs.Get(), in_ + L"bolt.par", out)), Hr(DISP_E_EXCEPTION))
        << "FailOpen bolt.par, set while the server runs";
    EXPECT_EQ(out.Description().rfind(L"Cannot open " + in_ + L"bolt.par", 0), 0u) << Utf8Text(out.Description());
    // FailWrite does not touch Open, so the document is there and only its SaveAs fails.
    ComPtr<IDispatch> nut = OpenOk(docs.Get(), in_ + L"Nut.par");
    if (nut) {
        EXPECT_EQ(Hr(SaveTo(nut.Get(), out_ + L"nut.igs", out)), Hr(DISP_E_EXCEPTION)) << "FailWrite Nut.par";
        EXPECT_FALSE(out.Description().empty()) << "FailWrite explains itself";
        EXPECT_EQ(::GetFileAttributesW((out_ + L"nut.igs").c_str()), INVALID_FILE_ATTRIBUTES)
            << "FailWrite writes nothing";
        CloseDocument(nut.Get(), out);
    }
    // This list goes by the name of the output and not of the source, so the same document can
    // still be saved under another name.
    config_->SetNames(L"FailWriteTarget", {L"BOLT.IGS"});
    if (ComPtr<IDispatch> gear = OpenOk(docs.Get(), in_ + L"gear.par")) {
        EXPECT_EQ(Hr(SaveTo(gear.Get(), out_ + L"bolt.igs", out)), Hr(DISP_E_EXCEPTION)) << "FailWriteTarget bolt.igs";
        EXPECT_EQ(out.Description().rfind(L"Cannot save " + out_ + L"bolt.igs: ", 0), 0u)
            << Utf8Text(out.Description());
        EXPECT_EQ(::GetFileAttributesW((out_ + L"bolt.igs").c_str()), INVALID_FILE_ATTRIBUTES)
            << "FailWriteTarget writes nothing";
        EXPECT_EQ(Hr(SaveTo(gear.Get(), out_ + L"bolt.stp", out)), Hr(S_OK)) << "another output of the same document";
        CloseDocument(gear.Get(), out);
    }
    // Removed so that the later calls run without it.
    config_->Delete(L"FailWriteTarget");
    // Every proxy left over would keep the server from ending after Quit, so this test drops each
    // one when it is done with it.
    nut.Reset();

    // Calls the server has to turn away.
    struct Rejection {
        const char* what;
        IDispatch* target;
        DISPID member;
        WORD flags;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        const IID* riid;
        HRESULT want;
    };
    // A fresh open document for the rejections on Document, since the earlier ones have been
    // closed.
    ComPtr<IDispatch> spare = OpenOk(docs.Get(), gear);
    const std::vector<Rejection> rejections = {
        {"unknown DISPID on Application", app.Get(), 4242, Method, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
        {"unknown DISPID on Documents", docs.Get(), 7, Method, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
        {"unknown DISPID on Document", spare.Get(), 36, Method, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
        {"riid not IID_NULL", app.Get(), Setting59, PropertyGet, {}, {}, &IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
        {"setting put with VT_I4",
         app.Get(),
         Setting59,
         PropertyPut,
         {I4Arg(1)},
         {DISPID_PROPERTYPUT},
         &IID_NULL,
         DISP_E_TYPEMISMATCH},
        {"setting put without DISPID_PROPERTYPUT",
         app.Get(),
         Setting18,
         PropertyPut,
         {BoolArg(true)},
         {},
         &IID_NULL,
         DISP_E_PARAMNOTFOUND},
        {"Open without a path", docs.Get(), Open, Method, {}, {}, &IID_NULL, DISP_E_PARAMNOTOPTIONAL},
        {"Open with a number", docs.Get(), Open, Method, {I4Arg(1)}, {}, &IID_NULL, DISP_E_TYPEMISMATCH},
        {"SaveAs with named argument 1",
         spare.Get(),
         SaveAs,
         Method,
         {BoolArg(true)},
         {1},
         &IID_NULL,
         DISP_E_PARAMNOTFOUND},
        {"Quit as a property get", app.Get(), Quit, PropertyGet, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
    };
    for (const Rejection& r : rejections) {
        // `spare` is null if its Open failed, which has already failed the test; those rows are
        // skipped instead of calling through a null pointer.
        if (!r.target) continue;
        EXPECT_EQ(Hr(Invoke(r.target, r.member, r.flags, r.args, r.named, out, *r.riid)), Hr(r.want)) << r.what;
    }
    // One of the refused puts carried True for Setting18, so a value still False shows that a
    // refused put changes nothing.
    EXPECT_EQ(GetSetting(app.Get(), Setting18), std::optional<bool>(false)) << "rejected puts left Setting18 alone";
    if (spare) CloseDocument(spare.Get(), out);
    spare.Reset();

    // Name lookup is refused even for a name that exists as a member, and leaves a single "names"
    // line in the journal.
    DISPID ids[1] = {0};
    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"Documents")};
    EXPECT_EQ(Hr(app->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, ids)), Hr(DISP_E_UNKNOWNNAME))
        << "GetIDsOfNames is refused";

    config_->SetDword(L"SlowMs", 300);
    const ULONGLONG before = ::GetTickCount64();
    GetSetting(app.Get(), Setting59);
    const ULONGLONG slow = ::GetTickCount64() - before;
    // GetTickCount64 advances in steps of some 10 to 16 ms, so a wait of 300 ms can measure
    // slightly less.
    EXPECT_GE(slow, 290u) << "SlowMs=300 makes a call take that long";
    config_->Delete(L"SlowMs");

    // Quit while the client still holds Documents: the server leaves the ROT at once but stays
    // until that proxy is released.
    const auto pid = ServerPid(JournalLines());
    ASSERT_TRUE(pid.has_value()) << "the journal has the start line";
    EXPECT_EQ(Hr(QuitApp(app.Get())), Hr(S_OK)) << "Quit";
    // The lookup must fail right after Quit although the process is still there, otherwise a new
    // client could attach to a server on its way out.
    ComPtr<IUnknown> active;
    EXPECT_EQ(Hr(::GetActiveObject(kClsidStandin, nullptr, active.GetAddressOf())), Hr(MK_E_UNAVAILABLE))
        << "GetActiveObject after Quit";
    app.Reset();
    // The server is alive now only because of `docs`, the last proxy held. Releasing it is what
    // lets the process end.
    EXPECT_TRUE(StillRunning(*pid, 300)) << "the server waits for the client's Documents proxy";
    docs.Reset();
    EXPECT_EQ(WaitForStandinExit(*pid, 5000), std::optional<DWORD>(0)) << "exit code 0 once everything is released";

    const std::vector<std::string> lines = JournalLines();
    const auto path = [](const std::wstring& p) { return " path=" + Utf8Text(p); };
    // A selection and not the complete journal: lines such as those of the fault settings are left
    // out, and JournalHasInOrder skips them.
    const std::vector<std::string> expected = {
        "start pid=" + std::to_string(*pid) + " mode=embedding",
        "create",
        JournalLine(Call{App, Setting59, PropertyGet, {}, {}}, S_OK, " value=1"),
        JournalLine(Call{App, Setting59, PropertyPut, {VT_BOOL}, {DISPID_PROPERTYPUT}}, S_OK, " value=0"),
        JournalLine(Call{App, Setting59, PropertyGet, {}, {}}, S_OK, " value=0"),
        JournalLine(Call{App, Documents, MethodOrGet, {}, {}}, S_OK),
        JournalLine(Call{Docs, Open, MethodOrGet, {VT_BYREF | VT_BSTR}, {}}, S_OK, path(gear)),
        "write target=" + Utf8Text(gearOut),
        JournalLine(Call{Doc, SaveAs, Method, {VT_BYREF | VT_BSTR}, {0}}, S_OK, path(gearOut)),
        "write target=" + Utf8Text(gearOut2),
        JournalLine(Call{Doc, SaveAs, Method, {VT_BSTR}, {}}, S_OK, path(gearOut2)),
        JournalLine(Call{Doc, SaveAs, Method, {VT_BYREF | VT_BSTR}, {0}}, DISP_E_EXCEPTION, path(out_ + L"gear.dwg")),
        JournalLine(Call{Doc, Close, Method, {}, {}}, S_OK),
        JournalLine(Call{Doc, Close, Method, {}, {}}, DISP_E_EXCEPTION),
        JournalLine(Call{Docs, Open, MethodOrGet, {VT_BYREF | VT_BSTR}, {}}, DISP_E_EXCEPTION, path(missing)),
        JournalLine(Call{App, 4242, Method, {}, {}}, DISP_E_MEMBERNOTFOUND),
        JournalLine(Call{App, Setting59, PropertyGet, {}, {}}, DISP_E_UNKNOWNINTERFACE),
        JournalLine(Call{App, Setting59, PropertyPut, {VT_I4}, {DISPID_PROPERTYPUT}}, DISP_E_TYPEMISMATCH),
        "names",
        "quit s59=0 s18=0",
        JournalLine(Call{App, Quit, Method, {}, {}}, S_OK),
        "exit live=0",
    };
    EXPECT_TRUE(JournalHasInOrder(lines, expected));
    EXPECT_EQ(CountLines(lines, "names"), 1u) << "exactly one names line";
    ASSERT_FALSE(lines.empty());
    // Nothing may be written after the exit line, since a reader takes it for the end of that
    // server's journal.
    EXPECT_EQ(lines.back(), "exit live=0") << "the last line";
    EXPECT_EQ(CountPrefix(lines, "busy"), 0u) << "no busy lines without BusyMs";
}

// ---- The other kinds of document ----

// Sheet metal, assemblies and drafts open as documents of interfaces of their own, reached through
// IDispatch: their members are found by name, under DISPIDs that are not the part document's, and
// each saves in the formats of its own kind only. NoSaveAs takes the name away from a kind.
TEST_F(Standin, OpensTheOtherKindsAsDocumentsWhoseMembersAreFoundByName) {
    for (const wchar_t* name : {L"sheet.psm", L"box.asm", L"plan.dft"})
        work_.AddFile(std::wstring(L"in\\") + name, FILE_ATTRIBUTE_NORMAL, "stand-in source\r\n");
    // Takes SaveAs from assemblies only; sheets and drafts keep it, so the same loop covers both
    // situations.
    config_->SetNames(L"NoSaveAs", {L"asm"});
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "CoCreateInstance + QueryInterface(Application)";
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    ASSERT_TRUE(docs);
    const auto lookUp = [](IDispatch* object, const wchar_t* name, DISPID& member) {
        // GetIDsOfNames takes pointers to writable characters, so the name is copied into a string
        // of its own first.
        std::wstring text(name);
        LPOLESTR names[] = {text.data()};
        return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
    };
    struct Case {
        const wchar_t* source;
        const char* object;      // as the journal names it
        const wchar_t* takes;    // a format it saves in; nullptr: it knows no SaveAs
        const wchar_t* refuses;  // a format of the other kind
    };
    const Case cases[] = {
        {L"sheet.psm", "psm", L"jt", L"pdf"},
        {L"box.asm", "asm", nullptr, nullptr},
        {L"plan.dft", "dft", L"pdf", L"stp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8Text(c.source));
        const size_t mark = JournalLines().size();
        Outcome out;
        ASSERT_EQ(Hr(OpenFile(docs.Get(), in_ + c.source, out)), Hr(S_OK));
        // The other kinds refuse the part document's IID, so the object is taken through
        // IDispatch.
        ComPtr<IDispatch> doc = DispatchResult(out, IID_IDispatch, "Open");
        ASSERT_TRUE(doc);
        ComPtr<IUnknown> part;
        EXPECT_EQ(Hr(doc->QueryInterface(kIidDocument, reinterpret_cast<void**>(part.GetAddressOf()))),
                  Hr(E_NOINTERFACE))
            << "no part document";
        // A client that kept the part's DISPID must get an error here and not some other member.
        // The attempt still leaves a call line, which the count further down includes.
        EXPECT_EQ(Hr(SaveTo(doc.Get(), out_ + L"by-part-dispid.stp", out)), Hr(DISP_E_MEMBERNOTFOUND))
            << "the part document's SaveAs is no member of it";
        DISPID saveAs = DISPID_UNKNOWN, close = DISPID_UNKNOWN;
        const HRESULT found = lookUp(doc.Get(), L"saveas", saveAs);
        if (c.takes == nullptr) {
            EXPECT_EQ(Hr(found), Hr(DISP_E_UNKNOWNNAME)) << "NoSaveAs takes the name away";
        } else {
            ASSERT_EQ(Hr(found), Hr(S_OK)) << "SaveAs is found by name, in any case";
            EXPECT_NE(saveAs, SaveAs) << "under a DISPID of its own";
            // Drops the three letters of the extension and keeps the dot: sheet.psm becomes
            // "sheet.", and with jt it is sheet.jt.
            const std::wstring stem = std::wstring(c.source).substr(0, std::wcslen(c.source) - 3);
            const std::wstring good = out_ + stem + c.takes, bad = out_ + stem + c.refuses;
            for (const std::wstring& target : {good, bad}) {
                UniqueBstr text = MakeBstr(target);
                BSTR raw = text.get();
                // The DISPID found by name is used for both targets, so a refusal of the second is
                // about the format and not the member.
                Invoke(doc.Get(), saveAs, Method, {BstrRefArg(&raw)}, {0}, out);
                if (target == good) {
                    EXPECT_EQ(Hr(out.hr), Hr(S_OK)) << "saved in a format of its kind";
                    EXPECT_NE(ReadFileBytes(target).find("format=" + Utf8Text(c.takes) + "\r\n"), std::string::npos);
                } else {
                    EXPECT_EQ(Hr(out.hr), Hr(DISP_E_EXCEPTION)) << "a format of the other kind is refused";
                    EXPECT_EQ(Hr(out.excep.scode), Hr(E_INVALIDARG));
                    EXPECT_EQ(::GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "not written";
                }
            }
        }
        ASSERT_EQ(Hr(lookUp(doc.Get(), L"Close", close)), Hr(S_OK));
        EXPECT_NE(close, Close);
        EXPECT_EQ(Hr(Invoke(doc.Get(), close, Method, {}, {}, out)), Hr(S_OK)) << "Close by its own DISPID";
        const std::vector<std::string> lines = JournalSince(mark);
        const std::string object = c.object;
        // The journal repeats the name as the client spelled it, here in lower case.
        EXPECT_EQ(CountPrefix(lines, "lookup obj=" + object + " name=saveas hr="), 1u);
        EXPECT_EQ(CountPrefix(lines, "lookup obj=" + object + " name=Close hr=0x00000000 dispid="), 1u);
        // Two calls are common to all kinds, the SaveAs under the part's DISPID and Close. Kinds
        // that know SaveAs add the good and the refused target, which makes four.
        EXPECT_EQ(CountPrefix(lines, "call obj=" + object + " "), c.takes == nullptr ? 2u : 4u)
            << "each call is journalled with the document's kind";
        EXPECT_EQ(CountPrefix(lines, "names"), 0u);
    }
    // A part document still looks no name up, and saves in jt too.
    const size_t mark = JournalLines().size();
    ComPtr<IDispatch> gear = OpenOk(docs.Get(), in_ + L"gear.par");
    ASSERT_TRUE(gear);
    DISPID member = DISPID_UNKNOWN;
    // Asked by name, a part answers that it knows none, even with the right spelling; its members
    // are reached by fixed DISPIDs only.
    EXPECT_EQ(Hr(lookUp(gear.Get(), L"SaveAs", member)), Hr(DISP_E_UNKNOWNNAME));
    Outcome out;
    EXPECT_EQ(Hr(SaveTo(gear.Get(), out_ + L"gear.jt", out)), Hr(S_OK));
    EXPECT_EQ(Hr(SaveTo(gear.Get(), out_ + L"gear.pdf", out)), Hr(DISP_E_EXCEPTION)) << "a draft's format";
    EXPECT_EQ(Hr(CloseDocument(gear.Get(), out)), Hr(S_OK));
    // The single lookup on the part is written as "names" and not as a "lookup" line.
    EXPECT_EQ(CountLines(JournalSince(mark), "names"), 1u);
    gear.Reset();
    docs.Reset();
    EndServer(app, 0);
}

// ---- Starting, attaching and ending ----

TEST_F(Standin, StartsWithTheConfiguredSettings) {
    // The initial settings must be in the registry before the server starts. Any value other than
    // 0 means True, which the 7 checks.
    config_->SetDword(L"Setting59", 0);
    config_->SetDword(L"Setting18", 7);
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "start with Setting59=0";
    EXPECT_EQ(GetSetting(app.Get(), Setting59), std::optional<bool>(false)) << "Setting59=0 starts False";
    EXPECT_EQ(GetSetting(app.Get(), Setting18), std::optional<bool>(true)) << "Setting18=7 starts True";
    EndServer(app, 0);
    EXPECT_TRUE(JournalHas(JournalLines(), "quit s59=0 s18=1"));
}

// A server started by hand with /run: the tool attaches with GetActiveObject, and CoCreateInstance
// reaches the same instance instead of starting another.
TEST_F(Standin, ARunningInstanceIsTheOneEveryClientReaches) {
    // A manual-reset event stays set once signalled and may outlive its last use while another
    // process holds it. Resetting it before the start keeps an old signal from passing for this
    // server's.
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, kReadyEventName));
    ::ResetEvent(ready.get());
    ToolProcess server(StandinExe(), L"/run");
    ASSERT_TRUE(server.started()) << "start cadstandin.exe /run";
    // The process handle is waited on as well, so a server that dies at startup ends the wait at
    // once instead of using up the 15 seconds.
    const HANDLE waits[2] = {ready.get(), server.handle()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, 15000), WAIT_OBJECT_0) << "the /run instance signals ready";

    ComPtr<IUnknown> active;
    ASSERT_EQ(Hr(::GetActiveObject(kClsidStandin, nullptr, active.GetAddressOf())), Hr(S_OK)) << "GetActiveObject";
    ComPtr<IDispatch> attached;
    EXPECT_EQ(Hr(active->QueryInterface(kIidApplication, reinterpret_cast<void**>(attached.GetAddressOf()))), Hr(S_OK))
        << "the attached object answers the Application IID";
    ASSERT_TRUE(attached);
    // The put goes through the attached object and is read back below through the created one.
    // Only a shared instance can give False there, since the setting starts True.
    EXPECT_EQ(Hr(PutSetting(attached.Get(), Setting18, false)), Hr(S_OK))
        << "put Setting18 through the attached object";

    HRESULT hr = S_OK;
    // COM would start a second process if the running server had not registered its class; the
    // count of start lines below checks that too.
    ComPtr<IDispatch> created = StartServer(hr);
    EXPECT_EQ(Hr(hr), Hr(S_OK)) << "CoCreateInstance while the /run instance is up";
    if (created) {
        EXPECT_EQ(GetSetting(created.Get(), Setting18), std::optional<bool>(false))
            << "CoCreateInstance reaches the same Application";
    }
    ComPtr<IDispatch> docs = GetDocuments(attached.Get());
    if (docs) {
        ComPtr<IDispatch> doc = OpenOk(docs.Get(), in_ + L"bolt.par");
        Outcome out;
        if (doc) {
            EXPECT_EQ(Hr(SaveTo(doc.Get(), out_ + L"bolt.sat", out)), Hr(S_OK)) << "SaveAs via the attached instance";
        }
    }
    // All proxies, `active` included, have to go before the wait, because the server ends only
    // after its last object is released.
    docs.Reset();
    created.Reset();

    EXPECT_EQ(Hr(QuitApp(attached.Get())), Hr(S_OK)) << "Quit the /run instance";
    attached.Reset();
    active.Reset();
    // Starts at a value the server does not return, so an exit code that was never filled in
    // cannot pass for 0.
    DWORD code = 99;
    EXPECT_TRUE(server.WaitForExit(5000, &code)) << "the /run instance exits after Quit";
    EXPECT_EQ(code, 0u) << "the /run instance's exit code";
    const std::vector<std::string> lines = JournalLines();
    EXPECT_EQ(CountPrefix(lines, "start "), 1u) << "one server process only";
    const std::vector<std::string> expected = {
        "start pid=" + std::to_string(server.id()) + " mode=run",
        "create",
        JournalLine(Call{App, Setting18, PropertyPut, {VT_BOOL}, {DISPID_PROPERTYPUT}}, S_OK, " value=0"),
        JournalLine(Call{App, Setting18, PropertyGet, {}, {}}, S_OK, " value=0"),
        "write target=" + Utf8Text(out_ + L"bolt.sat"),
        "quit s59=1 s18=0",
        "exit live=0",
    };
    EXPECT_TRUE(JournalHasInOrder(lines, expected));
}

TEST_F(Standin, RefusesToStartWhenToldToAndEndsOnItsOwn) {
    config_->SetDword(L"RefuseStart", 1);
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    EXPECT_EQ(Hr(hr), Hr(E_ACCESSDENIED)) << "CoCreateInstance with RefuseStart";
    // The server has already noted the refusal when the client's call returns, but may still be
    // running; the exit line is therefore read again after the wait.
    const std::vector<std::string> lines = JournalLines();
    EXPECT_TRUE(JournalHas(lines, "refuse-start"));
    EXPECT_EQ(CountLines(lines, "create"), 0u) << "no Application created";
    const auto pid = ServerPid(lines);
    EXPECT_TRUE(pid.has_value()) << "a server was started";
    if (pid) {
        // The refusing server has no client to release it and gets no Quit, so it has to end
        // unprompted.
        EXPECT_EQ(WaitForStandinExit(*pid, 10000), std::optional<DWORD>(0)) << "the refusing server ends";
    }
    EXPECT_TRUE(JournalHas(JournalLines(), "exit live=0"));
}

// BusyMs: the first calls come back RPC_E_SERVERCALL_RETRYLATER until the window has passed; a
// client that retries gets through.
TEST_F(Standin, TurnsCallsAwayWhileBusyAndTakesTheFirstAfter) {
    config_->SetDword(L"BusyMs", 1000);
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "start with BusyMs=1000";
    const ULONGLONG first = ::GetTickCount64();
    size_t rejected = 0;
    HRESULT last = S_OK;
    // Bounds the loop at 10 seconds in case the server never stops being busy.
    while (::GetTickCount64() - first < 10000) {
        last = PutSetting(app.Get(), Setting59, false);
        // Any other result ends the loop, a failure included, so that the check below reports it
        // and the loop does not hide it.
        if (last != RPC_E_SERVERCALL_RETRYLATER) break;
        ++rejected;
        ::Sleep(100);  // the client's retry interval
    }
    const ULONGLONG busyFor = ::GetTickCount64() - first;
    EXPECT_EQ(Hr(last), Hr(S_OK)) << "the call after the busy window";
    // About ten tries fit into 1000 ms at 100 ms each. Asking for five leaves room for a slow
    // machine, as does the limit of 950 ms for the time.
    EXPECT_GE(rejected, 5u);
    EXPECT_GE(busyFor, 950u);
    EXPECT_EQ(GetSetting(app.Get(), Setting59), std::optional<bool>(false)) << "only the accepted put took effect";
    EndServer(app, 0);
    const std::vector<std::string> lines = JournalLines();
    // Compared with the client's own count, so a call that was turned away twice in the journal,
    // or not noted at all, shows up.
    EXPECT_EQ(CountLines(lines, "busy"), rejected) << "one busy line per rejection";
    EXPECT_EQ(CountLines(lines, JournalLine(Call{App, Setting59, PropertyPut, {VT_BOOL}, {DISPID_PROPERTYPUT}},
                                            RPC_E_SERVERCALL_RETRYLATER)),
              rejected)
        << "each rejection has its call line";
}

// DieAtOpen: the server dies inside Open; the client sees the call fail, then the server gone,
// and a new CoCreateInstance starts a fresh server at once.
TEST_F(Standin, DiesAtTheNamedOpenAndAFreshOneStartsAtOnce) {
    // Spelled with a capital where the file is gear.par, so the name must match in any case; the
    // die line shows the client's spelling.
    config_->SetString(L"DieAtOpen", L"Gear.par");
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "start with DieAtOpen";
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    ASSERT_TRUE(docs);
    Outcome out;
    // The setting goes by file name, so another Open must leave the server alive.
    EXPECT_EQ(Hr(OpenFile(docs.Get(), in_ + L"bolt.par", out)), Hr(S_OK)) << "Open of another file still works";
    out.Reset();
    // The process ends inside this call, which therefore fails differently from the two calls
    // after it.
    EXPECT_EQ(Hr(OpenFile(docs.Get(), in_ + L"gear.par", out)), Hr(kCallFailed)) << "the Open at which it dies";
    EXPECT_EQ(Hr(OpenFile(docs.Get(), in_ + L"gear.par", out)), Hr(kServerUnavailable)) << "the next call on Documents";
    EXPECT_EQ(Hr(PutSetting(app.Get(), Setting59, false)), Hr(kServerUnavailable)) << "the next call on Application";
    const auto pid = ServerPid(JournalLines());
    EXPECT_TRUE(pid.has_value());
    if (pid) {
        // Exit code 3 marks the simulated crash, as against 0 for an orderly end and 4 for a hang.
        EXPECT_EQ(WaitForStandinExit(*pid, 5000), std::optional<DWORD>(3)) << "the dead server's exit code";
    }
    // The setting has to be gone by now, or the fresh server would die at the same file again.
    EXPECT_FALSE(config_->Has(L"DieAtOpen")) << "DieAtOpen was removed from the registry";
    EXPECT_TRUE(JournalHas(JournalLines(), "die file=gear.par"));
    docs.Reset();
    app.Reset();

    // Everything from here on belongs to the second server; EndServer needs the mark, or it would
    // find the pid of the dead one.
    const size_t restartMark = JournalLines().size();
    const ULONGLONG before = ::GetTickCount64();
    app = StartServer(hr);
    const ULONGLONG took = ::GetTickCount64() - before;
    EXPECT_EQ(Hr(hr), Hr(S_OK)) << "CoCreateInstance after the crash";
    // A dead server whose class was still registered would hold up the activation, so the time is
    // checked as well as the result.
    EXPECT_LT(took, 5000u) << "the restart took too long";
    std::printf("  restart after crash took %llu ms\n", took);
    ASSERT_TRUE(app);
    docs = GetDocuments(app.Get());
    if (docs) {
        ComPtr<IDispatch> doc = OpenOk(docs.Get(), in_ + L"gear.par");
        if (doc) {
            EXPECT_EQ(Hr(SaveTo(doc.Get(), out_ + L"gear.stl", out)), Hr(S_OK)) << "the fresh server converts";
        }
    }
    docs.Reset();
    EndServer(app, restartMark);
    EXPECT_TRUE(JournalHas(JournalSince(restartMark), "exit live=0"));
}

// WriteNothing and WriteEmpty report success for what they did not write; DieInWrite leaves half of
// the record in the target and dies as DieAtOpen does. Each over an output that is already there.
TEST_F(Standin, WritesNothingAnEmptyFileOrHalfARecordAsConfigured) {
    config_->SetNames(L"WriteNothing", {L"gear.par"});
    config_->SetNames(L"WriteEmpty", {L"BOLT.PAR"});
    config_->SetString(L"DieInWrite", L"nut.par");
    // An output that exists beforehand shows the difference between leaving the file alone and
    // emptying it.
    const std::string old = "an older output\r\n";
    for (const wchar_t* name : {L"gear.stp", L"bolt.stp", L"Nut.stp"})
        work_.AddFile(std::wstring(L"out\\") + name, FILE_ATTRIBUTE_NORMAL, old);
    // The complete record for Nut.par, built here so that its first half can be compared with what
    // the dying server left behind.
    const std::string record = "Vortaline stand-in output\r\nsource=" + Utf8Text(in_) + "Nut.par\r\nformat=stp\r\n";
    struct Case {
        const wchar_t* part;
        const wchar_t* target;  // the name in the out folder
        HRESULT hr;             // of the SaveAs
        std::string output;     // what the target holds afterwards
        std::string line;       // the journal's line for the write
    };
    // The Nut.par row must stay last, as the server dies in it and the loop goes on using the same
    // one.
    const Case cases[] = {
        {L"gear.par", L"gear.stp", S_OK, old, "write-nothing target=" + Utf8Text(out_) + "gear.stp"},
        {L"bolt.par", L"bolt.stp", S_OK, "", "write-empty target=" + Utf8Text(out_) + "bolt.stp"},
        {L"Nut.par", L"Nut.stp", kCallFailed, record.substr(0, record.size() / 2),
         "write-part target=" + Utf8Text(out_) + "Nut.stp"},
    };
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK));
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    ASSERT_TRUE(docs);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8Text(c.part));
        ComPtr<IDispatch> doc = OpenOk(docs.Get(), in_ + c.part);
        ASSERT_TRUE(doc);
        const std::wstring target = out_ + c.target;
        Outcome out;
        // The first two cases return S_OK although no proper output exists, so a client cannot
        // rely on the result of SaveAs alone.
        EXPECT_EQ(Hr(SaveTo(doc.Get(), target, out)), Hr(c.hr));
        EXPECT_NE(::GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "the target is there";
        // Old text, nothing, or half the record: the content tells the three faults apart where
        // the existence of the file does not.
        EXPECT_EQ(ReadFileBytes(target), c.output);
        EXPECT_TRUE(JournalHas(JournalLines(), c.line));
        // After the failed case the server is gone and there is nothing left to close.
        if (SUCCEEDED(c.hr)) CloseDocument(doc.Get(), out);
    }
    // The half record has to be written before the server dies, which the order of the two lines
    // shows.
    EXPECT_TRUE(JournalHasInOrder(JournalLines(), {cases[2].line, "die file=Nut.par"}));
    EXPECT_FALSE(config_->Has(L"DieInWrite")) << "DieInWrite was removed from the registry";
    const auto pid = ServerPid(JournalLines());
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(WaitForStandinExit(*pid, 5000), std::optional<DWORD>(3)) << "the dead server's exit code";
}

// HangAtOpen: the server blocks inside the Open of the named file. Every other call, from any
// client, waits with it and is journalled as it arrives, until the release event lets the server
// go; it then ends itself, and a new CoCreateInstance starts a fresh server at once.
TEST_F(Standin, HangsInTheNamedOpenUntilReleasedWhileOtherClientsWait) {
    StandinRelease release;
    config_->SetString(L"HangAtOpen", L"Gear.par");
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "start with HangAtOpen";
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    ASSERT_TRUE(docs);
    Outcome out;
    // Also leaves exactly one successful Open in the journal, which the count of call lines at the
    // end relies on.
    EXPECT_EQ(Hr(OpenFile(docs.Get(), in_ + L"bolt.par", out)), Hr(S_OK)) << "Open of another file still works";
    out.Reset();
    const auto pid = ServerPid(JournalLines());
    ASSERT_TRUE(pid.has_value());

    // Another client, on a thread of its own, attaches and reads a setting while the Open hangs.
    struct OtherClient {
        // Filled in by the other client's thread and read by the test after it has waited for the
        // watcher, which in turn waits for that thread.
        std::string step = "not started";  // the step it was in when its call came back
        HRESULT hr = E_PENDING;
        ULONGLONG returnedAt = 0;
    } other;
    // Has no captures, so that it converts to the plain function pointer CreateThread wants; what
    // it needs comes through `param`.
    const auto otherClient = [](void* param) -> DWORD {
        auto* result = static_cast<OtherClient*>(param);
        // COM has to be set up on each thread that uses it, and the test's own proxies may not be
        // used from this one. That is why the client attaches for itself.
        ComApartment com;
        ComPtr<IUnknown> active;
        // Noted before each call, so a failure message can name the call that was held up.
        result->step = "GetActiveObject";
        result->hr = ::GetActiveObject(kClsidStandin, nullptr, active.GetAddressOf());
        ComPtr<IDispatch> attached;
        if (SUCCEEDED(result->hr)) {
            result->step = "QueryInterface";
            result->hr = active->QueryInterface(kIidApplication, reinterpret_cast<void**>(attached.GetAddressOf()));
        }
        if (SUCCEEDED(result->hr)) {
            result->step = "Setting59";
            Outcome got;
            result->hr = Invoke(attached.Get(), Setting59, PropertyGet, {}, {}, got);
        }
        // Taken on failure too, because the expected end is a failed call once the server goes.
        result->returnedAt = ::GetTickCount64();
        return 0;
    };
    // The test's own thread waits in the Open; this one watches the journal and lets the server go.
    struct Watch {
        const std::wstring* journal;
        const StandinConfig* config;
        const StandinRelease* release;
        OtherClient* other;
        LPTHREAD_START_ROUTINE otherClient;
        bool hung = false, valueDeleted = false, callArrived = false, otherWaited = false;
        ULONGLONG releasedAt = 0;
    } watch{&journal_, config_.get(), &release, &other, otherClient};
    const auto watcher = [](void* param) -> DWORD {
        auto* w = static_cast<Watch*>(param);
        const auto seen = [&](const char* kind) {
            // Looks at the journal repeatedly for up to 10 seconds and gives false if the line
            // does not turn up.
            return PumpUntil([&] { return KindCount(ReadJournal(*w->journal), kind) > 0; }, 10000);
        };
        w->hung = seen("hang");
        w->valueDeleted = !w->config->Has(L"HangAtOpen");
        // The other client starts only once the server is known to hang; earlier its calls could
        // simply have been answered.
        if (w->hung) {
            UniqueHandle thread(::CreateThread(nullptr, 0, w->otherClient, w->other, 0, nullptr));
            w->callArrived = seen("hang-call");
            // The thread still runs 500 ms after its call reached the server, which shows that the
            // call is being held and was not answered or refused.
            w->otherWaited = ::WaitForSingleObject(thread.get(), 500) == WAIT_TIMEOUT;
            // Taken before the release, so that a call let go by it cannot have an earlier time of
            // return.
            w->releasedAt = ::GetTickCount64();
            w->release->Release();
            ::WaitForSingleObject(thread.get(), 20000);
        }
        // Also releases when no hang line was seen, so that the test's thread is not left in its
        // Open until the server's own limit.
        w->release->Release();
        return 0;
    };
    // Must run before the Open below, which blocks this thread until the watcher releases the
    // server.
    UniqueHandle watching(::CreateThread(nullptr, 0, watcher, &watch, 0, nullptr));
    ASSERT_TRUE(watching);
    EXPECT_EQ(Hr(OpenFile(docs.Get(), in_ + L"gear.par", out)), Hr(kCallFailed))
        << "the Open that hangs fails once the server is let go";
    ::WaitForSingleObject(watching.get(), 30000);

    EXPECT_TRUE(watch.hung) << "no hang line";
    EXPECT_TRUE(watch.valueDeleted) << "HangAtOpen was removed from the registry";
    EXPECT_TRUE(watch.callArrived) << "the other client's call never reached the server";
    EXPECT_TRUE(watch.otherWaited) << "the other client's " << other.step << " came back while the server hung";
    // Together with the failed result this shows that the waiting call ended with the server and
    // was never served.
    EXPECT_GE(other.returnedAt, watch.releasedAt) << "the other client's call came back before the release";
    EXPECT_TRUE(FAILED(other.hr)) << other.step << " gave " << Hr(other.hr);
    std::printf("  the other client waited in %s, which then gave %s\n", other.step.c_str(), Hr(other.hr).c_str());
    EXPECT_EQ(WaitForStandinExit(*pid, 10000), std::optional<DWORD>(4)) << "the hung server's exit code";
    const std::vector<std::string> lines = JournalLines();
    // The end line names its cause; by=release rules out that the server merely reached its time
    // limit.
    EXPECT_TRUE(JournalHasInOrder(lines, {"hang file=gear.par", "hang-call", "hang-end file=gear.par by=release"}));
    // The one match is the Open of bolt.par. 0x4008 is a string by reference, and flags=3 is
    // method (1) plus property get (2).
    EXPECT_EQ(CountPrefix(lines, "call obj=docs dispid=6 flags=3 args=0x4008 named=- hr=0x00000000 path="), 1u)
        << "the hung Open has no call line of its own";
    docs.Reset();
    app.Reset();

    const size_t restartMark = JournalLines().size();
    const ULONGLONG before = ::GetTickCount64();
    // Wine's rpcss may answer "class not registered" for a moment after a server withdrew its class
    // while another client's call to it was still waiting; it starts the next one soon after.
    test::PumpUntil(
        [&] {
            // Tried again only for REGDB_E_CLASSNOTREG; success or another error stops the
            // polling, and the check below then judges `hr`.
            app = StartServer(hr);
            return hr != REGDB_E_CLASSNOTREG;
        },
        5000);
    EXPECT_EQ(Hr(hr), Hr(S_OK)) << "CoCreateInstance after the hang";
    // Covers the retries as well, since the clock started before the first attempt.
    EXPECT_LT(::GetTickCount64() - before, 5000u) << "the restart took too long";
    ASSERT_TRUE(app);
    docs = GetDocuments(app.Get());
    if (docs) {
        EXPECT_TRUE(OpenOk(docs.Get(), in_ + L"gear.par")) << "the fresh server opens the file";
    }
    docs.Reset();
    EndServer(app, restartMark);
}

// A server started by COM whose client lets go without Quit ends by itself.
TEST_F(Standin, EndsByItselfWhenReleasedWithoutQuit) {
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(hr);
    ASSERT_EQ(Hr(hr), Hr(S_OK)) << "start";
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    // Stays empty if either step failed; the failure is already recorded by the helpers.
    ComPtr<IDispatch> doc = docs ? OpenOk(docs.Get(), in_ + L"gear.par") : nullptr;
    const auto pid = ServerPid(JournalLines());
    ASSERT_TRUE(pid.has_value()) << "the server started";
    // The Document is the only object still held after these two releases, so the wait that
    // follows shows that it alone keeps the server up.
    app.Reset();
    docs.Reset();
    EXPECT_TRUE(StillRunning(*pid, 1500)) << "the server stays while a Document is held";
    doc.Reset();
    EXPECT_EQ(WaitForStandinExit(*pid, 10000), std::optional<DWORD>(0)) << "the server ends after the last release";
    const std::vector<std::string> lines = JournalLines();
    // The orderly end must come from the releases: with no Quit sent, a quit line would mean the
    // server had taken another path.
    EXPECT_EQ(CountPrefix(lines, "quit"), 0u) << "no quit line";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exit live=0") << "the last line";
}

}  // namespace
}  // namespace vt::test
