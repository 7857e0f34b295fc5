// Client that drives the stand-in CAD application the way the conversion run
// does, across processes, and checks its answers and its journal.
//
//   standin_probe.exe <path of cadstandin.exe> <work folder> [case]
//
// With a third argument only the cases whose name contains it run.
//
// The server must be registered (cadstandin.exe /regserver). The probe owns
// HKCU\Software\Vortaline Test\Standin while it runs and rewrites it for each
// case. Exit code 0 when every check passed.

#include "standin_ids.h"
#include "standin_support.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using namespace standin;

namespace {

// The call during which the server process dies returns this code, while calls made after its
// death return kServerUnavailable. CaseDieAtOpen tells the two moments apart by comparing against
// both.
const HRESULT kCallFailed = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);           // 0x800706BE
const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);  // 0x800706BA

// Only Check changes these counters. wmain compares g_failures before and after a case to print ok
// or FAIL for it, and takes the exit code from the final value.
int g_failures = 0;
int g_checks = 0;

// Converts to UTF-8 and writes raw bytes, so paths with non-ASCII characters do not depend on the
// C locale. The flush puts each line out at once, so the output is complete up to the point where
// a case hangs or the probe is killed.
void Print(const std::wstring& text) {
    const std::string bytes = ToUtf8(text + L"\n");
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

// Counts every check but prints only the failed ones. It returns `ok` so that a case can stop
// where the rest would need what just failed, for example an object that was never created.
bool Check(bool ok, const std::wstring& what) {
    ++g_checks;
    if (!ok) {
        ++g_failures;
        Print(L"  FAIL " + what);
    }
    return ok;
}

// Compares for equality, not for success or failure in general: S_FALSE does not pass where S_OK
// is wanted.
bool CheckHr(HRESULT got, HRESULT want, const std::wstring& what) {
    return Check(got == want, what + L": got " + HresultText(got) + L", want " + HresultText(want));
}

// ---------------------------------------------------------------------------
// Configuration and fixture

struct Paths {
    // wmain fills these once, before any case runs. `in` and `out` end with a backslash like
    // `work`, so the cases build paths by plain concatenation.
    std::wstring server;   // cadstandin.exe
    std::wstring work;     // work folder, with trailing backslash
    std::wstring journal;  // journal file in the work folder
    std::wstring in;       // source files
    std::wstring out;      // conversion targets
};
Paths g_paths;

// Deletes the whole key, so no value of an earlier case carries over, and then writes back the one
// value every case needs, the journal path. The journal file itself is not emptied here; that is
// why each case takes a mark of the current line count and looks only at the lines after it.
void ConfigReset() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kConfigKey);
    vt::UniqueRegKey key;
    RegCreateKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    const std::wstring& journal = g_paths.journal;
    // The registry wants a size in bytes with the terminating null included: a path of 20
    // characters is stored as 21 * 2 = 42 bytes.
    RegSetValueExW(key.get(), L"Journal", 0, REG_SZ, reinterpret_cast<const BYTE*>(journal.c_str()),
                   static_cast<DWORD>((journal.size() + 1) * sizeof(wchar_t)));
}

// Can also be called while a server is running, as the session case does with SlowMs to change the
// behaviour of the next call.
void ConfigDword(const wchar_t* name, DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kConfigKey, name, REG_DWORD, &value, sizeof(value));
}

void ConfigString(const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kConfigKey, name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Builds a REG_MULTI_SZ block: a null after each item and one more to end the list. {"other.par",
// "BOLT.PAR"} becomes 9 + 1 + 8 + 1 + 1 = 20 characters, written as 40 bytes. An empty item would
// end the list early for a reader, so items must not be empty.
void ConfigMulti(const wchar_t* name, std::initializer_list<const wchar_t*> items) {
    std::wstring block;
    for (const wchar_t* item : items) {
        block += item;
        block += L'\0';
    }
    block += L'\0';
    RegSetKeyValueW(HKEY_CURRENT_USER, kConfigKey, name, REG_MULTI_SZ, block.data(),
                    static_cast<DWORD>(block.size() * sizeof(wchar_t)));
}

// Asks for neither type nor data, so it tells only whether the value exists. CaseDieAtOpen uses it
// to see that the server removed its own trigger.
bool ConfigHas(const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, kConfigKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// Replaces an existing file. A failed create or write is not reported here; it shows up later,
// when a case cannot open the source file.
void WriteFileText(const std::wstring& path, const std::string& text) {
    vt::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (static_cast<bool>(file)) WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::optional<std::string> ReadFileText(const std::wstring& path) {
    // The sharing flags let this open succeed while another process still has the file open for
    // writing or deleting, as the server may have with the journal.
    vt::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    // No value means that the file could not be opened; an empty file gives an empty string.
    // Comparisons against an expected record therefore fail for a missing file as well.
    if (!static_cast<bool>(file)) return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got != 0) text.append(buffer, got);
    return text;
}

// ---------------------------------------------------------------------------
// Journal

std::vector<std::wstring> JournalLines() {
    std::vector<std::wstring> lines;
    const auto text = ReadFileText(g_paths.journal);
    // A journal that does not exist yet counts as zero lines, so a mark taken before the first
    // server has written anything is 0.
    if (!text) return lines;
    const std::wstring wide = FromUtf8(*text);
    size_t start = 0;
    // Splits at line feeds and drops the carriage return, so expected lines are written without
    // line ends. "a\r\nb\r\n" gives {"a", "b"}: after the last line feed `start` equals the size,
    // and no empty line is added.
    while (start < wide.size()) {
        size_t end = wide.find(L'\n', start);
        // A last line without a line feed is taken to the end of the text; `start` then moves past
        // the end and the loop stops.
        if (end == std::wstring::npos) end = wide.size();
        std::wstring line = wide.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Lines written since `mark` (a count of lines taken earlier).
std::vector<std::wstring> JournalSince(size_t mark) {
    std::vector<std::wstring> lines = JournalLines();
    // Covers the case that nothing was added since the mark, and keeps the begin iterator below
    // from going past the end. With a mark of 12 and 15 lines now, the last three are returned.
    if (mark >= lines.size()) return {};
    return std::vector<std::wstring>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
}

// Compares whole lines, so every field of a journal line, down to the hr and path at its end, has
// to match.
size_t CountLines(const std::vector<std::wstring>& lines, const std::wstring& line) {
    size_t count = 0;
    for (const auto& l : lines) count += l == line ? 1 : 0;
    return count;
}

size_t CountPrefix(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    size_t count = 0;
    // With a start position of 0, rfind tries a match at position 0 only, which makes this a
    // prefix test that does not scan the line.
    for (const auto& l : lines) count += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

void CheckJournalHas(const std::vector<std::wstring>& lines, const std::wstring& line) {
    Check(CountLines(lines, line) >= 1, L"journal has \"" + line + L"\"");
}

// Checks that `expected` appear in this order (other lines may sit between).
void CheckJournalSequence(const std::vector<std::wstring>& lines, const std::vector<std::wstring>& expected) {
    // `at` only moves forward and steps past each match, so a line expected twice has to be in the
    // journal twice.
    size_t at = 0;
    for (const std::wstring& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        // After the first miss `at` is at the end of the journal and every later line would fail
        // as well, so one failure is reported and the rest is skipped.
        if (!Check(at < lines.size(), L"journal has, in order, \"" + want + L"\"")) return;
        ++at;
    }
}

// Returns the pid from the first start line, so pass only lines since the case's own mark;
// otherwise the pid of an earlier server comes back.
std::optional<DWORD> ServerPid(const std::vector<std::wstring>& lines) {
    for (const auto& l : lines) {
        // "start pid=" is 10 characters long, and wcstoul stops at the first character that is not
        // a digit: "start pid=4312 mode=embedding" gives 4312.
        if (l.rfind(L"start pid=", 0) == 0) return static_cast<DWORD>(std::wcstoul(l.c_str() + 10, nullptr, 10));
    }
    return std::nullopt;
}

// Waits for the server process to end; returns its exit code.
std::optional<DWORD> WaitForExit(DWORD pid, DWORD timeoutMs) {
    // No value stands for three things: the process could not be opened, it did not end in time,
    // or its code could not be read. Callers compare with an expected code, so all three fail the
    // check.
    vt::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!static_cast<bool>(process)) return std::nullopt;
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
    return code;
}

// Waits the full `forMs` when the answer is true, because only a timeout proves that the process
// lived that long. A process that ends earlier, or can no longer be opened, gives false.
bool StillRunning(DWORD pid, DWORD forMs) {
    vt::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return static_cast<bool>(process) && WaitForSingleObject(process.get(), forMs) == WAIT_TIMEOUT;
}

// ---------------------------------------------------------------------------
// Calls by DISPID

struct Outcome {
    // Result, error details and return code of one call. The VARIANT has to be initialised before
    // the first VariantClear, which reads its type.
    Outcome() { VariantInit(&value); }
    // The object owns a VARIANT and three BSTRs; a member-wise copy would free them twice.
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() { Reset(); }
    // Clearing the VARIANT also releases an object held in it. That matters for the server's
    // lifetime: a Documents or Document reference left in an Outcome keeps the server running just
    // like any other proxy.
    void Reset() {
        VariantClear(&value);
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        // Zeroes the pointers freed above, so that a second Reset or the destructor does not free
        // them again.
        excep = EXCEPINFO{};
        hr = S_OK;
    }
    std::wstring Description() const {
        return excep.bstrDescription ? std::wstring(excep.bstrDescription, SysStringLen(excep.bstrDescription))
                                     : std::wstring();
    }

    HRESULT hr = S_OK;
    VARIANT value;
    EXCEPINFO excep{};
};

// `args` in rgvarg order (last positional argument first).
HRESULT Call(IDispatch* target, DISPID member, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named,
             Outcome& out, REFIID riid = IID_NULL) {
    // Empties `out` first, so one Outcome can serve a whole series of calls without leaking or
    // showing details of an earlier one.
    out.Reset();
    DISPPARAMS params{};
    params.cArgs = static_cast<UINT>(args.size());
    // The arguments are passed as they are and not cleared afterwards. Strings in them still
    // belong to the caller, who has to keep them alive until Invoke returns.
    params.rgvarg = args.empty() ? nullptr : args.data();
    params.cNamedArgs = static_cast<UINT>(named.size());
    params.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
    UINT argErr = 0;
    out.hr = target->Invoke(member, riid, LOCALE_USER_DEFAULT, flags, &params, &out.value, &out.excep, &argErr);
    return out.hr;
}

VARIANT BoolArg(bool value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The VARIANT holds the address of the caller's BSTR variable, not the string itself, so that
// variable must outlive the call. The journal shows this type as 0x4008, VT_BYREF (0x4000) plus
// VT_BSTR (8).
VARIANT BstrRefArg(BSTR* text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&v) = text;
    return v;
}

// Borrows the string: the caller keeps ownership, and the VARIANT must not be cleared. The journal
// shows it as 0x0008.
VARIANT BstrArg(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
    return v;
}

HRESULT PutSetting(IDispatch* app, DISPID member, bool value) {
    Outcome out;
    // A property put passes the new value as an argument named DISPID_PROPERTYPUT, which is -3;
    // this is the named=-3 in the journal lines. The session case also sends a put without that
    // name and expects it to be refused.
    return Call(app, member, DISPATCH_PROPERTYPUT, {BoolArg(value)}, {DISPID_PROPERTYPUT}, out);
}

// The setting's value, or nothing when the call fails.
std::optional<bool> GetSetting(IDispatch* app, DISPID member) {
    // A failed call and a value that is not VT_BOOL both give no value. Callers compare with
    // std::optional<bool>(false), so a failure cannot pass for a setting that is False.
    Outcome out;
    if (FAILED(Call(app, member, DISPATCH_PROPERTYGET, {}, {}, out)) || V_VT(&out.value) != VT_BOOL)
        return std::nullopt;
    return V_BOOL(&out.value) != VARIANT_FALSE;
}

// Turns the result of a call into a reference of its own by QueryInterface; `out` keeps its
// reference until it is reset or destroyed. A failed call or a null object is counted as a failed
// check and gives a null pointer, which callers test before they go on.
ComPtr<IDispatch> DispatchResult(Outcome& out, const IID& iid, const std::wstring& what) {
    ComPtr<IDispatch> object;
    if (!Check(SUCCEEDED(out.hr) && V_VT(&out.value) == VT_DISPATCH && V_DISPATCH(&out.value) != nullptr,
               what + L" returns an object (" + HresultText(out.hr) + L")"))
        return object;
    const HRESULT hr = V_DISPATCH(&out.value)->QueryInterface(iid, reinterpret_cast<void**>(object.GetAddressOf()));
    CheckHr(hr, S_OK, what + L": QueryInterface for its own IID through the proxy");
    return object;
}

ComPtr<IDispatch> GetDocuments(IDispatch* app) {
    Outcome out;
    // DISPATCH_METHOD (1) and DISPATCH_PROPERTYGET (2) together are the flags=3 in the journal
    // lines.
    Call(app, dispid::kAppDocuments, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, {}, out);
    return DispatchResult(out, kIidDocuments, L"Documents");
}

// Open as the conversion run sends it: the path by reference.
HRESULT Open(IDispatch* documents, const std::wstring& path, Outcome& out) {
    // `text` owns the string and `raw` is the variable the by-reference argument points to. Both
    // stay in scope until the call has returned.
    vt::UniqueBstr text = vt::MakeBstr(path);
    BSTR raw = text.get();
    return Call(documents, dispid::kDocsOpen, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {BstrRefArg(&raw)}, {}, out);
}

ComPtr<IDispatch> OpenOk(IDispatch* documents, const std::wstring& path) {
    Outcome out;
    // The return value can be dropped because DispatchResult checks the same code in out.hr. `out`
    // is local, so on return the caller's pointer is the only reference left on this side.
    Open(documents, path, out);
    return DispatchResult(out, kIidDocument, L"Open " + path);
}

// SaveAs as the conversion run sends it: named argument 0, by reference.
HRESULT SaveAs(IDispatch* document, const std::wstring& target, Outcome& out) {
    vt::UniqueBstr text = vt::MakeBstr(target);
    BSTR raw = text.get();
    // One argument and one name, DISPID 0, the first parameter. The journal shows it as
    // args=0x4008 named=0.
    return Call(document, dispid::kDocSaveAs, DISPATCH_METHOD, {BstrRefArg(&raw)}, {0}, out);
}

HRESULT Close(IDispatch* document, Outcome& out) {
    return Call(document, dispid::kDocClose, DISPATCH_METHOD, {}, {}, out);
}

HRESULT Quit(IDispatch* app) {
    Outcome out;
    return Call(app, dispid::kAppQuit, DISPATCH_METHOD, {}, {}, out);
}

// Gets the Application object from the registered server. On any failure the returned pointer is
// null and the code of the step that failed goes to `result`, if the caller passed one.
ComPtr<IDispatch> StartServer(HRESULT* result = nullptr) {
    ComPtr<IDispatch> app;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
    if (SUCCEEDED(hr)) {
        ComPtr<IUnknown> unknown;
        // CLSCTX_LOCAL_SERVER admits only a server in a process of its own. The IUnknown pointer
        // is released at the end of this block, so `app` is the one reference the caller has to
        // let go.
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(unknown.GetAddressOf()));
        if (SUCCEEDED(hr)) hr = unknown->QueryInterface(kIidApplication, reinterpret_cast<void**>(app.GetAddressOf()));
    }
    if (result != nullptr) *result = hr;
    return app;
}

// Ends a server that the case left running, so the next case starts clean.
void EndServer(ComPtr<IDispatch>& app, size_t mark) {
    if (app) Quit(app.Get());
    app.Reset();
    // Waits for the process to end, so that the next case does not reach the old server and late
    // journal lines do not fall behind its mark. Without a start line since `mark` there is no pid
    // and nothing to wait for.
    if (const auto pid = ServerPid(JournalSince(mark))) WaitForExit(*pid, 15000);
}

// ---------------------------------------------------------------------------
// Cases

void CaseRegistration() {
    // Reads only the registration; no server is started.
    CLSID clsid{};
    CheckHr(CLSIDFromProgID(kProgId, &clsid), S_OK, L"CLSIDFromProgID(SolidEdge.Application)");
    Check(IsEqualCLSID(clsid, kClsidStandin), L"the ProgID names the stand-in's CLSID");
}

// A whole conversion session against a server that COM starts: settings,
// open/save/close, the errors the tool has to cope with, the journal, Quit.
void CaseSession() {
    ConfigReset();
    // Taken before the server starts, so that its start line belongs to this case.
    const size_t mark = JournalLines().size();
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(&hr);
    if (!CheckHr(hr, S_OK, L"CoCreateInstance + QueryInterface(Application)")) return;

    ComPtr<IUnknown> wrong;
    CheckHr(app->QueryInterface(kIidDocument, reinterpret_cast<void**>(wrong.GetAddressOf())), E_NOINTERFACE,
            L"Application refuses the Document IID");

    // Settings: default True, then put/get round trips.
    struct SettingCase {
        DISPID member;
        bool put;
    };
    // The order of the rows matters. 59 goes from True to False, 18 from True to False, then 59
    // from False back to True. A row that puts True therefore expects to find False, left there by
    // the earlier row.
    for (const SettingCase& c : {SettingCase{59, false}, SettingCase{18, false}, SettingCase{59, true}}) {
        const std::wstring name = L"setting " + std::to_wstring(c.member);
        if (c.put) {
            Check(GetSetting(app.Get(), c.member) == std::optional<bool>(false), name + L" is False before put");
        } else {
            Check(GetSetting(app.Get(), c.member) == std::optional<bool>(true), name + L" starts True");
        }
        CheckHr(PutSetting(app.Get(), c.member, c.put), S_OK, name + L" put");
        Check(GetSetting(app.Get(), c.member) == std::optional<bool>(c.put), name + L" reads back what was put");
    }
    // Leaves both settings False, which the journal line "quit s59=0 s18=0" is checked against at
    // the end.
    PutSetting(app.Get(), 59, false);

    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    if (!docs) return;
    ComPtr<IUnknown> docsWrong;
    CheckHr(docs->QueryInterface(kIidApplication, reinterpret_cast<void**>(docsWrong.GetAddressOf())),
            E_NOINTERFACE, L"Documents refuses the Application IID");

    const std::wstring gear = g_paths.in + L"gear.par";
    const std::wstring gearOut = g_paths.out + L"gear.stp";
    const std::wstring gearOut2 = g_paths.out + L"GEAR.X_T";
    ComPtr<IDispatch> doc = OpenOk(docs.Get(), gear);
    if (!doc) return;
    Outcome out;
    CheckHr(SaveAs(doc.Get(), gearOut, out), S_OK, L"SaveAs gear.stp (named argument)");
    // Compares the whole record, so the line ends and the order of the fields count as well.
    Check(ReadFileText(gearOut) == std::optional<std::string>(ToUtf8(L"Vortaline stand-in output\r\nsource=" + gear +
                                                                     L"\r\nformat=stp\r\n")),
          L"gear.stp holds the stand-in record");
    {
        // The other way to pass the target: by value and without a name. The record is expected to
        // give the extension in lower case, x_t for GEAR.X_T.
        vt::UniqueBstr text = vt::MakeBstr(gearOut2);
        CheckHr(Call(doc.Get(), dispid::kDocSaveAs, DISPATCH_METHOD, {BstrArg(text.get())}, {}, out), S_OK,
                L"SaveAs GEAR.X_T (positional VT_BSTR, upper-case extension)");
        const auto record = ReadFileText(gearOut2);
        Check(record && record->find("format=x_t\r\n") != std::string::npos, L"GEAR.X_T record says format=x_t");
    }

    // Targets the stand-in refuses.
    for (const wchar_t* bad : {L"gear.dwg", L"gear", L"gear.stp.bak"}) {
        // Three ways for the extension to be wrong: an unsupported one, none at all, and a
        // supported one that is not the last, since gear.stp.bak ends in bak.
        const std::wstring target = g_paths.out + bad;
        // The call itself returns just DISP_E_EXCEPTION; the reason is in the EXCEPINFO, in scode
        // and the description.
        CheckHr(SaveAs(doc.Get(), target, out), DISP_E_EXCEPTION, std::wstring(L"SaveAs refuses ") + bad);
        Check(out.Description().rfind(L"Cannot save " + target + L":", 0) == 0 && out.excep.scode == E_INVALIDARG,
              L"refusal of " + std::wstring(bad) + L" explains itself: " + out.Description());
        Check(GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES, std::wstring(bad) + L" not written");
    }
    {
        // The extension is a supported one here, so the refusal has to come from the folder.
        const std::wstring target = g_paths.work + L"no such folder\\gear.stp";
        CheckHr(SaveAs(doc.Get(), target, out), DISP_E_EXCEPTION, L"SaveAs into a missing folder");
        Check(out.excep.scode == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
              L"missing folder gives scode 0x80070003: " + HresultText(out.excep.scode));
    }

    CheckHr(Close(doc.Get(), out), S_OK, L"Close");
    CheckHr(Close(doc.Get(), out), DISP_E_EXCEPTION, L"second Close is refused");
    CheckHr(SaveAs(doc.Get(), g_paths.out + L"late.stp", out), DISP_E_EXCEPTION, L"SaveAs after Close is refused");
    Check(!out.Description().empty(), L"refusal after Close has a description");
    doc.Reset();

    // Open failures.
    const std::wstring missing = g_paths.in + L"missing.par";
    CheckHr(Open(docs.Get(), missing, out), DISP_E_EXCEPTION, L"Open of a missing file");
    Check(out.Description().rfind(L"Cannot open " + missing + L": ", 0) == 0, L"description: " + out.Description());
    CheckHr(out.excep.scode, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"missing file scode");

    // Both lists are written while the server runs, so it has to read them when a call comes in
    // and not just at start. The upper and lower case differ from the file names on purpose:
    // BOLT.PAR has to match bolt.par, and nut.par has to match Nut.par.
    ConfigMulti(L"FailOpen", {L"other.par", L"BOLT.PAR"});
    ConfigMulti(L"FailWrite", {L"nut.par"});
    CheckHr(Open(docs.Get(), g_paths.in + L"bolt.par", out), DISP_E_EXCEPTION, L"FailOpen bolt.par (set while running)");
    Check(out.Description().rfind(L"Cannot open " + g_paths.in + L"bolt.par", 0) == 0,
          L"FailOpen description: " + out.Description());
    // FailWrite concerns saving only, so opening the file still has to work.
    ComPtr<IDispatch> nut = OpenOk(docs.Get(), g_paths.in + L"Nut.par");
    if (nut) {
        CheckHr(SaveAs(nut.Get(), g_paths.out + L"nut.igs", out), DISP_E_EXCEPTION, L"FailWrite Nut.par");
        Check(!out.Description().empty() && GetFileAttributesW((g_paths.out + L"nut.igs").c_str()) ==
                                                 INVALID_FILE_ATTRIBUTES,
              L"FailWrite explains itself and writes nothing: " + out.Description());
        Close(nut.Get(), out);
    }
    nut.Reset();

    // Call shapes the server has to turn away.
    struct Rejection {
        const wchar_t* what;
        // Borrowed from the smart pointers of this case, which must not be reset before the loop
        // over the table is done.
        IDispatch* target;
        DISPID member;
        WORD flags;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        const IID* riid;
        HRESULT want;
    };
    // Refused calls on a Document need an open one. If this Open fails, `spare` is null and the
    // loop skips its rows.
    ComPtr<IDispatch> spare = OpenOk(docs.Get(), gear);
    VARIANT i4;
    VariantInit(&i4);
    V_VT(&i4) = VT_I4;
    V_I4(&i4) = 1;
    // Each row has a single thing wrong, so the expected code points at one check in the server.
    // The last row, for example, names an existing member but asks for it as a property, and gets
    // the same answer as an unknown member.
    const std::vector<Rejection> rejections = {
        {L"unknown DISPID on Application", app.Get(), 4242, DISPATCH_METHOD, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
        {L"unknown DISPID on Documents", docs.Get(), 7, DISPATCH_METHOD, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
        {L"unknown DISPID on Document", spare.Get(), 36, DISPATCH_METHOD, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
        {L"riid not IID_NULL", app.Get(), 59, DISPATCH_PROPERTYGET, {}, {}, &IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
        {L"setting put with VT_I4", app.Get(), 59, DISPATCH_PROPERTYPUT, {i4}, {DISPID_PROPERTYPUT}, &IID_NULL,
         DISP_E_TYPEMISMATCH},
        {L"setting put without DISPID_PROPERTYPUT", app.Get(), 18, DISPATCH_PROPERTYPUT, {BoolArg(true)}, {},
         &IID_NULL, DISP_E_PARAMNOTFOUND},
        {L"Open without a path", docs.Get(), 6, DISPATCH_METHOD, {}, {}, &IID_NULL, DISP_E_PARAMNOTOPTIONAL},
        {L"Open with a number", docs.Get(), 6, DISPATCH_METHOD, {i4}, {}, &IID_NULL, DISP_E_TYPEMISMATCH},
        {L"SaveAs with named argument 1", spare.Get(), 35, DISPATCH_METHOD, {BoolArg(true)}, {1}, &IID_NULL,
         DISP_E_PARAMNOTFOUND},
        {L"Quit as a property get", app.Get(), 40, DISPATCH_PROPERTYGET, {}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
    };
    for (const Rejection& r : rejections) {
        if (!r.target) continue;
        CheckHr(Call(r.target, r.member, r.flags, r.args, r.named, out, *r.riid), r.want, r.what);
    }
    // Setting 18 has been False since the round trips above, and the refused put carried True, so
    // a put that got through in spite of its error code would show here.
    Check(GetSetting(app.Get(), 18) == std::optional<bool>(false), L"rejected puts left setting 18 alone");
    if (spare) Close(spare.Get(), out);
    spare.Reset();

    DISPID ids[1] = {0};
    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"Documents")};
    // This one call has to produce exactly one "names" line, which is counted at the end of the
    // case.
    CheckHr(app->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME,
            L"GetIDsOfNames is refused");

    ConfigDword(L"SlowMs", 300);
    const ULONGLONG before = GetTickCount64();
    GetSetting(app.Get(), 59);
    const ULONGLONG slow = GetTickCount64() - before;
    // Ten milliseconds less than configured, because GetTickCount64 advances in steps of roughly
    // 10 to 16 ms and can show a wait as slightly shorter than it was.
    Check(slow >= 290, L"SlowMs=300 makes a call take " + std::to_wstring(slow) + L" ms");
    // Without this every later call in the case would be slowed as well, and with it the timed
    // waits below.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kConfigKey, L"SlowMs");

    // Quit while the client still holds Documents: the server leaves the ROT
    // at once but stays until that proxy is released.
    const auto pid = ServerPid(JournalSince(mark));
    if (!Check(pid.has_value(), L"journal has the start line")) return;
    CheckHr(Quit(app.Get()), S_OK, L"Quit");
    ComPtr<IUnknown> active;
    CheckHr(GetActiveObject(kClsidStandin, nullptr, active.GetAddressOf()), MK_E_UNAVAILABLE,
            L"GetActiveObject after Quit");
    // The order of the releases is the test: with `app` gone, Documents is the only proxy left and
    // has to keep the process alive for the 300 ms. Only docs.Reset() below lets it end.
    app.Reset();
    Check(StillRunning(*pid, 300), L"server waits for the client's Documents proxy");
    docs.Reset();
    const auto code = WaitForExit(*pid, 5000);
    Check(code == std::optional<DWORD>(0), L"server exits with 0 once everything is released");

    // Read after the process has ended, so that the exit line is in. A call's own line is written
    // when the call is finished; that is why "write target=" comes before the SaveAs line and
    // "quit" before the line for dispid 40.
    const std::vector<std::wstring> lines = JournalSince(mark);
    const std::wstring ok = L" hr=0x00000000";
    CheckJournalSequence(
        lines, {
                   L"start pid=" + std::to_wstring(*pid) + L" mode=embedding",
                   L"create",
                   L"call obj=app dispid=59 flags=2 args=- named=- hr=0x00000000 value=1",
                   L"call obj=app dispid=59 flags=4 args=0x000b named=-3 hr=0x00000000 value=0",
                   L"call obj=app dispid=59 flags=2 args=- named=- hr=0x00000000 value=0",
                   L"call obj=app dispid=21 flags=3 args=- named=- hr=0x00000000",
                   L"call obj=docs dispid=6 flags=3 args=0x4008 named=-" + ok + L" path=" + gear,
                   L"write target=" + gearOut,
                   L"call obj=doc dispid=35 flags=1 args=0x4008 named=0" + ok + L" path=" + gearOut,
                   L"write target=" + gearOut2,
                   L"call obj=doc dispid=35 flags=1 args=0x0008 named=-" + ok + L" path=" + gearOut2,
                   L"call obj=doc dispid=35 flags=1 args=0x4008 named=0 hr=0x80020009 path=" + g_paths.out +
                       L"gear.dwg",
                   L"call obj=doc dispid=6 flags=1 args=- named=-" + ok,
                   L"call obj=doc dispid=6 flags=1 args=- named=- hr=0x80020009",
                   L"call obj=docs dispid=6 flags=3 args=0x4008 named=- hr=0x80020009 path=" + missing,
                   L"call obj=app dispid=4242 flags=1 args=- named=- hr=0x80020003",
                   L"call obj=app dispid=59 flags=2 args=- named=- hr=0x80020001",
                   L"call obj=app dispid=59 flags=4 args=0x0003 named=-3 hr=0x80020005",
                   L"names",
                   L"quit s59=0 s18=0",
                   L"call obj=app dispid=40 flags=1 args=- named=-" + ok,
                   L"exit live=0",
               });
    // The sequence check allows other lines in between, so it cannot notice extra ones; these
    // checks do.
    Check(CountLines(lines, L"names") == 1, L"exactly one names line");
    Check(!lines.empty() && lines.back() == L"exit live=0", L"exit live=0 is the last line");
    Check(CountPrefix(lines, L"busy") == 0, L"no busy lines without BusyMs");
}

void CaseInitialSettings() {
    ConfigReset();
    // Both values have to be in the registry before the server starts, because they give the
    // initial state. Any number other than 0 means True, so 7 is expected to read as True and to
    // appear as s18=1 in the quit line.
    ConfigDword(L"Setting59", 0);
    ConfigDword(L"Setting18", 7);
    const size_t mark = JournalLines().size();
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(&hr);
    if (!CheckHr(hr, S_OK, L"start with Setting59=0")) return;
    Check(GetSetting(app.Get(), 59) == std::optional<bool>(false), L"Setting59=0 starts False");
    Check(GetSetting(app.Get(), 18) == std::optional<bool>(true), L"Setting18=7 starts True");
    EndServer(app, mark);
    CheckJournalHas(JournalSince(mark), L"quit s59=0 s18=1");
}

// A server started by hand with /run: the tool attaches with GetActiveObject,
// and CoCreateInstance reaches the same instance instead of starting another.
void CaseRunningInstance() {
    ConfigReset();
    const size_t mark = JournalLines().size();
    // Created before the server starts, so that its signal cannot be missed. It is a manual-reset
    // event, and one of that name may already exist and still be signalled from an earlier run,
    // hence the ResetEvent.
    vt::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, kReadyEventName));
    ResetEvent(ready.get());
    // CreateProcessW may write to the command line, so it needs a buffer that can be modified. The
    // quotes keep a server path with spaces in one piece.
    std::wstring command = L"\"" + g_paths.server + L"\" /run";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!Check(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info),
               L"start cadstandin.exe /run"))
        return;
    vt::UniqueHandle process(info.hProcess);
    vt::UniqueHandle thread(info.hThread);
    // Waiting for the process too makes a server that ends early fail at once, with WAIT_OBJECT_0
    // + 1, and not after the full 15 seconds.
    const HANDLE waits[2] = {ready.get(), process.get()};
    if (!Check(WaitForMultipleObjects(2, waits, FALSE, 15000) == WAIT_OBJECT_0, L"/run instance signals ready"))
        return;

    ComPtr<IUnknown> active;
    if (!CheckHr(GetActiveObject(kClsidStandin, nullptr, active.GetAddressOf()), S_OK, L"GetActiveObject")) return;
    ComPtr<IDispatch> attached;
    CheckHr(active->QueryInterface(kIidApplication, reinterpret_cast<void**>(attached.GetAddressOf())), S_OK,
            L"attached object answers the Application IID");
    if (!attached) return;
    CheckHr(PutSetting(attached.Get(), 18, false), S_OK, L"put 18 through the attached object");

    HRESULT hr = S_OK;
    ComPtr<IDispatch> created = StartServer(&hr);
    CheckHr(hr, S_OK, L"CoCreateInstance while the /run instance is up");
    // The put went in through `attached` and is read back through `created`. A second Application
    // would answer True, the default.
    if (created)
        Check(GetSetting(created.Get(), 18) == std::optional<bool>(false),
              L"CoCreateInstance reaches the same Application");
    ComPtr<IDispatch> docs = GetDocuments(attached.Get());
    if (docs) {
        ComPtr<IDispatch> doc = OpenOk(docs.Get(), g_paths.in + L"bolt.par");
        Outcome out;
        if (doc) CheckHr(SaveAs(doc.Get(), g_paths.out + L"bolt.sat", out), S_OK, L"SaveAs via the attached instance");
    }
    // Quit alone does not end the process while proxies are held, so these two go before it and
    // `attached` and `active` right after it. One left over would make the 5 second wait below
    // fail.
    docs.Reset();
    created.Reset();

    CheckHr(Quit(attached.Get()), S_OK, L"Quit the /run instance");
    attached.Reset();
    active.Reset();
    Check(WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0, L"/run instance exits after Quit");
    // A starting value other than 0, so that a failed GetExitCodeProcess does not look like a
    // clean exit.
    DWORD code = 99;
    GetExitCodeProcess(process.get(), &code);
    Check(code == 0, L"/run instance exit code " + std::to_wstring(code));
    const auto lines = JournalSince(mark);
    Check(CountPrefix(lines, L"start ") == 1, L"one server process only");
    // s59=1 in the quit line is the default, since this case changes only setting 18.
    CheckJournalSequence(lines, {L"start pid=" + std::to_wstring(info.dwProcessId) + L" mode=run", L"create",
                                 L"call obj=app dispid=18 flags=4 args=0x000b named=-3 hr=0x00000000 value=0",
                                 L"call obj=app dispid=18 flags=2 args=- named=- hr=0x00000000 value=0",
                                 L"write target=" + g_paths.out + L"bolt.sat", L"quit s59=1 s18=0",
                                 L"exit live=0"});
}

void CaseRefuseStart() {
    ConfigReset();
    ConfigDword(L"RefuseStart", 1);
    const size_t mark = JournalLines().size();
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(&hr);
    // The server process does start, as the journal shows, but the client gets the refusal and no
    // object.
    CheckHr(hr, E_ACCESSDENIED, L"CoCreateInstance with RefuseStart");
    const auto lines = JournalSince(mark);
    CheckJournalHas(lines, L"refuse-start");
    Check(CountLines(lines, L"create") == 0, L"no Application created");
    const auto pid = ServerPid(lines);
    if (Check(pid.has_value(), L"a server was started"))
        Check(WaitForExit(*pid, 10000) == std::optional<DWORD>(0), L"refusing server ends on its own");
    // Reads the journal again, because the exit line is written only when the process ends, after
    // `lines` was taken.
    CheckJournalHas(JournalSince(mark), L"exit live=0");
    app.Reset();
}

// BusyMs: the first calls come back RPC_E_SERVERCALL_RETRYLATER until the
// window has passed; a client that retries gets through.
void CaseBusy() {
    ConfigReset();
    ConfigDword(L"BusyMs", 1000);
    const size_t mark = JournalLines().size();
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(&hr);
    if (!CheckHr(hr, S_OK, L"start with BusyMs=1000")) return;
    Outcome out;
    const ULONGLONG first = GetTickCount64();
    int rejected = 0;
    HRESULT last = S_OK;
    // Retries only on RPC_E_SERVERCALL_RETRYLATER; any other result, success or not, ends the
    // loop. The 10 second limit turns a server that stays busy for ever into a failed check on
    // `last`.
    while (GetTickCount64() - first < 10000) {
        last = PutSetting(app.Get(), 59, false);
        if (last != RPC_E_SERVERCALL_RETRYLATER) break;
        ++rejected;
        Sleep(100);  // the client's retry interval
    }
    const ULONGLONG busyFor = GetTickCount64() - first;
    CheckHr(last, S_OK, L"call after the busy window");
    // A window of 1000 ms with a pause of 100 ms gives about ten rejections. The limits are lower,
    // 5 rejections and 950 ms, to leave room for slow calls and timer steps.
    Check(rejected >= 5 && busyFor >= 950, L"busy for " + std::to_wstring(busyFor) + L" ms, " +
                                              std::to_wstring(rejected) + L" rejections");
    Check(GetSetting(app.Get(), 59) == std::optional<bool>(false), L"only the accepted put took effect");
    EndServer(app, mark);
    const auto lines = JournalSince(mark);
    // Every rejected call leaves two lines, "busy" and its call line with 0x8001010A, which is
    // RPC_E_SERVERCALL_RETRYLATER. Both counts have to equal what the client saw.
    Check(CountLines(lines, L"busy") == static_cast<size_t>(rejected),
          L"one busy line per rejection (" + std::to_wstring(CountLines(lines, L"busy")) + L")");
    Check(CountLines(lines, L"call obj=app dispid=59 flags=4 args=0x000b named=-3 hr=0x8001010A") ==
              static_cast<size_t>(rejected),
          L"each rejection has its call line with hr=0x8001010A");
}

// DieAtOpen: the server dies inside Open; the client sees the call fail, then
// the server gone, and a new CoCreateInstance starts a fresh server at once.
void CaseDieAtOpen() {
    ConfigReset();
    // Spelled with a capital letter while the case opens gear.par, so the match has to ignore
    // case.
    ConfigString(L"DieAtOpen", L"Gear.par");
    const size_t mark = JournalLines().size();
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(&hr);
    if (!CheckHr(hr, S_OK, L"start with DieAtOpen")) return;
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    if (!docs) return;
    Outcome out;
    CheckHr(Open(docs.Get(), g_paths.in + L"bolt.par", out), S_OK, L"Open of another file still works");
    // Releases the Document for bolt.par while its server is still alive.
    out.Reset();
    CheckHr(Open(docs.Get(), g_paths.in + L"gear.par", out), kCallFailed, L"Open at which the server dies");
    CheckHr(Open(docs.Get(), g_paths.in + L"gear.par", out), kServerUnavailable, L"next call on Documents");
    CheckHr(PutSetting(app.Get(), 59, false), kServerUnavailable, L"next call on Application");
    const auto pid = ServerPid(JournalSince(mark));
    if (pid) Check(WaitForExit(*pid, 5000) == std::optional<DWORD>(3), L"dead server's exit code is 3");
    // The server has to remove the value before it dies; otherwise the fresh server below would
    // die at the same file again.
    Check(!ConfigHas(L"DieAtOpen"), L"DieAtOpen was removed from the registry");
    CheckJournalHas(JournalSince(mark), L"die file=gear.par");
    docs.Reset();
    app.Reset();

    // A new mark, because ServerPid takes the first start line: with the old one EndServer would
    // look for the dead server.
    const size_t restartMark = JournalLines().size();
    const ULONGLONG before = GetTickCount64();
    app = StartServer(&hr);
    const ULONGLONG took = GetTickCount64() - before;
    CheckHr(hr, S_OK, L"CoCreateInstance after the crash");
    Check(took < 5000, L"restart took " + std::to_wstring(took) + L" ms");
    Print(L"  restart after crash took " + std::to_wstring(took) + L" ms");
    if (!app) return;
    docs = GetDocuments(app.Get());
    if (docs) {
        ComPtr<IDispatch> doc = OpenOk(docs.Get(), g_paths.in + L"gear.par");
        if (doc) CheckHr(SaveAs(doc.Get(), g_paths.out + L"gear.stl", out), S_OK, L"fresh server converts gear.par");
    }
    // EndServer releases only `app`, so Documents has to go first or the server would not end.
    docs.Reset();
    EndServer(app, restartMark);
    CheckJournalHas(JournalSince(restartMark), L"exit live=0");
}

// A server started by COM whose client lets go without Quit ends by itself.
void CaseReleaseWithoutQuit() {
    ConfigReset();
    const size_t mark = JournalLines().size();
    HRESULT hr = S_OK;
    ComPtr<IDispatch> app = StartServer(&hr);
    if (!CheckHr(hr, S_OK, L"start")) return;
    ComPtr<IDispatch> docs = GetDocuments(app.Get());
    ComPtr<IDispatch> doc = docs ? OpenOk(docs.Get(), g_paths.in + L"gear.par") : nullptr;
    // Taken while the server is certainly there, since the checks below need the pid after the
    // proxies are gone.
    const auto pid = ServerPid(JournalSince(mark));
    if (!Check(pid.has_value(), L"server started")) return;
    app.Reset();
    docs.Reset();
    // Only the Document is still held. The check takes the whole 1.5 seconds when it passes.
    Check(StillRunning(*pid, 1500), L"server stays while a Document is held");
    doc.Reset();
    Check(WaitForExit(*pid, 10000) == std::optional<DWORD>(0), L"server ends after the last release");
    const auto lines = JournalSince(mark);
    Check(CountPrefix(lines, L"quit") == 0, L"no quit line");
    Check(!lines.empty() && lines.back() == L"exit live=0", L"last line is exit live=0");
}

}  // namespace

// Exit code 2 means that no case was run, because of wrong arguments or because COM could not be
// initialised; 1 means that at least one check failed.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        Print(L"usage: standin_probe.exe <cadstandin.exe> <work folder> [part of a case name]");
        return 2;
    }
    g_paths.server = argv[1];
    g_paths.work = argv[2];
    if (g_paths.work.back() != L'\\') g_paths.work += L'\\';
    g_paths.journal = g_paths.work + L"journal.txt";
    g_paths.in = g_paths.work + L"in\\";
    g_paths.out = g_paths.work + L"out\\";
    // An existing folder makes this call fail, which is ignored, so the probe can run again in the
    // same work folder.
    CreateDirectoryW(g_paths.work.c_str(), nullptr);
    CreateDirectoryW(g_paths.in.c_str(), nullptr);
    CreateDirectoryW(g_paths.out.c_str(), nullptr);
    // Each run starts with an empty journal; within the run the cases append to the same file.
    DeleteFileW(g_paths.journal.c_str());
    for (const wchar_t* name : {L"gear.par", L"bolt.par", L"Nut.par"})
        WriteFileText(g_paths.in + name, "stand-in source part\r\n");

    // COM has to be initialised before the first case and stay so until the last one has released
    // its pointers, which each case keeps in local variables.
    vt::ComApartment apartment;
    if (FAILED(apartment.result())) {
        Print(L"CoInitializeEx failed: " + HresultText(apartment.result()));
        return 2;
    }

    const std::vector<std::pair<const wchar_t*, std::function<void()>>> cases = {
        {L"registration", CaseRegistration},
        {L"session", CaseSession},
        {L"initial settings", CaseInitialSettings},
        {L"running instance", CaseRunningInstance},
        {L"refuse start", CaseRefuseStart},
        {L"busy", CaseBusy},
        {L"die at open", CaseDieAtOpen},
        {L"release without quit", CaseReleaseWithoutQuit},
    };
    const std::wstring only = argc == 4 ? argv[3] : L"";
    for (const auto& [name, run] : cases) {
        // Matches any part of the name, with case taken into account: "re" runs registration,
        // refuse start and release without quit. An empty text runs everything.
        if (!only.empty() && std::wstring(name).find(only) == std::wstring::npos) continue;
        // The counter runs on over all cases, so the result of one case is whether it grew during
        // that case.
        const int before = g_failures;
        const ULONGLONG start = GetTickCount64();
        run();
        Print(std::wstring(g_failures == before ? L"ok   " : L"FAIL ") + name + L" (" +
              std::to_wstring(GetTickCount64() - start) + L" ms)");
    }
    // Removes the test settings, so that a server started later does not pick up the values of the
    // last case.
    RegDeleteTreeW(HKEY_CURRENT_USER, kConfigKey);
    Print(std::to_wstring(g_checks) + L" checks, " + std::to_wstring(g_failures) + L" failed");
    return g_failures == 0 ? 0 : 1;
}
